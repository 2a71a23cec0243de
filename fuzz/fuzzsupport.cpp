#include "fuzzsupport.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

namespace {
// A warning from Qt while decoding a byte stream means something was used wrongly
// (an argument missing from a format, an index out of range): a finding like a crash.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    std::fprintf(stderr, "Qt message treated as a finding: %s\n", qPrintable(message));
    std::abort();
}
} // namespace

void fuzzInitQt() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // Kept for the whole run and reachable from here, so the leak check does not count it.
    static QCoreApplication* app = nullptr;
    if (app) return;
    qInstallMessageHandler(messageHandler);
    app = new QCoreApplication(argc, argv);
}

void fuzzFail(const char* file, int line, const char* what, const QByteArray& detail) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n  %s\n", file, line, what,
                 detail.constData());
    std::abort();
}
