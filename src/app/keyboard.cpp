/*
 * Widens menu shortcuts to the whole application, adds F10 as a way into the menu bar, lists the
 * keys as text and frames the focused control. The frame is a single widget: each focus change
 * moves it into the new control's parent, and an event filter on that control keeps it in place.
 * Fill the menus first, since widening and listing read the bar as it stands.
 */
#include "keyboard.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRegularExpression>
#include <QShortcut>

namespace {

QString withoutMnemonic(QString text) {
    return text.remove(QLatin1Char('&'));
}

// A submenu is walked where it stands, which keeps the lines in menu order; its own title gets no
// line.
void listShortcuts(const QMenu* menu, QStringList& lines) {
    for (const QAction* action : menu->actions()) {
        if (action->menu()) {
            listShortcuts(action->menu(), lines);
            continue;
        }
        if (action->shortcut().isEmpty()) continue;
        lines << withoutMnemonic(action->text()) + QLatin1Char('\t') +
                     action->shortcut().toString(QKeySequence::NativeText);
    }
}

} // namespace

QKeySequence accessKeyOf(const QString& title) {
    return QKeySequence::mnemonic(title);
}

QString plainMenuTitle(QString title) {
    // The Chinese form keeps its key in brackets after the name: the brackets go with it.
    static const QRegularExpression key(QStringLiteral("\\(&.\\)$"));
    // The brackets must go while the '&' is still there: stripped first, "文件(&F)" would become
    // "文件(F)" and no longer match.
    return withoutMnemonic(title.remove(key));
}

void openMenusWithF10(QMenuBar* bar) {
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), bar->window());
    QObject::connect(f10, &QShortcut::activated, bar, [bar] {
        if (bar->actions().isEmpty()) return;
        bar->setFocus(Qt::ShortcutFocusReason);
        bar->setActiveAction(bar->actions().first());
    });
}

void reachEverythingByKeyboard(QMenuBar* bar) {
    for (QAction* menu : bar->actions())
        if (menu->menu())
            for (QAction* action : menu->menu()->actions())
                if (!action->shortcut().isEmpty())
                    action->setShortcutContext(Qt::ApplicationShortcut);
    openMenusWithF10(bar);
    FocusRing::install();
}

QString shortcutList(const QMenuBar* bar) {
    QStringList lines;
    for (const QAction* menu : bar->actions())
        if (const QKeySequence key = accessKeyOf(menu->text()); !key.isEmpty())
            lines << QCoreApplication::translate("MainWindow", "%1 菜单")
                             .arg(plainMenuTitle(menu->text())) +
                         QLatin1Char('\t') + key.toString(QKeySequence::NativeText);
    for (const QAction* menu : bar->actions())
        if (menu->menu()) listShortcuts(menu->menu(), lines);
    // F10 is a QShortcut and not a menu action, so the walk above cannot find it.
    lines << QCoreApplication::translate("MainWindow", "打开菜单") + QStringLiteral("\tF10");
    return lines.join(QLatin1Char('\n'));
}

FocusRing* FocusRing::install() {
    // The ring lives inside the focused control's parent, so it goes when that parent does (a
    // dialog closed and deleted): the focus changes that follow make a new one.
    static QPointer<FocusRing> ring;
    static QPointer<QObject> watch;
    // Connects once however often install() runs; the pointer clears itself when the application
    // deletes the object.
    if (!watch) {
        watch = new QObject(qApp);
        QObject::connect(qApp, &QApplication::focusChanged, watch, [](QWidget*, QWidget* now) {
            if (!ring) ring = new FocusRing;
            ring->follow(now);
        });
    }
    if (!ring) ring = new FocusRing;
    return ring;
}

FocusRing::FocusRing() : QWidget(nullptr) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The ring lies over the whole control, so its middle has to stay unpainted for the control to
    // show through.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("focusRing"));
    follow(QApplication::focusWidget());
}

void FocusRing::follow(QWidget* now) {
    if (target_) target_->removeEventFilter(this);
    target_ = now;
    // A window itself, or a control with no parent to draw in, gets no ring.
    if (!now || now->isWindow() || !now->parentWidget()) {
        hide();
        // Leaving the old parent keeps the ring from being deleted with it.
        setParent(nullptr);
        return;
    }
    now->installEventFilter(this);
    // Geometry is relative to the parent, so this comes before place(), which also shows the ring
    // again after setParent() has hidden it.
    setParent(now->parentWidget());
    place();
}

void FocusRing::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    // A control at (10, 20) sized 100 x 30 gets a ring at (8, 18) sized 104 x 34.
    setGeometry(target_->geometry().adjusted(-Width, -Width, Width, Width));
    setVisible(true);
    raise();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            place();
            break;
        default:
            break;
        }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Active, QPalette::Highlight), Width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // A pen is centred on its path, so the rectangle is inset by half the width (1 pixel);
    // otherwise the outer half of the line would be clipped.
    painter.drawRect(QRectF(rect()).adjusted(Width / 2.0, Width / 2.0, -Width / 2.0, -Width / 2.0));
}
