/*
 * Lets the operator plan a bus scan, runs it on the borrowed line and collects the answers for
 * export or address assignment. The widgets are read into a plan when a run starts; begin() clears
 * the old results and locks the controls, then the scan object does the work and reports back
 * through its found, progress and finished signals. Each finding goes into findings_ and the table
 * together, so a table row is also an index into that list. scanFinished() unlocks the controls
 * and sums the run up in the note label.
 */
#include "busscanwindow.h"

#include "line.h"
#include "scanfindingscsv.h"
#include "transport.h"
#include "ui_busscanwindow.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QSaveFile>
#include <QSet>
#include <QSpinBox>
#include <QStandardPaths>

// Late is tested first, so a finding that is both late and doubtful reads only as late, without
// the doubtful suffix.
QString findingVerdictText(const ScanFinding& finding) {
    // A sensor that answered after the timeout is there: what to change is the timeout.
    if (finding.late) return BusScanWindow::tr("迟到 (超时后才应答)");
    QString text = verdictText(finding.verdict);
    if (finding.doubtful) text += BusScanWindow::tr(" (可疑)");
    return text;
}

BusScanWindow::BusScanWindow(const BusLine& line, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::BusScanWindow>()), line_(line),
      scan_(new BusScan(line.line, this)) {
    ui_->setupUi(this);
    // As wide as their headers and cells, in either language; a scan lists a few hundred rows
    // at most, so measuring them costs nothing worth saving.
    ui_->resultTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui_->resultTable->horizontalHeader()->setStretchLastSection(true);
    showDerivedTimeouts();
    // Before a run the bar shows what the plan will try, as it will during the run.
    for (QSpinBox* spin : {ui_->fromSpin, ui_->toSpin})
        connect(spin, &QSpinBox::valueChanged, this, &BusScanWindow::showPlan);
    for (QCheckBox* box :
         {ui_->baud4800Check, ui_->baud9600Check, ui_->baud14400Check, ui_->baud19200Check,
          ui_->framing8N1Check, ui_->framing8E1Check, ui_->framing8O1Check, ui_->framing8N2Check})
        connect(box, &QCheckBox::toggled, this, &BusScanWindow::showPlan);
    // Whatever setupUi() put into the spin boxes and check boxes came before the connections
    // above, so the bar needs this first call.
    showPlan();

    connect(ui_->startButton, &QPushButton::clicked, this, &BusScanWindow::startScan);
    connect(ui_->identifyButton, &QPushButton::clicked, this, &BusScanWindow::startIdentify);
    // Goes straight to the scan. The window does not unlock here but in scanFinished(), whose flag
    // chooses between the cancelled and the completed text.
    connect(ui_->cancelButton, &QPushButton::clicked, scan_, &BusScan::cancel);
    connect(ui_->exportButton, &QPushButton::clicked, this, &BusScanWindow::chooseExportFile);
    // The row is passed as an index into findings_, which holds only while both are filled in the
    // same order; sorting the table would break it. With no current row it is -1.
    connect(ui_->assignButton, &QPushButton::clicked, this,
            [this] { emit assignRequested(findings_, ui_->resultTable->currentRow()); });
    connect(scan_, &BusScan::found, this, &BusScanWindow::addFinding);
    connect(scan_, &BusScan::progress, this, &BusScanWindow::showProgress);
    connect(scan_, &BusScan::finished, this, &BusScanWindow::scanFinished);
}

BusScanWindow::~BusScanWindow() = default;

QList<qint32> BusScanWindow::chosenBauds() const {
    QList<qint32> bauds;
    if (ui_->baud4800Check->isChecked()) bauds << 4800;
    if (ui_->baud9600Check->isChecked()) bauds << 9600;
    if (ui_->baud14400Check->isChecked()) bauds << 14400;
    if (ui_->baud19200Check->isChecked()) bauds << 19200;
    return bauds;
}

QList<LineFraming> BusScanWindow::chosenFramings() const {
    QList<LineFraming> framings;
    const QList<QCheckBox*> boxes{ui_->framing8N1Check, ui_->framing8E1Check, ui_->framing8O1Check,
                                  ui_->framing8N2Check};
    // The box's label is also its value: a text parseLineFraming() does not accept drops that
    // framing from the plan without a message, so these labels must stay parseable.
    for (QCheckBox* box : boxes)
        if (box->isChecked())
            if (const auto f = parseLineFraming(box->text())) framings << *f;
    return framings;
}

// Reads the widgets as they stand, without checking them: a reversed address range or an empty
// baud list passes through. startScan() and begin() refuse those before a run.
ScanPlan BusScanWindow::plan() const {
    ScanPlan p;
    p.fromAddress = ui_->fromSpin->value();
    p.toAddress = ui_->toSpin->value();
    p.bauds = chosenBauds();
    p.framings = chosenFramings();
    p.timeoutMs = ui_->timeoutSpin->value();
    p.retries = ui_->retriesSpin->value();
    return p;
}

void BusScanWindow::showDerivedTimeouts() {
    QStringList parts;
    for (const qint32 baud : {4800, 9600, 14400, 19200})
        parts << tr("%1: %2 ms").arg(baud).arg(derivedScanTimeoutMs(baud));
    ui_->derivedLabel->setText(tr("按波特率: ") + parts.join(QStringLiteral(", ")));
}

void BusScanWindow::showPlan() {
    // During a run the bar belongs to showProgress(). Showing the window again calls this too, and
    // without the check it would set the bar back to 0.
    if (scan_->running()) return;
    // A maximum of 0 would turn the bar into Qt's endless busy indicator, so a plan with no tries
    // still gets 1.
    ui_->progressBar->setMaximum(qMax(1, scan_->plannedTries(plan())));
    ui_->progressBar->setValue(0);
}

void BusScanWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showPlan(); // the line may have changed since (a network line, another port)
}

// Common start of both kinds of run. False means nothing was changed except perhaps the note; true
// means the old findings are gone and the controls locked, so the caller must then either start
// the scan or call lineBusy().
bool BusScanWindow::begin() {
    if (scan_->running()) return false;
    if (chosenBauds().isEmpty()) {
        ui_->noteLabel->setText(tr("请至少选择一个波特率"));
        return false;
    }
    findings_.clear();
    ui_->resultTable->setRowCount(0);
    // A raw network line passes the bytes through at the rate its server is set to: the scan
    // asks each address once and says so.
    ui_->noteLabel->setText(line_.line && line_.line->port() &&
                                    line_.line->port()->rateSetElsewhere()
                                ? tr("原始网络线路 (tcp://) 的波特率由服务器设定, 无法更改: "
                                     "每个地址只询问一次")
                                : QString());
    ui_->progressBar->setValue(0);
    setRunning(true);
    return true;
}

void BusScanWindow::startScan() {
    const ScanPlan p = plan();
    // Checked before begin(), so a mistyped range leaves the previous results in place. Equal ends
    // are allowed and scan a single address.
    if (p.fromAddress > p.toAddress) {
        ui_->noteLabel->setText(tr("起始地址不能大于结束地址"));
        return;
    }
    if (!begin()) return;
    if (!scan_->start(p)) return lineBusy();
    // Shows the totals at once instead of waiting for the first progress signal.
    showProgress(scan_->triesDone(), scan_->triesTotal(), scan_->msLeft());
}

// Uses only the ticked baud rates and the timeout; the address range, framings and retries in the
// window play no part.
void BusScanWindow::startIdentify() {
    if (!begin()) return;
    if (!scan_->startIdentify(chosenBauds(), ui_->timeoutSpin->value())) return lineBusy();
    showProgress(scan_->triesDone(), scan_->triesTotal(), scan_->msLeft());
}

// Undoes the lock from begin() when the scan refuses to start. The earlier findings were already
// cleared, so export stays disabled.
void BusScanWindow::lineBusy() {
    setRunning(false);
    ui_->noteLabel->setText(tr("总线正被其他工具使用, 请等它结束"));
}

void BusScanWindow::setRunning(bool running) {
    ui_->startButton->setEnabled(!running);
    ui_->identifyButton->setEnabled(!running);
    ui_->cancelButton->setEnabled(running);
    ui_->planGroup->setEnabled(!running);
    ui_->assignButton->setEnabled(!running);
    // Depends on findings_ as it is now, so call this after the list has been cleared or filled.
    ui_->exportButton->setEnabled(!running && !findings_.isEmpty());
}

void BusScanWindow::addFinding(const ScanFinding& f) {
    findings_ << f;
    QTableWidget* table = ui_->resultTable;
    const int row = table->rowCount();
    table->insertRow(row);
    // The order must match the table's columns. The framing is named only when it differs from the
    // default, and a finding without a CO2 value gets an empty cell.
    const QStringList cells{QString::number(f.address),
                            f.baud == BusScan::NoRate ? tr("服务器设定")
                            : f.framing == LineFraming{}
                                ? QString::number(f.baud)
                                : settingsLabel(lineSettings(f.baud, f.framing)),
                            f.co2 ? QString::number(*f.co2) : QString(),
                            QString::number(f.replyMs, 'f', 1), findingVerdictText(f)};
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        if (column < 4) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Something answered, but not cleanly: two sensors on one address, a near baud.
        if (f.doubtful) {
            // Only doubtful colours the row; late merely chooses which tooltip it gets.
            item->setBackground(QColor(0xff, 0xe0, 0xb0));
            item->setToolTip(
                f.late ? tr("此地址有传感器, 但它在超时之后才应答: 请加大超时再扫描")
                       : tr("应答不完整或有误: 可能有两台传感器使用同一地址, 或波特率不符"));
        }
        // The table takes ownership of the item.
        table->setItem(row, column, item);
    }
}

void BusScanWindow::showProgress(int done, int total, qint64 msLeft) {
    ui_->progressBar->setMaximum(qMax(1, total));
    ui_->progressBar->setValue(done);
    // Rounded up, so 1 ms left still shows 1 second and 0 shows only when nothing is left: 59001
    // ms becomes 60, shown as 1 minute 0 seconds.
    const qint64 seconds = (msLeft + 999) / 1000;
    ui_->timeLeftLabel->setText(seconds >= 60
                                    ? tr("剩余约 %1 分 %2 秒").arg(seconds / 60).arg(seconds % 60)
                                    : tr("剩余约 %1 秒").arg(seconds));
}

void BusScanWindow::scanFinished(bool cancelled) {
    // Must come before the next line, because showProgress() writes the time label too. After a
    // cancel the bar stays at the tries actually done.
    showProgress(scan_->triesDone(), scan_->triesTotal(), 0);
    ui_->timeLeftLabel->setText(cancelled ? tr("已取消") : tr("完成"));
    setRunning(false);

    QStringList notes;
    // Keeps what begin() wrote about a raw network line as the first sentence of the summary.
    if (!ui_->noteLabel->text().isEmpty()) notes << ui_->noteLabel->text();
    int doubtful = 0;
    int late = 0;
    QSet<qint32> otherBauds;
    // Stays 0 when no rate source was given, which skips the comparison below.
    const qint32 windowBaud = line_.windowBaud ? line_.windowBaud() : 0;
    for (const ScanFinding& f : findings_) {
        if (f.doubtful) ++doubtful;
        if (f.late) ++late;
        if (windowBaud > 0 && f.baud != BusScan::NoRate && f.baud != windowBaud)
            otherBauds.insert(f.baud);
    }
    notes << tr("找到 %n 个应答", nullptr, int(findings_.size()));
    if (doubtful) notes << tr("其中 %n 个可疑", nullptr, doubtful);
    if (late) notes << tr("%n 个在超时之后才应答: 请加大超时", nullptr, late);
    if (!otherBauds.isEmpty()) {
        // QSet has no fixed order; sorting lists the rates from low to high.
        QList<qint32> sorted = otherBauds.values();
        std::sort(sorted.begin(), sorted.end());
        QStringList names;
        for (const qint32 b : sorted)
            names << QString::number(b);
        notes << tr("在 %1 波特找到传感器, 与主窗口的 %2 波特不同: 要与它们通信, 请在主窗口"
                    "改用该波特率")
                     .arg(names.join(QStringLiteral(", ")))
                     .arg(windowBaud);
    }
    if (!scan_->skippedBauds().isEmpty()) {
        QStringList names;
        for (const qint32 b : scan_->skippedBauds())
            names << QString::number(b);
        notes << tr("串口不支持 %1 波特, 已跳过").arg(names.join(QStringLiteral(", ")));
    }
    // The sentences end as the language ends them ("。" in Chinese, ". " in English).
    ui_->noteLabel->setText(notes.join(tr("。")));
}

bool BusScanWindow::exportCsv(const QString& path, QString* error) const {
    QSaveFile file(path);
    const QByteArray text = scanFindingsCsv(findings_);
    // QSaveFile replaces the target only in commit(), so a failed open or a short write leaves an
    // existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (error) *error = tr("无法写入 %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void BusScanWindow::chooseExportFile() {
    // Not modal: the rest of the tool goes on while the operator looks for a place.
    auto* dialog = new QFileDialog(this, tr("导出扫描结果"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(tr("CSV 文件 (*.csv)"));
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(QStringLiteral("ppmscope-scan.csv"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        QString error;
        // Either outcome replaces the scan summary in the note label.
        ui_->noteLabel->setText(exportCsv(path, &error) ? tr("已导出到 %1").arg(path) : error);
    });
    dialog->open();
}
