#pragma once
// 帮助 → Language (语言): both languages by their own names, the current one ticked. A choice
// is kept in the settings and takes effect at the next start, which the operator is told.
#include "language.h"

#include <QMessageBox>
#include <QObject>
#include <functional>

class QMenu;
class SettingsStore;

class LanguageMenu : public QObject {
    Q_OBJECT
public:
    using Notice = std::function<void(const QString&, QMessageBox::Icon)>;
    // Adds the menu to `help`. settings may be null (nothing kept).
    LanguageMenu(QMenu* help, SettingsStore* settings, Notice notice);

    QMenu* menu() const { return menu_; }
    void choose(UiLanguage language);

private:
    QMenu* menu_;
    SettingsStore* settings_;
    Notice notice_;
};

// The confirmation of a choice: in the language chosen first, then in the other one.
QString languageChangeNotice(UiLanguage chosen);
