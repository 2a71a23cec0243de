/*
 * Feeds the whole text to libcsv in one go: the callbacks gather fields into a row and finished
 * rows into a list, and the parse results decide whole.
 */
#include "csvread.h"

#include <QFile>
#include <csv.h>

namespace {

struct Collect {
    QStringList row;
    QList<QStringList> rows;
};

void onField(void* data, size_t size, void* out) {
    static_cast<Collect*>(out)->row
        << QString::fromUtf8(static_cast<const char*>(data), qsizetype(size));
}

void onRow(int, void* out) {
    auto* c = static_cast<Collect*>(out);
    c->rows << c->row;
    c->row.clear();
}

} // namespace

CsvRead readCsv(QByteArray text) {
    CsvRead result;
    result.bom = text.startsWith("\xEF\xBB\xBF");
    // Left in, the mark would become part of the first header field.
    if (result.bom) text.remove(0, 3);
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) return result;
    Collect collect;
    const size_t used =
        csv_parse(&parser, text.constData(), size_t(text.size()), onField, onRow, &collect);
    const bool clean = used == size_t(text.size()) && csv_error(&parser) == CSV_SUCCESS;
    const bool fini = csv_fini(&parser, onField, onRow, &collect) == 0;
    csv_free(&parser);
    // Taken after csv_fini, which still delivers a last row without a line break: a,b alone gives
    // one row, but whole stays false.
    result.rows = collect.rows;
    result.whole = clean && fini && (text.isEmpty() || text.endsWith('\n'));
    return result;
}

CsvRead readCsvFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return readCsv(file.readAll());
}
