#include "qtmessageboxes.h"

#include <QMessageBox>

void QtMessageBoxes::show(const QString& text, MsgIcon icon, const QString& title) {
    QMessageBox box(parent_);
    switch (icon) {
    case MsgIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MsgIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgIcon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    box.setWindowTitle(title.isEmpty() ? QStringLiteral("ppmscope") : title);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    ++depth_;
    box.exec();
    --depth_;
}
