#include "settingsdialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>

void askReplyTimeout(QWidget* parent, int nowMs, std::function<void(int)> chosen) {
    auto* dialog = new QInputDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QCoreApplication::translate("MainWindow", "应答超时"));
    dialog->setLabelText(
        QCoreApplication::translate("MainWindow", "请求发出后等待应答的时间 (ms):"));
    dialog->setInputMode(QInputDialog::IntInput);
    dialog->setIntRange(10, 600000);
    dialog->setIntStep(100);
    dialog->setIntValue(nowMs);
    QObject::connect(dialog, &QInputDialog::intValueSelected, dialog, std::move(chosen));
    dialog->open();
}

void askStabilityLimits(QWidget* parent, const StabilityLimits& now,
                        std::function<void(const StabilityLimits&)> chosen) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QCoreApplication::translate("MainWindow", "稳定判据"));
    auto* form = new QFormLayout(dialog);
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
    form->addRow(QCoreApplication::translate("MainWindow", "时间窗口:"), window);
    form->addRow(QCoreApplication::translate("MainWindow", "最大波动 (max − min):"), spread);
    form->addRow(QCoreApplication::translate("MainWindow", "最大斜率 |ppm/min|:"), slope);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=, chosen = std::move(chosen)] {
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
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, std::move(chosen));
    dialog->open();
}
