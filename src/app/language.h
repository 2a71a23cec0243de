#pragma once
// The language of the windows. The texts in the code and the .ui files are Chinese, and Chinese
// is the default whatever the system's locale; English comes from the embedded translation
// (translations/ppmscope_en.ts, compiled at build time to :/i18n/ppmscope_en.qm).
#include <QString>
#include <optional>

class SettingsStore;

enum class UiLanguage { Chinese, English };

// "zh" and "en" (as --lang takes them and the settings keep them); anything else is nothing.
std::optional<UiLanguage> languageFromCode(const QString& code);
QString languageCode(UiLanguage language);
// Where the settings keep the operator's choice from 帮助 → 语言.
QString languageKey();

// The language of this run: the command line's (--lang) when given, else the one kept in the
// settings, else Chinese. A damaged setting counts as none.
UiLanguage chosenLanguage(const std::optional<UiLanguage>& commandLine,
                          const SettingsStore* settings);

// Installs the language on the application: English loads the embedded translation, Chinese
// removes it and loads Qt's own Chinese texts. Widgets made afterwards show it; those made before
// keep their texts. False when the translation cannot be loaded (the texts then stay Chinese).
bool applyLanguage(UiLanguage language);
UiLanguage currentLanguage();
// Whether Qt's own texts (standard buttons, file dialogs, context menus) speak the language
// applied last: false in Chinese when Qt's translation (qt6-translations-l10n) is missing.
bool qtTextsTranslated();
