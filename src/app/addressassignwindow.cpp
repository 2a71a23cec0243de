/*
 * Runs one address change from a window. The form's fields make up the plan, start() hands it to
 * the AddressAssignment, and that object's step and finished signals then drive the step list, the
 * buttons and the result label. Picking a scan finding only fills in the same fields as typing
 * does, so both ways lead through plan(). The start button stays disabled from an accepted start
 * until the finished signal arrives.
 */
#include "addressassignwindow.h"

#include "ui_addressassignwindow.h"

AddressAssignWindow::AddressAssignWindow(const BusLine& line, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::AddressAssignWindow>()), line_(line),
      assignment_(new AddressAssignment(line.line, this)) {
    ui_->setupUi(this);
    const qint32 baud = line_.windowBaud ? line_.windowBaud() : 9600;
    choose(1, baud);
    setFindings({});
    connect(ui_->foundCombo, QOverload<int>::of(&QComboBox::activated), this,
            &AddressAssignWindow::pickFound);
    connect(ui_->startButton, &QPushButton::clicked, this, &AddressAssignWindow::start);
    connect(ui_->cancelButton, &QPushButton::clicked, assignment_, &AddressAssignment::cancel);
    connect(assignment_, &AddressAssignment::step, this, &AddressAssignWindow::showStep);
    connect(assignment_, &AddressAssignment::finished, this, &AddressAssignWindow::showResult);
}

// Defined here because unique_ptr needs the complete Ui type to delete it, and the header only
// forward-declares it.
AddressAssignWindow::~AddressAssignWindow() = default;

void AddressAssignWindow::setFindings(const QList<ScanFinding>& findings, int selected) {
    findings_ = findings;
    ui_->foundCombo->clear();
    for (const ScanFinding& f : findings_) {
        QString text = tr("地址 %1 · %2 波特").arg(f.address).arg(f.baud);
        if (f.co2) text += tr(" · %1 ppm").arg(*f.co2);
        if (f.doubtful) text += tr(" · 可疑");
        ui_->foundCombo->addItem(text);
    }
    ui_->foundCombo->setEnabled(!findings_.isEmpty());
    ui_->foundCombo->setPlaceholderText(findings_.isEmpty() ? tr("无扫描结果, 请手动填写")
                                                            : tr("选择扫描到的传感器"));
    // Filling an empty combo can make its first row current; -1 undoes that, so no sensor looks
    // picked.
    ui_->foundCombo->setCurrentIndex(-1);
    if (selected >= 0 && selected < findings_.size()) {
        ui_->foundCombo->setCurrentIndex(selected);
        // setCurrentIndex does not emit activated, so the fields are filled by a direct call.
        pickFound(selected);
    }
}

void AddressAssignWindow::pickFound(int index) {
    if (index < 0 || index >= findings_.size()) return;
    choose(findings_[index].address, findings_[index].baud);
}

void AddressAssignWindow::choose(int address, qint32 baud) {
    ui_->presentSpin->setValue(address);
    const int at = ui_->baudCombo->findText(QString::number(baud));
    // A baud the combo does not list leaves the present selection as it is.
    if (at >= 0) ui_->baudCombo->setCurrentIndex(at);
}

AssignmentPlan AddressAssignWindow::plan() const {
    AssignmentPlan p;
    p.fromAddress = ui_->presentSpin->value();
    p.toAddress = ui_->newSpin->value();
    p.baud = ui_->baudCombo->currentText().toInt();
    // Asked anew on each call; 0 stands for no windowBaud callback.
    p.restoreBaud = line_.windowBaud ? line_.windowBaud() : 0;
    return p;
}

void AddressAssignWindow::start() {
    if (assignment_->running()) return;
    ui_->stepList->clear();
    // Clearing the list deleted its items, so the pointers kept here must go too, or showStep
    // would write to freed rows.
    stepItems_.clear();
    ui_->resultLabel->clear();
    ui_->resultLabel->setStyleSheet(QString());
    QString error;
    if (!assignment_->start(plan(), &error)) {
        ui_->resultLabel->setText(error);
        return;
    }
    setRunning(true);
}

void AddressAssignWindow::setRunning(bool running) {
    ui_->startButton->setEnabled(!running);
    ui_->cancelButton->setEnabled(running);
    ui_->sensorGroup->setEnabled(!running);
}

void AddressAssignWindow::showStep(AssignStep step, StepOutcome outcome, const QString& text) {
    const QString name = QStringLiteral("%1. %2").arg(int(step)).arg(assignStepName(step));
    // A reference into the hash: a step's first report inserts null and the new row is stored
    // through it, so Started and then Passed share one row.
    QListWidgetItem*& item = stepItems_[int(step)];
    if (!item) item = new QListWidgetItem(ui_->stepList);
    switch (outcome) {
    case StepOutcome::Started:
        item->setText(name + tr(" …"));
        break;
    case StepOutcome::Passed:
        item->setText(tr("✔ %1: %2").arg(name, text));
        item->setForeground(QColor(0x00, 0x80, 0x00));
        break;
    case StepOutcome::Failed:
        item->setText(tr("✘ %1: %2").arg(name, text));
        item->setForeground(QColor(0xc0, 0x00, 0x00));
        break;
    }
    ui_->stepList->scrollToItem(item);
}

void AddressAssignWindow::showResult(AssignResult result, const QString& text) {
    setRunning(false);
    ui_->resultLabel->setText(tr("结果: %1。%2").arg(assignResultText(result), text));
    ui_->resultLabel->setStyleSheet(result == AssignResult::Changed
                                        ? QStringLiteral("color: #008000")
                                        : QStringLiteral("color: #c00000"));
    if (result == AssignResult::Changed) {
        // The sensor is at its new address now: the next run starts from there.
        ui_->presentSpin->setValue(plan().toAddress);
    }
    // Emitted last, so a listener finds the buttons, result and present address already updated.
    emit finished(result);
}

// Reads the label itself, so a refused start leaves its error text here.
QString AddressAssignWindow::resultText() const {
    return ui_->resultLabel->text();
}
