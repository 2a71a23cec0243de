#pragma once
// How the option table checks a value: small makers of CliOptionRow::Check, each with the
// one error line ppmscope-cli gives for a value it cannot take.
#include "calibrationrecord.h"
#include "clioptiontable.h"

namespace clicheck {

using Value = std::optional<QString>;
using Problem = std::optional<QString>;

// A whole number from low to high: "--x wants a value", "--x wants a whole number from ...".
CliOptionRow::Check wholeNumber(int low, int high, int CliOptions::*into);
CliOptionRow::Check wholeNumber(int low, int high, std::optional<int> CliOptions::*into);
// A number from low to high; wants: the whole error line.
CliOptionRow::Check decimal(double low, double high, double CliOptions::*into,
                            const QString& wants);
// A number of ppm appended, one per --point or one for all; wants: the error line, %1 the
// value given.
CliOptionRow::Check ppmEach(QList<double> CliOptions::*into, const QString& wants);
// ppm from 0 to 65535: "--x wants ppm, 0 to 65535, not ...".
CliOptionRow::Check ppmLimit(double CliOptions::*into);
// Text that is not blank, trimmed; wants: the error line, %1 the option's name.
CliOptionRow::Check text(QString CliOptions::*into, const QString& wants);
CliOptionRow::Check text(std::optional<QString> CliOptions::*into, const QString& wants);
CliOptionRow::Check flag(bool CliOptions::*into);
// A room condition within what the record takes.
CliOptionRow::Check ambient(const char* unit, AmbientLimit range,
                            std::optional<double> SensorConditions::*into);
// With `then` run as well once the value was taken.
CliOptionRow::Check andThen(CliOptionRow::Check check, std::function<void(CliOptions&)> then);

Problem bauds(const QString& name, const Value& value, CliOptions& o);
Problem framing(const QString& name, const Value& value, CliOptions& o);
Problem framings(const QString& name, const Value& value, CliOptions& o);
Problem rs485(const QString& name, const Value& value, CliOptions& o);
Problem echo(const QString& name, const Value& value, CliOptions& o);
Problem format(const QString& name, const Value& value, CliOptions& o);
Problem configDir(const QString& name, const Value& value, CliOptions& o);
Problem sensors(const QString& name, const Value& value, CliOptions& o);
Problem raw(const QString& name, const Value& value, CliOptions& o);
Problem procedure(const QString& name, const Value& value, CliOptions& o);
Problem tolerance(const QString& name, const Value& value, CliOptions& o);
Problem certificate(const QString& name, const Value& value, CliOptions& o);
Problem expiry(const QString& name, const Value& value, CliOptions& o);
Problem dueBefore(const QString& name, const Value& value, CliOptions& o);
// --json and --pdf: a file name, kept as given.
CliOptionRow::Check fileName(QString CliOptions::*into);

// The same tests the parser makes of INDEX and NEW.
bool toInt(const QString& text, int low, int high, int& out);

} // namespace clicheck
