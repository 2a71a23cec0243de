#include "mainwindow.h"

#include "addressassignwindow.h"
#include "busline.h"
#include "busscanwindow.h"
#include "calibrationwindow.h"
#include "frmmain.h"
#include "helpboxes.h"
#include "keyboard.h"
#include "line.h"
#include "multipoller.h"
#include "multisensorwindow.h"
#include "portmap.h"
#include "recorder.h"
#include "recordingmenu.h"
#include "settingsdialogs.h"
#include "stabilitystatus.h"
#include "toolwindow.h"
#include "toolwindows.h"
#include "trafficmonitor.h"
#include "transactionfeed.h"
#include "transport.h"
#include "trendwindow.h"
#include "ui_frmmain.h"
#include "usblatencyoffer.h"
#include "windowplace.h"

#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <utility>

MainWindow::MainWindow(FrmMain* area, SettingsStore* settings, QWidget* parent)
    : QMainWindow(parent), area_(area), line_(&area->line()), serial_(line_->port()),
      settings_(settings), timeout_(line_, settings), feed_(&line_->feed()),
      firstPaint_(new FirstPaint(this)) {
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

    status_ = new MainStatusBar(statusBar());
    statusBar()->setSizeGripEnabled(false);
    const auto notice = [this](const QString& text) { showNotice(text); };
    recording_ = new RecordingMenu(this, status_, settings_, notice);
    stability_ = new StabilityStatus(
        status_, settings_, [this] { return area_ && area_->timer2().isActive(); }, this);
    toolWindows_ = new ToolWindows(busLineOf(area_), &frames_, &lineStats_, settings_, this);
    connect(toolWindows_, &ToolWindows::sensorMoved, this, &MainWindow::followAddressChange);
    connect(toolWindows_, &ToolWindows::multiPollChanged, stability_, &StabilityStatus::show);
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
    usbLatency_ = new UsbLatencyOffer(serial_, statusBar(), tools_, notice, this);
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
    // The counts and the last transaction change with every reply, faster than anyone reads
    // a status bar, and each change lays the bar out and repaints all its labels. They follow
    // four times a second, in the operator's area's next frame, with its own counters.
    connect(&stats_, &TrafficStats::changed, this,
            [this] { area_->pacer().scheduleCount(this, [this] { showCounts(); }); });

    // The ring captures from the start, so its kept size applies before the monitor exists.
    if (settings_)
        frames_.setCapacity(settings_->intValue(TrafficMonitor::capacityKey(),
                                                FrameRing::DefaultCapacity, 100, 1000000));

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
    if (const auto port = serial_ ? PortMap::portNumber(serial_->target()) : std::nullopt)
        recorder().setPort(QStringLiteral("COM%1").arg(*port));
    recorder().add(t);
    stability_->hear(t);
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
    firstPaint_->then(std::move(work));
}

void MainWindow::fitArea() {
    layout()->activate();
    resize(size() + QSize(834, 653) - area_->size());
}

void MainWindow::buildMenus() {
    // Each title with its access key underlined, as desktop programs write them: "文件(&F)",
    // "&File"; the menu bar opens the menu on Alt and the letter.
    QMenu* file = menuBar()->addMenu(tr("文件(&F)"));
    recording_->addTo(file);
    file->addSeparator();
    QAction* quit = file->addAction(tr("退出"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q)); // on every desktop alike
    // The operator's three measurement buttons, as the buttons themselves would be pressed (a
    // greyed-out button, while a tool has the line, does nothing).
    QMenu* measure = menuBar()->addMenu(tr("测量(&M)"));
    Ui::frmMain& w = area_->widgets();
    const std::pair<QPushButton*, Qt::Key> buttons[] = {
        {w.comDoOnce, Qt::Key_F5}, {w.cmdOneM, Qt::Key_F6}, {w.cmdStopOnce, Qt::Key_F7}};
    for (const auto& [button, key] : buttons)
        measure->addAction(button->text(), QKeySequence(key), button, &QPushButton::click);
    view_ = menuBar()->addMenu(tr("视图(&V)"));
    QAction* monitor = view_->addAction(tr("通信监视"), this, &MainWindow::showMonitor);
    monitor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    QAction* trend = view_->addAction(tr("趋势图"), this, &MainWindow::showTrend);
    trend->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    view_->addAction(tr("多传感器"), QKeySequence(QStringLiteral("Ctrl+L")), this,
                     &MainWindow::showMultiSensor);
    tools_ = menuBar()->addMenu(tr("工具(&T)"));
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
    QMenu* help = menuBar()->addMenu(tr("帮助(&H)"));
    help->addAction(tr("关于 ppmscope"), this, [this] { showAboutBox(this); });
    help->addAction(tr("键盘快捷键"), QKeySequence(Qt::Key_F1), this,
                    [this] { showKeysBox(this, keysText()); });
    language_ =
        new LanguageMenu(help, settings_, [this](const QString& text, QMessageBox::Icon icon) {
            showNotice(text, icon);
        });
    reachEverythingByKeyboard(menuBar());
}

QString MainWindow::keysText() const {
    return shortcutList(menuBar());
}

void MainWindow::chooseLanguage(UiLanguage language) {
    language_->choose(language);
}

void MainWindow::setReplyTimeoutMs(int ms) {
    timeout_.setTimeoutMs(ms);
    if (auto* multi = toolWindows_->multiSensorIfMade()) multi->setReplyTimeoutMs(ms);
}

void MainWindow::setLateGuardMs(int ms) {
    timeout_.setLateGuardMs(ms);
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
    ::askReplyTimeout(this, timeout_.timeoutMs(), timeout_.lateGuardMs(),
                      [this](int ms, int guardMs) {
                          setReplyTimeoutMs(ms);
                          setLateGuardMs(guardMs);
                      });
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
    m->setStabilityLimits(stability_->watch().limits());
    bringForward(m);
}

void MainWindow::showMonitor() {
    bringForward(monitor());
}

QString MainWindow::statusText() const {
    return status_->text(usbLatency_->statusText());
}

bool MainWindow::startRecording(const QString& dir, QString* error) {
    return recording_->start(dir, error);
}

void MainWindow::stopRecording() {
    recording_->stop();
}

Recorder& MainWindow::recorder() const {
    return recording_->recorder();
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
    fitArea(); // the bars may have grown with the style and fonts of the screen
    if (placeRestored_) return;
    centreOnScreen(this);
}

StabilityWatch& MainWindow::stability() {
    return stability_->watch();
}

StabilityVerdict MainWindow::stabilityNow() {
    return stability_->now();
}

void MainWindow::setStabilityLimits(const StabilityLimits& limits) {
    stability_->setLimits(limits);
    if (auto* multi = toolWindows_->multiSensorIfMade()) multi->setStabilityLimits(limits);
}

void MainWindow::askStabilityLimits() {
    stability_->ask(this, [this](const StabilityLimits& limits) { setStabilityLimits(limits); });
}

void MainWindow::showTrend() {
    bringForward(&trend())->redraw();
}

void MainWindow::showLineHolder() {
    const Origin holder = line_->holder();
    const bool lent = holder != Origin::None && holder != Origin::Operator;
    area_->setLineLent(lent);
    // The operator's area is greyed out: say by whom, for as long as it is.
    status_->showHolder(lent ? tr("主窗口已停用: %1正在使用串口").arg(originText(holder))
                             : QString());
    stability_->show();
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
