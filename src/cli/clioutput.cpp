/*
 * Turns transactions, scan findings and plain tables into text, CSV or JSON bytes, and holds the
 * two functions that write to standard output and standard error. The formatting functions return
 * their bytes and write nothing themselves. A transaction becomes a list of strings from
 * recordFields(), which is then joined as CSV, JSON or text; names, values and flags are matched
 * by index alone, so their lists must keep one order. TransactionPrinter works out keys and flags
 * once, while jsonLine() builds them on each call.
 */
#include "clioutput.h"

#include "busscan.h"
#include "csvtext.h"
#include "transactionrecord.h"

#include <QMap>
#include <algorithm>
#include <cmath>

namespace {

char hexDigit(uint u) {
    return char(u < 10 ? '0' + u : 'a' + u - 10);
}

// The string in quotes, escaped as Qt's JSON writer does it (a quote, a backslash and control
// characters escaped, a lone surrogate as \uXXXX, the rest as UTF-8), without building a
// document for it: this runs for every field of every reading.
QByteArray jsonString(const QString& text) {
    const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = s + text.size();
    // Most fields are plain ASCII with nothing to escape: copied at once.
    const bool plain = std::all_of(
        s, end, [](char16_t u) { return u >= 0x20 && u < 0x80 && u != '"' && u != '\\'; });
    if (plain) {
        // One byte per character plus two quotes is the exact size, so each uninitialized byte
        // gets written below.
        QByteArray out(text.size() + 2, Qt::Uninitialized);
        char* o = out.data();
        *o++ = '"';
        for (const char16_t* p = s; p != end; ++p)
            *o++ = char(*p);
        *o = '"';
        return out;
    }
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    while (s != end) {
        const char16_t u = *s++;
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                out += char(u);
                continue;
            }
            out += '\\';
            switch (u) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '\b':
                out += 'b';
                break;
            case '\f':
                out += 'f';
                break;
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            default:
                out += "u00";
                out += hexDigit(u >> 4);
                out += hexDigit(u & 0xf);
            }
            continue;
        }
        // s already stands on the unit after u, so it is compared with end before it is read. The
        // two halves are converted together from s - 1, as neither has a UTF-8 form alone.
        if (QChar::isHighSurrogate(u) && s != end && QChar::isLowSurrogate(*s)) {
            out += QString(reinterpret_cast<const QChar*>(s - 1), 2).toUtf8();
            ++s;
        } else if (QChar::isSurrogate(u)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexDigit((u >> shift) & 0xf);
        } else {
            out += QString(QChar(u)).toUtf8();
        }
    }
    out += '"';
    return out;
}

// Which record fields are numbers in JSON; registers is an array of numbers.
const QStringList& numericColumns() {
    // Matched by exact name against recordColumns(): a number column missing here would come out
    // as a quoted string.
    static const QStringList names{QStringLiteral("elapsed_s"), QStringLiteral("address"),
                                   QStringLiteral("function"),  QStringLiteral("start"),
                                   QStringLiteral("co2_ppm"),   QStringLiteral("reply_ms")};
    return names;
}

} // namespace

namespace {

// Each name as it opens its member: "name":
QList<QByteArray> jsonKeys(const QStringList& names) {
    QList<QByteArray> keys;
    keys.reserve(names.size());
    for (const QString& name : names)
        keys << jsonString(name) + ':';
    return keys;
}

// One flag per name at the same index: names a, b, c with b flagged give false, true, false.
QList<bool> flagsOf(const QStringList& names, const QStringList& flagged) {
    QList<bool> flags;
    flags.reserve(names.size());
    for (const QString& name : names)
        flags << flagged.contains(name);
    return flags;
}

// Blank-separated numbers as a JSON array: "612 0" -> [612,0].
void appendNumberArray(QByteArray& out, const QString& value) {
    out += '[';
    bool inNumber = false;
    bool any = false;
    for (const QChar c : value) {
        if (c == QLatin1Char(' ')) {
            inNumber = false;
            continue;
        }
        // The comma goes before a number's first character, and only once another number has been
        // written, so leading, doubled or trailing blanks add no empty element.
        if (!inNumber && any) out += ',';
        inNumber = any = true;
        out += char(c.unicode());
    }
    out += ']';
}

QByteArray jsonObject(const QList<QByteArray>& keys, const QStringList& values,
                      const QList<bool>& numeric, const QList<bool>& arrays) {
    QByteArray out;
    out.reserve(256);
    out += '{';
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (i > 0) out += ',';
        out += keys.at(i);
        // value(i) gives a default past the end, so a short row ends in nulls and a short or empty
        // flag list means strings.
        const QString value = values.value(i);
        // Tested before the empty check, so a record without registers gives [] and not null.
        if (arrays.value(i)) {
            appendNumberArray(out, value);
        } else if (value.isEmpty()) {
            out += "null";
        } else if (numeric.value(i)) {
            // Copied without quotes and unchecked, so 3.210 keeps its last zero; the text must
            // already be a JSON number.
            out += value.toUtf8();
        } else {
            out += jsonString(value);
        }
    }
    out += "}\n";
    return out;
}

} // namespace

QByteArray jsonLine(const QStringList& names, const QStringList& values, const QList<bool>& numeric,
                    const QStringList& arrays) {
    return jsonObject(jsonKeys(names), values, numeric, flagsOf(names, arrays));
}

// Members are initialized in the order the class declares them: names_ must stay ahead of
// jsonKeys_, numeric_ and arrays_, which are built from it.
TransactionPrinter::TransactionPrinter(OutputFormat format, const QString& port, qint64 startMonoUs)
    : format_(format), port_(port), startMonoUs_(startMonoUs), names_(recordColumns()),
      jsonKeys_(jsonKeys(names_)), numeric_(flagsOf(names_, numericColumns())),
      arrays_(flagsOf(names_, {QStringLiteral("registers")})) {}

QByteArray TransactionPrinter::header() const {
    return format_ == OutputFormat::Csv ? csvLine(recordColumns()) : QByteArray();
}

QByteArray TransactionPrinter::record(const Transaction& t) const {
    const QStringList& names = names_;
    const QStringList fields = recordFields(t, port_, startMonoUs_);
    switch (format_) {
    case OutputFormat::Csv:
        return csvLine(fields);
    case OutputFormat::Json:
        return jsonObject(jsonKeys_, fields, numeric_, arrays_);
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
        // A name absent from the columns gives index -1, for which value() returns an empty
        // string, so it is left out like an empty field.
        QString value = fields.value(names.indexOf(name));
        if (value.isEmpty()) continue;
        // Blanks separate the fields of this line, so inside the registers they become commas: 612
        // 0 is shown as 612,0.
        if (name == QLatin1String("registers")) value.replace(QLatin1Char(' '), QLatin1Char(','));
        parts << name + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char(' ')).toUtf8() + '\n';
}

QByteArray tableText(OutputFormat format, const QStringList& names,
                     const QList<QStringList>& rows) {
    QByteArray out;
    // The CSV header is written even when there are no rows; JSON and text then give no bytes at
    // all.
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

QByteArray gatewayLineBlock(const QString& port, const QList<ScanFinding>& findings,
                            const LineSetup& setup) {
    // The rate and framing most clean answers came at are the line's.
    QMap<QString, int> perSettings;
    for (const ScanFinding& f : findings)
        if (!f.doubtful) ++perSettings[lineSettings(f.baud, f.framing)];
    QString best;
    // Keys come in sorted order and a later one needs strictly more answers to win, so a tie goes
    // to the first in order: counts 2, 3, 3 pick the second.
    for (auto it = perSettings.cbegin(); it != perSettings.cend(); ++it)
        if (best.isEmpty() || it.value() > perSettings.value(best)) best = it.key();
    // Settings that do not parse give baud 0 and the setup's framing; best stays empty when no
    // finding is clean.
    const LineSettings line = parseLineSettings(best).value_or(LineSettings{0, setup.framing});
    const qint32 baud = line.baud;
    auto atLine = [&](const ScanFinding& f) { return f.baud == baud && f.framing == line.framing; };
    QString quoted = port;
    // Backslashes go first: the other way round, the backslash added before a quote would be
    // doubled itself and the quote would end the string.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    QString out = QStringLiteral("[[line]]\nport = \"%1\"\nbaud = %2\nframing = \"%3\"\n"
                                 "timeout_ms = 1000\n")
                      .arg(quoted)
                      .arg(baud)
                      .arg(line.framing.key());
    out += QStringLiteral("rs485 = \"%1\"\n").arg(setup.rs485.text());
    // A negative gap leaves the key out, while 0 is written as gap_ms = 0.
    if (setup.gapMs >= 0) out += QStringLiteral("gap_ms = %1\n").arg(setup.gapMs);
    out += QStringLiteral("echo = \"%1\"\n").arg(lineEchoKey(setup.echo));
    for (const ScanFinding& f : findings) {
        if (f.doubtful || !atLine(f)) continue;
        // The id names the sensor's topics: rename it for where it hangs.
        out += QStringLiteral("\n[[line.sensor]]\naddress = %1\nid = \"sensor-%1\"  # "
                              "rename: a-z, 0-9, '_', '-'; used in topics\nperiod_ms = 10000\n")
                   .arg(f.address);
    }
    // Takes the findings the loop above passed over, so each one shows exactly once, as a sensor
    // or as a comment.
    for (const ScanFinding& f : findings) {
        if (f.doubtful)
            out += QStringLiteral("# address %1 at %2 baud answered, not cleanly (%3): check it "
                                  "alone on the line\n")
                       .arg(f.address)
                       .arg(f.baud)
                       .arg(verdictKey(f.verdict));
        else if (!atLine(f))
            out += QStringLiteral("# address %1 answers at %2, not at the line's %3: set it "
                                  "to %3 to poll it here\n")
                       .arg(f.address)
                       .arg(settingsLabel(lineSettings(f.baud, f.framing)), settingsLabel(best));
    }
    return out.toUtf8();
}

int cliError(int status, const QString& text) {
    // The temporary stream flushes when it is destroyed at the end of the statement, so the line
    // is out before the caller goes on.
    QTextStream(stderr) << "ppmscope-cli: " << text << '\n';
    return status;
}

void printOut(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
