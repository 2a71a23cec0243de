#include "clioutput.h"

#include "busscan.h"
#include "csvtext.h"
#include "transactionrecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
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

QByteArray TransactionPrinter::header() const {
    return format_ == OutputFormat::Csv ? csvLine(recordColumns()) : QByteArray();
}

QByteArray TransactionPrinter::record(const Transaction& t) const {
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
    case OutputFormat::Gateway: // scan's alone; the options refuse it for a read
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
        case OutputFormat::Gateway: // scan's alone; a table is shown as text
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

QByteArray gatewayLineBlock(const QString& port, const QList<ScanFinding>& findings) {
    // The rate most clean answers came at is the line's.
    QMap<qint32, int> perBaud;
    for (const ScanFinding& f : findings)
        if (!f.doubtful) ++perBaud[f.baud];
    qint32 baud = 0;
    for (auto it = perBaud.cbegin(); it != perBaud.cend(); ++it)
        if (baud == 0 || it.value() > perBaud.value(baud)) baud = it.key();
    QString quoted = port;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    QString out = QStringLiteral("[[line]]\nport = \"%1\"\nbaud = %2\ntimeout_ms = 1000\n")
                      .arg(quoted)
                      .arg(baud);
    for (const ScanFinding& f : findings) {
        if (f.doubtful || f.baud != baud) continue;
        // The id names the sensor's topics: rename it for where it hangs.
        out += QStringLiteral("\n[[line.sensor]]\naddress = %1\nid = \"sensor-%1\"  # "
                              "rename: a-z, 0-9, '_', '-'; used in topics\nperiod_ms = 10000\n")
                   .arg(f.address);
    }
    for (const ScanFinding& f : findings) {
        if (f.doubtful)
            out += QStringLiteral("# address %1 at %2 baud answered, not cleanly (%3): check it "
                                  "alone on the line\n")
                       .arg(f.address)
                       .arg(f.baud)
                       .arg(verdictKey(f.verdict));
        else if (f.baud != baud)
            out += QStringLiteral("# address %1 answers at %2 baud, not at the line's %3: set it "
                                  "to %3 to poll it here\n")
                       .arg(f.address)
                       .arg(f.baud)
                       .arg(baud);
    }
    return out.toUtf8();
}
