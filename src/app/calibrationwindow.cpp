/*
 * Runs the calibration of one sensor from a form: takes the points and limits, follows the
 * readings, and shows, stores and exports the result. plan() reads the form, start() checks it,
 * and begin() makes a fresh CalibrationProcedure whose signals then drive the window until
 * onFinished(). The procedure hands its records to keep(), which returns an error until
 * openStore() has succeeded, so the store comes first. offerRestore() looks for an earlier
 * calibration whose original parameters were not put back; restore() writes them back through the
 * same begin(). storeId_ ties a run to its stored record, and history_ backs both the table and
 * the drift plot.
 */
#include "calibrationwindow.h"

#include "language.h"
#include "line.h"
#include "plotlook.h"
#include "qtmessageboxes.h"
#include "transport.h"
#include "ui_calibrationwindow.h"
#include "version.h"
#include "windowplace.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QSaveFile>
#include <qcustomplot.h>

namespace {

// Used directly as column numbers of pointsTable, so the order must match the cells the
// constructor fills: reference 0 and uncertainty 0 in the first row.
enum PointColumn { ColReference, ColCertificate, ColUncertainty, ColExpiry, ColExpiredReason };

// The host widget owns both the layout and the plot, so callers keep a plain pointer that lives as
// long as the host.
QCustomPlot* plotIn(QWidget* host) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* plot = new QCustomPlot(host);
    layout->addWidget(plot);
    plot->yAxis->setLabel(QStringLiteral("ppm"));
    return plot;
}

// The sign is printed for positive errors too, so a reading that is high stands out: 12.6 gives
// "+13 ppm".
QString signedPpm(double v) {
    return QString::asprintf("%+.0f ppm", v);
}

// The heading a run ends under says how it ended: an aborted or failed run is not "finished".
QString endHeading(CalibrationOutcome outcome, bool restoring) {
    // restoring tells a run begun by restore() from an ordinary calibration: giving the parameters
    // back is what the first set out to do, but the sign of an aborted run for the second. Passed,
    // failed and unfinished outcomes share the neutral heading at the end, as onFinished() puts
    // the outcome itself in the result label.
    switch (outcome) {
    case CalibrationOutcome::FailedRestored:
        return CalibrationWindow::tr("校准未通过，已恢复原参数");
    case CalibrationOutcome::AbortedRestored:
        return restoring ? CalibrationWindow::tr("已恢复原参数")
                         : CalibrationWindow::tr("校准已中止，已恢复原参数");
    case CalibrationOutcome::NotVerified:
        return restoring ? CalibrationWindow::tr("原参数未能恢复并核实")
                         : CalibrationWindow::tr("校准已中止，原参数未能恢复并核实");
    case CalibrationOutcome::LineFault:
        return CalibrationWindow::tr("校准已中止：线路故障，未写入任何参数");
    case CalibrationOutcome::Passed:
    case CalibrationOutcome::Failed:
    case CalibrationOutcome::InProgress:
        break;
    }
    return CalibrationWindow::tr("校准结束");
}

} // namespace

// A caller may pass its own message boxes, which it keeps and which must outlive the window; with
// null the window makes and owns a set. Only the form is prepared here: the stored records come
// with openStore().
CalibrationWindow::CalibrationWindow(const BusLine& line, MessageBoxes* boxes, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::CalibrationWindow>()), line_(line),
      boxes_(boxes) {
    ui_->setupUi(this);
    // Its form is taller than a laptop's screen at 150 %: the pages scroll rather than push
    // 开始 off the screen.
    scrollTabPages(ui_->tabs);
    if (!boxes_) {
        ownBoxes_ = std::make_unique<QtMessageBoxes>(this);
        boxes_ = ownBoxes_.get();
    }
    // The points: zero gas at 0 ppm; the span gas's value is the technician's to give.
    const QStringList defaults[2] = {{"0", "", "0", "", ""}, {"", "", "0", "", ""}};
    // Every cell gets an item, even an empty one, because plan() and start() read item(row,
    // col)->text() without testing for null.
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 5; ++col)
            ui_->pointsTable->setItem(row, col, new QTableWidgetItem(defaults[row][col]));
    ui_->pointsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    ui_->pointsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_->pointsTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_->historyTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui_->restoreFrame->hide();
    ui_->lineLabel->setText(lineName());

    trend_ = plotIn(ui_->trendHost);
    // The trend has this one graph for good; begin() and onPrompt() empty its data rather than
    // remove it, so graph(0) stays valid.
    trend_->addGraph();
    trend_->xAxis->setLabel(tr("时间 (s)"));
    drift_ = plotIn(ui_->driftHost);
    // This ticker reads the axis as seconds since the epoch, the unit showHistory() uses for its
    // points.
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(QStringLiteral("yyyy-MM-dd"));
    drift_->xAxis->setTicker(ticker);
    drift_->legend->setVisible(true);
    showPlotEmpty(drift_, true, tr("尚无校准记录"));

    connect(ui_->addressSpin, qOverload<int>(&QSpinBox::valueChanged), this,
            &CalibrationWindow::addressChanged);
    connect(ui_->procedureCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CalibrationWindow::procedureChosen);
    connect(ui_->startButton, &QPushButton::clicked, this, &CalibrationWindow::start);
    connect(ui_->restoreButton, &QPushButton::clicked, this, &CalibrationWindow::restore);
    // The button handlers look procedure_ up at the click instead of connecting to it, since
    // begin() replaces the object for each run and there is none before the first.
    connect(ui_->gasButton, &QPushButton::clicked, this, [this] {
        if (procedure_) procedure_->gasApplied();
    });
    connect(ui_->captureButton, &QPushButton::clicked, this, [this] {
        if (procedure_ && !procedure_->capture())
            ui_->progressList->addItem(tr("读数未稳定，不能捕获"));
    });
    connect(ui_->forceButton, &QPushButton::clicked, this, &CalibrationWindow::forceCapture);
    connect(ui_->abortButton, &QPushButton::clicked, this, [this] {
        if (running()) procedure_->abort(tr("校准人员中止"));
    });
    connect(ui_->pdfButton, &QPushButton::clicked, this, [this] { chooseExport(true, last_); });
    connect(ui_->jsonButton, &QPushButton::clicked, this, [this] { chooseExport(false, last_); });
    // textActivated comes only from the user's choice, so the setCurrentIndex() inside
    // showHistory() does not call it again.
    connect(ui_->historyTagCombo, &QComboBox::textActivated, this, &CalibrationWindow::showHistory);
    connect(ui_->historyTable, &QTableWidget::itemSelectionChanged, this, [this] {
        ui_->historyPdfButton->setEnabled(!ui_->historyTable->selectedItems().isEmpty());
    });
    connect(ui_->historyPdfButton, &QPushButton::clicked, this, [this] {
        const int row = ui_->historyTable->currentRow();
        // Table rows and history_ share their index. The check covers a table with no current row,
        // where currentRow() is -1.
        if (row >= 0 && row < history_.size()) chooseExport(true, history_[row]);
    });
    // The combo sends no signal for the index it already has, so the row visibility and table
    // height are set once by hand.
    procedureChosen();
}

CalibrationWindow::~CalibrationWindow() = default;

// Clearing storeProblemSaid_ lets a newly opened store report its first failure again. On success
// the tag list and the parties are filled in before addressChanged() recalls the tag and looks for
// an unrestored run. On failure the window stays usable, but keep() will refuse records.
bool CalibrationWindow::openStore(const QString& path) {
    storeProblemSaid_ = false;
    if (!store_.open(path)) {
        say(tr("校准记录无法使用，本次校准不会被保存：\n%1").arg(store_.error()));
        storeProblemSaid_ = true;
        return false;
    }
    refreshTags();
    // The issuer and customer as last given, here or on the command line.
    const CertificateParties parties = store_.parties();
    // Only empty fields are filled, so text the technician has already typed is not overwritten.
    if (ui_->issuerEdit->text().isEmpty()) ui_->issuerEdit->setText(parties.issuer);
    if (ui_->customerEdit->text().isEmpty()) ui_->customerEdit->setText(parties.customer);
    addressChanged();
    return true;
}

// Takes the first name that is not empty: the device path, then the description up to its first "
// · " ("A · B · C" gives "A"), then the target. It is empty without a line or port. The name is
// also the key under which the store remembers a sensor's tag, so changing its form loses the
// remembered tags.
QString CalibrationWindow::lineName() const {
    Transport* port = line_.line ? line_.line->port() : nullptr;
    if (!port) return {};
    if (const QString device = port->devicePath(); !device.isEmpty()) return device;
    const QString described = port->lineDescription().section(QStringLiteral(" · "), 0, 0);
    if (!described.isEmpty()) return described;
    return port->target();
}

// Reads the form as it stands and reports nothing: a number that does not parse becomes 0 and a
// bad date an invalid QDate. That is why start() checks the raw cell text again instead of relying
// on the plan.
CalibrationPlan CalibrationWindow::plan() const {
    CalibrationPlan p;
    CalibrationRecord& r = p.identity;
    r.sensorTag = ui_->tagEdit->text().trimmed();
    r.technician = ui_->technicianEdit->text().trimmed();
    r.parties = {ui_->issuerEdit->text().trimmed(), ui_->customerEdit->text().trimmed()};
    // Empty or unreadable text becomes "not given" rather than 0, which would pass for a real
    // measurement.
    auto ambient = [](const QLineEdit* edit) -> std::optional<double> {
        bool ok = false;
        const double v = edit->text().trimmed().toDouble(&ok);
        return ok ? std::optional<double>(v) : std::nullopt;
    };
    r.ambient = {ambient(ui_->ambientTemperatureEdit), ambient(ui_->ambientHumidityEdit),
                 ambient(ui_->ambientPressureEdit)};
    r.line = lineName();
    r.device = canonicalDevice(lineName());
    r.station = store_.isOpen() ? store_.station() : QString();
    r.address = ui_->addressSpin->value();
    // The combo's index is cast straight to the enum, so the entries in the form must keep the
    // enum's order.
    r.procedure = CalibrationProcedureKind(ui_->procedureCombo->currentIndex());
    r.tolerance = {ui_->tolerancePpmSpin->value(), ui_->tolerancePercentSpin->value()};
    r.dueIntervalMonths = ui_->dueSpin->value();
    r.toolVersion = ppmscopeVersion();
    // For a zero calibration the second row is hidden but keeps its text; stopping after one row
    // keeps that text out of the plan.
    const int rows = r.procedure == CalibrationProcedureKind::Zero ? 1 : 2;
    for (int row = 0; row < rows; ++row) {
        auto text = [&](int col) { return ui_->pointsTable->item(row, col)->text().trimmed(); };
        // Skipped rows leave no gap, so a point's index is not always its row: with the first row
        // empty and the second filled, the second row becomes point 0.
        if (text(ColReference).isEmpty()) continue;
        CalibrationPoint point;
        point.reference.ppm = text(ColReference).toDouble();
        point.reference.certificate = text(ColCertificate);
        point.reference.uncertaintyPpm = text(ColUncertainty).toDouble();
        point.reference.expiry = QDate::fromString(text(ColExpiry), Qt::ISODate);
        point.reference.expiredReason = text(ColExpiredReason);
        r.points.append(point);
    }
    p.stability.windowSec = ui_->windowSpin->value();
    p.stability.maxSpreadPpm = ui_->spreadSpin->value();
    p.stability.maxSlopePpmPerMin = ui_->slopeSpin->value();
    p.pollIntervalMs = pollIntervalMs_;
    return p;
}

// Returns true once the procedure has been started. Each refusal is explained in a message box,
// except when a run is already going. Nothing is stored and no procedure is made until all the
// checks have passed.
bool CalibrationWindow::start() {
    if (running()) return false;
    const CalibrationPlan p = plan();
    const CalibrationRecord& r = p.identity;
    QStringList missing;
    if (r.sensorTag.isEmpty()) missing << tr("传感器编号");
    if (r.technician.isEmpty()) missing << tr("校准人员");
    if (!missing.isEmpty()) {
        say(tr("请填写：%1").arg(missing.join(tr("、"))));
        return false;
    }
    // The room's conditions are optional; given, each must be a value of its quantity.
    struct Ambient {
        const QLineEdit* edit;
        QString name;
        AmbientLimit limit;
        const char* unit;
    };
    for (const Ambient& a :
         {Ambient{ui_->ambientTemperatureEdit, tr("环境温度"), AmbientTemperatureC, "°C"},
          Ambient{ui_->ambientHumidityEdit, tr("环境湿度"), AmbientHumidityRh, "%RH"},
          Ambient{ui_->ambientPressureEdit, tr("环境气压"), AmbientPressureKpa, "kPa"}}) {
        const QString text = a.edit->text().trimmed();
        bool ok = false;
        const double v = text.toDouble(&ok);
        // Empty text passes as "not given"; anything else must parse and lie within the limits,
        // both ends included.
        if (!text.isEmpty() && (!ok || v < a.limit.min || v > a.limit.max)) {
            say(tr("%1须为 %2 至 %3 %4 的数值：%5")
                    .arg(a.name)
                    .arg(a.limit.min)
                    .arg(a.limit.max)
                    .arg(QString::fromUtf8(a.unit), text));
            return false;
        }
    }
    // Every given cell must read as what it is.
    const int rows = r.procedure == CalibrationProcedureKind::Zero ? 1 : 2;
    for (int row = 0; row < rows; ++row) {
        auto text = [&](int col) { return ui_->pointsTable->item(row, col)->text().trimmed(); };
        bool ok = true;
        const QString ref = text(ColReference);
        if (ref.isEmpty()) {
            // Only a check may leave a point out. A zero calibration needs its one row, and the
            // other procedures need both.
            if (r.procedure != CalibrationProcedureKind::Check) {
                say(tr("请填写第 %1 个校准点的标准值").arg(row + 1));
                return false;
            }
            continue;
        }
        if (ref.toDouble(&ok) < 0 || !ok) {
            say(tr("第 %1 个校准点的标准值不是浓度：%2").arg(row + 1).arg(ref));
            return false;
        }
        const QString unc = text(ColUncertainty);
        // An empty cell is accepted here and reaches the plan as an uncertainty of 0.
        if (!unc.isEmpty() && (unc.toDouble(&ok) < 0 || !ok)) {
            say(tr("第 %1 个校准点的不确定度不是数值：%2").arg(row + 1).arg(unc));
            return false;
        }
        const QString expiry = text(ColExpiry);
        if (!expiry.isEmpty() && !QDate::fromString(expiry, Qt::ISODate).isValid()) {
            say(tr("第 %1 个校准点的有效期不是日期（年-月-日）：%2").arg(row + 1).arg(expiry));
            return false;
        }
    }
    // Reached by a check with both rows left empty, since the other procedures were refused in the
    // loop above.
    if (r.points.isEmpty()) {
        say(tr("至少需要一个校准点"));
        return false;
    }
    // The cells can now be read one by one; this judges the record as a whole against the plan's
    // limits and today's date.
    if (const QString problem = calibrationPlanProblem(r, p.limits, QDate::currentDate());
        !problem.isEmpty()) {
        say(problem);
        return false;
    }
    if (!line_.line) {
        say(tr("没有线路"));
        return false;
    }

    CalibrationPlan run = p;
    // Must come before begin(), which clears unrestored_ and with it the start time the caveat
    // names.
    if (unrestored_) {
        // Not silently: the as found of this run is what the earlier one left written.
        run.asFoundCaveat = tr("校准前参数读自 %1 那次未恢复的校准所写的参数，并非传感器原参数")
                                .arg(unrestored_->started.toLocalTime().toString(
                                    QStringLiteral("yyyy-MM-dd HH:mm")));
        say(run.asFoundCaveat + tr("；要先恢复，请中止本次校准并按“恢复原参数”。"));
    }
    // A new run begins with store id 0; keep() takes over the id the store sets when it first
    // saves the record.
    begin(run, 0);
    if (store_.isOpen()) {
        store_.rememberTag(r.line, r.address, r.sensorTag);
        store_.rememberParties(r.parties); // for the next run, here or on the command line
    }
    procedure_->start();
    return true;
}

// Refuses without a message when a run is going, nothing is on offer or there is no line. Unlike
// start() it does not check the form, since the identity comes from the stored record.
bool CalibrationWindow::restore() {
    if (running() || !unrestored_ || !line_.line) return false;
    // A copy, not a reference: begin() resets unrestored_, and the record is still needed after
    // that.
    const CalibrationRecord previous = *unrestored_;
    CalibrationPlan p = plan();
    // Sensor, address and points come from the earlier record, whatever the form says now; the
    // stability limits and poll interval still come from the form. Passing previous.id makes
    // keep() save into that same record.
    p.identity = previous;
    begin(p, previous.id);
    // Set after begin(), which clears it. onFinished() uses it to choose the heading.
    restoring_ = true;
    procedure_->restorePrevious(previous);
    return true;
}

// Prepares a run without starting it: the caller must follow with procedure_->start() or
// restorePrevious(). The signals are connected before that, so the first step is not missed.
void CalibrationWindow::begin(const CalibrationPlan& p, qint64 storeId) {
    // Deleted later, from the event loop, so that an old procedure still inside one of its own
    // signals is not destroyed beneath it.
    if (procedure_) procedure_->deleteLater();
    procedure_ = new CalibrationProcedure(line_.line, p, this);
    storeId_ = storeId;
    restoring_ = false;
    // Each step is kept before its write; a record that cannot be kept writes nothing.
    procedure_->setRecordKeeper([this](const CalibrationRecord& r) { return keep(r); });
    connect(procedure_, &CalibrationProcedure::stepChanged, this, &CalibrationWindow::onStep);
    connect(procedure_, &CalibrationProcedure::promptGas, this, &CalibrationWindow::onPrompt);
    connect(procedure_, &CalibrationProcedure::reading, this, &CalibrationWindow::onReading);
    connect(procedure_, &CalibrationProcedure::recordChanged, this, &CalibrationWindow::onRecord);
    connect(procedure_, &CalibrationProcedure::progress, this,
            [this](const QString& text) { ui_->progressList->addItem(text); });
    connect(procedure_, &CalibrationProcedure::finished, this, &CalibrationWindow::onFinished);

    ui_->progressList->clear();
    ui_->resultLabel->clear();
    ui_->readingLabel->setText(tr("— ppm"));
    ui_->stabilityLabel->clear();
    trend_->graph(0)->data()->clear();
    trend_->replot(QCustomPlot::rpQueuedReplot);
    // Zero of the trend's time axis for the whole run, across all its points.
    runStartMs_ = QDateTime::currentMSecsSinceEpoch();
    ui_->pdfButton->setEnabled(false);
    ui_->jsonButton->setEnabled(false);
    ui_->restoreFrame->hide();
    unrestored_.reset();
    setFormEnabled(false);
}

// procedure_ stays set after a run has ended, so a non-null pointer alone does not mean that one
// is going.
bool CalibrationWindow::running() const {
    if (!procedure_) return false;
    const auto step = procedure_->step();
    return step != CalibrationProcedure::Step::Idle && step != CalibrationProcedure::Step::Finished;
}

// False while a run is going: the form is locked and only the abort button is opened. The gas,
// capture and force buttons are just switched off here at the end; during a run onStep() and
// onReading() decide about them.
void CalibrationWindow::setFormEnabled(bool enabled) {
    ui_->identifyGroup->setEnabled(enabled);
    ui_->planGroup->setEnabled(enabled);
    ui_->startButton->setEnabled(enabled);
    ui_->abortButton->setEnabled(!enabled);
    if (enabled) {
        ui_->gasButton->setEnabled(false);
        ui_->captureButton->setEnabled(false);
        ui_->forceButton->setEnabled(false);
    }
}

void CalibrationWindow::procedureChosen() {
    // Zero: one point; the span gas row is not asked for.
    const bool zeroOnly =
        ui_->procedureCombo->currentIndex() == int(CalibrationProcedureKind::Zero);
    ui_->pointsTable->setRowHidden(1, zeroOnly);
    fitPointsTable();
}

void CalibrationWindow::fitPointsTable() {
    // As tall as its header and the rows it shows, whatever the font: no half row, no scrolling.
    QTableWidget* t = ui_->pointsTable;
    t->resizeRowsToContents();
    const int height = t->horizontalHeader()->sizeHint().height() + t->verticalHeader()->length() +
                       2 * t->frameWidth();
    // Equal minimum and maximum fix the height, so the layout can neither stretch nor squeeze the
    // table. The rows are resized first because their total length goes into the sum.
    t->setMinimumHeight(height);
    t->setMaximumHeight(height);
}

// A remembered tag replaces the one in the field; an address the store does not know leaves it
// alone. The tag is set before offerRestore(), which searches by it.
void CalibrationWindow::addressChanged() {
    if (store_.isOpen()) {
        const QString tag = store_.rememberedTag(lineName(), ui_->addressSpin->value());
        if (!tag.isEmpty()) ui_->tagEdit->setText(tag);
    }
    offerRestore();
}

void CalibrationWindow::offerRestore() {
    // Hidden and cleared first, so every early return below leaves nothing on offer from another
    // address or line.
    ui_->restoreFrame->hide();
    unrestored_.reset();
    if (!store_.isOpen() || running()) return;
    QList<CalibrationRecord> open = store_.unrestored(
        canonicalDevice(lineName()), ui_->addressSpin->value(), ui_->tagEdit->text().trimmed());
    if (open.isEmpty()) return;
    // If several runs are open, only the last in the list is offered; onFinished() calls this
    // again, so another can come up after a restore.
    const CalibrationRecord& r = open.last();
    QString text = tr("传感器 %1 在 %2 的校准写入了参数，原参数未能恢复核实。")
                       .arg(r.sensorTag, r.started.toLocalTime().toString("yyyy-MM-dd HH:mm"));
    if (r.before)
        text += tr("原参数：缩放系数 %1、偏移量 %2、报警值 %3。")
                    .arg(r.before->scale)
                    .arg(r.before->offset)
                    .arg(r.before->alarm);
    text += tr("按“恢复原参数”写回并读回核实。");
    ui_->restoreLabel->setText(text);
    // This copy is what restore() writes back, and what makes start() add its caveat if the offer
    // is passed over.
    unrestored_ = r;
    ui_->restoreLabel->setWordWrap(true);
    ui_->restoreFrame->show();
}

void CalibrationWindow::onStep(CalibrationProcedure::Step step) {
    using Step = CalibrationProcedure::Step;
    const bool following = step == Step::Settling || step == Step::Adjusting;
    ui_->gasButton->setEnabled(step == Step::WaitingForGas);
    ui_->forceButton->setEnabled(following);
    ui_->forceReasonEdit->setEnabled(following);
    // A reading may already have been judged stable when the step begins, so the last verdict is
    // used here; onReading() applies the same rule to each new one.
    ui_->captureButton->setEnabled(following && procedure_->verdict().stable);
    switch (step) {
    case Step::ReadingAsFound:
        ui_->promptLabel->setText(tr("正在读取传感器原参数…"));
        break;
    case Step::Settling:
        ui_->promptLabel->setText(tr("等待读数稳定…"));
        break;
    case Step::Adjusting:
        ui_->promptLabel->setText(tr("正在调整参数…"));
        break;
    case Step::Restoring:
        ui_->promptLabel->setText(tr("正在恢复原参数…"));
        break;
    // The other steps leave the prompt alone: onPrompt() writes the request for gas and
    // onFinished() the closing heading.
    default:
        break;
    }
}

// pointIndex counts from 0, the text from 1.
void CalibrationWindow::onPrompt(int pointIndex, const ReferenceGas& gas) {
    QString text = tr("请通入第 %1 个标准气体：%2 ppm").arg(pointIndex + 1).arg(gas.ppm);
    if (!gas.certificate.isEmpty()) text += tr("（证书 %1）").arg(gas.certificate);
    const StabilityLimits& limits = procedure_->plan().stability;
    ui_->promptLabel->setText(text + tr("，通气后按“已通气”") +
                              tr("。稳定须在 %1 s 内波动不超过 %2 ppm、斜率不超过 %3 ppm/min")
                                  .arg(limits.windowSec)
                                  .arg(limits.maxSpreadPpm)
                                  .arg(limits.maxSlopePpmPerMin));
    // The curve starts again for each gas, but runStartMs_ does not, so its times go on counting
    // from the start of the run.
    trend_->graph(0)->data()->clear();
    pointClock_.start();
}

void CalibrationWindow::onReading(double ppm, const StabilityVerdict& verdict) {
    ui_->readingLabel->setText(QStringLiteral("%1 ppm").arg(ppm, 0, 'f', 0));
    // The time since the gas was asked for, and at least how long a stable verdict still needs.
    const qint64 sofar = pointClock_.isValid() ? pointClock_.elapsed() / 1000 : 0;
    const double window = procedure_ ? procedure_->windowSec() : 0;
    // With a 60 s window and 42.4 s covered, 17.6 is rounded to 18 s. max() stops the figure going
    // negative when the window is covered but the spread or slope is still too large: it then
    // shows 0 without the verdict being stable.
    const long more = verdict.stable ? 0 : std::lround(std::max(0.0, window - verdict.coveredSec));
    ui_->stabilityLabel->setText(stabilityText(verdict) +
                                 tr(" · 已用 %1 s，至少还需 %2 s").arg(sofar).arg(more));
    using Step = CalibrationProcedure::Step;
    const auto step = procedure_ ? procedure_->step() : Step::Idle;
    ui_->captureButton->setEnabled(verdict.stable &&
                                   (step == Step::Settling || step == Step::Adjusting));
    const double t = (QDateTime::currentMSecsSinceEpoch() - runStartMs_) / 1000.0;
    trend_->graph(0)->addData(t, ppm);
    trend_->rescaleAxes();
    // Queued, so several readings handled in one pass of the event loop cost a single redraw.
    trend_->replot(QCustomPlot::rpQueuedReplot);
}

// A capture without a stable reading needs a written reason, which is passed to the procedure. The
// field is then emptied so that the next point needs a reason of its own.
void CalibrationWindow::forceCapture() {
    if (!procedure_) return;
    const QString reason = ui_->forceReasonEdit->text().trimmed();
    if (reason.isEmpty()) {
        say(tr("强制捕获须写明原因"));
        return;
    }
    procedure_->forceCapture(reason);
    ui_->forceReasonEdit->clear();
}

// last_ is what the export buttons and the finished signal use. Its id is taken from storeId_,
// where keep() holds the one the store gave.
void CalibrationWindow::onRecord(const CalibrationRecord& record) {
    last_ = record;
    last_.id = storeId_;
}

// Called by the procedure to store a record; an empty string means it was kept, any other text is
// the reason it was not.
QString CalibrationWindow::keep(const CalibrationRecord& record) {
    if (!store_.isOpen()) return tr("校准记录未打开");
    CalibrationRecord kept = record;
    kept.id = storeId_;
    if (!store_.save(kept)) {
        // The message box appears once per opened store, so a store that keeps failing does not
        // raise a box at every step. The procedure still gets the error each time.
        if (!storeProblemSaid_) say(tr("校准记录无法保存：\n%1").arg(store_.error()));
        storeProblemSaid_ = true;
        return store_.error();
    }
    storeId_ = kept.id;
    return QString();
}

// The final record goes into last_ before the export buttons are enabled, and the tags are
// refreshed before showHistory() so that a new sensor's tag can be selected. finished is emitted
// last, when the window already shows the end state.
void CalibrationWindow::onFinished(const CalibrationRecord& record) {
    onRecord(record);
    setFormEnabled(true);
    QString text = tr("结果：%1").arg(outcomeText(record.outcome, language()));
    if (!record.note.isEmpty()) text += QStringLiteral(" — ") + record.note;
    if (record.nextDue().isValid())
        text += tr("；下次校准 %1").arg(record.nextDue().toString(Qt::ISODate));
    ui_->resultLabel->setText(text);
    ui_->promptLabel->setText(endHeading(record.outcome, restoring_));
    ui_->pdfButton->setEnabled(true);
    ui_->jsonButton->setEnabled(true);
    refreshTags();
    showHistory(record.sensorTag);
    offerRestore();
    emit finished(last_);
}

void CalibrationWindow::closeEvent(QCloseEvent* event) {
    // The run does not outlive the window's purpose: it is aborted, and restores.
    if (running()) procedure_->abort(tr("校准窗口已关闭"));
    event->accept();
}

void CalibrationWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Either change can alter the row and header heights, which fitPointsTable() had fixed for the
    // old font.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitPointsTable();
}

// The line's port may have changed since the window was built or last shown, so its name and the
// restore offer are looked up again.
void CalibrationWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ui_->lineLabel->setText(lineName());
    fitPointsTable();
    if (!running()) offerRestore();
}

// Certificates and outcome texts follow the interface language; anything other than English gives
// Chinese.
CertificateLanguage CalibrationWindow::language() const {
    return currentLanguage() == UiLanguage::English ? CertificateLanguage::English
                                                    : CertificateLanguage::Chinese;
}

bool CalibrationWindow::exportJson(const CalibrationRecord& record, const QString& path,
                                   QString* error) {
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. QSaveFile replaces the target only in
    // commit(), so a failed export leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(recordToJson(record)).toJson()) < 0 || !file.commit()) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool CalibrationWindow::exportPdf(const CalibrationRecord& record, const QString& path,
                                  QString* error) {
    return writeCertificatePdf(record, language(), path, error);
}

void CalibrationWindow::chooseExport(bool pdf, const CalibrationRecord& record) {
    const QString name =
        QStringLiteral("%1-%2.%3")
            .arg(record.sensorTag, record.started.toLocalTime().toString("yyyyMMdd-HHmm"),
                 pdf ? "pdf" : "json");
    const QString path =
        QFileDialog::getSaveFileName(this, pdf ? tr("导出校准证书") : tr("导出校准记录"), name,
                                     pdf ? tr("PDF 文件 (*.pdf)") : tr("JSON 文件 (*.json)"));
    // An empty path means the dialog was cancelled, which is not an error.
    if (path.isEmpty()) return;
    QString error;
    if (!(pdf ? exportPdf(record, path, &error) : exportJson(record, path, &error)))
        say(tr("导出失败：%1").arg(error));
}

void CalibrationWindow::refreshTags() {
    if (!store_.isOpen()) return;
    // clear() drops the selection, so the shown tag is remembered and selected again if the store
    // still lists it.
    const QString shown = ui_->historyTagCombo->currentText();
    ui_->historyTagCombo->clear();
    ui_->historyTagCombo->addItems(store_.tags());
    const int at = ui_->historyTagCombo->findText(shown);
    if (at >= 0) ui_->historyTagCombo->setCurrentIndex(at);
}

// Fills the table and the drift plot from the same records. With no open store or an unknown tag
// both end up empty and the plot shows its placeholder.
void CalibrationWindow::showHistory(const QString& tag) {
    history_ = store_.isOpen() ? store_.history(tag) : QList<CalibrationRecord>();
    const int at = ui_->historyTagCombo->findText(tag);
    if (at >= 0) ui_->historyTagCombo->setCurrentIndex(at);
    QTableWidget* t = ui_->historyTable;
    t->setRowCount(int(history_.size()));
    drift_->clearGraphs();
    QMap<double, QCPGraph*> byReference; // one line per reference value
    for (int row = 0; row < history_.size(); ++row) {
        const CalibrationRecord& r = history_[row];
        QStringList errors;
        for (const CalibrationPoint& p : r.points) {
            const auto e = p.asFoundErrorPpm();
            errors
                << QStringLiteral("%1 ppm: %2").arg(p.reference.ppm).arg(e ? signedPpm(*e) : "—");
            // A point without an as-found error is a dash in the table and is left out of the
            // plot, rather than drawn as 0.
            if (!e) continue;
            // A reference to the map's own entry, which is null on first use, so assigning g also
            // stores the new graph for later records. The entry already counts in size(), hence
            // the -1: the first reference value gets colour 0, the second colour 1.
            QCPGraph*& g = byReference[p.reference.ppm];
            if (!g) {
                g = drift_->addGraph();
                g->setName(QStringLiteral("%1 ppm").arg(p.reference.ppm));
                g->setScatterStyle(QCPScatterStyle::ssDisc);
                g->setPen(QPen(categoricalColour(int(byReference.size()) - 1), 1.5));
            }
            g->addData(r.started.toSecsSinceEpoch(), *e);
        }
        // The order here must match the columns of historyTable in the form.
        const QStringList cells = {
            r.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
            procedureText(r.procedure, language()),
            outcomeText(r.outcome, language()),
            errors.join(QStringLiteral("; ")),
            r.technician,
            r.nextDue().isValid() ? r.nextDue().toString(Qt::ISODate) : QStringLiteral("—")};
        for (int col = 0; col < cells.size(); ++col)
            t->setItem(row, col, new QTableWidgetItem(cells[col]));
    }
    drift_->rescaleAxes();
    drift_->legend->setVisible(drift_->graphCount() > 0);
    showPlotEmpty(drift_, drift_->graphCount() == 0, tr("尚无校准记录"));
    drift_->replot(QCustomPlot::rpQueuedReplot);
}

// The one way this window raises a warning, so boxes handed to the constructor receive them all.
void CalibrationWindow::say(const QString& text) {
    boxes_->show(text, MsgIcon::Warning, tr("校准向导"));
}
