/*
 * Builds the dialogs that ask the operator for timeouts, line parameters, stability limits and a
 * folder. Each function fills a dialog with the present values, opens it and returns at once; the
 * answer arrives later through the chosen callback, and Cancel calls nothing. The dialogs delete
 * themselves on closing, so callers keep no pointer to them. Whatever the callback captures must
 * live as long as the dialog can be open, and the callback must not be empty.
 */
#include "settingsdialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

void askReplyTimeout(QWidget* parent, int nowMs, int nowGuardMs,
                     std::function<void(int, int)> chosen) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QCoreApplication::translate("MainWindow", "应答超时"));
    auto* form = new QFormLayout(dialog);
    auto* timeout = new QSpinBox(dialog);
    timeout->setObjectName(QStringLiteral("replyTimeoutMs"));
    // The range comes before the value: a new QSpinBox ends at 99 and would cut 1000 down to that.
    // A value below 10 is shown, and handed back on OK, as 10.
    timeout->setRange(10, 600000);
    timeout->setSingleStep(100);
    timeout->setValue(nowMs);
    // -1, the lowest value, reads as what it means: one reply timeout, whatever that is.
    auto* guard = new QSpinBox(dialog);
    guard->setObjectName(QStringLiteral("lateGuardMs"));
    guard->setRange(-1, 600000);
    guard->setSingleStep(100);
    // Qt shows this text only at the minimum, so -1 has to stay the lowest value of the range.
    guard->setSpecialValueText(QCoreApplication::translate("MainWindow", "同应答超时"));
    // Every negative guard means the same, so all of them are shown as -1.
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
    // The allowed values stay in sight; while a field holds something outside them, OK waits
    // and the line naming them is red.
    auto* range =
        new QLabel(QCoreApplication::translate(
                       "MainWindow", "允许: 应答超时 %1–%2 ms, 安静时间 %3–%4 ms 或 -1 (%5)")
                       .arg(timeout->minimum())
                       .arg(timeout->maximum())
                       .arg(0)
                       .arg(guard->maximum())
                       .arg(guard->specialValueText()),
                   dialog);
    range->setObjectName(QStringLiteral("allowedRange"));
    range->setWordWrap(true);
    form->addRow(range);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    // A "5" typed on the way to "500" is below the minimum of 10, so OK is off and the line red
    // until the second digit. An emptied field counts as unacceptable too.
    const auto check = [=] {
        const bool fits = timeout->hasAcceptableInput() && guard->hasAcceptableInput();
        buttons->button(QDialogButtonBox::Ok)->setEnabled(fits);
        range->setStyleSheet(fits ? QString() : QStringLiteral("color: #c00000"));
    };
    // The box's own textChanged waits for a value it takes: its editor tells of every key.
    for (QSpinBox* box : {timeout, guard})
        QObject::connect(box->findChild<QLineEdit*>(), &QLineEdit::textChanged, dialog, check);
    // The values were set before the signals were connected, so the first state needs a call of
    // its own.
    check();
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=, chosen = std::move(chosen)] {
        // While the text does not fit, value() still gives an earlier number, so accepting here
        // would hand over something other than what is in sight.
        if (!timeout->hasAcceptableInput() || !guard->hasAcceptableInput()) return;
        // The callback runs before the dialog closes, while its fields certainly still exist.
        chosen(timeout->value(), guard->value());
        dialog->accept();
    });
    // open() makes the dialog modal to its parent's window without a nested event loop, so the
    // caller goes on before there is an answer.
    dialog->open();
}

// The port's name is used for the title only. The answer is built as a new LineSetup from the
// fields, and the one passed in is not changed.
void askLineSetup(QWidget* parent, const QString& port, const LineSetup& now,
                  std::function<void(const LineSetup&)> chosen) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QCoreApplication::translate("MainWindow", "串口参数 (%1)").arg(port));
    auto* form = new QFormLayout(dialog);
    // Each entry shows a translated text and carries a key as its data. Reading the choice by key
    // keeps it independent of the language and of the entries' order. Both lists must have the
    // same length, with text and key at the same place.
    auto combo = [dialog](const char* name, const QStringList& texts, const QStringList& keys,
                          const QString& current) {
        auto* box = new QComboBox(dialog);
        box->setObjectName(QLatin1String(name));
        for (qsizetype i = 0; i < texts.size(); ++i)
            box->addItem(texts.at(i), keys.at(i));
        // findData gives -1 for a key that is not in the list; the first entry is then chosen
        // rather than none.
        box->setCurrentIndex(qMax(0, box->findData(current)));
        return box;
    };
    QStringList framings;
    for (const LineFraming& f : lineFramings())
        framings << f.key();
    // The framing keys serve as the visible texts too, so they are passed twice and need no
    // translation.
    auto* framing = combo("framing", framings, framings, now.framing.key());
    framing->setToolTip(QCoreApplication::translate(
        "MainWindow", "8 数据位, 校验 (N 无, E 偶, O 奇), 停止位; 须与传感器一致"));
    auto* echo =
        combo("echo",
              {QCoreApplication::translate("MainWindow", "自动"),
               QCoreApplication::translate("MainWindow", "开"),
               QCoreApplication::translate("MainWindow", "关")},
              {lineEchoKey(LineEcho::Auto), lineEchoKey(LineEcho::On), lineEchoKey(LineEcho::Off)},
              lineEchoKey(now.echo));
    echo->setToolTip(QCoreApplication::translate(
        "MainWindow", "两线制转换器是否收到自己发出的字节; 自动: 由线路判断"));
    auto* mode = combo("rs485Mode",
                       {QCoreApplication::translate("MainWindow", "关 (转换器自行切换)"),
                        QCoreApplication::translate("MainWindow", "发送时 RTS 有效"),
                        QCoreApplication::translate("MainWindow", "发送后 RTS 有效")},
                       {rs485ModeKey(Rs485Mode::Off), rs485ModeKey(Rs485Mode::RtsOnSend),
                        rs485ModeKey(Rs485Mode::RtsAfterSend)},
                       rs485ModeKey(now.rs485.mode));
    mode->setToolTip(QCoreApplication::translate(
        "MainWindow", "由内核切换 RS-485 收发方向 (TIOCSRS485); USB 转换器请选关"));
    // Sets the range before the value, so a present value outside it is moved to the nearest end
    // instead of being refused.
    auto spin = [dialog](const char* name, int low, int high, int value) {
        auto* box = new QSpinBox(dialog);
        box->setObjectName(QLatin1String(name));
        box->setRange(low, high);
        box->setValue(value);
        return box;
    };
    auto* before = spin("rs485BeforeMs", 0, MaxRs485DelayMs, now.rs485.beforeMs);
    auto* after = spin("rs485AfterMs", 0, MaxRs485DelayMs, now.rs485.afterMs);
    auto* rx = new QCheckBox(QCoreApplication::translate("MainWindow", "发送时仍接收"), dialog);
    rx->setObjectName(QStringLiteral("rs485RxDuringTx"));
    rx->setChecked(now.rs485.rxDuringTx);
    // The delays and the receiver mean something only with direction control on.
    auto follow = [=] {
        // Compares keys, not positions, so the modes can be listed in another order without a
        // change here.
        const bool on = mode->currentData().toString() != rs485ModeKey(Rs485Mode::Off);
        before->setEnabled(on);
        after->setEnabled(on);
        rx->setEnabled(on);
    };
    QObject::connect(mode, &QComboBox::currentIndexChanged, dialog, follow);
    // The mode was chosen before the signal was connected, so the fields are set to match it once
    // by hand.
    follow();
    // -1, the lowest value, reads as what it means.
    auto* gap = spin("gapMs", -1, MaxGapMs, now.gapMs < 0 ? -1 : now.gapMs);
    gap->setSpecialValueText(QCoreApplication::translate("MainWindow", "3.5 字符"));
    gap->setToolTip(QCoreApplication::translate(
        "MainWindow", "应答之后到下一个请求之前线路保持安静的时间, 所有请求包括总线扫描"));
    form->addRow(QCoreApplication::translate("MainWindow", "帧格式:"), framing);
    form->addRow(QCoreApplication::translate("MainWindow", "本地回显:"), echo);
    form->addRow(QCoreApplication::translate("MainWindow", "方向控制:"), mode);
    form->addRow(QCoreApplication::translate("MainWindow", "发送前延时 (ms):"), before);
    form->addRow(QCoreApplication::translate("MainWindow", "发送后延时 (ms):"), after);
    form->addRow(QString(), rx);
    form->addRow(QCoreApplication::translate("MainWindow", "转向间隔 (ms):"), gap);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=, chosen = std::move(chosen)] {
        // Starts from the defaults of LineSetup, which remain wherever a field is not read below.
        LineSetup s;
        // The combo box holds the key as text, so it is parsed back here; a key that does not
        // parse gives the default framing.
        s.framing = parseLineFraming(framing->currentData().toString()).value_or(LineFraming{});
        parseLineEcho(echo->currentData().toString(), &s.echo);
        s.rs485.mode = parseRs485Mode(mode->currentData().toString()).value_or(Rs485Mode::Off);
        // With direction control off, the greyed fields are not read: a delay of 5 ms left in one
        // of them is dropped and the default goes to the callback.
        if (s.rs485.enabled()) {
            s.rs485.beforeMs = before->value();
            s.rs485.afterMs = after->value();
            s.rs485.rxDuringTx = rx->isChecked();
        }
        // -1 is passed on as it is; the dialog does not turn it into a time.
        s.gapMs = gap->value();
        chosen(s);
        dialog->accept();
    });
    dialog->open();
}

// The limits hold the window in seconds and the dialog shows minutes, so the value is divided by
// 60 on the way in and multiplied by 60 on the way out.
void askStabilityLimits(QWidget* parent, const StabilityLimits& now,
                        std::function<void(const StabilityLimits&)> chosen) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QCoreApplication::translate("MainWindow", "稳定判据"));
    auto* form = new QFormLayout(dialog);
    auto spin = [dialog](double value, double low, double high, int decimals,
                         const QString& suffix) {
        auto* box = new QDoubleSpinBox(dialog);
        // Range and decimals must come before the value: a new QDoubleSpinBox ends at 99.99 with
        // two decimals, and setValue cuts and rounds to whatever holds at that moment.
        box->setRange(low, high);
        box->setDecimals(decimals);
        box->setValue(value);
        box->setSuffix(suffix);
        return box;
    };
    // One decimal makes the smallest step 6 s. 300 s shows as 5.0 and comes back as 300, but 100 s
    // shows as 1.7 and comes back as 102 even if nobody touches the field. The range of 0.5 to 240
    // min is 30 to 14400 s.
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
        // The braces fill StabilityLimits by position, so window, spread and slope must stay in
        // the order in which the type declares them.
        chosen({window->value() * 60, spread->value(), slope->value()});
        dialog->accept();
    });
    dialog->open();
}

// Has the same shape as the dialogs above, but Qt's file dialog brings its own buttons.
void chooseFolder(QWidget* parent, const QString& title, const QString& startDir,
                  std::function<void(const QString&)> chosen) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(startDir);
    // fileSelected is sent only when a choice is accepted, so a cancelled dialog never reaches the
    // callback.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, std::move(chosen));
    dialog->open();
}
