#include "language.h"

#include "settingsstore.h"

#include <QCoreApplication>
#include <QTranslator>

namespace {

struct Installed {
    QTranslator* translator = nullptr; // owned by the application once installed
    UiLanguage language = UiLanguage::Chinese;
};

Installed& installed() {
    static Installed state;
    return state;
}

} // namespace

std::optional<UiLanguage> languageFromCode(const QString& code) {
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
    if (state.translator) {
        QCoreApplication::removeTranslator(state.translator);
        delete state.translator;
        state.translator = nullptr;
    }
    state.language = UiLanguage::Chinese;
    if (language == UiLanguage::Chinese) return true;

    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/i18n/ppmscope_en.qm"))) {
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
