#include "englishtext.h"

#include <QTranslator>

QString englishTranslationFile() {
    return QStringLiteral(":/i18n/ppmscope_en.qm");
}

QString englishText(const char* context, const char* source) {
    // Loaded once, on first use; never installed, so the windows' language is untouched.
    static QTranslator* const english = [] {
        auto* translator = new QTranslator;
        if (!translator->load(englishTranslationFile())) {
            delete translator;
            return static_cast<QTranslator*>(nullptr);
        }
        return translator;
    }();
    const QString text = english ? english->translate(context, source) : QString();
    return text.isEmpty() ? QString::fromUtf8(source) : text;
}
