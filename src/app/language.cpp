/*
 * Switches the application's texts between the Chinese of the sources and an embedded English
 * translation. A choice is settled first, from the command line or the stored code, and
 * applyLanguage() then swaps the translators and the default locale. What is in force sits in one
 * shared record, which the two query functions at the end read back. The application object must
 * exist before a language is applied, since the translators are created as its children.
 */
#include "language.h"

#include "englishtext.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

struct Installed {
    QTranslator* translator = nullptr; // ours; owned by the application once installed
    QTranslator* qtTexts = nullptr;    // Qt's own (buttons, file dialogs, context menus)
    UiLanguage language = UiLanguage::Chinese;
    bool qtTranslated = false;
};

// Takes the pointer by reference so that the field itself is cleared; a repeated call then finds
// null and does nothing.
void removeTranslator(QTranslator*& translator) {
    if (!translator) return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

// Qt's own texts are English in its sources; the Chinese windows need its translation, which
// Debian ships apart (qt6-translations-l10n) in Qt's translations folder.
QTranslator* loadQtTexts(UiLanguage language) {
    if (language == UiLanguage::English) return nullptr;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Never installed, so it is freed here; the null result makes applyLanguage() record Qt's
        // texts as untranslated for Chinese.
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

Installed& installed() {
    static Installed state;
    return state;
}

} // namespace

std::optional<UiLanguage> languageFromCode(const QString& code) {
    // Spaces and case are forgiven, but the rest must match whole: " EN " gives English, "en_US"
    // gives nothing.
    const QString c = code.trimmed().toLower();
    if (c == QLatin1String("zh")) return UiLanguage::Chinese;
    if (c == QLatin1String("en")) return UiLanguage::English;
    return std::nullopt;
}

QString languageCode(UiLanguage language) {
    return language == UiLanguage::English ? QStringLiteral("en") : QStringLiteral("zh");
}

QString languageKey() {
    return QStringLiteral("ui/language");
}

UiLanguage chosenLanguage(const std::optional<UiLanguage>& commandLine,
                          const SettingsStore* settings) {
    if (commandLine) return *commandLine;
    if (settings) {
        if (const auto kept = languageFromCode(settings->value(languageKey()).toString()))
            return *kept;
    }
    return UiLanguage::Chinese;
}

bool applyLanguage(UiLanguage language) {
    Installed& state = installed();
    // Both old translators go before new ones are installed, so applying a language repeatedly
    // never stacks them.
    removeTranslator(state.translator);
    removeTranslator(state.qtTexts);
    state.qtTexts = loadQtTexts(language);
    // English needs nothing of Qt's: its texts are English already.
    state.qtTranslated = language == UiLanguage::English || state.qtTexts;
    // Dates and numbers in Qt's dialogs as the texts around them.
    QLocale::setDefault(language == UiLanguage::English
                            ? QLocale(QLocale::English, QLocale::UnitedStates)
                            : QLocale(QLocale::Chinese, QLocale::China));
    // Set before the English file is tried, so that the failure return below leaves
    // currentLanguage() reporting Chinese.
    state.language = UiLanguage::Chinese;
    if (language == UiLanguage::Chinese) return true;

    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(englishTranslationFile())) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    state.translator = translator;
    state.language = language;
    return true;
}

UiLanguage currentLanguage() {
    return installed().language;
}

bool qtTextsTranslated() {
    return installed().qtTranslated;
}
