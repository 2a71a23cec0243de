/*
 * Turns the text given for an option into a typed value in CliOptions, or into one error line.
 * Some functions here are checks themselves; the others build one, a lambda that keeps its limits,
 * its error text and a pointer to the member it fills. The option table holds these checks, and
 * parseCliOptions runs one for each option it meets. A check returns nullopt when it took the
 * value. Several write to the options before they find a problem, so after a failed check the
 * CliOptions is not to be used; the parser drops it.
 */
#include "clioptionchecks.h"

#include "lineecho.h"
#include "parametervalue.h"

#include <QDate>

namespace clicheck {

// Blanks around the number are allowed. Base 10 is fixed, so "0x10" fails, and a number too big
// for an int fails through ok. out changes only on success, so a default already in it survives a
// refused value.
bool toInt(const QString& text, int low, int high, int& out) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < low || v > high) return false;
    out = v;
    return true;
}

namespace {

bool toDouble(const QString& text, double low, double high, double& out) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !(v >= low && v <= high)) return false;
    out = v;
    return true;
}

// Tells a missing value from one that cannot be used, since only the second can be quoted back. On
// either problem out keeps what it held.
Problem takeWholeNumber(int low, int high, const QString& name, const Value& value, int& out) {
    if (!value) return name + QStringLiteral(" wants a value");
    if (!toInt(*value, low, high, out))
        return QStringLiteral("%1 wants a whole number from %2 to %3, not \"%4\"")
            .arg(name)
            .arg(low)
            .arg(high)
            .arg(*value);
    return std::nullopt;
}

} // namespace

CliOptionRow::Check wholeNumber(int low, int high, int CliOptions::*into) {
    // Captures by copy, because the check lives in the option table long after this call has
    // returned.
    return [=](const QString& name, const Value& value, CliOptions& o) {
        return takeWholeNumber(low, high, name, value, o.*into);
    };
}

CliOptionRow::Check wholeNumber(int low, int high, std::optional<int> CliOptions::*into) {
    return [=](const QString& name, const Value& value, CliOptions& o) {
        int v = 0;
        const Problem problem = takeWholeNumber(low, high, name, value, v);
        // Assigned even when there is a problem, v then being 0. An engaged optional means the
        // option was given, whatever number came with it.
        o.*into = v;
        return problem;
    };
}

// The check ignores the option's name, so wants has to be the finished error line, name included.
CliOptionRow::Check decimal(double low, double high, double CliOptions::*into,
                            const QString& wants) {
    return [=](const QString&, const Value& value, CliOptions& o) -> Problem {
        if (!value || !toDouble(*value, low, high, o.*into)) return wants;
        return std::nullopt;
    };
}

// Appends instead of replacing: "--point 400 --point 1000" leaves 400, 1000 in that order. A
// refused value is not appended.
CliOptionRow::Check ppmEach(QList<double> CliOptions::*into, const QString& wants) {
    return [=](const QString&, const Value& value, CliOptions& o) -> Problem {
        double ppm = 0;
        if (!value || !toDouble(*value, 0, 65535, ppm)) return wants.arg(value.value_or(QString()));
        (o.*into) << ppm;
        return std::nullopt;
    };
}

CliOptionRow::Check ppmLimit(double CliOptions::*into) {
    return [=](const QString& name, const Value& value, CliOptions& o) -> Problem {
        if (!value || !toDouble(*value, 0, 65535, o.*into))
            return QStringLiteral("%1 wants ppm, 0 to 65535, not \"%2\"")
                .arg(name, value.value_or(QString()));
        return std::nullopt;
    };
}

CliOptionRow::Check text(QString CliOptions::*into, const QString& wants) {
    return [=](const QString& name, const Value& value, CliOptions& o) -> Problem {
        if (!value || value->trimmed().isEmpty())
            return QString(wants).replace(QLatin1String("%1"), name);
        o.*into = value->trimmed();
        return std::nullopt;
    };
}

CliOptionRow::Check text(std::optional<QString> CliOptions::*into, const QString& wants) {
    return [=](const QString& name, const Value& value, CliOptions& o) -> Problem {
        if (!value || value->trimmed().isEmpty())
            return QString(wants).replace(QLatin1String("%1"), name);
        o.*into = value->trimmed();
        return std::nullopt;
    };
}

CliOptionRow::Check fileName(QString CliOptions::*into) {
    return [=](const QString& name, const Value& value, CliOptions& o) -> Problem {
        if (!value || value->trimmed().isEmpty()) return name + QStringLiteral(" wants a value");
        // Trimming serves only the blank test; the name is stored with its blanks, which a file
        // name may contain.
        o.*into = *value;
        return std::nullopt;
    };
}

CliOptionRow::Check flag(bool CliOptions::*into) {
    // The value can be ignored because parseCliOptions refuses "--yes=1" before it gets here.
    return [=](const QString&, const Value&, CliOptions& o) -> Problem {
        o.*into = true;
        return std::nullopt;
    };
}

// unit is captured as a bare pointer, so it must outlive the table; the callers pass string
// literals. It is read as UTF-8 for the degree sign.
CliOptionRow::Check ambient(const char* unit, AmbientLimit range,
                            std::optional<double> SensorConditions::*into) {
    return [=](const QString& name, const Value& value, CliOptions& o) -> Problem {
        double v = 0;
        if (!value || !toDouble(*value, range.min, range.max, v))
            return QStringLiteral("%1 wants %2, %3 to %4, not \"%5\"")
                .arg(name, QString::fromUtf8(unit))
                .arg(range.min)
                .arg(range.max)
                .arg(value.value_or(QString()));
        o.ambient.*into = v;
        return std::nullopt;
    };
}

// Runs check first and then `then`, whatever check returned; the result is check's own.
CliOptionRow::Check andThen(CliOptionRow::Check check, std::function<void(CliOptions&)> then) {
    return [=](const QString& name, const Value& value, CliOptions& o) {
        const Problem problem = check(name, value, o);
        then(o);
        return problem;
    };
}

Problem bauds(const QString&, const Value& value, CliOptions& o) {
    // Cleared first, so the list given replaces the default rates, and a second --bauds replaces
    // the first.
    o.bauds.clear();
    const QString given = value.value_or(QString());
    // Splitting keeps empty items, so "4800,,9600" is refused, and so is a missing value, which
    // yields one empty item. A rate given twice is refused too.
    for (const QString& item : given.split(QLatin1Char(','))) {
        int baud = 0;
        if (!toInt(item, 1, 4000000, baud) || o.bauds.contains(baud))
            return QStringLiteral("--bauds wants rates separated by commas, each once "
                                  "(4800,9600,19200), not \"%1\"")
                .arg(given);
        o.bauds << baud;
    }
    return std::nullopt;
}

Problem framing(const QString&, const Value& value, CliOptions& o) {
    o.framing = parseLineFraming(value.value_or(QString()));
    if (!o.framing)
        return QStringLiteral("--framing wants 8N1, 8E1, 8O1 or 8N2, not \"%1\"")
            .arg(value.value_or(QString()));
    return std::nullopt;
}

Problem framings(const QString&, const Value& value, CliOptions& o) {
    o.framings.clear();
    const QString given = value.value_or(QString());
    for (const QString& item : given.split(QLatin1Char(','))) {
        // Duplicates are found by comparing the parsed framings, not their spelling.
        const auto f = parseLineFraming(item);
        if (!f || o.framings.contains(*f))
            return QStringLiteral("--framings wants framings separated by commas, each once "
                                  "(8N1,8E1), not \"%1\"")
                .arg(given);
        o.framings << *f;
    }
    return std::nullopt;
}

Problem rs485(const QString&, const Value& value, CliOptions& o) {
    QString why;
    o.rs485 = parseRs485(value.value_or(QString()), &why);
    if (!o.rs485)
        return QStringLiteral("--rs485 wants MODE[,before=MS][,after=MS][,rx-during-tx]: %1")
            .arg(why);
    return std::nullopt;
}

Problem echo(const QString& name, const Value& value, CliOptions& o) {
    if (!value) return name + QStringLiteral(" wants a value");
    LineEcho echo;
    if (!parseLineEcho(*value, &echo))
        return QStringLiteral("--echo wants auto, on or off, not \"%1\"").arg(*value);
    o.echo = echo;
    return std::nullopt;
}

Problem format(const QString&, const Value& value, CliOptions& o) {
    // In the order of OutputFormat.
    static const QStringList names{"text", "csv", "json", "gateway"};
    const auto i = names.indexOf(value.value_or(QString()));
    if (i < 0) return QStringLiteral("--format wants text, csv, json or gateway");
    o.format = OutputFormat(i);
    return std::nullopt;
}

Problem configDir(const QString&, const Value& value, CliOptions& o) {
    if (!value || value->isEmpty()) return QStringLiteral("--config-dir wants a directory");
    o.configDir = *value;
    return std::nullopt;
}

Problem sensors(const QString&, const Value& value, CliOptions& o) {
    // Starts afresh, so the last --sensors counts. Repeated addresses are kept, unlike in --bauds.
    o.sensors.clear();
    if (!value) return QStringLiteral("--sensors wants addresses 1..247");
    for (const QString& part : value->split(QLatin1Char(','))) {
        bool ok = false;
        const int a = part.trimmed().toInt(&ok);
        if (!ok || a < 1 || a > 247)
            return QStringLiteral("--sensors wants addresses 1..247, comma-separated");
        o.sensors << a;
    }
    return std::nullopt;
}

Problem raw(const QString&, const Value& value, CliOptions& o) {
    // Set apart from writeValue because argumentCount uses it to choose between the two forms of
    // param set.
    o.raw = true;
    const auto raw = rawRegisterValue(value.value_or(QString()));
    if (!raw)
        return QStringLiteral("--raw wants a register value, a whole number from 0 to 65535, "
                              "not \"%1\"")
            .arg(value.value_or(QString()));
    o.writeValue = *raw;
    return std::nullopt;
}

Problem procedure(const QString&, const Value& value, CliOptions& o) {
    if (!value || !procedureFromKey(*value))
        return QStringLiteral("--procedure wants check, zero or zero-span");
    // Kept as the key typed; calibrateProblem turns it into the kind again with procedureFromKey.
    o.procedure = *value;
    return std::nullopt;
}

Problem tolerance(const QString&, const Value& value, CliOptions& o) {
    const QStringList parts = value ? value->split(QLatin1Char(',')) : QStringList();
    // Exactly two parts are needed: "30,3" gives 30 ppm and 3 percent, while "30" or "30,3,1" is
    // refused.
    if (parts.size() != 2 || !toDouble(parts.at(0), 0, 65535, o.tolerancePpm) ||
        !toDouble(parts.at(1), 0, 100, o.tolerancePercent))
        return QStringLiteral("--tolerance wants PPM,PERCENT, for example 30,3");
    return std::nullopt;
}

Problem certificate(const QString& name, const Value& value, CliOptions& o) {
    if (!value || value->trimmed().isEmpty()) return name + QStringLiteral(" wants a value");
    o.certificates << value->trimmed();
    return std::nullopt;
}

Problem expiry(const QString&, const Value& value, CliOptions& o) {
    // The date is parsed only to test it, so 30 February is refused; what is stored is the text as
    // given.
    if (!value || !QDate::fromString(*value, Qt::ISODate).isValid())
        return QStringLiteral("--expiry wants the gas certificate's expiry as YYYY-MM-DD, not "
                              "\"%1\"")
            .arg(value.value_or(QString()));
    o.expiries << *value;
    return std::nullopt;
}

Problem dueBefore(const QString&, const Value& value, CliOptions& o) {
    o.dueBefore = value ? QDate::fromString(*value, Qt::ISODate) : QDate();
    // An invalid date in dueBefore stands for no limit, so an unreadable one has to stop here or
    // it would select all sensors.
    if (!o.dueBefore.isValid())
        return QStringLiteral("--due-before wants a day as YYYY-MM-DD, not \"%1\"")
            .arg(value.value_or(QString()));
    return std::nullopt;
}

} // namespace clicheck
