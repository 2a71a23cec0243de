#pragma once
// The program from the keyboard: the menu bar's menus by their access keys (Alt+F and so on),
// F10 to open the first menu, a list of every shortcut for the 帮助 menu, and a focus ring that
// shows plainly which control has the keyboard, in every window.
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;
class QMenuBar;

// The access key of a menu title, Alt and the letter after its '&' ("文件(&F)", "&File": Alt+F),
// empty for a title that has none.
QKeySequence accessKeyOf(const QString& title);
// A menu title as a list names it: "文件(&F)" is "文件", "&File" is "File".
QString plainMenuTitle(QString title);
// F10 opens the bar's first menu, as on most desktops.
void openMenusWithF10(QMenuBar* bar);

// The whole program from the keyboard: every shortcut of the bar's menus works from every window
// of the program (the tool windows are windows of their own, where a main window's shortcut
// would not reach), F10, and the focus ring. The menu bar itself opens a menu on its title's
// access key.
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
