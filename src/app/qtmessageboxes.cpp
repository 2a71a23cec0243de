/*
 * Shows messages in modal Qt boxes and lets other code close, by their opening words, those still
 * waiting for the operator.
 */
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
    // The box lives on this stack frame, so its pointer has to leave the list before show returns.
    open_.append(&box);
    box.exec();
    open_.removeOne(&box);
}

void QtMessageBoxes::dismiss(const QString& opening) {
    // done only ends the box's exec; show takes it off the list later, once this loop is over.
    for (QMessageBox* box : std::as_const(open_))
        if (box->text().startsWith(opening)) box->done(QMessageBox::Ok);
}
