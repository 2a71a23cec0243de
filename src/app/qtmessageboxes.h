#pragma once
// Message boxes on screen: modal QMessageBox, one OK button.
#include "controls.h"

#include <QList>

class QMessageBox;
class QWidget;

class QtMessageBoxes : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    // Blocks in a nested event loop until the operator closes the box; timers and
    // serial events are handled meanwhile.
    void show(const QString& text, MsgIcon icon = MsgIcon::None,
              const QString& title = QString()) override;
    bool isOpen() const override { return !open_.isEmpty(); }
    // Each box closed ends its exec() as OK would.
    void dismiss(const QString& opening) override;

private:
    QWidget* parent_;
    // Boxes can nest when a handler running inside one shows another; innermost last.
    QList<QMessageBox*> open_;
};
