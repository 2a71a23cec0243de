#include "languagemenu.h"

#include "settingsstore.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <utility>

LanguageMenu::LanguageMenu(QMenu* help, SettingsStore* settings, Notice notice)
    : QObject(help), settings_(settings), notice_(std::move(notice)) {
    // Named in both languages, so it is found whichever one the windows show.
    menu_ = help->addMenu(QCoreApplication::translate("MainWindow", "Language (语言)"));
    auto* choices = new QActionGroup(menu_);
    // Each language by its own name, in no translation.
    const std::pair<UiLanguage, QString> languages[] = {
        {UiLanguage::Chinese, QStringLiteral("中文")},
        {UiLanguage::English, QStringLiteral("English")}};
    for (const auto& [language, name] : languages) {
        QAction* choice = menu_->addAction(name);
        choice->setCheckable(true);
        choice->setChecked(language == currentLanguage());
        choice->setData(languageCode(language));
        choices->addAction(choice);
        connect(choice, &QAction::triggered, this,
                [this, language = language] { choose(language); });
    }
}

void LanguageMenu::choose(UiLanguage language) {
    if (settings_) settings_->setValue(languageKey(), languageCode(language));
    if (language == currentLanguage()) return;
    // The operator's window holds its state in its texts (counters, entries), so it is not
    // translated in place: the choice takes effect at the next start.
    // Nothing went wrong: it only says when the choice takes effect.
    notice_(languageChangeNotice(language), QMessageBox::Information);
}

QString languageChangeNotice(UiLanguage chosen) {
    // Both languages, whichever the windows speak now: the operator who picked one may not
    // read the other. Not translated, for the same reason.
    const QString chinese = chosen == UiLanguage::English
                                ? QStringLiteral("下次启动 ppmscope 时，窗口将使用英文 (English)。")
                                : QStringLiteral("下次启动 ppmscope 时，窗口将使用中文。");
    const QString english =
        chosen == UiLanguage::English
            ? QStringLiteral("The windows will be in English from the next start of ppmscope.")
            : QStringLiteral("The windows will be in Chinese (中文) from the next start of "
                             "ppmscope.");
    return chosen == UiLanguage::English ? english + QLatin1Char('\n') + chinese
                                         : chinese + QLatin1Char('\n') + english;
}
