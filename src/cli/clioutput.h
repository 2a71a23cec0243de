#pragma once
// What ppmscope-cli prints on standard output: transactions as the named fields of
// transactionrecord.h in text, CSV or JSON (one object per line), and plain tables (ports).
#include "clioptions.h"
#include "linesetup.h"
#include "transaction.h"

struct ScanFinding;

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class TransactionPrinter {
public:
    TransactionPrinter(OutputFormat format, const QString& port, qint64 startMonoUs);

    // The CSV header, once before the first record; empty in the other formats.
    QByteArray header() const;
    // One transaction: text "time=... address=1 registers=612,0 co2_ppm=612 verdict=ok
    // reply_ms=3.210" (empty fields left out), a CSV row, or a JSON object.
    QByteArray record(const Transaction& t) const;

private:
    OutputFormat format_;
    QString port_;
    qint64 startMonoUs_;
    // The record's columns, and as JSON writes them: worked out once, not per reading.
    QStringList names_;
    QList<QByteArray> jsonKeys_;
    QList<bool> numeric_;
    QList<bool> arrays_;
};

// A JSON object on one line from names and values in that order. Values are strings unless
// numeric[i] is set, and an empty value is null. The fields named in arrays hold
// blank-separated numbers and become arrays of numbers.
QByteArray jsonLine(const QStringList& names, const QStringList& values, const QList<bool>& numeric,
                    const QStringList& arrays = {});

// Rows of a plain table in the chosen format: text columns separated by two blanks (an empty
// value as "-"), CSV with a header, JSON objects with string values.
QByteArray tableText(OutputFormat format, const QStringList& names, const QList<QStringList>& rows);

// What scan --format gateway prints: a [[line]] for the port at the rate the sensors answered
// at, with a [[line.sensor]] for each clean answer, ready to paste into ppmscope-gateway's
// configuration. Sensors at another rate or with doubtful answers become comments: a line runs
// at one rate, and a doubtful answer needs a look first.
// The line's framing is the one most clean answers came in; its direction control and gap are
// the setup's.
QByteArray gatewayLineBlock(const QString& port, const QList<ScanFinding>& findings,
                            const LineSetup& setup = {});

// The one line of an error on standard error, "ppmscope-cli: ..."; returns status.
int cliError(int status, const QString& text);
// Bytes to standard output at once: a script reading a pipe sees them as they come.
void printOut(const QByteArray& bytes);
