#pragma once
// Reads CSV the way a spreadsheet would, with libcsv's parser (not our writer's code), for
// tests that check what a recording holds.
#include <QByteArray>
#include <QList>
#include <QStringList>

struct CsvRead {
    QList<QStringList> rows; // header included
    bool bom = false;        // the text started with a UTF-8 byte-order mark
    bool whole = false;      // parsed cleanly and the text ends with a line break
};

CsvRead readCsv(QByteArray text);
CsvRead readCsvFile(const QString& path);
