#pragma once
// Message boxes on screen: modal QMessageBox, one OK button.
#include "controls.h"

class QWidget;

class QtMessageBoxes : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    // Blocks in a nested event loop until the operator closes the box; timers and
    // serial events are handled meanwhile.
    void show(const QString& text, MsgIcon icon = MsgIcon::None,
              const QString& title = QString()) override;
    bool isOpen() const override { return depth_ > 0; }

private:
    QWidget* parent_;
    int depth_ = 0; // boxes can nest when a handler running inside one shows another
};
