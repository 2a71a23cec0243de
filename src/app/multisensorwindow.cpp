/*
 * Polls several sensors through a MultiPoller and shows one table row for each. A start reads the
 * address text, sets up the poller completely and only then starts it. News comes back along two
 * paths: changed sensors only set dirty_, which the refresh timer turns into one table update,
 * while started, lost, back and finished lead to showRunning, which sets buttons and state text
 * from the poller. A row's number is also the index into the poller's sensor list, so both must
 * keep the same order and length.
 */
#include "multisensorwindow.h"

#include "addresslist.h"
#include "line.h"
#include "multipoller.h"
#include "settingsstore.h"
#include "transactionrecord.h"
#include "transport.h"
#include "ui_multisensorwindow.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QTimer>

namespace {

// The order matters: cell() aligns everything from ColStability on to the left as words and the
// columns before it to the right as numbers.
enum Column { ColAddress, ColCo2, ColAge, ColLastReply, ColErrors, ColStability, ColNote };

// Makes the item on first use, so callers need no check for null; the table owns it from setItem
// on.
QTableWidgetItem* cell(QTableWidget* table, int row, int column) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(column >= ColStability ? Qt::AlignLeft | Qt::AlignVCenter
                                                      : Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
    return item;
}

void setCell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = cell(table, row, column);
    if (item->text() != text) item->setText(text);
}

// The rate the line runs at now ("9600,N,8,1"); NoRate where it is set elsewhere or unknown.
qint32 lineRate(const Transport* serial) {
    // NoRate also stands for a missing port. Settings of "9600,N,8,1" give 9600; text that does
    // not begin with a number gives 0, which sensorProblem words like an unknown rate because it
    // tests for more than 0.
    if (!serial || serial->rateSetElsewhere()) return BusScan::NoRate;
    return serial->settings().section(QLatin1Char(','), 0, 0).toInt();
}

} // namespace

QString sensorProblem(const SensorState& sensor, qint32 lineBaud,
                      const QList<ScanFinding>& lastScan) {
    // Earlier errors do not count once the last poll went well: the note tells of the present
    // state, the error column of the past.
    if (sensor.errors == 0 || sensor.lastVerdict == Verdict::Ok) return QString();
    if (sensor.lastVerdict != Verdict::NoReply) return verdictText(sensor.lastVerdict);
    // Silent: a sensor the last scan heard at another rate is deaf at this one.
    for (const ScanFinding& f : lastScan) {
        // With the line at 9600, a finding for this address at 19200 is named in the note, and one
        // at 9600 is passed over, since it cannot explain the silence. The first finding that fits
        // wins.
        if (f.address != sensor.address || f.doubtful || f.baud == BusScan::NoRate ||
            f.baud == lineBaud)
            continue;
        return lineBaud > 0 ? MultiSensorWindow::tr("%1 波特下无应答; 上次扫描在 %2 波特找到")
                                  .arg(lineBaud)
                                  .arg(f.baud)
                            : MultiSensorWindow::tr("无应答; 上次扫描在 %1 波特找到").arg(f.baud);
    }
    return lineBaud > 0 ? MultiSensorWindow::tr("%1 波特下无应答").arg(lineBaud)
                        : MultiSensorWindow::tr("无应答");
}

// The line must not be null, as its port is read here. Settings may be null: then the form's own
// values stand and nothing is kept.
MultiSensorWindow::MultiSensorWindow(Line* line, SettingsStore* settings, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::MultiSensorWindow>()),
      poller_(new MultiPoller(line, this)), serial_(line->port()), settings_(settings),
      refresh_(new QTimer(this)) {
    ui_->setupUi(this);
    ui_->error->setVisible(false);
    if (settings_) {
        ui_->addresses->setText(settings_->value(addressesKey()).toString());
        ui_->period->setValue(settings_->intValue(
            periodKey(), ui_->period->value(), MultiPoller::MinPeriodMs, MultiPoller::MaxPeriodMs));
    }
    ui_->period->setRange(MultiPoller::MinPeriodMs, MultiPoller::MaxPeriodMs);
    connect(ui_->start, &QPushButton::clicked, this, &MultiSensorWindow::startPolling);
    connect(ui_->stop, &QPushButton::clicked, this, &MultiSensorWindow::stopPolling);
    connect(ui_->addresses, &QLineEdit::returnPressed, this, [this] {
        if (!poller_->holdsLine()) startPolling();
    });
    // textEdited comes from typing only, so a text set by the program leaves the message standing.
    connect(ui_->addresses, &QLineEdit::textEdited, this, [this] { ui_->error->hide(); });
    connect(poller_, &MultiPoller::sensorChanged, this, [this] { dirty_ = true; });
    connect(poller_, &MultiPoller::started, this, &MultiSensorWindow::showRunning);
    // A lost line is said once, here and in the main window's status bar; no rows meanwhile.
    connect(poller_, &MultiPoller::lineLost, this, [this](const QString& why) {
        lostWhy_ = why;
        showRunning();
    });
    connect(poller_, &MultiPoller::lineBack, this, &MultiSensorWindow::showRunning);
    // Refreshes at once, so that the last reply does not wait for a tick, then sets the buttons
    // again from the poller's state.
    connect(poller_, &MultiPoller::finished, this, [this] {
        refresh();
        showRunning();
    });
    refresh_->setInterval(RefreshMs);
    // A value's age grows without news, while polling and after it stopped: every tick while
    // a shown row holds a value; otherwise only on news.
    connect(refresh_, &QTimer::timeout, this, [this] {
        // The visibility test limits only the ageing of values after a stop; news and a running
        // poll refresh a hidden table too.
        if (dirty_ || poller_->running() || (isVisible() && holdsValues())) refresh();
    });
    refresh_->start();
    ui_->table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui_->table->horizontalHeader()->setStretchLastSection(true);
}

// Defined here because the header only declares Ui::MultiSensorWindow, and unique_ptr needs the
// whole type to delete it.
MultiSensorWindow::~MultiSensorWindow() = default;

// Refuses while the poller holds the line, which includes the time after a stop when it still
// waits for the last reply. A wrong address list leaves the poller and the settings untouched.
bool MultiSensorWindow::startPolling() {
    if (poller_->holdsLine()) return false;
    QString why;
    const auto addresses = parseAddressList(ui_->addresses->text(), &why);
    if (!addresses) {
        ui_->error->setText(why);
        ui_->error->setVisible(true);
        ui_->addresses->setFocus();
        return false;
    }
    ui_->error->hide();
    const int period = ui_->period->value();
    // Kept before the start is tried, so a refused start keeps them too. The text is stored as
    // typed, apart from the spaces around it, not as the parsed list.
    if (settings_) {
        settings_->setValue(addressesKey(), ui_->addresses->text().trimmed());
        settings_->setValue(periodKey(), period);
    }
    poller_->setStabilityLimits(limits_);
    poller_->setAddresses(*addresses);
    poller_->setPeriodMs(period);
    poller_->setReplyTimeoutMs(timeoutMs_);
    // Must follow setAddresses: the row count comes from the poller's new sensor list.
    fillRows();
    if (poller_->start()) return true;
    ui_->error->setText(tr("总线工具正在使用串口, 请等它结束"));
    ui_->error->setVisible(true);
    return false;
}

// The poller may still hold the line after stop(), so the window shows "stopping" now and its
// finished signal brings the final state.
void MultiSensorWindow::stopPolling() {
    poller_->stop();
    showRunning();
}

// Three states come from two flags: running, stopping (busy but no longer running) and stopped.
// While stopping, both buttons are off, so no second start can come before the line is free.
void MultiSensorWindow::showRunning() {
    const bool running = poller_->running();
    const bool busy = poller_->holdsLine();
    ui_->start->setEnabled(!busy);
    ui_->stop->setEnabled(running);
    ui_->addresses->setEnabled(!busy);
    ui_->period->setEnabled(!busy);
    if (running && poller_->isLineLost())
        ui_->state->setText(lostWhy_.isEmpty()
                                ? tr("线路已断开, 等它恢复后继续查询")
                                : tr("线路已断开 (%1), 等它恢复后继续查询").arg(lostWhy_));
    else if (running)
        ui_->state->setText(tr("正在查询 %n 个地址", nullptr, int(poller_->sensors().size())));
    else if (busy)
        ui_->state->setText(tr("正在停止: 等待线路上的最后一次应答"));
    else
        ui_->state->setText(tr("已停止"));
}

bool MultiSensorWindow::holdsValues() const {
    for (const SensorState& s : poller_->sensors())
        if (s.co2) return true;
    return false;
}

// Drops the old items as well as their texts, so a new list does not inherit the colour of an
// earlier sensor's stability cell.
void MultiSensorWindow::fillRows() {
    QTableWidget* table = ui_->table;
    table->clearContents();
    table->setRowCount(int(poller_->sensors().size()));
    refresh();
}

void MultiSensorWindow::refresh() {
    dirty_ = false;
    QTableWidget* table = ui_->table;
    const auto& sensors = poller_->sensors();
    if (table->rowCount() != sensors.size()) table->setRowCount(int(sensors.size()));
    // One time for all rows, so their ages can be compared with each other.
    const WireTime now = WireTime::now();
    const qint32 baud = lineRate(serial_);
    for (int row = 0; row < sensors.size(); ++row) {
        const SensorState& s = sensors[row];
        setCell(table, row, ColAddress, QString::number(s.address));
        // No value yet gives an empty cell, which stays distinct from a reading of 0.
        setCell(table, row, ColCo2, s.co2 ? QString::number(*s.co2) : QString());
        const auto age = s.ageSec(now);
        setCell(table, row, ColAge, age ? tr("%1 s").arg(*age, 0, 'f', 1) : QString());
        setCell(table, row, ColLastReply,
                s.lastReplyAt.isValid()
                    ? isoTime(s.lastReplyAt).mid(11, 12) // hh:mm:ss.zzz of the local time
                    : QString());
        setCell(table, row, ColErrors, QStringLiteral("%1 / %2").arg(s.errors).arg(s.polls));
        setCell(table, row, ColNote, sensorProblem(s, baud, lastScan_));
        const StabilityVerdict v = poller_->stabilityAt(row, now);
        QTableWidgetItem* stable = cell(table, row, ColStability);
        // Without a value there is no verdict to show, so the cell stays empty. The colour is set
        // together with the word, green for stable and amber otherwise.
        const QString word = s.co2 ? stabilityText(v) : QString();
        if (stable->text() != word) {
            stable->setText(word);
            stable->setForeground(v.stable ? QColor(0, 128, 0) : QColor(176, 96, 0));
        }
    }
}

void MultiSensorWindow::closeEvent(QCloseEvent* event) {
    // The main window is held while this polls; a hidden poll would keep it so.
    stopPolling();
    QWidget::closeEvent(event);
}
