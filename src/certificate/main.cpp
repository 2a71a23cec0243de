// ppmscope-certificate --json RECORD.json --pdf OUT.pdf [--language zh|en]
// The certificate of a calibration record, for ppmscope-cli (which links no GUI library).
// Runs without a display: offscreen when none is there.
#include "calibrationconsistency.h"
#include "certificate.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTextStream>

namespace {
// An empty variable counts the same as an unset one, and either windowing system is enough.
bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
} // namespace

// Returns 2 when the command line is wrong and 1 when the record can't be read, is refused or
// can't be turned into a PDF. The 0 at the end is reached only after writeCertificatePdf
// succeeded; writePdf in ppmscope-cli relies on that, since it tells success by the exit code
// alone.
int main(int argc, char** argv) {
    // This has to come before the QGuiApplication, whose constructor loads the platform plugin and
    // ends the process if that plugin can't connect to a display. A platform the caller has
    // already chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !haveDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ppmscope-certificate"));
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the certificate of a calibration record (ppmscope-cli calibrate "
                       "--json) as a PDF."));
    parser.addHelpOption();
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("The record."),
                                  QStringLiteral("RECORD.json"));
    const QCommandLineOption pdf(QStringLiteral("pdf"), QStringLiteral("The certificate to write."),
                                 QStringLiteral("OUT.pdf"));
    const QCommandLineOption language(QStringLiteral("language"),
                                      QStringLiteral("zh (default) or en."),
                                      QStringLiteral("zh|en"), QStringLiteral("zh"));
    parser.addOptions({json, pdf, language});
    // parse() reports errors back, where process() would exit by itself with its own status
    // instead of 2.
    if (!parser.parse(app.arguments())) {
        err << "ppmscope-certificate: " << parser.errorText() << '\n';
        return 2;
    }
    // Tested before the required options, because --help on its own has neither --json nor --pdf;
    // showHelp() doesn't return.
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (!parser.isSet(json) || !parser.isSet(pdf) || !parser.positionalArguments().isEmpty()) {
        err << "ppmscope-certificate: usage: ppmscope-certificate --json RECORD.json --pdf "
               "OUT.pdf [--language zh|en]\n";
        return 2;
    }
    // Without --language the option's default "zh" arrives here, so only a word that was really
    // given can be refused.
    const auto lang = certificateLanguageFromKey(parser.value(language));
    if (!lang) {
        err << "ppmscope-certificate: --language: zh or en, not \"" << parser.value(language)
            << "\"\n";
        return 2;
    }

    QFile in(parser.value(json));
    if (!in.open(QIODevice::ReadOnly)) {
        err << "ppmscope-certificate: " << in.fileName() << ": " << in.errorString() << '\n';
        return 1;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        err << "ppmscope-certificate: " << in.fileName() << ": not JSON ("
            << parseError.errorString() << " at byte " << parseError.offset << ")\n";
        return 1;
    }
    QString why;
    // The JSON being well formed isn't enough: recordFromJson gives nothing for an object that is
    // no record and leaves the reason in why, which the PDF step below uses again.
    const auto record = recordFromJson(doc.object(), &why);
    if (!record) {
        err << "ppmscope-certificate: " << in.fileName() << ": not a calibration record: " << why
            << '\n';
        return 1;
    }
    // A certificate states what the record says: a record that contradicts itself is none.
    if (const QString contradiction = calibrationRecordContradiction(*record);
        !contradiction.isEmpty()) {
        err << "ppmscope-certificate: " << in.fileName()
            << ": the record contradicts itself, no certificate written: " << contradiction << '\n';
        return 1;
    }
    if (!writeCertificatePdf(*record, *lang, parser.value(pdf), &why)) {
        err << "ppmscope-certificate: " << why << '\n';
        return 1;
    }
    return 0;
}
