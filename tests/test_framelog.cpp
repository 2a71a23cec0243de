// The traffic log on its own: the ring's bound, the rows of a transaction, the filters, the
// statistics and the two save formats read back.
#include "frame.h"
#include "framelog.h"
#include "hex.h"
#include "judge.h"
#include "trafficstats.h"
#include "transactionrecord.h"
#include "transactions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csv.h>
#include <random>

namespace {

using namespace testtx;

// The frames of these transactions in a ring, stamped 100 ms apart.
FrameRing ringOf(const QList<Transaction>& ts, int capacity = FrameRing::DefaultCapacity) {
    // The second argument is the moment a missing reply is noticed, here one second after the
    // request. Going by rowsOfATransaction, only the empty row of an unanswered request takes its
    // time from it.
    FrameRing ring(capacity);
    for (const Transaction& t : ts)
        for (LineFrame& f : framesOf(t, at(t.reading.requestSent.monoUs + 1000000)))
            ring.append(std::move(f));
    return ring;
}

// A selection holds ring numbers, not positions, so each one goes through ring.at() to reach its
// row. The tags read like "2r": transaction 2, received. That lets a test compare a whole
// selection with a short list.
QStringList rowsOf(const FrameRing& ring, const FrameSelection& selection) {
    QStringList rows;
    for (int i = 0; i < selection.size(); ++i) {
        const LineFrame& f = ring.at(selection.at(i));
        rows << QStringLiteral("%1%2").arg(f.transaction).arg(f.sent() ? 's' : 'r');
    }
    return rows;
}

// A CSV file parsed back by libcsv: rows of fields.
struct CsvRows {
    QList<QStringList> rows;
    QStringList current;
};

// libcsv hands over one field, then one row end, through C callbacks. The lambdas therefore
// capture nothing and reach the CsvRows through the data pointer. The length passed with a field
// leaves out the null that CSV_APPEND_NULL adds.
QList<QStringList> parseCsv(const QByteArray& bytes) {
    csv_parser parser;
    csv_init(&parser, CSV_STRICT | CSV_APPEND_NULL);
    CsvRows out;
    auto field = [](void* s, size_t n, void* data) {
        static_cast<CsvRows*>(data)->current
            << QString::fromUtf8(static_cast<char*>(s), qsizetype(n));
    };
    auto row = [](int, void* data) {
        auto* d = static_cast<CsvRows*>(data);
        d->rows << d->current;
        d->current.clear();
    };
    csv_parse(&parser, bytes.constData(), size_t(bytes.size()), field, row, &out);
    // Flushes a last field and row that no line end has closed, so it has to run before the parser
    // is freed and before the rows are returned.
    csv_fini(&parser, field, row, &out);
    csv_free(&parser);
    return out.rows;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills a table first, and its partner then runs once for each row of it. The tests share no
// fields: each builds its own ring or statistics.
class TestFrameLog : public QObject {
    Q_OBJECT
private slots:
    void rowsOfATransaction();
    void ringKeepsTheNewest_data();
    void ringKeepsTheNewest();
    void ringCapacityAndClear();
    void filters_data();
    void filters();
    void selectionFollowsTheRing();
    void texts();
    void statistics_data();
    void statistics();
    void percentilesWithinOnePercent();
    void saveCsv();
    void saveText();
};

void TestFrameLog::rowsOfATransaction() {
    const QList<Transaction> ts = mixed();
    // Five seconds lies well past every request and reply of mixed(), so a row that carries this
    // time can only have taken it from the argument.
    const WireTime noticed = at(5'000'000);

    const QList<LineFrame> ok = framesOf(ts[0], noticed);
    QCOMPARE(ok.size(), 2);
    QVERIFY(ok[0].sent());
    QCOMPARE(ok[0].bytes, Read1);
    QCOMPARE(ok[0].at.monoUs, 0);
    // -1 stands for "no reply time"; the request's row has one as well as the row of a missing
    // reply.
    QCOMPARE(ok[0].replyUs, -1);
    QVERIFY(ok[0].registers.isEmpty());
    QVERIFY(!ok[1].sent());
    QCOMPARE(ok[1].bytes, OkReply1);
    QCOMPARE(ok[1].at.monoUs, 12000);
    // The reply time is the distance from the request: sent at 0 and received at 12000 µs gives
    // 12000.
    QCOMPARE(ok[1].replyUs, 12000);
    QCOMPARE(ok[1].verdict, Verdict::Ok);
    // The two registers are big-endian words: 03 2C is 812 and 09 0B is 2315, the numbers that
    // texts() expects to see.
    QCOMPARE(ok[1].registers, (QList<uint16_t>{0x032C, 0x090B}));
    QCOMPARE(ok[1].function, uint8_t(3));

    const QList<LineFrame> exception = framesOf(ts[1], noticed);
    QCOMPARE(exception[1].verdict, Verdict::Exception);
    QCOMPARE(exception[1].function, uint8_t(3)); // the exception bit is in the verdict
    QCOMPARE(exception[1].exceptionCode, uint8_t(2));
    QVERIFY(exception[1].registers.isEmpty());

    // A timeout still gives two rows. The second has no bytes to read an address from, yet it must
    // name station 1, and its time is the moment the silence was noticed.
    const QList<LineFrame> none = framesOf(ts[3], noticed);
    QCOMPARE(none.size(), 2);
    QCOMPARE(none[1].verdict, Verdict::NoReply);
    QVERIFY(none[1].bytes.isEmpty());
    QCOMPARE(none[1].at.monoUs, noticed.monoUs);
    QCOMPARE(none[1].address, uint8_t(1));
    QCOMPARE(none[1].replyUs, -1);

    // A reply read into a large buffer keeps only its bytes in the ring.
    QByteArray roomy;
    // Reserving first gives the array a 16 KB block for a reply of nine bytes. A row that merely
    // shared this array would keep the whole block alive for as long as it stayed in the ring.
    roomy.reserve(16384);
    roomy.append(OkReply1);
    const QList<LineFrame> compact = framesOf(exchange(7, Read1, roomy, 0, 1000), noticed);
    QCOMPARE(compact[1].bytes, OkReply1);
    // The limit is loose because an allocation may round up; what matters is that the 16384
    // reserved bytes are gone.
    QVERIFY2(compact[1].bytes.capacity() < 64,
             qPrintable(QString::number(compact[1].bytes.capacity())));

    // A late reply: its request's row came with the "no reply" before it.
    const QList<LineFrame> late = framesOf(exchange(6, Read1, OkReply1, 0, 1500000, true), noticed);
    QCOMPARE(late.size(), 1);
    QVERIFY(!late[0].sent());
    QVERIFY(late[0].late);
    // The time still counts from the request itself, so a late reply can show more than the
    // timeout that was reported before it.
    QCOMPARE(late[0].replyUs, 1500000);
}

// The sizes sit around the edge where the ring starts to overwrite. With capacity 10 and 1234 rows
// appended, 10 are kept and the first number held is 1224.
void TestFrameLog::ringKeepsTheNewest_data() {
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("appended");
    QTest::newRow("not yet full") << 10 << 7;
    QTest::newRow("exactly full") << 10 << 10;
    QTest::newRow("one over") << 10 << 11;
    QTest::newRow("wrapped many times") << 10 << 1234;
    QTest::newRow("capacity one") << 1 << 5;
    QTest::newRow("default size, wrapped") << FrameRing::DefaultCapacity << 250000;
}

void TestFrameLog::ringKeepsTheNewest() {
    QFETCH(int, capacity);
    QFETCH(int, appended);
    FrameRing ring(capacity);
    for (int i = 0; i < appended; ++i) {
        LineFrame f;
        f.transaction = quint64(i);
        f.bytes = QByteArray(8, char(i));
        ring.append(std::move(f));
        // Checked after each append and not just at the end, so the ring may not exceed its bound
        // even for a moment.
        QVERIFY(ring.size() <= capacity);
    }
    const int kept = qMin(capacity, appended);
    QCOMPARE(ring.size(), kept);
    QCOMPARE(ring.total(), quint64(appended));
    QCOMPARE(ring.first(), quint64(appended - kept));
    // Where nothing has been dropped, first() is 0 and the unsigned subtraction wraps to the
    // largest number; the second half of the condition covers that case.
    QVERIFY(!ring.holds(ring.first() - 1) || ring.first() == 0);
    // total() is the number the next row will get, one past the newest row, so it is not held yet.
    QVERIFY(!ring.holds(ring.total()));
    // Numbers count from the first row ever appended and stay with their row when older ones are
    // dropped. The loop would catch a ring that mapped a number to the wrong slot after wrapping.
    for (quint64 n = ring.first(); n < ring.total(); ++n)
        QCOMPARE(ring.at(n).transaction, n); // each row where its number says
}

// Capacity changes are made on a ring that has already wrapped: 20 rows in 8 places leave numbers
// 12 to 19. The rows must keep their numbers when the number of places changes.
void TestFrameLog::ringCapacityAndClear() {
    FrameRing ring(8);
    for (int i = 0; i < 20; ++i) {
        LineFrame f;
        f.transaction = quint64(i);
        ring.append(f);
    }
    ring.setCapacity(5); // smaller: the newest five stay
    QCOMPARE(ring.size(), 5);
    QCOMPARE(ring.first(), quint64(15));
    for (quint64 n = 15; n < 20; ++n)
        QCOMPARE(ring.at(n).transaction, n);
    ring.setCapacity(50); // larger: nothing lost, room to grow
    QCOMPARE(ring.size(), 5);
    for (int i = 20; i < 60; ++i) {
        LineFrame f;
        f.transaction = quint64(i);
        ring.append(f);
    }
    // The five rows kept, 15 to 19, and the 40 new ones, 20 to 59, fit into 50 places, so nothing
    // has been dropped since the ring shrank.
    QCOMPARE(ring.size(), 45);
    QCOMPARE(ring.at(15).transaction, quint64(15));
    QCOMPARE(ring.at(59).transaction, quint64(59));

    ring.clear();
    QCOMPARE(ring.size(), 0);
    // Were numbering to restart at 0, a selection made before the clear could hold numbers that
    // later point to unrelated new rows.
    QCOMPARE(ring.total(), quint64(60)); // numbers go on
    LineFrame f;
    f.transaction = 60;
    ring.append(f);
    QCOMPARE(ring.first(), quint64(60));
    QCOMPARE(ring.at(60).transaction, quint64(60));
}

// An address of -1 and an empty hex text switch their filter off. Filters that are set must all
// match, as the last two rows show.
void TestFrameLog::filters_data() {
    QTest::addColumn<bool>("faultsOnly");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QStringList>("rows"); // transaction number, s(ent) or r(eceived)
    const QStringList all = {"1s", "1r", "2s", "2r", "3s", "3r", "4s", "4r", "5s", "5r"};
    QTest::newRow("none") << false << -1 << "" << all;
    QTest::newRow("faults: both rows of every transaction not ok")
        << true << -1 << "" << QStringList{"2s", "2r", "3s", "3r", "4s", "4r"};
    QTest::newRow("address 2") << false << 2 << "" << QStringList{"5s", "5r"};
    QTest::newRow("address without traffic") << false << 9 << "" << QStringList{};
    // These bytes appear only in the exception reply, so the request of the same transaction stays
    // out: unlike the fault filter, the hex filter judges each row by itself.
    QTest::newRow("hex as written") << false << -1 << "01 83 02" << QStringList{"2r"};
    QTest::newRow("hex typed run, lower case") << false << -1 << "018302" << QStringList{"2r"};
    // Matches the function code and byte count of a reply with two registers. Transaction 3 is
    // found although its CRC is wrong, because the search looks at raw bytes; transaction 5
    // carries a single register and is not.
    QTest::newRow("hex with odd blanks") << false << -1 << "  03   04 " << QStringList{"1r", "3r"};
    QTest::newRow("hex byte boundaries respected: 30 is not 03 00")
        << false << -1 << "30" << QStringList{};
    QTest::newRow("hex of the read request, address 1")
        << false << -1 << hexText(Read1) << QStringList{"1s", "3s", "4s"};
    // Of the three rows with this request, 1s falls away because its transaction went well.
    QTest::newRow("faults and hex") << true << -1 << "01 03 00 00 00 02" << QStringList{"3s", "4s"};
    QTest::newRow("faults at address 2") << true << 2 << "" << QStringList{};
}

void TestFrameLog::filters() {
    QFETCH(bool, faultsOnly);
    QFETCH(int, address);
    QFETCH(QString, hex);
    QFETCH(QStringList, rows);
    const FrameRing ring = ringOf(mixed());
    FrameFilter filter;
    filter.faultsOnly = faultsOnly;
    filter.address = address;
    filter.hex = hex;
    FrameSelection selection;
    // The last argument is the row number to stop before. Passing total() takes in everything the
    // ring holds.
    selection.reset(ring, filter, ring.total());
    QCOMPARE(rowsOf(ring, selection), rows);
}

// Row numbers make the steps easier to follow: each transaction adds two, so transaction 1 is rows
// 0 and 1, transaction 2 is 2 and 3, and so on. The ring of four holds two transactions at a time.
void TestFrameLog::selectionFollowsTheRing() {
    const QList<Transaction> ts = mixed();
    FrameRing ring(4);
    FrameSelection selection;
    FrameFilter faults;
    faults.faultsOnly = true;
    selection.reset(ring, faults, ring.total());
    QCOMPARE(selection.size(), 0);

    // The fixed time does no harm here, since every transaction added below has a reply and brings
    // its own times.
    auto add = [&](const Transaction& t) {
        for (LineFrame& f : framesOf(t, at(0)))
            ring.append(std::move(f));
    };
    add(ts[0]);
    add(ts[1]);
    // Rows 0 to 3 are scanned and only 2 and 3 belong to a fault, hence two added.
    FrameSelection::Change change = selection.update(ring, ring.total());
    QCOMPARE(change.added, 2);
    QCOMPARE(change.dropped, 0);
    QCOMPARE(rowsOf(ring, selection), (QStringList{"2s", "2r"}));

    // Rows that came but are not asked for yet (a paused view) stay out.
    add(ts[2]);
    // Giving scanned() as the limit lets the selection drop rows that are gone without taking in
    // new ones. The ring now holds rows 2 to 5, so the selected 2 and 3 are still there and none
    // is stale.
    change = selection.update(ring, selection.scanned());
    QCOMPARE(change.added, 0);
    QCOMPARE(selection.stale(ring), 0);
    add(ts[4]); // the ring of four now holds transactions 3 and 5: transaction 2 is gone
    // Rows 4 to 7 are held now. The selection still lists 2 and 3, which can no longer be read
    // until an update removes them.
    QCOMPARE(selection.stale(ring), 2);
    // Drops 2 and 3, then scans 4 to 7: rows 4 and 5 are the bad CRC and join, 6 and 7 went well
    // and do not.
    change = selection.update(ring, ring.total());
    QCOMPARE(change.dropped, 2);
    QCOMPARE(change.added, 2);
    QCOMPARE(rowsOf(ring, selection), (QStringList{"3s", "3r"}));

    ring.clear();
    // The total is still 8 after the clear, so there is nothing new to scan; rows 4 and 5 are
    // dropped because the ring holds them no longer.
    change = selection.update(ring, ring.total());
    QCOMPARE(change.dropped, 2);
    QCOMPARE(selection.size(), 0);
}

// The ring has dropped nothing, so an even row n is the request of transaction n/2 + 1 and the odd
// row after it is the reply. Row 7 is thus the missing reply of transaction 4.
void TestFrameLog::texts() {
    const FrameRing ring = ringOf(mixed());
    auto row = [&](int n) { return frameTexts(ring.at(quint64(n))); };
    // Titles and texts are matched by position, so a column added to one needs its counterpart in
    // the other.
    QCOMPARE(frameColumnTitles().size(), row(0).size());
    const QStringList sent = row(0);
    QCOMPARE(sent[1], QStringLiteral("发送"));
    QCOMPARE(sent[2], QStringLiteral("1"));
    QCOMPARE(sent[3], QStringLiteral("3 读保持寄存器"));
    QCOMPARE(sent[4], hexText(Read1));
    QCOMPARE(sent[5], QString()); // a request has no verdict of its own
    QCOMPARE(sent[6], QString());
    const QStringList ok = row(1);
    QCOMPARE(ok[1], QStringLiteral("接收"));
    QCOMPARE(ok[5], QStringLiteral("成功"));
    // Microseconds shown as milliseconds with three decimals: 12000 becomes 12.000.
    QCOMPARE(ok[6], QStringLiteral("12.000"));
    QCOMPARE(ok[7], QStringLiteral("812 2315"));
    QCOMPARE(row(3)[5], QStringLiteral("异常应答 02 非法数据地址"));
    QCOMPARE(row(3)[7], QString());
    QCOMPARE(row(5)[5], QStringLiteral("CRC错误"));
    QCOMPARE(row(5)[7], QString()); // values of a bad reply are never shown
    QCOMPARE(row(7)[5], QStringLiteral("无应答"));
    QCOMPARE(row(7)[4], QString());
    // The -1 that marks a missing reply time must come out as an empty cell, not as a number.
    QCOMPARE(row(7)[6], QString());
    QCOMPARE(row(9)[7], QStringLiteral("700"));

    // The clock in local time, the tooltip's date and time with it.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch((Wall0 + 12000) / 1000);
    // The expected text is built from the same instant in local time, so the check holds in any
    // time zone. Wall0 counts microseconds, hence the division by 1000.
    QCOMPARE(ok[0], local.toString(QStringLiteral("HH:mm:ss.zzz")));
    QCOMPARE(frameDateTime(ring.at(1).at),
             local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    QCOMPARE(functionText(0x25), QStringLiteral("37 读地址"));
    // A function code without a known name is shown as its bare decimal number.
    QCOMPARE(functionText(0x41), QStringLiteral("65"));
}

// The rate is the number of gaps between requests divided by the time from the first to the last.
// The reply times cover every answer that came in time, faulty ones included; -1 means there were
// none.
void TestFrameLog::statistics_data() {
    QTest::addColumn<QList<Transaction>>("transactions");
    QTest::addColumn<QList<qint64>>("counts"); // requests, ok, errors, no reply, late
    QTest::addColumn<double>("loss");
    QTest::addColumn<QList<qint64>>("times"); // min, max µs
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("rate");

    QTest::newRow("nothing yet") << QList<Transaction>{} << QList<qint64>{0, 0, 0, 0, 0} << 0.0
                                 << QList<qint64>{-1, -1} << -1.0 << 0.0;
    // One of five requests had no answer, so the loss is 20 percent. The exception and the bad CRC
    // count as errors but not as loss, and their 9000 and 11000 µs enter the mean.
    QTest::newRow("mixed: ok, exception, bad crc, timeout, ok")
        << mixed() << QList<qint64>{5, 2, 2, 1, 0} << 20.0 << QList<qint64>{8000, 12000}
        << (12000 + 9000 + 11000 + 8000) / 4.0
        << 4 / 0.4; // five requests sent 100 ms apart: ten a second, whatever their replies
    QTest::newRow("all timeouts") << QList<Transaction>{exchange(1, Read1, {}, 0, -1),
                                                        exchange(2, Read1, {}, 1000000, -1)}
                                  << QList<qint64>{2, 0, 0, 2, 0} << 100.0 << QList<qint64>{-1, -1}
                                  << -1.0 << 1.0;
    // The late reply raises only its own count: the timeout stays a loss, 1 of 2, and the 1.5 s
    // stay out of the minimum, maximum and mean.
    QTest::newRow("a late reply after its timeout counts once as a request")
        << QList<Transaction>{exchange(1, Read1, {}, 0, -1),
                              exchange(2, Read1, OkReply1, 0, 1500000, true),
                              exchange(3, Read1, OkReply1, 2000000, 10000)}
        << QList<qint64>{2, 1, 0, 1, 1} << 50.0 << QList<qint64>{10000, 10000} << 10000.0
        << 1 / 2.0; // the late reply is no request of its own
    // The second reply has a valid CRC but comes from address 7 while station 1 was asked, so only
    // the address can make it an error. The mean is (30000 + 5000) / 2 = 17500.
    QTest::newRow("incomplete and wrong address are errors with reply times")
        << QList<Transaction>{exchange(1, Read1, OkReply1.left(4), 0, 30000),
                              exchange(2, Read1, withCrc(QByteArray::fromHex("070304032C090B")),
                                       100000, 5000)}
        << QList<qint64>{2, 0, 2, 0, 0} << 0.0 << QList<qint64>{5000, 30000} << 17500.0 << 1 / 0.1;
    // A single request leaves no time span to divide by, so the rate must be 0.
    QTest::newRow("one request alone has no rate")
        << QList<Transaction>{exchange(1, Read1, OkReply1, 0, 13000)}
        << QList<qint64>{1, 1, 0, 0, 0} << 0.0 << QList<qint64>{13000, 13000} << 13000.0 << 0.0;
}

void TestFrameLog::statistics() {
    QFETCH(QList<Transaction>, transactions);
    QFETCH(QList<qint64>, counts);
    QFETCH(double, loss);
    QFETCH(QList<qint64>, times);
    QFETCH(double, mean);
    QFETCH(double, rate);
    TrafficStats stats;
    for (const Transaction& t : std::as_const(transactions))
        stats.add(t);
    QCOMPARE(qint64(stats.requests()), counts[0]);
    QCOMPARE(qint64(stats.ok()), counts[1]);
    QCOMPARE(qint64(stats.errors()), counts[2]);
    QCOMPARE(qint64(stats.noReply()), counts[3]);
    QCOMPARE(qint64(stats.late()), counts[4]);
    quint64 byVerdict = 0;
    // The loop relies on NoReply being the last verdict; one added after it would be missing from
    // the sum. Late replies must not appear under any verdict, or the sum would exceed the
    // requests.
    for (int v = 0; v <= int(Verdict::NoReply); ++v)
        byVerdict += stats.replies(Verdict(v));
    QCOMPARE(byVerdict, stats.requests()); // every request has exactly one outcome
    QCOMPARE(stats.lossPercent(), loss);
    QCOMPARE(stats.minReplyUs(), times[0]);
    QCOMPARE(stats.maxReplyUs(), times[1]);
    QCOMPARE(stats.meanReplyUs(), mean);
    // Compared with an absolute tolerance, since a relative one is of no use where the expected
    // rate is 0.
    QVERIFY2(qAbs(stats.transactionsPerSecond() - rate) < 1e-6,
             qPrintable(QString::number(stats.transactionsPerSecond())));
    if (times[0] >= 0) {
        // Percentiles are estimates, but even so they may not leave the range between the smallest
        // and largest time seen, nor change their order.
        QVERIFY(stats.percentileReplyUs(50) >= double(times[0]));
        QVERIFY(stats.percentileReplyUs(95) <= double(times[1]));
        QVERIFY(stats.percentileReplyUs(50) <= stats.percentileReplyUs(95));
    } else {
        QCOMPARE(stats.percentileReplyUs(50), -1.0);
    }

    stats.reset();
    QCOMPARE(stats.requests(), quint64(0));
    QCOMPARE(stats.noReply(), quint64(0));
    QCOMPARE(stats.minReplyUs(), -1);
    QVERIFY(!stats.any());
}

void TestFrameLog::percentilesWithinOnePercent() {
    // Reply times spread like a real line's: most near 10 ms, a tail up to a second.
    std::mt19937 random(7);
    // The median of this distribution is e to the power of the first argument, here 10000 µs; 0.6
    // sets how far the tail reaches.
    std::lognormal_distribution<double> spread(std::log(10000.0), 0.6);
    std::vector<qint64> values;
    TrafficStats stats;
    for (int i = 0; i < 20000; ++i) {
        const qint64 us = qBound(qint64(50), qint64(spread(random)), qint64(1000000));
        values.push_back(us);
        // The send time is computed as an int: the last one, 19999 * 50000, is just under a
        // billion and fits. Beyond 42949 the product would overflow, so more samples need a wider
        // type.
        stats.add(exchange(quint64(i + 1), Read1, OkReply1, i * 50000, us));
    }
    std::sort(values.begin(), values.end());
    for (const double p : {50.0, 95.0, 99.0}) {
        // The nearest-rank percentile: for p = 50 and 20000 values the rank is 10000, which is
        // index 9999 in the sorted list.
        const qint64 exact = values[size_t(std::ceil(p / 100 * values.size())) - 1];
        const double got = stats.percentileReplyUs(p);
        QVERIFY2(qAbs(got - double(exact)) <= 0.01 * double(exact),
                 qPrintable(QStringLiteral("p%1: %2 against %3").arg(p).arg(got).arg(exact)));
    }
    // The one percent allowed above is for percentiles only; the smallest and largest times must
    // be exact.
    QCOMPARE(stats.minReplyUs(), values.front());
    QCOMPARE(stats.maxReplyUs(), values.back());
}

void TestFrameLog::saveCsv() {
    FrameRing ring = ringOf(mixed(), 8); // the oldest transaction has gone: 8 of 10 rows
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("traffic.csv"));
    QString error;
    QVERIFY2(saveFrames(path, ring, FrameFileFormat::Csv, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.startsWith("\xEF\xBB\xBF")); // spreadsheets read Chinese right
    QVERIFY(content.contains("\r\n"));
    // Skips the three bytes of the byte order mark, which would otherwise end up in the first
    // column title.
    const QList<QStringList> rows = parseCsv(content.mid(3));
    QCOMPARE(rows.size(), 1 + 8);
    QCOMPARE(rows[0], frameCsvColumns());
    // The rows saved start at ring.first(), number 2 here, and come after the title row, which
    // shifts them by one.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(rows[i + 1], frameCsvFields(ring.at(ring.first() + quint64(i))));
    // What the fields say, read back.
    QCOMPARE(rows[1][1], QStringLiteral("发送"));
    QCOMPARE(rows[2][5], QStringLiteral("exception"));
    QCOMPARE(rows[2][6], QStringLiteral("异常应答 02 非法数据地址"));
    QCOMPARE(rows[2][7], QStringLiteral("9.000"));
    // This is the request's row: in the file it carries the outcome of its transaction, whereas
    // texts() expects the verdict of a request to be blank on screen.
    QCOMPARE(rows[5][5], QStringLiteral("no_reply"));
    QCOMPARE(rows[6][5], QStringLiteral("no_reply"));
    QCOMPARE(rows[6][4], QString());
    QCOMPARE(rows[8][8], QStringLiteral("700"));
    QCOMPARE(rows[1][0], isoTime(at(100000)));
    QVERIFY(QDateTime::fromString(rows[1][0], Qt::ISODateWithMs).isValid());

    // A ring that wrapped many times saves in order, and an unwritable place says so.
    FrameRing many(100);
    // Two thousand rows go through a ring of 100, which leaves numbers 1900 to 1999, the
    // transactions 951 to 1000.
    for (int i = 0; i < 1000; ++i)
        for (LineFrame& f :
             framesOf(exchange(quint64(i + 1), Read1, OkReply1, i * 1000, 500), at(0)))
            many.append(std::move(f));
    // Saves over the file written above and leaves out the error text, which is optional.
    QVERIFY(saveFrames(path, many, FrameFileFormat::Csv));
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    const QList<QStringList> wrapped = parseCsv(again.readAll().mid(3));
    QCOMPARE(wrapped.size(), 101);
    QCOMPARE(wrapped[1][0], isoTime(at(950 * 1000))); // transaction 951's request
    // The last row is the reply to transaction 1000: sent at 999 * 1000 µs and answered 500 µs
    // later.
    QCOMPARE(wrapped[100][0], isoTime(at(999 * 1000 + 500)));
    QVERIFY(!saveFrames(dir.filePath(QStringLiteral("no/such/dir/x.csv")), many,
                        FrameFileFormat::Csv, &error));
    QVERIFY(!error.isEmpty());
}

void TestFrameLog::saveText() {
    const FrameRing ring = ringOf(mixed());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("traffic.txt"));
    QVERIFY(saveFrames(path, ring, FrameFileFormat::Text));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray content = file.readAll();
    QVERIFY(content.startsWith("\xEF\xBB\xBF"));
    // Each line ends with CR LF, so the split leaves an empty piece after the last one; skipping
    // empty parts keeps the count at one line per row.
    const QStringList lines =
        QString::fromUtf8(content.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 10);
    const QString day = frameDateTime(at(0));
    QCOMPARE(lines[0], day + QStringLiteral(" 发送: 01 03 00 00 00 02 C4 0B"));
    // In this hex style each byte brings its own leading blank, which is why the expected text has
    // none after the colon.
    QCOMPARE(lines[1], frameDateTime(at(12000)) + QStringLiteral(" 接收:") +
                           hexText(OkReply1, HexStyle::BlankBefore) +
                           QStringLiteral("  成功 12.000 ms [812 2315]"));
    QVERIFY(lines[3].endsWith(
        QStringLiteral(" 接收: 01 83 02 C0 F1  异常应答 02 非法数据地址 9.000 ms")));
    QVERIFY2(lines[7].endsWith(QStringLiteral(" 接收:  无应答")), qPrintable(lines[7]));
    // The bytes of every row read back as they went over the line.
    for (int i = 0; i < 10; ++i) {
        // The time of day holds two colons and the direction ends with the third, so the bytes
        // start in section 3. Two blanks separate them from the verdict; a missing reply has
        // nothing before those blanks and gives an empty text.
        const QString hex =
            lines[i].section(QLatin1Char(':'), 3).section(QStringLiteral("  "), 0, 0);
        // fromHex skips the blanks between the bytes. The row index serves as the ring number
        // because this ring has dropped nothing.
        QCOMPARE(QByteArray::fromHex(hex.toLatin1()), ring.at(quint64(i)).bytes);
    }
}

// Runs on a QCoreApplication, so the log and its file formats are tested without a display.
QTEST_GUILESS_MAIN(TestFrameLog)
#include "test_framelog.moc"
