#pragma once
// CSV text that spreadsheets open safely: every field quoted by libcsv, and a field that a
// spreadsheet would run as a formula (it starts with = + - @ or a tab/CR and is not a plain
// number) gets a leading apostrophe. Files start with a UTF-8 byte-order mark so that Excel
// reads Chinese right; LibreOffice ignores it.
#include <QByteArray>
#include <QString>
#include <QStringList>

// One field, quoted and escaped.
QByteArray csvField(const QString& text);
// Fields joined by commas, ended with CR LF.
QByteArray csvLine(const QStringList& fields);
// What a CSV file starts with.
QByteArray csvFileStart();
