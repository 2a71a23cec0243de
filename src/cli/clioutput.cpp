#include "clioutput.h"

#include "csvtext.h"
#include "transactionrecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

namespace {

QByteArray jsonString(const QString& text) {
    // A one-element array is the shortest way to Qt's string escaping.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Which record fields are numbers in JSON; registers is an array of numbers.
const QStringList& numericColumns() {
    static const QStringList names{QStringLiteral("elapsed_s"), QStringLiteral("address"),
                                   QStringLiteral("function"),  QStringLiteral("start"),
                                   QStringLiteral("co2_ppm"),   QStringLiteral("reply_ms")};
    return names;
}

} // namespace

QByteArray jsonLine(const QStringList& names, const QStringList& values, const QList<bool>& numeric,
                    const QStringList& arrays) {
    QByteArray out("{");
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        out += jsonString(names.at(i)) + ':';
        const QString value = values.value(i);
        if (arrays.contains(names.at(i))) {
            out += '[' + value.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(',').toUtf8() + ']';
        } else if (value.isEmpty()) {
            out += "null";
        } else if (numeric.value(i)) {
            out += value.toUtf8();
        } else {
            out += jsonString(value);
        }
    }
    out += "}\n";
    return out;
}

QByteArray RecordWriter::header() const {
    return format_ == OutputFormat::Csv ? csvLine(recordColumns()) : QByteArray();
}

QByteArray RecordWriter::record(const Transaction& t) const {
    const QStringList names = recordColumns();
    const QStringList fields = recordFields(t, port_, startMonoUs_);
    switch (format_) {
    case OutputFormat::Csv:
        return csvLine(fields);
    case OutputFormat::Json: {
        QList<bool> numeric;
        for (const QString& name : names)
            numeric << numericColumns().contains(name);
        return jsonLine(names, fields, numeric, {QStringLiteral("registers")});
    }
    case OutputFormat::Text:
        break;
    }
    // The reading at a glance: the port and the request's own numbers are known to the caller.
    static const QStringList shown{QStringLiteral("time"),      QStringLiteral("address"),
                                   QStringLiteral("registers"), QStringLiteral("co2_ppm"),
                                   QStringLiteral("verdict"),   QStringLiteral("reply_ms")};
    QStringList parts;
    for (const QString& name : shown) {
        QString value = fields.value(names.indexOf(name));
        if (value.isEmpty()) continue;
        if (name == QLatin1String("registers")) value.replace(QLatin1Char(' '), QLatin1Char(','));
        parts << name + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char(' ')).toUtf8() + '\n';
}

QByteArray tableText(OutputFormat format, const QStringList& names,
                     const QList<QStringList>& rows) {
    QByteArray out;
    if (format == OutputFormat::Csv) out += csvLine(names);
    for (const QStringList& row : rows) {
        switch (format) {
        case OutputFormat::Csv:
            out += csvLine(row);
            break;
        case OutputFormat::Json:
            out += jsonLine(names, row, {});
            break;
        case OutputFormat::Text: {
            QStringList shown;
            for (const QString& value : row)
                shown << (value.isEmpty() ? QStringLiteral("-") : value);
            out += shown.join(QStringLiteral("  ")).toUtf8() + '\n';
            break;
        }
        }
    }
    return out;
}
