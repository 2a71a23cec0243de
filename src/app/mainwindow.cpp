#include "mainwindow.h"

#include "frmmain.h"
#include "linewatch.h"
#include "protocol.h"
#include "serialcontrol.h"
#include "trafficmonitor.h"
#include "transactionfeed.h"
#include "version.h"

#include "windowplace.h"
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

QString transactionSummary(const Transaction& t) {
    const Reading& r = t.reading;
    QString text = verdictText(r.verdict);
    if (r.verdict == Verdict::Exception) {
        text += QStringLiteral(" %1").arg(r.exceptionCode, 2, 16, QLatin1Char('0')).toUpper();
        const QString meaning = modbus::exceptionMeaning(r.exceptionCode);
        if (!meaning.isEmpty()) text += QLatin1Char(' ') + meaning;
    }
    const qint64 us = r.replyMicros();
    if (us >= 0) text += QStringLiteral(" %1 ms").arg(double(us) / 1000.0, 0, 'f', 1);
    if (t.late) text += QStringLiteral(" (迟到)");
    return text;
}

MainWindow::MainWindow(FrmMain* area, SerialControl* serial, LineWatch* watch,
                       TransactionFeed* feed, SettingsStore* settings, QWidget* parent)
    : QMainWindow(parent), area_(area), serial_(serial), watch_(watch), settings_(settings) {
    // The area's own window properties become the main window's.
    setWindowTitle(area->windowTitle());
    setWindowIcon(area->windowIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    area->setWindowFlags(Qt::Widget);
    // The area's designed size, whatever the bars' heights turn out to be once their texts
    // are laid out (the status bar grows with its labels only when shown).
    area->setFixedSize(834, 653);
    setCentralWidget(area);

    buildMenus();
    line_ = new QLabel(this);
    last_ = new QLabel(this);
    counts_ = new QLabel(this);
    statusBar()->addWidget(line_, 1);
    statusBar()->addWidget(last_, 1);
    statusBar()->addPermanentWidget(counts_);
    statusBar()->setSizeGripEnabled(false);
    showLine();
    showCounts();

    if (serial_)
        connect(serial_, &SerialControl::openChanged, this, &MainWindow::showLine,
                Qt::QueuedConnection);
    if (feed) {
        stats_.follow(feed);
        connect(feed, &TransactionFeed::finished, this, &MainWindow::capture);
    }
    connect(&stats_, &TrafficStats::changed, this, &MainWindow::showCounts);

    if (settings_)
        setReplyTimeoutMs(
            settings_->intValue(timeoutKey(), LineWatch::DefaultTimeoutMs, 1, 600000));

    // The area keeps its designed size; the bars add to the window's height.
    resize(834, 653 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("文件"));
    QAction* quit = file->addAction(QStringLiteral("退出"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    view_ = menuBar()->addMenu(QStringLiteral("视图"));
    QAction* monitor = view_->addAction(QStringLiteral("通信监视"), this, &MainWindow::showMonitor);
    monitor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    tools_ = menuBar()->addMenu(QStringLiteral("工具"));
    tools_->addAction(QStringLiteral("应答超时…"), this, &MainWindow::askReplyTimeout);
    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助"));
    help->addAction(QStringLiteral("关于 ppmscope"), this, &MainWindow::showAbout);
}

void MainWindow::setReplyTimeoutMs(int ms) {
    if (watch_) watch_->setReplyTimeoutMs(ms);
    if (settings_) settings_->setValue(timeoutKey(), ms);
}

void MainWindow::askReplyTimeout() {
    // Not modal to the application: polling and replies go on while it is open.
    auto* dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("应答超时"));
    dialog->setLabelText(QStringLiteral("请求发出后等待应答的时间 (ms):"));
    dialog->setInputMode(QInputDialog::IntInput);
    dialog->setIntRange(10, 600000);
    dialog->setIntStep(100);
    dialog->setIntValue(watch_ ? watch_->replyTimeoutMs() : LineWatch::DefaultTimeoutMs);
    connect(dialog, &QInputDialog::intValueSelected, this, &MainWindow::setReplyTimeoutMs);
    dialog->open();
}

void MainWindow::showAbout() {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("关于 ppmscope"),
                                QStringLiteral("<b>ppmscope %1</b><br>"
                                               "红外二氧化碳传感器 Modbus RTU 调试工具<br><br>"
                                               "许可证: %2<br>Qt %3<br><a href=\"%4\">%4</a>")
                                    .arg(ppmscopeVersion(), ppmscopeLicense(),
                                         QString::fromLatin1(qVersion()), ppmscopeHomepage()),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::RichText);
    box->open();
}

void MainWindow::showLine() {
    const QString line = serial_ ? serial_->lineDescription() : QString();
    line_->setText(line.isEmpty() ? QStringLiteral("未打开") : line);
}

QString countsSummary(const TrafficStats& stats) {
    return QStringLiteral("成功 %1 / 错误 %2 / 超时 %3 / 丢失 %4%")
        .arg(stats.ok())
        .arg(stats.errors())
        .arg(stats.noReply())
        .arg(stats.lossPercent(), 0, 'f', 1);
}

void MainWindow::capture(const Transaction& t) {
    const WireTime now = WireTime::now();
    for (LineFrame& frame : framesOf(t, now))
        frames_.append(std::move(frame));
}

void MainWindow::showCounts() {
    last_->setText(stats_.any() ? QStringLiteral("上次: ") + transactionSummary(stats_.last())
                                : QString());
    counts_->setText(countsSummary(stats_));
    showLine(); // the line's state may have changed with the traffic (a lost device)
}

TrafficMonitor* MainWindow::monitor() {
    if (!monitor_) monitor_ = new TrafficMonitor(&frames_, &stats_, this);
    return monitor_;
}

void MainWindow::showMonitor() {
    TrafficMonitor* m = monitor();
    m->show();
    m->raise();
    m->activateWindow();
}

QString MainWindow::statusText() const {
    return line_->text() + QStringLiteral(" | ") + last_->text() + QStringLiteral(" | ") +
           counts_->text();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (centred_) return;
    centred_ = true;
    centreOnScreen(this);
}
