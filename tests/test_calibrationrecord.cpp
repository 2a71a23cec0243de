// The calibration record: its words, the tolerance, the next due date, and JSON both ways.
#include "calibrationrecord.h"
#include "calibrationsample.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// Checks the calibration record without a device or a file: the words for its enums, the tolerance
// arithmetic, the due date, the final as-left values and the JSON form. Qt Test runs the private
// slots in turn; a slot ending in _data fills a table, and the slot of the same name without that
// ending runs once per row. The JSON tests start from fullCalibrationRecord(), so their literal
// values must change together with that sample. No state is kept in the class, so the tests do not
// depend on their order.
class TestCalibrationRecord : public QObject {
    Q_OBJECT
private slots:
    void keys();
    void tolerance_data();
    void tolerance();
    void nextDue_data();
    void nextDue();
    void roundTrip_data();
    void roundTrip();
    void jsonHoldsTheCertificateData();
    void recordFromBeforeTheCertificateFields();
    void finalAsLeft_data();
    void finalAsLeft();
    void badJson_data();
    void badJson();
};

// Checks the words in both directions, because stored records hold the word and not the enum's
// number: renaming one would make existing records unreadable.
void TestCalibrationRecord::keys() {
    const QList<std::pair<CalibrationProcedureKind, QString>> procedures = {
        {CalibrationProcedureKind::Check, "check"},
        {CalibrationProcedureKind::Zero, "zero"},
        {CalibrationProcedureKind::ZeroSpan, "zero-span"}};
    for (const auto& [kind, key] : procedures) {
        QCOMPARE(procedureKey(kind), key);
        QCOMPARE(procedureFromKey(key), std::optional(kind));
    }
    const QList<std::pair<CalibrationOutcome, QString>> outcomes = {
        {CalibrationOutcome::InProgress, "in_progress"},
        {CalibrationOutcome::Passed, "passed"},
        {CalibrationOutcome::Failed, "failed"},
        {CalibrationOutcome::FailedRestored, "failed_restored"},
        {CalibrationOutcome::AbortedRestored, "aborted_restored"},
        {CalibrationOutcome::NotVerified, "not_verified"},
        {CalibrationOutcome::LineFault, "line_fault"}};
    for (const auto& [outcome, key] : outcomes) {
        QCOMPARE(outcomeKey(outcome), key);
        QCOMPARE(outcomeFromKey(key), std::optional(outcome));
    }
    // Matching is exact: an underscore for the hyphen, a capital, a trailing space or an empty
    // text gives no value, not a nearest guess or a default.
    QVERIFY(!procedureFromKey("zero_span"));
    QVERIFY(!procedureFromKey("Zero"));
    QVERIFY(!procedureFromKey(""));
    QVERIFY(!outcomeFromKey("passed "));
    QVERIFY(!outcomeFromKey(""));
}

void TestCalibrationRecord::tolerance_data() {
    QTest::addColumn<double>("ppm");
    QTest::addColumn<double>("percent");
    QTest::addColumn<double>("reference");
    QTest::addColumn<double>("error");
    QTest::addColumn<double>("allowed");
    QTest::addColumn<bool>("passes");
    // ±(30 ppm + 3 %): 30 at zero gas, 30 + 54 = 84 at 1800 ppm.
    QTest::newRow("zero gas, inside") << 30.0 << 3.0 << 0.0 << 29.9 << 30.0 << true;
    // The error is signed but the limit applies to its size, and the limit itself still passes:
    // -30 against 30 is in, 30.1 is out.
    QTest::newRow("zero gas, on the limit") << 30.0 << 3.0 << 0.0 << -30.0 << 30.0 << true;
    QTest::newRow("zero gas, just outside") << 30.0 << 3.0 << 0.0 << 30.1 << 30.0 << false;
    QTest::newRow("span, on the limit below") << 30.0 << 3.0 << 1800.0 << -84.0 << 84.0 << true;
    QTest::newRow("span, on the limit above") << 30.0 << 3.0 << 1800.0 << 84.0 << 84.0 << true;
    QTest::newRow("span, outside") << 30.0 << 3.0 << 1800.0 << 84.5 << 84.0 << false;
    // 8 % of 1800 is 144 ppm, well past the 84 allowed there, so a sensor reading low fails just
    // as one reading high would.
    QTest::newRow("span 8 % low") << 30.0 << 3.0 << 1800.0 << -144.0 << 84.0 << false;
    QTest::newRow("ppm only") << 10.0 << 0.0 << 5000.0 << 10.0 << 10.0 << true;
    QTest::newRow("percent only") << 0.0 << 2.0 << 400.0 << -8.0 << 8.0 << true;
    QTest::newRow("percent only, outside") << 0.0 << 2.0 << 400.0 << -8.01 << 8.0 << false;
    // Neither 0.7 nor 7.7 has an exact binary form, so the computed limit may differ from 7.7 in
    // its last bits. An error on the limit has to pass regardless of that rounding.
    QTest::newRow("odd percent on the limit") << 0.0 << 0.7 << 1100.0 << 7.7 << 7.7 << true;
}

void TestCalibrationRecord::tolerance() {
    QFETCH(double, ppm);
    QFETCH(double, percent);
    QFETCH(double, reference);
    QFETCH(double, error);
    QFETCH(double, allowed);
    QFETCH(bool, passes);
    const CalibrationTolerance t{ppm, percent};
    // QCOMPARE allows doubles a tiny relative difference, so this line forgives rounding. The
    // comparison of passes() below is between bools and forgives none.
    QCOMPARE(t.allowedAt(reference), allowed);
    QCOMPARE(t.passes(error, reference), passes);
}

void TestCalibrationRecord::nextDue_data() {
    QTest::addColumn<QDateTime>("started");
    QTest::addColumn<QDateTime>("ended");
    QTest::addColumn<int>("months");
    // The outcome travels through the table as an int, and nextDue() casts it back to the enum.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QDate>("due");
    const QDateTime start(QDate(2026, 3, 15), QTime(11, 0), Qt::UTC);
    const QDateTime end(QDate(2026, 3, 16), QTime(12, 0), Qt::UTC);
    const int passed = int(CalibrationOutcome::Passed);
    // Start and end are a day apart so that the result shows which was counted from: 16 March 2026
    // plus 12 months is 16 March 2027, while the start would give the 15th.
    QTest::newRow("default year from the end")
        << start << end << 12 << passed << QDate(2027, 3, 16);
    QTest::newRow("six months") << start << end << 6 << passed << QDate(2026, 9, 16);
    // A default QDateTime is invalid and stands for a run that has not ended; the start then takes
    // its place.
    QTest::newRow("no end yet: from the start")
        << start << QDateTime() << 12 << passed << QDate(2027, 3, 15);
    // Six months after 31 August 2026 would be 31 February 2027, which does not exist, so the date
    // falls back to the last day of that month, the 28th.
    QTest::newRow("month end clamps")
        << start << QDateTime(QDate(2026, 8, 31), QTime(12, 0), Qt::UTC) << 6 << passed
        << QDate(2027, 2, 28);
    // From here on the outcome is not Passed, and the expected null QDate means that no due date
    // is given, even though an interval and a start are set.
    QTest::newRow("failed: none") << start << end << 12 << int(CalibrationOutcome::FailedRestored)
                                  << QDate();
    QTest::newRow("aborted: none")
        << start << end << 12 << int(CalibrationOutcome::AbortedRestored) << QDate();
    QTest::newRow("check failed: none")
        << start << end << 12 << int(CalibrationOutcome::Failed) << QDate();
    QTest::newRow("in progress: none")
        << start << QDateTime() << 12 << int(CalibrationOutcome::InProgress) << QDate();
}

void TestCalibrationRecord::nextDue() {
    QFETCH(QDateTime, started);
    QFETCH(QDateTime, ended);
    QFETCH(int, months);
    QFETCH(int, outcome);
    QFETCH(QDate, due);
    CalibrationRecord r;
    r.started = started;
    r.ended = ended;
    r.dueIntervalMonths = months;
    r.outcome = CalibrationOutcome(outcome);
    QCOMPARE(r.nextDue(), due);
}

void TestCalibrationRecord::roundTrip_data() {
    QTest::addColumn<CalibrationRecord>("record");
    QTest::newRow("every field") << fullCalibrationRecord();

    CalibrationRecord bare; // just begun: nothing read yet
    bare.sensorTag = "T1";
    bare.line = "tcp://127.0.0.1:4001";
    bare.procedure = CalibrationProcedureKind::Check;
    // A point with its reference known but neither reading taken, and a null expiry date: the
    // empty values must come back empty, not as zeros or a made-up date.
    bare.points = {CalibrationPoint{ReferenceGas{400, {}, 0, QDate()}, {}, {}}};
    bare.started = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("just begun") << bare;

    // Starts from the full record and unsets optional parts at three levels: the record, a point
    // and a write. The Chinese texts also check that non-ASCII characters survive the JSON bytes.
    CalibrationRecord lost = fullCalibrationRecord();
    lost.after.reset();
    lost.points[1].asLeft.reset();
    lost.writes.last().readBack.reset();
    lost.writes.last().error = "线路断开";
    lost.conditions = {};
    lost.outcome = CalibrationOutcome::NotVerified;
    lost.note = "偏移量 写入 65535，未读回";
    QTest::newRow("line lost, not verified") << lost;
}

void TestCalibrationRecord::roundTrip() {
    QFETCH(CalibrationRecord, record);
    const QJsonObject json = recordToJson(record);
    // Through text, as the file and the certificate program see it.
    const QByteArray text = QJsonDocument(json).toJson();
    QString error;
    const auto back = recordFromJson(QJsonDocument::fromJson(text).object(), &error);
    // QVERIFY2 leaves the function on failure, so it has to stand before back is dereferenced.
    QVERIFY2(back, qPrintable(error));
    // An empty string means no difference; comparing it with QString() puts the returned text into
    // the failure message.
    QCOMPARE(calibrationRecordDifference(record, *back), QString());
    // Writing the record out again also compares values that are worked out for the JSON, such as
    // allowedPpm.
    QCOMPARE(recordToJson(*back), json);
}

void TestCalibrationRecord::jsonHoldsTheCertificateData() {
    const QJsonObject json = recordToJson(fullCalibrationRecord());
    QCOMPARE(json["sensorTag"].toString(), QString("CO2-机房-07"));
    QCOMPARE(json["procedure"].toString(), QString("zero-span"));
    QCOMPARE(json["outcome"].toString(), QString("passed"));
    QCOMPARE(json["started"].toString(), QString("2026-03-02T09:10:00.250Z"));
    QCOMPARE(json["nextDue"].toString(), QString("2026-09-02"));
    const QJsonObject span = json["points"].toArray()[1].toObject();
    QCOMPARE(span["reference"].toObject()["expiry"].toString(), QString("2026-12-01"));
    // The allowance is the fixed ppm part plus the percentage part: 25.5 + 45 = 70.5 ppm. The
    // as-found error of -137.5 is therefore a fail and the as-left error of -4 a pass.
    QCOMPARE(span["allowedPpm"].toDouble(), 25.5 + 45.0);
    QCOMPARE(span["asFoundErrorPpm"].toDouble(), -137.5);
    QCOMPARE(span["asFoundPass"].toBool(), false);
    QCOMPARE(span["asLeftErrorPpm"].toDouble(), -4.0);
    QCOMPARE(span["asLeftPass"].toBool(), true);
    const QJsonArray writes = json["writes"].toArray();
    QCOMPARE(writes[0].toObject()["verified"].toBool(), true);
    // isNull() is false for a missing key, which Qt reports as undefined. The key must therefore
    // be present and hold null, and a write without a read-back must not count as verified.
    QVERIFY(writes[1].toObject()["readBack"].isNull());
    QCOMPARE(writes[1].toObject()["verified"].toBool(), false);
    QCOMPARE(writes[2].toObject()["verified"].toBool(), false); // 9949 read back for 9950
    QVERIFY(json["conditions"].toObject()["humidityRh"].isNull());
}

// A record written before the issuer, customer, ambient conditions, instrument and final
// estimates were kept reads as it was, those fields empty.
void TestCalibrationRecord::recordFromBeforeTheCertificateFields() {
    const CalibrationRecord full = fullCalibrationRecord();
    QJsonObject json = recordToJson(full);
    for (const char* key : {"ambient", "issuer", "customer", "instrument"})
        json.remove(QLatin1String(key));
    // QJsonArray and QJsonObject are values, so toArray() and toObject() give copies. The changed
    // point has to be put back into the array, and the array into the record, or the removal would
    // be lost.
    QJsonArray points = json["points"].toArray();
    for (qsizetype i = 0; i < points.size(); ++i) {
        QJsonObject p = points[i].toObject();
        p.remove("finalEstimatePpm");
        points[i] = p;
    }
    json["points"] = points;
    QString error;
    const auto old = recordFromJson(json, &error);
    QVERIFY2(old, qPrintable(error));
    QVERIFY(!old->ambient.temperatureC && !old->ambient.humidityRh && !old->ambient.pressureKpa);
    QVERIFY(old->parties.issuer.isEmpty() && old->parties.customer.isEmpty());
    QVERIFY(!old->instrument.reported());
    QVERIFY(!old->points[0].finalEstimatePpm);
    CalibrationRecord expected = full;
    expected.ambient = {};
    expected.parties = {};
    expected.points[0].finalEstimatePpm.reset();
    // Apart from the fields cleared above, the old record must read exactly like the full one, so
    // a missing key may not disturb its neighbours.
    QCOMPARE(calibrationRecordDifference(expected, *old), QString());
}

void TestCalibrationRecord::finalAsLeft_data() {
    QTest::addColumn<CalibrationRecord>("record");
    QTest::addColumn<QString>("zero"); // "none", "measured 3.5", "estimated 4.25"
    QTest::addColumn<QString>("span");
    const CalibrationRecord full = fullCalibrationRecord();
    // After a restore the as-left readings no longer describe the sensor, so neither point has a
    // final value although readings were taken.
    QTest::newRow("last write a restore") << full << "none"
                                          << "none";
    CalibrationRecord kept = full;
    kept.writes.removeLast(); // the factor at 09:45 stays; the zero was left at 09:31
    // The zero was read at 09:31, before the factor changed at 09:45, so its measured 3.5 is out
    // of date and the stored estimate of 4.25 is given instead.
    QTest::newRow("zero left before the factor, worked out") << kept << "estimated 4.25"
                                                             << "measured 1796";
    // Without the estimate the answer is "none": the outdated reading must not be passed off as
    // the final value.
    CalibrationRecord notWorkedOut = kept;
    notWorkedOut.points[0].finalEstimatePpm.reset();
    QTest::newRow("zero left before the factor, not worked out") << notWorkedOut << "none"
                                                                 << "measured 1796";
    CalibrationRecord reread = kept;
    // A reading at 09:50 comes after the 09:45 write, so the measured 3.5 wins over the estimate,
    // which is still in the record.
    reread.points[0].asLeft->at = QDateTime(QDate(2026, 3, 2), QTime(9, 50), Qt::UTC);
    QTest::newRow("zero read again after the factor") << reread << "measured 3.5"
                                                      << "measured 1796";
    CalibrationRecord check = full;
    check.writes.clear();
    QTest::newRow("nothing written") << check << "none"
                                     << "none";
}

void TestCalibrationRecord::finalAsLeft() {
    QFETCH(CalibrationRecord, record);
    QFETCH(QString, zero);
    QFETCH(QString, span);
    // Turns the optional result into one text, so a row can state both the kind and the number, as
    // in "estimated 4.25". The number is formatted without trailing zeros, hence "1796".
    auto said = [&](int point) {
        const auto f = record.finalAsLeft(point);
        if (!f) return QStringLiteral("none");
        return QStringLiteral("%1 %2").arg(f->estimated ? "estimated" : "measured").arg(f->ppm);
    };
    QCOMPARE(said(0), zero);
    QCOMPARE(said(1), span);
    QCOMPARE(said(2), QStringLiteral("none")); // no such point
    // The JSON says it too, for readers without this program.
    const QJsonArray points = recordToJson(record)["points"].toArray();
    // Here a value that does not exist leaves its key out altogether, unlike humidityRh, which
    // stays in the JSON as null.
    QCOMPARE(points[1].toObject().contains("finalAsLeftPpm"), span != "none");
}

void TestCalibrationRecord::badJson_data() {
    QTest::addColumn<QString>("key");      // a dotted path into the record
    QTest::addColumn<QJsonValue>("value"); // undefined: removed
    QTest::addColumn<QString>("named");    // what the error must name
    QTest::newRow("not a record") << "format" << QJsonValue("something-else") << "format";
    QTest::newRow("newer format") << "formatVersion" << QJsonValue(99) << "formatVersion";
    QTest::newRow("no tag") << "sensorTag" << QJsonValue(QJsonValue::Undefined) << "sensorTag";
    QTest::newRow("tag a number") << "sensorTag" << QJsonValue(7) << "sensorTag";
    // A fraction must be refused, not cut down to 1, which would name another device on the line.
    QTest::newRow("address fractional") << "address" << QJsonValue(1.5) << "address";
    QTest::newRow("address too big") << "address" << QJsonValue(300) << "address";
    QTest::newRow("unknown procedure") << "procedure" << QJsonValue("span") << "procedure";
    QTest::newRow("unknown outcome") << "outcome" << QJsonValue("ok") << "outcome";
    QTest::newRow("bad start time") << "started" << QJsonValue("yesterday") << "started";
    // Null is put in as a value, while undefined in the "no tag" row takes the key away; a
    // required field refuses both.
    QTest::newRow("no start time") << "started" << QJsonValue(QJsonValue::Null) << "started";
    // 65535 is the largest value a 16-bit register holds, so 65536 is the first one too big and
    // must not wrap to 0.
    QTest::newRow("register too big") << "before.offset" << QJsonValue(65536) << "before.offset";
    QTest::newRow("bad expiry") << "points[0].reference.expiry" << QJsonValue("2026-02-30")
                                << "points[0].reference.expiry";
    // A number written as text is refused, not converted.
    QTest::newRow("mean not a number")
        << "points[1].asLeft.meanPpm" << QJsonValue("1796") << "points[1].asLeft.meanPpm";
    QTest::newRow("write row unknown") << "writes[2].row" << QJsonValue(3) << "writes[2].row";
    QTest::newRow("points not a list") << "points" << QJsonValue(QJsonObject()) << "points";
}

namespace {

// Sets (or removes, for an undefined value) the value at a dotted path such as
// "points[0].reference.expiry".
QJsonValue setPath(QJsonValue at, QStringList path, const QJsonValue& value) {
    // The end of the recursion: with no path left, the new value replaces whatever stood here.
    if (path.isEmpty()) return value;
    QString head = path.takeFirst();
    int index = -1;
    if (head.endsWith(']')) {
        const int open = head.indexOf('[');
        // For "points[0]" the bracket is at 6 and the size is 9, so mid(7, 1) gives "0" and head
        // becomes "points".
        index = head.mid(open + 1, head.size() - open - 2).toInt();
        head = head.left(open);
    }
    // A copy again: each level changes its own copy and returns it, and the caller stores it one
    // level up, so the original record stays as it was.
    QJsonObject o = at.toObject();
    if (index < 0) {
        if (path.isEmpty() && value.isUndefined())
            o.remove(head);
        else
            o[head] = setPath(o[head], path, value);
        return o;
    }
    QJsonArray a = o[head].toArray();
    // The index must already exist in the array, since QJsonArray does not grow on access. An
    // array element can be changed but not removed here.
    a[index] = setPath(a[index], path, value);
    o[head] = a;
    return o;
}

} // namespace

void TestCalibrationRecord::badJson() {
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, named);
    const QJsonObject good = recordToJson(fullCalibrationRecord());
    // The unchanged sample must be accepted first, or a refusal below would prove nothing about
    // the one value changed.
    QVERIFY(recordFromJson(good));
    const QJsonObject bad = setPath(good, key.split('.'), value).toObject();
    // Catches a row that changes nothing, such as one giving the value the sample already has or
    // removing a key it lacks.
    QVERIFY(bad != good);
    QString error;
    QVERIFY(!recordFromJson(bad, &error));
    // The colon makes the name match in full: an error about "points[0].reference.expiry" does not
    // satisfy a row that expects "points".
    QVERIFY2(error.startsWith(named + ":"), qPrintable(error));
}

// Runs on a QCoreApplication, so no display is needed. The .moc include below brings in the
// meta-object code for a Q_OBJECT class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCalibrationRecord)
#include "test_calibrationrecord.moc"
