#pragma once
// The program from the keyboard: mnemonics for the menu bar's menus (Alt+F and so on), F10 to
// open the first menu, a list of every shortcut for the 帮助 menu, and a focus ring that shows
// plainly which control has the keyboard, in every window.
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;
class QMenuBar;

// Gives each menu of the bar whose title is one of the program's its access key, Alt and the
// first letter of its English name in either language (文件 Alt+F, 测量 Alt+M, 视图 Alt+V,
// 工具 Alt+T, 帮助 Alt+H): the titles stay as designed, the keys are listed with the others.
void giveAccessKeys(QMenuBar* bar);
// The access key of a menu title, empty for a menu that has none.
QKeySequence accessKeyOf(const QString& title);
// F10 opens the bar's first menu, as on most desktops.
void openMenusWithF10(QMenuBar* bar);

// The whole program from the keyboard: every shortcut of the bar's menus works from every window
// of the program (the tool windows are windows of their own, where a main window's shortcut
// would not reach), the menus' access keys, F10, and the focus ring.
void reachEverythingByKeyboard(QMenuBar* bar);

// The actions with a shortcut, one "name<TAB>keys" line each, in menu order.
QString shortcutList(const QMenuBar* bar);

// A frame around the focused control, drawn over its surroundings in the palette's highlight
// colour, two pixels wide; it follows the focus through every window of the program. It takes
// no mouse and no focus itself.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int Width = 2;
    // One for the program, made on first use, deleted with the application.
    static FocusRing* install();
    QWidget* target() const { return target_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FocusRing();
    void follow(QWidget* now);
    void place();

    QPointer<QWidget> target_;
};
