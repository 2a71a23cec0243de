#pragma once
// The boxes of the 帮助 menu. Neither is modal to the application (the poll goes on); each
// deletes itself when closed.
#include <QString>

class QWidget;

// 关于 ppmscope: the version, the licence, the Qt version and the homepage when there is one.
void showAboutBox(QWidget* parent);
// 键盘快捷键: `keys` as shortcutList() gives it, "name<TAB>keys" a line, as a table.
void showKeysBox(QWidget* parent, const QString& keys);
