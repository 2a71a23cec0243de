/*
 * Builds small dialogs for the reply timeout, the stability limits and a folder, and hands the
 * result to a callback. Each function makes its dialog on the heap, fills it from the values
 * given, connects its signals and returns right after open(), before the operator has answered.
 * The caller therefore gets nothing back directly, and whatever the callback refers to must still
 * be valid when it runs.
 */
#include "settingsdialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QSpinBox>

void askReplyTimeout(QWidget* parent, int nowMs, int nowGuardMs,
                     std::function<void(int, int)> chosen) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QCoreApplication::translate("MainWindow", "应答超时"));
    auto* form = new QFormLayout(dialog);
    auto* timeout = new QSpinBox(dialog);
    timeout->setObjectName(QStringLiteral("replyTimeoutMs"));
    timeout->setRange(10, 600000);
    timeout->setSingleStep(100);
    timeout->setValue(nowMs);
    // -1, the lowest value, reads as what it means: one reply timeout, whatever that is.
    auto* guard = new QSpinBox(dialog);
    guard->setObjectName(QStringLiteral("lateGuardMs"));
    guard->setRange(-1, 600000);
    // Steps count from the current value: one step up from -1 gives 99, and a step down from 50
    // stops at -1.
    guard->setSingleStep(100);
    guard->setSpecialValueText(QCoreApplication::translate("MainWindow", "同应答超时"));
    // A negative guard is shown as -1, so -5 comes back as -1 on OK.
    guard->setValue(nowGuardMs < 0 ? -1 : nowGuardMs);
    // Room for the words of -1 and for the largest number, in either language.
    const int wide = qMax(guard->fontMetrics().horizontalAdvance(guard->specialValueText()),
                          guard->fontMetrics().horizontalAdvance(QStringLiteral("600000")));
    guard->setMinimumWidth(wide + 48);
    timeout->setMinimumWidth(wide + 48);
    guard->setToolTip(QCoreApplication::translate(
        "MainWindow", "超时后线路须安静这么久才发下一个请求; 其间到达的应答记为迟到"));
    form->addRow(QCoreApplication::translate("MainWindow", "请求发出后等待应答的时间 (ms):"),
                 timeout);
    form->addRow(QCoreApplication::translate("MainWindow", "超时后等待线路安静的时间 (ms):"),
                 guard);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The lambda owns the callback, since this function has returned by the time OK is pressed. It
    // reads the fields before accept() closes the dialog and starts its deletion.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=, chosen = std::move(chosen)] {
        chosen(timeout->value(), guard->value());
        dialog->accept();
    });
    dialog->open();
}

void askStabilityLimits(QWidget* parent, const StabilityLimits& now,
                        std::function<void(const StabilityLimits&)> chosen) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QCoreApplication::translate("MainWindow", "稳定判据"));
    auto* form = new QFormLayout(dialog);
    // Range and decimals are set before the value, because setValue clamps and rounds to what is
    // in force at that moment.
    auto spin = [dialog](double value, double low, double high, int decimals,
                         const QString& suffix) {
        auto* box = new QDoubleSpinBox(dialog);
        box->setRange(low, high);
        box->setDecimals(decimals);
        box->setValue(value);
        box->setSuffix(suffix);
        return box;
    };
    // The limits hold seconds, the field minutes with one decimal: 600 s shows as 10.0 min and
    // returns as 600, while 100 s shows as 1.7 min and returns as 102.
    auto* window = spin(now.windowSec / 60, 0.5, 240, 1, QStringLiteral(" min"));
    auto* spread = spin(now.maxSpreadPpm, 0, 10000, 1, QStringLiteral(" ppm"));
    auto* slope = spin(now.maxSlopePpmPerMin, 0, 1000, 2, QStringLiteral(" ppm/min"));
    form->addRow(QCoreApplication::translate("MainWindow", "时间窗口:"), window);
    form->addRow(QCoreApplication::translate("MainWindow", "最大波动 (max − min):"), spread);
    form->addRow(QCoreApplication::translate("MainWindow", "最大斜率 |ppm/min|:"), slope);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=, chosen = std::move(chosen)] {
        // The braces fill StabilityLimits by position, so window, spread and slope must keep the
        // order of its fields.
        chosen({window->value() * 60, spread->value(), slope->value()});
        dialog->accept();
    });
    dialog->open();
}

void chooseFolder(QWidget* parent, const QString& title, const QString& startDir,
                  std::function<void(const QString&)> chosen) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(startDir);
    // fileSelected is emitted only when a folder is accepted, so Cancel ends the dialog without
    // calling back.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, std::move(chosen));
    dialog->open();
}
