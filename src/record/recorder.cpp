#include "recorder.h"

#include "englishtext.h"

#include "csvtext.h"
#include "protocol.h"
#include "recordfile.h"
#include "transactionrecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

// --- KnownValues ---------------------------------------------------------------------------

void KnownValues::learn(const Transaction& t) {
    const Reading& r = t.reading;
    if (!r.ok()) return;
    switch (r.kind) {
    case RequestKind::Read:
        // A parameter is read alone, at 4..6 or at its write register; a longer read from 4
        // is humidity and pressure, not parameters.
        if (r.registers.size() == 1) {
            const uint16_t start = r.startRegister;
            if (start >= modbus::RegParamRead && start <= modbus::RegParamRead + 2)
                values_[uint16_t(modbus::RegScale + (start - modbus::RegParamRead))] =
                    r.registers.first();
            else if ((start >= modbus::RegScale && start <= modbus::RegAlarm) ||
                     start == modbus::RegAddress)
                values_[start] = r.registers.first();
        }
        // The sensor answered at this address: that is its address now.
        values_[modbus::RegAddress] = r.address;
        break;
    case RequestKind::AddressRead:
        if (!r.registers.isEmpty()) values_[modbus::RegAddress] = r.registers.first();
        break;
    case RequestKind::Write:
    case RequestKind::AddressChange:
        if (const auto written = writtenValue(t)) values_[written->first] = written->second;
        break;
    case RequestKind::None:
        break;
    }
}

QString KnownValues::before(uint16_t writeRegister) const {
    const auto it = values_.constFind(writeRegister);
    return it == values_.constEnd() ? QString() : QString::number(*it);
}

// --- RecordFileWorker ----------------------------------------------------------------------

bool RecordFileWorker::create(const QString& path, QString* created, QString* error) {
    if (!file_.createUnique(path, created, error)) return false;
    sinceSync_.start();
    return true;
}

void RecordFileWorker::write(const QByteArray& lines) {
    if (broken_) return;
    QString error;
    bool ok = lines.isEmpty() || file_.append(lines, &error);
    unsynced_ = unsynced_ || !lines.isEmpty();
    // Empty batches come too, so rows reach the disk within the second even when the
    // traffic stops.
    if (ok && unsynced_ && sinceSync_.elapsed() >= Recorder::SyncMs - Recorder::FlushMs / 2) {
        ok = file_.sync(&error);
        sinceSync_.restart();
        unsynced_ = false;
    }
    if (!ok) {
        broken_ = true;
        file_.close();
        emit failed(error);
    }
}

void RecordFileWorker::finish() {
    QString error;
    if (!broken_) file_.sync(&error);
    file_.close();
    // Queued after every write: the thread ends once the last rows are out.
    QThread::currentThread()->quit();
}

// --- Recorder ------------------------------------------------------------------------------

Recorder::Recorder(QObject* parent) : QObject(parent) {
    flushTimer_.setInterval(FlushMs);
    connect(&flushTimer_, &QTimer::timeout, this, &Recorder::flush);
}

Recorder::~Recorder() {
    // The program is ending: no event loop will collect the worker, so wait for its last rows.
    // No signals now: whoever listens may be half destroyed (the window that owns this).
    blockSignals(true);
    finishWriter(true);
}

QString Recorder::fileNameFor(const QDateTime& at) {
    return QStringLiteral("ppmscope-%1.csv").arg(at.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

bool Recorder::start(const QString& dir, QString* error) {
    stop();
    const QString wanted = QDir(dir).absoluteFilePath(fileNameFor(QDateTime::currentDateTime()));
    auto* writer = new RecordFileWorker;
    QString why;
    QString path;
    if (!writer->create(wanted, &path, &why)) {
        delete writer;
        const char* text = QT_TRANSLATE_NOOP("Recorder", "无法在 %1 中建立记录文件: %2");
        const QString where = QDir::toNativeSeparators(dir);
        lastProblemInEnglish_ = englishText("Recorder", text).arg(where, why);
        if (error) *error = QCoreApplication::translate("Recorder", text).arg(where, why);
        return false;
    }
    path_ = path;
    rows_ = 0;
    startMonoUs_ = WireTime::now().monoUs;
    pending_ = csvFileStart() + csvLine(recordColumns());

    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("recorder"));
    writer->moveToThread(thread_);
    writer_ = writer;
    connect(thread_, &QThread::finished, writer, &QObject::deleteLater);
    connect(writer, &RecordFileWorker::failed, this, &Recorder::writeFailed, Qt::QueuedConnection);
    thread_->start();
    flushTimer_.start();
    flush(); // the header at once: the file is a CSV file from its first second
    emit started(path_);
    return true;
}

void Recorder::add(const Transaction& t) {
    // The old value is what was known before this transaction; learn it afterwards.
    if (writer_) {
        const auto written = writtenValue(t);
        pending_ += csvLine(recordFields(t, port_, startMonoUs_,
                                         written ? known_.before(written->first) : QString()));
        ++rows_;
    }
    known_.learn(t);
}

void Recorder::flush() {
    if (!writer_) return;
    QMetaObject::invokeMethod(writer_, "write", Qt::QueuedConnection, Q_ARG(QByteArray, pending_));
    pending_.clear();
}

void Recorder::stop() {
    finishWriter(false);
}

void Recorder::finishWriter(bool wait) {
    if (!writer_) return;
    flush();
    QMetaObject::invokeMethod(writer_, "finish", Qt::QueuedConnection);
    flushTimer_.stop();
    writer_ = nullptr;
    // The thread ends after the queued writes (finish() ends it) and takes the writer along.
    QThread* thread = thread_;
    thread_ = nullptr;
    if (wait) {
        thread->wait();
        delete thread;
    } else {
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
    emit stopped(path_);
}

void Recorder::writeFailed(const QString& reason) {
    if (!sender() || sender() != writer_) return; // an earlier recording's worker
    const QString path = path_;
    pending_.clear();
    stop();
    const char* text =
        QT_TRANSLATE_NOOP("Recorder", "记录已停止: 写入 %1 失败 (%2)。已写入的记录保留在文件中。");
    const QString where = QDir::toNativeSeparators(path);
    lastProblemInEnglish_ = englishText("Recorder", text).arg(where, reason);
    emit failed(QCoreApplication::translate("Recorder", text).arg(where, reason));
}
