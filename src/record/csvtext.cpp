#include "csvtext.h"

#include <csv.h>

#include <cmath>

namespace {

bool looksLikeFormula(const QString& text) {
    if (text.isEmpty()) return false;
    const QChar first = text.front();
    if (first != QLatin1Char('=') && first != QLatin1Char('+') && first != QLatin1Char('-') &&
        first != QLatin1Char('@') && first != QLatin1Char('\t') && first != QLatin1Char('\r'))
        return false;
    bool number = false;
    // "-5" and "+1.5" are values, not formulas; "-inf" and "+nan" parse as numbers but a
    // spreadsheet reads them as text, or worse.
    const double value = text.toDouble(&number);
    return !(number && std::isfinite(value));
}

} // namespace

QByteArray csvField(const QString& text) {
    const QByteArray raw = (looksLikeFormula(text) ? QLatin1Char('\'') + text : text).toUtf8();
    // At most every byte doubled, plus the two quotes.
    QByteArray out(2 * raw.size() + 2, Qt::Uninitialized);
    const size_t n =
        csv_write2(out.data(), size_t(out.size()), raw.constData(), size_t(raw.size()), CSV_QUOTE);
    out.truncate(qsizetype(n));
    return out;
}

QByteArray csvLine(const QStringList& fields) {
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += csvField(fields[i]);
    }
    return line + "\r\n";
}

QByteArray csvFileStart() {
    return QByteArrayLiteral("\xEF\xBB\xBF");
}
