#pragma once
// The English of one of our texts whatever language the windows speak: diagnostics on standard
// error (--verbose) are English in both languages, while the same message for the window is in
// the window's. Our sources are Chinese; the English comes from the translation embedded in the
// window program. Where it is not embedded (a program without windows), the source comes back.
#include <QString>

// The embedded English translation, as the window's language switch loads it.
QString englishTranslationFile();
// translate(context, source) from the English translation alone, with no translator installed.
QString englishText(const char* context, const char* source);
