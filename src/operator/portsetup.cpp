#include "portsetup.h"

#include "commsetfile.h"
#include "form.h"
#include "handlersupport.h"
#include "lineframing.h"
#include "numericentry.h"
#include <QCoreApplication>

namespace {

void closeIfOpen(CommControl& port) {
    const auto open = port.portOpen();
    if (open && *open) port.setPortOpen(false);
}

// Only a successful read that says "open" counts; a failed read is a skipped step.
bool stillOpen(const CommControl& port) {
    const auto open = port.portOpen();
    return open && *open;
}

int selectedPort(const Form& form) {
    return form.ui.Combo1 ? form.ui.Combo1->currentIndex() : -1;
}

void showChoosePort(Form& form) {
    if (form.ui.msgBox)
        form.ui.msgBox->show(QCoreApplication::translate("Commands", "请选择端口"), MsgIcon::None,
                             QString());
}

// CommPort = position + 1, then CommNum from what the control reports, so a rejected
// number keeps the previous one.
void takePort(Form& form, int position) {
    CommControl& port = *form.MSComm1;
    port.setCommPort(static_cast<int16_t>(position + 1));
    if (const auto now = port.commPort()) form.state.CommNum = *now;
}

// The first steps of both port choices: the open port closed, then the port chosen in the
// list taken; no entry chosen asks for one (false).
bool closeAndTakeChosenPort(Form& form) {
    closeIfOpen(*form.MSComm1);
    const int position = selectedPort(form);
    if (position < 0) {
        showChoosePort(form);
        return false;
    }
    takePort(form, position);
    return true;
}

} // namespace

void OpenOnComm(Form& form) {
    CommControl& port = *form.MSComm1;
    if (!port.setRThreshold(1)) return;
    port.setInputMode(1);
}

void Form_Load(Form& form, const QString& commSetPath, const CommSetting& unsaved) {
    Form_Load(form, readCommSet(commSetPath), unsaved);
}

void Form_Load(Form& form, const std::optional<CommSetting>& saved, const CommSetting& unsaved) {
    SharedState& s = form.state;
    CommControl& port = *form.MSComm1;

    if (form.ui.PictureShow) form.ui.PictureShow->setVisible(true);

    // A file that cannot be used starts with no port chosen; only save creates it.
    const CommSetting stored = saved.value_or(unsaved);
    s.CommNum = stored.port;
    s.CommRate = stored.rate;

    handlers::setText(form.ui.txtStationID, QStringLiteral("1"));

    // Port 0 (nothing stored) is refused by the control; the rest still applies.
    port.setCommPort(s.CommNum);
    port.setInputMode(1);
    port.setInputLen(0);
    port.setInBufferCount(0);
    port.setOutBufferCount(0);
    port.setSThreshold(0);
    port.setRThreshold(1);
    port.setInputMode(1);

    if (s.CommRate == 0) s.CommRate = 9600;
    port.setSettings(withBaud(port.settings(), s.CommRate));

    if (ListControl* bauds = form.ui.Combo2) {
        for (int i = 0; i < bauds->count(); ++i) {
            const auto rate = EntryNumber(bauds->itemText(i));
            if (rate && *rate == s.CommRate) bauds->setCurrentIndex(i);
        }
    }

    if (ListControl* ports = form.ui.Combo1) {
        const QString wanted = QStringLiteral("COM") + QString::number(s.CommNum);
        for (int p = 0; p <= 24 && p < ports->count(); ++p) {
            if (ports->itemText(p) == wanted) {
                ports->setCurrentIndex(p);
                Combo1_Click(form);
                break;
            }
        }
    }
}

void Combo1_Click(Form& form) {
    CommControl& port = *form.MSComm1;

    if (!closeAndTakeChosenPort(form)) return;
    port.setSettings(withBaud(port.settings(), form.state.CommRate));
    // Still open here only when the close above failed: leave that port alone.
    if (stillOpen(port)) return;
    port.setPortOpen(true);
    OpenOnComm(form);
    form.state.CommReady = true;
}

void cmdCom_Click(Form& form, const QString& commSetPath) {
    SharedState& s = form.state;
    CommControl& port = *form.MSComm1;

    if (!closeAndTakeChosenPort(form)) return;

    // Only the list's entries count, never text typed into the baud field.
    if (ListControl* bauds = form.ui.Combo2) {
        const int chosen = bauds->currentIndex();
        bool ok = false;
        const short rate = bauds->itemText(chosen >= 0 ? chosen : 0).trimmed().toShort(&ok);
        if (ok) s.CommRate = rate;
    }
    port.setSettings(withBaud(port.settings(), s.CommRate));

    if (stillOpen(port)) {
        if (form.ui.msgBox)
            form.ui.msgBox->show(
                QCoreApplication::translate("Commands", "所选的串行端口已被其他设备所使用!"),
                MsgIcon::Warning, QCoreApplication::translate("Commands", "系统信息"));
        return;
    }
    port.setPortOpen(true);
    OpenOnComm(form);
    s.CommReady = true;

    // Claiming success after a failed write would leave the operator with a setting that
    // is gone at the next launch.
    QString refused;
    const bool saved = writeCommSet(commSetPath, CommSetting{s.CommNum, s.CommRate}, &refused);
    if (!form.ui.msgBox) return;
    if (!saved && !refused.isEmpty())
        // A link or another user's file is never written through: its target could be
        // anything.
        form.ui.msgBox->show(QCoreApplication::translate(
                                 "Commands", "串口设置未保存：%1 不是本用户自己的普通文件"
                                             "（符号链接、其他用户的文件或特殊文件），不会改写它")
                                 .arg(commSetPath),
                             MsgIcon::Critical,
                             QCoreApplication::translate("Commands", "系统提示"));
    else if (saved && stillOpen(port))
        form.ui.msgBox->show(QCoreApplication::translate("Commands", "串口设置保存成功"),
                             MsgIcon::None, QCoreApplication::translate("Commands", "系统提示"));
    else if (saved)
        // Saved is not open: the box says both, and why the port is not.
        form.ui.msgBox->show(QCoreApplication::translate("Commands", "串口设置保存成功") +
                                 QLatin1Char('\n') +
                                 QCoreApplication::translate("Commands", "但串口未打开：%1")
                                     .arg(handlers::portBusyText(port)),
                             MsgIcon::Warning, QCoreApplication::translate("Commands", "系统提示"));
    else
        form.ui.msgBox->show(
            QCoreApplication::translate("Commands", "串口设置保存失败，无法写入 comm.set"),
            MsgIcon::Critical, QCoreApplication::translate("Commands", "系统提示"));
}
