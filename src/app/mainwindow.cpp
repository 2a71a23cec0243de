#include "mainwindow.h"

#include "addressassignwindow.h"
#include "busline.h"
#include "busscanwindow.h"
#include "calibrationwindow.h"
#include "elidedlabel.h"
#include "frmmain.h"
#include "keyboard.h"
#include "language.h"
#include "line.h"
#include "mainstatusbar.h"
#include "multipoller.h"
#include "multisensorwindow.h"
#include "portmap.h"
#include "protocol.h"
#include "recorder.h"
#include "settingsdialogs.h"
#include "toolwindow.h"
#include "toolwindows.h"
#include "trafficmonitor.h"
#include "transactionfeed.h"
#include "transactionrecord.h"
#include "transport.h"
#include "trendhistory.h"
#include "trendwindow.h"
#include "ui_frmmain.h"
#include "usblatencyoffer.h"
#include "version.h"

#include "windowplace.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcRecord, "ppmscope.record", QtWarningMsg)

QString transactionSummary(const Transaction& t) {
    const Reading& r = t.reading;
    QString text = verdictText(r.verdict);
    if (r.verdict == Verdict::Exception) {
        text += QLatin1Char(' ') + modbus::exceptionLabel(r.exceptionCode);
    }
    const qint64 us = r.replyMicros();
    if (us >= 0) text += QStringLiteral(" %1 ms").arg(double(us) / 1000.0, 0, 'f', 1);
    if (t.late) text += QCoreApplication::translate("MainWindow", " (迟到)");
    if (t.extra)
        text += QCoreApplication::translate("MainWindow", " (多余应答: 地址 %1 可能有两台传感器)")
                    .arg(r.address);
    // A read long enough to bring them: temperature, humidity and pressure, scaled as the
    // trend and the value boxes scale them.
    const TrendValues values = trendValues(t);
    const std::pair<int, const char*> measures[] = {
        {TrendTemperature, "%1 °C"}, {TrendHumidity, "%1 %RH"}, {TrendPressure, "%1 kPa"}};
    const int decimals[] = {0, 2, 3, 2};
    for (const auto& [series, format] : measures)
        if (!std::isnan(values[size_t(series)]))
            text += QStringLiteral(" · ") +
                    QString::fromUtf8(format).arg(double(values[size_t(series)]), 0, 'f',
                                                  decimals[series]);
    return text;
}

MainWindow::MainWindow(FrmMain* area, SettingsStore* settings, QWidget* parent)
    : QMainWindow(parent), area_(area), line_(&area->line()), serial_(line_->port()),
      settings_(settings), feed_(&line_->feed()) {
    // The area's own window properties become the main window's; the icon, drawn when the
    // desktop asks for it, once the window is up.
    setWindowTitle(area->windowTitle());
    afterFirstPaint([this] { setWindowIcon(area_->windowIcon()); });
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    area->setWindowFlags(Qt::Widget);
    // The area's designed size, whatever the bars' heights turn out to be once their texts
    // are laid out (the status bar grows with its labels only when shown).
    area->setFixedSize(834, 653);
    setCentralWidget(area);

    recorder_ = new Recorder(this);
    toolWindows_ = new ToolWindows(busLine(), &frames_, &lineStats_, settings_, this);
    connect(toolWindows_, &ToolWindows::sensorMoved, this, &MainWindow::followAddressChange);
    connect(toolWindows_, &ToolWindows::multiPollChanged, this, &MainWindow::showStability);
    // The trend draws lines where a poll ran: it learns when each starts and stops.
    connect(area_, &FrmMain::pollingChanged, this,
            [this] { trend().setPolling(Origin::Operator, area_->pollingIntervalMs() / 1000.0); });
    connect(toolWindows_, &ToolWindows::multiPollChanged, this, [this] {
        const MultiSensorWindow* multi = toolWindows_->multiSensorIfMade();
        const bool running = multi && multi->poller().running();
        trend().setPolling(Origin::MultiPoll, running ? multi->poller().periodMs() / 1000.0 : 0);
    });
    listenToFeed();
    afterFirstPaint([this] { trend(); });
    buildMenus();
    status_ = new MainStatusBar(statusBar());
    usbLatency_ = new UsbLatencyOffer(
        serial_, statusBar(), tools_, [this](const QString& text) { showNotice(text); }, this);
    statusBar()->setSizeGripEnabled(false);
    showLine();
    showCounts();

    if (serial_) {
        // At once, before anything goes out on the port that opened.
        connect(serial_, &Transport::openChanged, this, [this](bool open) {
            if (open) applyPortLineSetup();
        });
        connect(serial_, &Transport::openChanged, this, &MainWindow::showLine,
                Qt::QueuedConnection);
    }
    if (serial_ && serial_->portOpen().value_or(false)) applyPortLineSetup();
    connect(line_, &Line::holderChanged, this, &MainWindow::showLineHolder);
    // The monitor's reset starts the status bar's counts again too.
    connect(&lineStats_, &TrafficStats::cleared, &stats_, &TrafficStats::reset);
    connect(recorder_, &Recorder::failed, this, [this](const QString& message) {
        qCWarning(lcRecord).noquote() << recorder_->lastProblemInEnglish();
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
    // four times a second, in the operator's area's next frame, with its own counters.
    connect(&stats_, &TrafficStats::changed, this,
            [this] { area_->pacer().scheduleCount(this, [this] { showCounts(); }); });

    // The ring captures from the start, so its kept size applies before the monitor exists.
    if (settings_)
        frames_.setCapacity(settings_->intValue(TrafficMonitor::capacityKey(),
                                                FrameRing::DefaultCapacity, 100, 1000000));
    // Applied, not stored: the file changes only when the operator changes the timeout.
    if (settings_) {
        line_->setTimeoutMs(settings_->intValue(timeoutKey(), Line::DefaultTimeoutMs, 1, 600000));
        line_->setLateGuardMs(settings_->intValue(lateGuardKey(), -1, -1, 600000));
    }

    // The area keeps its designed size; the bars add to the window's height.
    resize(834, 653 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    fitArea();
    // Where the user left it last time; centred on the first launch.
    placeRestored_ = keepPlace(this, settings_, QStringLiteral("window/main"));
}

// Every view of the main window that listens to the line's feed, in one place.
void MainWindow::listenToFeed() {
    // Line noise (and what the port's input bound dropped under a flood) is the line's, not a
    // request's: both counts show it.
    connect(line_, &Line::noise, this, [this](int bytes) {
        lineStats_.addNoise(quint64(bytes));
        stats_.addNoise(quint64(bytes));
    });
    if (!feed_) return;
    // The status bar counts what the operator asked for; the monitor counts the line.
    stats_.follow(feed_, [](const Transaction& t) { return t.origin == Origin::Operator; });
    lineStats_.follow(feed_);
    connect(feed_, &TransactionFeed::finished, this, &MainWindow::hear);
}

void MainWindow::hear(const Transaction& t) {
    // The trend collects from the start: the first transaction makes it if the first paint has
    // not yet (it follows the feed itself from then on).
    if (!trend_) trend().add(t);
    capture(t);
    if (serial_ && PortMap::portNumber(serial_->target()))
        recorder_->setPort(QStringLiteral("COM%1").arg(*PortMap::portNumber(serial_->target())));
    recorder_->add(t);
    // The status bar's verdict is the operator's one sensor; the multi-sensor poll keeps one
    // per address of its own, and the bus tools ask other sensors.
    const auto ppm = co2Ppm(t);
    if (ppm && t.origin == Origin::Operator && !t.extra)
        stability_.add(double(endedAt(t).monoUs) / 1e6, double(*ppm));
}

TrendWindow& MainWindow::trend() {
    if (!trend_) {
        trend_ = new TrendWindow(
            feed_, [this] { return stabilityNow(); }, this);
        keepPlace(trend_, settings_, QStringLiteral("window/trend"));
        trend_->keepChoicesIn(settings_);
    }
    return *trend_;
}

void MainWindow::afterFirstPaint(std::function<void()> work) {
    if (afterPaintRan_)
        work();
    else
        afterPaint_.push_back(std::move(work));
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Paint && !paintSeen_) {
        paintSeen_ = true;
        // Queued: runs once this paint, the children's and the flush to the screen are done.
        QMetaObject::invokeMethod(this, &MainWindow::firstPaintDone, Qt::QueuedConnection);
    }
    return handled;
}

void MainWindow::firstPaintDone() {
    if (afterPaintRan_) return;
    afterPaintRan_ = true;
    for (const auto& work : std::exchange(afterPaint_, {}))
        work();
}

void MainWindow::fitArea() {
    layout()->activate();
    resize(size() + QSize(834, 653) - area_->size());
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(tr("文件"));
    startRecord_ = file->addAction(tr("开始记录…"), this, &MainWindow::chooseRecordFolder);
    stopRecord_ = file->addAction(tr("停止记录"), this, &MainWindow::stopRecording);
    file->addSeparator();
    QAction* quit = file->addAction(tr("退出"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q)); // on every desktop alike
    // The operator's three measurement buttons, as the buttons themselves would be pressed (a
    // greyed-out button, while a tool has the line, does nothing).
    QMenu* measure = menuBar()->addMenu(tr("测量"));
    Ui::frmMain& w = area_->widgets();
    const std::pair<QPushButton*, Qt::Key> buttons[] = {
        {w.comDoOnce, Qt::Key_F5}, {w.cmdOneM, Qt::Key_F6}, {w.cmdStopOnce, Qt::Key_F7}};
    for (const auto& [button, key] : buttons)
        measure->addAction(button->text(), QKeySequence(key), button, &QPushButton::click);
    view_ = menuBar()->addMenu(tr("视图"));
    QAction* monitor = view_->addAction(tr("通信监视"), this, &MainWindow::showMonitor);
    monitor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    QAction* trend = view_->addAction(tr("趋势图"), this, &MainWindow::showTrend);
    trend->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    view_->addAction(tr("多传感器"), QKeySequence(QStringLiteral("Ctrl+L")), this,
                     &MainWindow::showMultiSensor);
    tools_ = menuBar()->addMenu(tr("工具"));
    tools_->addAction(tr("应答超时…"), this, &MainWindow::askReplyTimeout);
    tools_->addAction(tr("串口参数…"), this, &MainWindow::askLineSetup);
    tools_->addAction(tr("稳定判据…"), this, &MainWindow::askStabilityLimits);
    tools_->addSeparator();
    tools_->addAction(tr("总线扫描"), QKeySequence(QStringLiteral("Ctrl+B")), this,
                      &MainWindow::showBusScan);
    tools_->addAction(tr("地址分配"), QKeySequence(QStringLiteral("Ctrl+G")), this,
                      &MainWindow::showAddressAssign);
    tools_->addSeparator();
    tools_->addAction(tr("校准向导"), QKeySequence(QStringLiteral("Ctrl+Shift+C")), this,
                      &MainWindow::showCalibration);
    QMenu* help = menuBar()->addMenu(tr("帮助"));
    help->addAction(tr("关于 ppmscope"), this, &MainWindow::showAbout);
    help->addAction(tr("键盘快捷键"), QKeySequence(Qt::Key_F1), this, &MainWindow::showKeys);
    // Named in both languages, so it is found whichever one the windows show.
    language_ = help->addMenu(tr("Language (语言)"));
    auto* choices = new QActionGroup(language_);
    // Each language by its own name, in no translation.
    const std::pair<UiLanguage, QString> languages[] = {
        {UiLanguage::Chinese, QStringLiteral("中文")},
        {UiLanguage::English, QStringLiteral("English")}};
    for (const auto& [language, name] : languages) {
        QAction* choice = language_->addAction(name);
        choice->setCheckable(true);
        choice->setChecked(language == currentLanguage());
        choice->setData(languageCode(language));
        choices->addAction(choice);
        connect(choice, &QAction::triggered, this,
                [this, language = language] { chooseLanguage(language); });
    }
    reachEverythingByKeyboard();
}

void MainWindow::reachEverythingByKeyboard() {
    // Every shortcut works from every window of the program: the tool windows are windows of
    // their own, where a main window's shortcut would not reach.
    for (QAction* menu : menuBar()->actions())
        if (menu->menu())
            for (QAction* action : menu->menu()->actions())
                if (!action->shortcut().isEmpty())
                    action->setShortcutContext(Qt::ApplicationShortcut);
    giveAccessKeys(menuBar());
    openMenusWithF10(menuBar());
    FocusRing::install();
}

QString MainWindow::keysText() const {
    return shortcutList(menuBar());
}

void MainWindow::showKeys() {
    QStringList rows;
    for (const QString& line : keysText().split(QLatin1Char('\n')))
        rows << QStringLiteral("<tr><td>%1</td><td>&nbsp;&nbsp;<b>%2</b></td></tr>")
                    .arg(line.section(QLatin1Char('\t'), 0, 0).toHtmlEscaped(),
                         line.section(QLatin1Char('\t'), 1).toHtmlEscaped());
    auto* box = new QMessageBox(QMessageBox::Information, tr("键盘快捷键"),
                                QStringLiteral("<table>") + rows.join(QString()) +
                                    QStringLiteral("</table>"),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::RichText);
    box->open();
}

void MainWindow::chooseLanguage(UiLanguage language) {
    if (settings_) settings_->setValue(languageKey(), languageCode(language));
    if (language == currentLanguage()) return;
    // The operator's window holds its state in its texts (counters, entries), so it is not
    // translated in place: the choice takes effect at the next start.
    // Nothing went wrong: it only says when the choice takes effect.
    showNotice(languageChangeNotice(language), QMessageBox::Information);
}

QString languageChangeNotice(UiLanguage chosen) {
    // Both languages, whichever the windows speak now: the operator who picked one may not
    // read the other. Not translated, for the same reason.
    const QString chinese = chosen == UiLanguage::English
                                ? QStringLiteral("下次启动 ppmscope 时，窗口将使用英文 (English)。")
                                : QStringLiteral("下次启动 ppmscope 时，窗口将使用中文。");
    const QString english =
        chosen == UiLanguage::English
            ? QStringLiteral("The windows will be in English from the next start of ppmscope.")
            : QStringLiteral("The windows will be in Chinese (中文) from the next start of "
                             "ppmscope.");
    return chosen == UiLanguage::English ? english + QLatin1Char('\n') + chinese
                                         : chinese + QLatin1Char('\n') + english;
}

void MainWindow::setReplyTimeoutMs(int ms) {
    line_->setTimeoutMs(ms);
    if (auto* multi = toolWindows_->multiSensorIfMade()) multi->setReplyTimeoutMs(ms);
    if (settings_) settings_->setValue(timeoutKey(), ms);
}

void MainWindow::setLateGuardMs(int ms) {
    // The bus tools and the multi-sensor poll go through the same line.
    line_->setLateGuardMs(ms);
    if (settings_) settings_->setValue(lateGuardKey(), line_->lateGuardMs());
}

QString MainWindow::portKey() const {
    const auto number = serial_ ? PortMap::portNumber(serial_->target()) : std::nullopt;
    return number ? QStringLiteral("COM%1").arg(*number) : QString();
}

void MainWindow::applyPortLineSetup() {
    const QString key = portKey();
    const LineSetup stored =
        settings_ && !key.isEmpty() ? loadLineSetup(*settings_, key) : LineSetup{};
    lineSetup_ = stored;
    if (!applyLineSetup(*line_, stored) && serial_) showNotice(serial_->lineProblem());
}

void MainWindow::setLineSetup(const LineSetup& setup) {
    lineSetup_ = setup;
    const QString key = portKey();
    if (settings_ && !key.isEmpty()) saveLineSetup(*settings_, key, setup);
    if (!applyLineSetup(*line_, setup) && serial_) showNotice(serial_->lineProblem());
    showLine();
}

void MainWindow::askLineSetup() {
    ::askLineSetup(this, portKey(), lineSetup_, [this](const LineSetup& s) { setLineSetup(s); });
}

void MainWindow::askReplyTimeout() {
    ::askReplyTimeout(this, line_->timeoutMs(), line_->lateGuardMs(), [this](int ms, int guardMs) {
        setReplyTimeoutMs(ms);
        setLateGuardMs(guardMs);
    });
}

void MainWindow::showAbout() {
    QString text = tr("<b>ppmscope %1</b><br>"
                      "红外二氧化碳传感器 Modbus RTU 调试工具<br><br>"
                      "许可证: %2<br>Qt %3")
                       .arg(ppmscopeVersion(), ppmscopeLicense(), QString::fromLatin1(qVersion()));
    // A line with nothing to say is left out, not shown as "(none)".
    const QString homepage = ppmscopeHomepage();
    if (!homepage.isEmpty()) text += QStringLiteral("<br><a href=\"%1\">%1</a>").arg(homepage);
    auto* box =
        new QMessageBox(QMessageBox::Information, tr("关于 ppmscope"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::RichText);
    box->open();
}

void MainWindow::showLine() {
    QString tip = lineSetupText(lineSetup_);
    if (serial_ && serial_->portOpen().value_or(false) && lineSetup_.rs485.enabled())
        tip += tr("; RS-485 (设备读回): %1").arg(serial_->rs485().text());
    status_->showLine(serial_, tip);
    // A port that is not open never leaves the lamp green or yellow beside 未打开.
    const bool open = serial_ && serial_->portOpen().value_or(false);
    if (!open && area_->form().ui.lamp) area_->form().ui.lamp->bringToFront(Lamp::NotConnected);
}

QString countsSummary(const TrafficStats& stats) {
    QString counts =
        QCoreApplication::translate("MainWindow", "成功 %1 / 错误 %2 / 超时 %3 / 丢失 %4%")
            .arg(stats.ok())
            .arg(stats.errors())
            .arg(stats.noReply())
            .arg(stats.lossPercent(), 0, 'f', 1);
    if (stats.noiseBytes())
        counts +=
            QCoreApplication::translate("MainWindow", " / 噪声 %1 字节").arg(stats.noiseBytes());
    return counts;
}

void MainWindow::capture(const Transaction& t) {
    const WireTime now = WireTime::now();
    for (LineFrame& frame : framesOf(t, now))
        frames_.append(std::move(frame));
}

void MainWindow::showCounts() {
    status_->showCounts(stats_, serial_);
}

TrafficMonitor* MainWindow::monitor() {
    return toolWindows_->monitor();
}

MultiSensorWindow* MainWindow::multiSensor() {
    return toolWindows_->multiSensor();
}

void MainWindow::showMultiSensor() {
    MultiSensorWindow* m = toolWindows_->multiSensor();
    // What the operator's requests use now, for the next start.
    m->setReplyTimeoutMs(line_->timeoutMs());
    m->setStabilityLimits(stability_.limits());
    bringForward(m);
}

void MainWindow::showMonitor() {
    bringForward(monitor());
}

QString MainWindow::statusText() const {
    return status_->text(usbLatency_->statusText());
}

bool MainWindow::startRecording(const QString& dir, QString* error) {
    QString why;
    if (!recorder_->start(dir, &why)) {
        qCWarning(lcRecord).noquote() << recorder_->lastProblemInEnglish();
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
    const QString start =
        settings_ ? settings_->value(QStringLiteral("record/folder"), QDir::homePath()).toString()
                  : QDir::homePath();
    chooseFolder(this, tr("记录文件夹"), start, [this](const QString& dir) {
        QString error;
        if (!startRecording(dir, &error)) showNotice(error);
    });
}

void MainWindow::showRecording() {
    const bool on = recorder_->recording();
    status_->showRecording(on ? recorder_->path() : QString());
    startRecord_->setEnabled(!on);
    stopRecord_->setEnabled(on);
}

void MainWindow::showNotice(const QString& text, QMessageBox::Icon icon) {
    notices_ << text;
    auto* box = new QMessageBox(icon, QStringLiteral("ppmscope"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open(); // not modal to the application: the poll goes on
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (centred_) return;
    centred_ = true;
    QTimer::singleShot(FirstPaintWaitMs, this, &MainWindow::firstPaintDone);
    fitArea(); // the bars may have grown with the style and fonts of the screen
    if (placeRestored_) return;
    centreOnScreen(this);
}

StabilityVerdict MainWindow::stabilityNow() {
    return stability_.verdict(double(WireTime::now().monoUs) / 1e6);
}

void MainWindow::setStabilityLimits(const StabilityLimits& limits) {
    stability_.setLimits(limits);
    if (auto* multi = toolWindows_->multiSensorIfMade()) multi->setStabilityLimits(limits);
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
    status_->showStability(polling ? std::optional<StabilityVerdict>(stabilityNow())
                                   : std::nullopt);
}

void MainWindow::askStabilityLimits() {
    ::askStabilityLimits(this, stability_.limits(),
                         [this](const StabilityLimits& limits) { setStabilityLimits(limits); });
}

void MainWindow::showTrend() {
    bringForward(&trend())->redraw();
}

BusLine MainWindow::busLine() {
    BusLine line;
    line.line = line_;
    // Guarded: on closing, the area may go before the tool windows do.
    QPointer<FrmMain> area = area_;
    line.windowBaud = [area]() -> qint32 {
        // 0 read from comm.set stands for 9600, as the window itself takes it.
        const qint32 rate = area ? area->form().state.CommRate : 0;
        return rate > 0 ? rate : 9600;
    };
    return line;
}

void MainWindow::showLineHolder() {
    const Origin holder = line_->holder();
    const bool lent = holder != Origin::None && holder != Origin::Operator;
    area_->setLineLent(lent);
    // The operator's area is greyed out: say by whom, for as long as it is.
    status_->showHolder(lent ? tr("主窗口已停用: %1正在使用串口").arg(originText(holder))
                             : QString());
    showStability();
}

void MainWindow::followAddressChange(int from, int to) {
    // The sensor the operator's area polls moved: its address box follows, as after 执行.
    Form& form = area_->form();
    if (!form.ui.txtStationID) return;
    const auto polled = form.ui.txtStationID->text().trimmed().toInt();
    if (polled != from) return;
    form.ui.txtStationID->setText(QString::number(to));
    area_->showPendingNow();
    const QString text =
        tr("传感器地址已由 %1 改为 %2, 主窗口的设备地址随之更改").arg(from).arg(to);
    notices_ << text;
    statusBar()->showMessage(text, 15000);
}

BusScanWindow* MainWindow::busScanWindow() {
    return toolWindows_->busScan();
}

AddressAssignWindow* MainWindow::addressWindow() {
    return toolWindows_->addressAssign();
}

CalibrationWindow* MainWindow::calibrationWindow() {
    return toolWindows_->calibration();
}

void MainWindow::setCalibrationStorePath(const QString& path) {
    toolWindows_->setCalibrationStorePath(path);
}

void MainWindow::showCalibration() {
    bringForward(calibrationWindow());
}

void MainWindow::showBusScan() {
    bringForward(busScanWindow());
}

void MainWindow::showAddressAssign() {
    bringForward(addressWindow());
}
