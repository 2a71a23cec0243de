#include "networktest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void endServerProcess(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) process->kill();
    }
    process->waitForFinished(5000);
    process.reset();
}

bool serverProcessRuns(const std::unique_ptr<QProcess>& process) {
    return process && process->state() == QProcess::Running;
}

QString Ser2netServer::binary() {
    QString found = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                               {"/usr/sbin", "/sbin", "/usr/local/sbin"});
    return found;
}

QString Ser2netServer::config(quint16 port, const QString& device, bool rfc2217,
                              const QString& line) {
    return QStringLiteral("%YAML 1.1\n---\nconnection: &sensor\n"
                          "  accepter: %1tcp,127.0.0.1,%2\n"
                          "  connector: serialdev,%3,%4,local\n"
                          "  options:\n    kickolduser: true\n")
        .arg(rfc2217 ? QStringLiteral("telnet(rfc2217),") : QString())
        .arg(port)
        .arg(device, line);
}

Ser2netServer::~Ser2netServer() {
    stop();
}

bool Ser2netServer::start(const QString& device, bool rfc2217, QString* why, quint16 port,
                          const QString& line) {
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    stop();
    const QString program = binary();
    if (program.isEmpty()) return fail(QStringLiteral("ser2net is not installed"));
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) return fail(QStringLiteral("no temporary folder"));
    rfc2217_ = rfc2217;
    // The free port may be taken by someone else before ser2net binds it (tests run in
    // parallel); ser2net then runs on without it, so that is told by whose socket listens.
    for (int attempt = 0; attempt < (port ? 1 : 3); ++attempt) {
        port_ = port ? port : freePort();
        const QString path = dir_->filePath(QStringLiteral("ser2net.yaml"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(config(port_, device, rfc2217, line).toUtf8()) < 0)
            return fail(QStringLiteral("cannot write %1").arg(path));
        file.close();
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedChannels);
        // In the foreground, no UUCP lock files, its pid file in our folder.
        process_->start(program, {"-n", "-u", "-c", path, "-P", dir_->filePath("ser2net.pid")});
        if (!process_->waitForStarted(5000))
            return fail(QStringLiteral("ser2net did not start: %1").arg(process_->errorString()));
        if (waitUntil([this] { return listening() || !isRunning(); }, 5000) && listening())
            return true;
        if (!isRunning()) return fail(QStringLiteral("ser2net ended at once"));
        stop();
    }
    return fail(QStringLiteral("ser2net did not listen on 127.0.0.1"));
}

void Ser2netServer::kill() {
    if (isRunning()) process_->kill();
}

void Ser2netServer::stop() {
    endServerProcess(process_);
}

bool Ser2netServer::isRunning() const {
    return serverProcessRuns(process_);
}

QString Ser2netServer::url() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(rfc2217_ ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
        .arg(port_);
}

// Ready once a socket of this ser2net listens on 127.0.0.1:port, told from the kernel's own
// tables: a client connecting to find out would open the device, and ser2net turns the next
// client away for a moment after one left.
bool Ser2netServer::listening() const {
    if (!isRunning()) return false;
    QSet<QString> ours;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(process_->processId()));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        ours << QFile::symLinkTarget(fds.filePath(fd)).section(QLatin1Char('/'), -1);
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    const QString local =
        QStringLiteral("0100007F:%1").arg(port_, 4, 16, QLatin1Char('0')).toUpper();
    table.readLine(); // the heading
    while (!table.atEnd()) {
        const QStringList f =
            QString::fromLatin1(table.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // sl local rem st queues timer retransmits uid timeout inode
        if (f.size() > 9 && f[1] == local && f[3] == QLatin1String("0A") &&
            ours.contains(QStringLiteral("socket:[%1]").arg(f[9])))
            return true;
    }
    return false;
}
