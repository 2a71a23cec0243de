/*
 * Turns scan findings into CSV text, the file start and header first and then one line per finding
 * in the order given; the header and the fields are matched by position alone, so a column added
 * to one list needs the same place in the other.
 */
#include "scanfindingscsv.h"

#include "csvtext.h"
#include "hex.h"

QStringList scanFindingColumns() {
    return {QStringLiteral("address"),  QStringLiteral("baud"),    QStringLiteral("co2_ppm"),
            QStringLiteral("reply_ms"), QStringLiteral("verdict"), QStringLiteral("doubtful"),
            QStringLiteral("request"),  QStringLiteral("reply")};
}

QString scanFindingVerdictKey(const ScanFinding& f) {
    return f.late ? QStringLiteral("late") : verdictKey(f.verdict);
}

// A missing CO2 value still gives an empty field, which keeps the later columns aligned.
QStringList scanFindingFields(const ScanFinding& f) {
    return {QString::number(f.address),
            QString::number(f.baud),
            f.co2 ? QString::number(*f.co2) : QString(),
            QString::number(f.replyMs, 'f', 3),
            scanFindingVerdictKey(f),
            f.doubtful ? QStringLiteral("yes") : QStringLiteral("no"),
            hexText(f.request),
            hexText(f.reply)};
}

QByteArray scanFindingsCsv(const QList<ScanFinding>& findings) {
    QByteArray text = csvFileStart() + csvLine(scanFindingColumns());
    for (const ScanFinding& f : findings)
        text += csvLine(scanFindingFields(f));
    return text;
}
