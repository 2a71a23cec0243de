#include "mainwindow.h"

#include "frmmain.h"
#include "linewatch.h"
#include "protocol.h"
#include "recorder.h"
#include "serialcontrol.h"
#include "trafficmonitor.h"
#include "transactionfeed.h"
#include "transactionrecord.h"
#include "trendwindow.h"
#include "version.h"

#include "windowplace.h"
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

Q_LOGGING_CATEGORY(lcRecord, "ppmscope.record", QtWarningMsg)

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

    recorder_ = new Recorder(this);
    trend_ = new TrendWindow(
        feed, [this] { return stabilityNow(); }, this);
    (new WindowPlaceKeeper(trend_, settings_, QStringLiteral("window/trend")))->restore();
    buildMenus();
    line_ = new QLabel(this);
    last_ = new QLabel(this);
    counts_ = new QLabel(this);
    statusBar()->addWidget(line_, 1);
    statusBar()->addWidget(last_, 1);
    stable_ = new QLabel(this);
    statusBar()->addPermanentWidget(stable_);
    recording_ = new QLabel(this);
    statusBar()->addPermanentWidget(recording_);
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
        connect(feed, &TransactionFeed::finished, this, [this](const Transaction& t) {
            if (serial_ && serial_->commPort())
                recorder_->setPort(QStringLiteral("COM%1").arg(*serial_->commPort()));
            recorder_->add(t);
            if (const auto ppm = co2Ppm(t))
                stability_.add(double(endedAt(t).monoUs) / 1e6, double(*ppm));
        });
    }
    connect(recorder_, &Recorder::failed, this, [this](const QString& message) {
        qCWarning(lcRecord).noquote() << message;
        showNotice(message);
    });
    connect(recorder_, &Recorder::started, this, &MainWindow::showRecording);
    connect(recorder_, &Recorder::stopped, this, &MainWindow::showRecording);
    showRecording();

    if (settings_) {
        StabilityLimits limits;
        limits.windowSec =
            settings_->value(QStringLiteral("stability/windowSec"), limits.windowSec).toDouble();
        limits.maxSpreadPpm =
            settings_->value(QStringLiteral("stability/maxSpreadPpm"), limits.maxSpreadPpm)
                .toDouble();
        limits.maxSlopePpmPerMin =
            settings_
                ->value(QStringLiteral("stability/maxSlopePpmPerMin"), limits.maxSlopePpmPerMin)
                .toDouble();
        if (limits.windowSec >= 10 && limits.maxSpreadPpm >= 0 && limits.maxSlopePpmPerMin >= 0)
            stability_.setLimits(limits);
    }
    stabilityTick_ = new QTimer(this);
    stabilityTick_->setInterval(1000);
    connect(stabilityTick_, &QTimer::timeout, this, &MainWindow::showStability);
    stabilityTick_->start();
    showStability();
    // The counts and the last transaction change with every reply, faster than anyone reads
    // a status bar, and each change lays the bar out and repaints all its labels. They follow
    // four times a second, and then in the operator's area's next frame, so one repaint covers
    // both.
    countsDue_ = new QTimer(this);
    countsDue_->setSingleShot(true);
    countsDue_->setInterval(CountsEveryMs);
    connect(countsDue_, &QTimer::timeout, this,
            [this] { area_->pacer().schedule(this, [this] { showCounts(); }); });
    connect(&stats_, &TrafficStats::changed, this, [this] {
        if (!countsDue_->isActive()) countsDue_->start();
    });

    // The ring size the operator chose last time (保留帧数); capture starts with it.
    if (settings_)
        frames_.setCapacity(settings_->intValue(capacityKey(), FrameRing::DefaultCapacity,
                                                TrafficMonitor::MinCapacity,
                                                TrafficMonitor::MaxCapacity));
    if (settings_)
        setReplyTimeoutMs(
            settings_->intValue(timeoutKey(), LineWatch::DefaultTimeoutMs, 1, 600000));

    // The area keeps its designed size; the bars add to the window's height.
    resize(834, 653 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    fitArea();
    // Where the user left it last time; centred on the first launch.
    placeRestored_ =
        (new WindowPlaceKeeper(this, settings_, QStringLiteral("window/main")))->restore();
}

void MainWindow::fitArea() {
    layout()->activate();
    resize(size() + QSize(834, 653) - area_->size());
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("文件"));
    startRecord_ =
        file->addAction(QStringLiteral("开始记录…"), this, &MainWindow::chooseRecordFolder);
    stopRecord_ = file->addAction(QStringLiteral("停止记录"), this, &MainWindow::stopRecording);
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("退出"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    view_ = menuBar()->addMenu(QStringLiteral("视图"));
    QAction* monitor = view_->addAction(QStringLiteral("通信监视"), this, &MainWindow::showMonitor);
    monitor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    QAction* trend = view_->addAction(QStringLiteral("趋势图"), this, &MainWindow::showTrend);
    trend->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    tools_ = menuBar()->addMenu(QStringLiteral("工具"));
    tools_->addAction(QStringLiteral("应答超时…"), this, &MainWindow::askReplyTimeout);
    tools_->addAction(QStringLiteral("稳定判据…"), this, &MainWindow::askStabilityLimits);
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
    if (!monitor_) {
        monitor_ = new TrafficMonitor(&frames_, &stats_, this);
        connect(monitor_, &TrafficMonitor::capacityChosen, this, [this](int frames) {
            if (settings_) settings_->setValue(capacityKey(), frames);
        });
        (new WindowPlaceKeeper(monitor_, settings_, QStringLiteral("window/monitor")))->restore();
    }
    return monitor_;
}

void MainWindow::showMonitor() {
    TrafficMonitor* m = monitor();
    m->show();
    m->raise();
    m->activateWindow();
}

QString MainWindow::statusText() const {
    QString text = line_->text() + QStringLiteral(" | ") + last_->text();
    if (!stable_->text().isEmpty()) text += QStringLiteral(" | ") + stable_->text();
    if (!recording_->text().isEmpty()) text += QStringLiteral(" | ") + recording_->text();
    return text + QStringLiteral(" | ") + counts_->text();
}

bool MainWindow::startRecording(const QString& dir, QString* error) {
    QString why;
    if (!recorder_->start(dir, &why)) {
        qCWarning(lcRecord).noquote() << why;
        if (error) *error = why;
        return false;
    }
    if (settings_) settings_->setValue(QStringLiteral("record/folder"), dir);
    qCInfo(lcRecord).noquote() << "recording to" << recorder_->path();
    return true;
}

void MainWindow::stopRecording() {
    recorder_->stop();
}

void MainWindow::chooseRecordFolder() {
    // Not modal: the poll goes on while the operator looks for a folder.
    auto* dialog = new QFileDialog(this, QStringLiteral("记录文件夹"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    if (settings_)
        dialog->setDirectory(
            settings_->value(QStringLiteral("record/folder"), QDir::homePath()).toString());
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& dir) {
        QString error;
        if (!startRecording(dir, &error)) showNotice(error);
    });
    dialog->open();
}

void MainWindow::showRecording() {
    const bool on = recorder_->recording();
    recording_->setText(on ? QStringLiteral("● 记录中 ") + QFileInfo(recorder_->path()).fileName()
                           : QString());
    recording_->setStyleSheet(on ? QStringLiteral("color: #c00000") : QString());
    recording_->setVisible(on);
    startRecord_->setEnabled(!on);
    stopRecord_->setEnabled(on);
}

void MainWindow::showNotice(const QString& text) {
    notices_ << text;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("ppmscope"), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open(); // not modal to the application: the poll goes on
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (centred_) return;
    centred_ = true;
    fitArea(); // the bars may have grown with the style and fonts of the screen
    if (placeRestored_) return;
    centreOnScreen(this);
}

StabilityVerdict MainWindow::stabilityNow() {
    return stability_.verdict(double(WireTime::now().monoUs) / 1e6);
}

void MainWindow::setStabilityLimits(const StabilityLimits& limits) {
    stability_.setLimits(limits);
    if (settings_) {
        settings_->setValue(QStringLiteral("stability/windowSec"), limits.windowSec);
        settings_->setValue(QStringLiteral("stability/maxSpreadPpm"), limits.maxSpreadPpm);
        settings_->setValue(QStringLiteral("stability/maxSlopePpmPerMin"),
                            limits.maxSlopePpmPerMin);
    }
    showStability();
}

void MainWindow::showStability() {
    // While the poll runs: a single query says nothing about settling.
    const bool polling = area_ && area_->timer2().isActive();
    if (!polling) {
        stable_->clear();
        stable_->setVisible(false);
        return;
    }
    const StabilityVerdict v = stabilityNow();
    stable_->setText(stabilityWord(v));
    stable_->setToolTip(stabilityText(v));
    stable_->setStyleSheet(v.stable ? QStringLiteral("color: #008000")
                                    : QStringLiteral("color: #b06000"));
    stable_->setVisible(true);
}

void MainWindow::askStabilityLimits() {
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("稳定判据"));
    auto* form = new QFormLayout(dialog);
    const StabilityLimits now = stability_.limits();
    auto spin = [dialog](double value, double low, double high, int decimals,
                         const QString& suffix) {
        auto* box = new QDoubleSpinBox(dialog);
        box->setRange(low, high);
        box->setDecimals(decimals);
        box->setValue(value);
        box->setSuffix(suffix);
        return box;
    };
    auto* window = spin(now.windowSec / 60, 0.5, 240, 1, QStringLiteral(" min"));
    auto* spread = spin(now.maxSpreadPpm, 0, 10000, 1, QStringLiteral(" ppm"));
    auto* slope = spin(now.maxSlopePpmPerMin, 0, 1000, 2, QStringLiteral(" ppm/min"));
    form->addRow(QStringLiteral("时间窗口:"), window);
    form->addRow(QStringLiteral("最大波动 (max − min):"), spread);
    form->addRow(QStringLiteral("最大斜率 |ppm/min|:"), slope);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [=] {
        setStabilityLimits({window->value() * 60, spread->value(), slope->value()});
        dialog->accept();
    });
    dialog->open();
}

void MainWindow::showTrend() {
    trend_->show();
    trend_->raise();
    trend_->activateWindow();
    trend_->redraw();
}
