/*
 * Runs a bus scan or an identify from start to exit status. The scanner does the work on the line
 * and reports through two signals: each finding becomes a row as it arrives, and the end of the
 * scan brings the notes, the summary and the exit status. Gateway format prints no rows and waits
 * for the end, when the findings are read back from the scanner as one list. An interrupt goes
 * through the scanner too, so a running scan has one way out.
 */
#include "cliscan.h"

#include "busscan.h"
#include "csvtext.h"
#include "hex.h"
#include "scanfindingscsv.h"

#include <QTextStream>

namespace {

// The order is a contract: printFinding() fills its values in this order and picks some by index
// (0 to 4, 7 and 8), and the JSON flags follow it. A new or moved column must change all of them
// together.
const QStringList& scanColumns() {
    static const QStringList names{
        QStringLiteral("address"), QStringLiteral("baud"),     QStringLiteral("co2_ppm"),
        QStringLiteral("verdict"), QStringLiteral("reply_ms"), QStringLiteral("doubtful"),
        QStringLiteral("request"), QStringLiteral("reply"),    QStringLiteral("framing")};
    return names;
}

} // namespace

// The scanner is borrowed, not owned: it must outlive this object, which calls it again when the
// scan ends.
CliScan::CliScan(const CliOptions& options, Line* line, const QString& portName, BusScan* scan,
                 const LineSetup& setup, QObject* parent)
    : CliRun(options, line, portName, parent), scan_(scan), setup_(setup) {
    connect(scan_, &BusScan::found, this, &CliScan::printFinding);
    connect(scan_, &BusScan::finished, this, &CliScan::scanFinished);
}

void CliScan::interrupted() {
    // What was found so far is printed already; the try on the line ends first.
    if (!scan_->running()) return CliRun::interrupted();
    // This does not end the run itself: scanFinished(true) does, with status 130.
    scan_->cancel();
}

void CliScan::begin() {
    // Kept for scanFinished(), which words its "no sensor answered" advice by it.
    identifying_ = o_.command == CliCommand::Identify;
    if (o_.format == OutputFormat::Csv) print(csvLine(scanColumns()));
    // 0 stands for no --timeout given, so the scanner can tell that from a chosen value.
    const int timeout = o_.timeoutGiven ? o_.timeoutMs : 0;
    if (identifying_) {
        scan_->startIdentify(o_.bauds, timeout);
        return;
    }
    ScanPlan plan;
    plan.fromAddress = o_.fromAddress;
    plan.toAddress = o_.toAddress;
    plan.bauds = o_.bauds;
    plan.framings = o_.framings;
    plan.timeoutMs = timeout;
    plan.retries = o_.retries;
    scan_->start(plan);
}

void CliScan::printFinding(const ScanFinding& f) {
    // A value that is not known stays an empty string, so the columns keep their places; the text
    // format leaves out the empty ones.
    const QStringList values{f.address > 0 ? QString::number(f.address) : QString(),
                             // A raw network line has no rate of ours: none is printed.
                             f.baud == BusScan::NoRate ? QString() : QString::number(f.baud),
                             f.co2 ? QString::number(*f.co2) : QString(), scanFindingVerdictKey(f),
                             f.replyMs > 0 ? QString::number(f.replyMs, 'f', 3) : QString(),
                             f.doubtful ? QStringLiteral("true") : QStringLiteral("false"),
                             hexText(f.request), hexText(f.reply),
                             f.baud == BusScan::NoRate ? QString() : f.framing.key()};
    switch (o_.format) {
    case OutputFormat::Csv:
        print(csvLine(values));
        return;
    case OutputFormat::Json:
        // One flag per column, in the order of scanColumns(): true for the numbers and for
        // doubtful, false for the texts.
        print(jsonLine(scanColumns(), values,
                       {true, true, true, false, true, true, false, false, false}));
        return;
    case OutputFormat::Gateway:
        return; // the whole block once the scan has ended
    case OutputFormat::Text:
        break;
    }
    // The answer at a glance; the bytes of a doubtful one, as they help to tell why.
    QStringList parts;
    // Only address to reply_ms: address 3 at 9600 baud without a CO2 value starts "address=3
    // baud=9600 verdict=".
    for (int i = 0; i < 5; ++i)
        if (!values.at(i).isEmpty()) parts << scanColumns().at(i) + QLatin1Char('=') + values.at(i);
    if (o_.framings.size() > 1) parts << QStringLiteral("framing=") + values.at(8);
    if (f.doubtful) parts << QStringLiteral("doubtful reply=\"%1\"").arg(values.at(7));
    if (f.late) parts << QStringLiteral("(answered after the timeout: raise --timeout)");
    if (f.secondAnswer) parts << QStringLiteral("(a second answer: two sensors at this address?)");
    print(parts.join(QLatin1Char(' ')).toUtf8() + '\n');
}

void CliScan::scanFinished(bool cancelled) {
    const QList<ScanFinding> findings = scan_->findings();
    int clean = 0;
    int late = 0;
    double slowestMs = 0;
    int status = cliexit::Ok;
    // The first finding that is not clean sets the exit status and later ones leave it: a late
    // reply followed by an exception gives NoReply. A late finding that is not doubtful counts as
    // clean.
    for (const ScanFinding& f : findings) {
        if (!f.doubtful) {
            ++clean;
        } else if (f.late) {
            // It came, but not in time: the status of a reply that did not come in time.
            ++late;
            slowestMs = qMax(slowestMs, f.replyMs);
            if (status == cliexit::Ok) status = cliexit::NoReply;
        } else if (status == cliexit::Ok) {
            status = f.verdict == Verdict::Exception ? cliexit::Exception : cliexit::BadReply;
        }
    }
    // The notes below go straight to standard error, not through tell(), so the waiting rows must
    // be printed first.
    printRows();
    QTextStream err(stderr);
    if (scan_->baudsToTry(o_.bauds) == QList<qint32>{BusScan::NoRate})
        err << "ppmscope-cli: " << portName_
            << (portName_.startsWith(QLatin1String("modbus-tcp://"), Qt::CaseInsensitive)
                    ? " is a Modbus TCP gateway: it sets the rate, so each address was asked once\n"
                    : " is a raw network line: its server sets the rate, so each address was "
                      "asked once\n");
    if (!scan_->skippedBauds().isEmpty()) {
        QStringList rates;
        for (qint32 baud : scan_->skippedBauds())
            rates << QString::number(baud);
        err << "ppmscope-cli: " << portName_ << " refuses " << rates.join(QStringLiteral(", "))
            << " baud: not tried\n";
    }
    for (const ScanFinding& f : findings)
        if (f.secondAnswer) err << "ppmscope-cli: " << sharedAddressText(f.address) << '\n';
    // A cancelled scan stops here, so no gateway block is written from a partial list.
    if (cancelled) return fail(130, QStringLiteral("interrupted"));
    // Each finding is counted once: of 5 with 3 clean and 1 late, 1 is left as doubtful.
    const int doubtful = int(findings.size()) - clean - late;
    if (o_.format == OutputFormat::Gateway && clean > 0)
        print(gatewayLineBlock(portName_, findings, setup_));
    if (findings.isEmpty())
        return fail(cliexit::NoReply,
                    identifying_
                        ? QStringLiteral("no sensor answered the address read on %1 at any rate "
                                         "tried: check the wiring and power, that it is alone "
                                         "on the line, or --bauds and --timeout")
                              .arg(portName_)
                        : QStringLiteral("no sensor answered on %1 at any address and rate "
                                         "tried: check the wiring and power, --from, --to, "
                                         "--bauds, or raise --timeout")
                              .arg(portName_));
    err << "ppmscope-cli: " << clean << (clean == 1 ? " answer" : " answers");
    if (late > 0)
        err << ", " << late << " after the timeout (the slowest in "
            << QString::number(slowestMs, 'f', 1) << " ms): raise --timeout above that";
    if (doubtful > 0)
        err << ", " << doubtful << " not clean (two sensors at one address, a wrong rate or "
            << "noise): check those with one sensor connected";
    err << '\n';
    // Clean answers do not hide a bad one: 3 clean and 1 doubtful still end with the doubtful
    // one's status.
    done(status);
}
