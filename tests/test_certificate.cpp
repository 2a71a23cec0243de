// The calibration certificate read back from the PDF with pdftotext: every field of the
// record, in Chinese and in English; and the program the command line hands its JSON to.
#include "calibrationsample.h"
#include "certificate.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Renders calibration certificates as PDF files and checks the text that pdftotext reads out of
// them. The tests start from fullCalibrationRecord(), change their copy where a case needs it, and
// either call writeCertificatePdf() in this process or save the record as JSON and start the
// certificate program on it. pdfText() extracts the text, and squeezed() strips the blanks from it
// and from the expected words before they are compared. The tests share one member, the path of
// pdftotext, which initTestCase() has to set first. The functions ending in _data supply the rows
// their namesakes fetch.
class TestCertificate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyField_data();
    void everyField();
    void finalAsLeftAndInstrument_data();
    void finalAsLeftAndInstrument();
    void pagesAndUnits_data();
    void pagesAndUnits();
    void program_data();
    void program();

private:
    // Set once by initTestCase() and only read afterwards. The tests hand it to pdfText() as an
    // argument, since that helper is a free function outside the class.
    QString pdftotext_;
};

namespace {

// pdftotext breaks lines and spaces columns as the page has them; compare without blanks.
QString squeezed(QString s) {
    // The parameter is a copy, so the caller's string stays as it was. "± 1.50 ppm" becomes
    // "±1.50ppm", and a label and the value beside it run together, so expected strings may be
    // written with or without a blank between the two.
    return s.remove(QRegularExpression(QStringLiteral("\\s+")));
}

// The text of the whole PDF, or of one page (counted from 1).
QString pdfText(const QString& pdftotext, const QString& pdf, int page = 0) {
    QProcess p;
    QStringList args{QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    // The same number as first and last page limits the output to that one page; with page 0
    // neither option is passed and the whole document is read.
    if (page > 0) args << "-f" << QString::number(page) << "-l" << QString::number(page);
    // The final "-" makes pdftotext write to standard output instead of to a file beside the PDF.
    p.start(pdftotext, args + QStringList{pdf, QStringLiteral("-")});
    // A timeout or a non-zero exit gives an empty string. Callers depend on that: everyField()
    // reports it as nothing read, and pagesAndUnits() takes the first page that gives no text as
    // the end of the document.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// What of the record must be on the certificate, as text, whatever the language.
QStringList recordValues(const CalibrationRecord& r) {
    // Free text and plain numbers are taken from r; the formatted times, limits and readings are
    // literals that match fullCalibrationRecord(). A change to that sample needs the same change
    // here. The allowed error of a point follows from the tolerance: 25.5 ppm + 2.5 % of 0 ppm is
    // 25.50 ppm at the zero, and 25.5 + 0.025 × 1800 is 70.50 ppm at the span.
    QStringList v = {r.sensorTag,
                     r.technician,
                     r.line,
                     QString::number(r.address),
                     QString::number(r.id),
                     r.note,
                     "ppmscope " + r.toolVersion,
                     "2026-03-02 09:10:00.250 UTC", // started
                     "2026-03-02 09:53:00.000 UTC", // ended
                     "2026-09-02",                  // next due: 6 months
                     "25.5 ppm + 2.5 %",            // tolerance
                     "23.4 °C",
                     "101.3 kPa", // conditions (humidity not read)
                     r.parties.issuer,
                     r.parties.customer,
                     "21.5 °C",
                     "45.0 %RH",
                     "100.8 kPa"}; // the room's, as entered
    // Parameters before and after.
    v << "9200"
      << "65491"
      << "1500"
      << "9950"
      << "65535";
    // Per point: the reference gas, the allowed error, both readings with their evidence.
    v << "N2-2026-0113"
      << "± 1.50 ppm"
      << "2027-06-30"
      << "± 25.50 ppm";
    // U (k = 2) of the zero as found: 2 √((1.5 / 2)² + 6.5² / 12).
    v << "± 4.04 ppm";
    // The zero as found. The reference is 0 ppm, so the error equals the reading, +81.25 ppm,
    // outside the allowed ± 25.50 ppm. The 6.50 ppm is the spread that goes into the uncertainty
    // above: 2 √(0.5625 + 3.5208) = 4.04.
    v << "81.25 ppm"
      << "+81.25 ppm"
      << "6.50 ppm"
      << "-0.75 ppm/min"
      << "240 s"
      << "48"
      << "2026-03-02 09:14:05.125 UTC";
    // The zero as left: 3.50 ppm, now within ± 25.50 ppm. The last entry is free text from the
    // record, so it is expected in Chinese on the English certificate too.
    v << "3.50 ppm"
      << "+3.50 ppm"
      << "+0.25 ppm/min"
      << "120 s"
      << "24"
      << "2026-03-02 09:31:44.007 UTC"
      << "气瓶将空，提前捕获";
    // The span gas: its value, its certificate number, its uncertainty, its expiry, and last the
    // error allowed to the sensor at this point.
    v << "1800 ppm"
      << "CAL-5521/B"
      << "± 36 ppm"
      << "2026-12-01"
      << "± 70.50 ppm";
    // The span as found: 1662.50 - 1800 = -137.50 ppm, outside the allowed ± 70.50 ppm.
    v << "1662.50 ppm"
      << "-137.50 ppm"
      << "11 ppm"
      << "+1.25 ppm/min"
      << "300 s"
      << "60"
      << "2026-03-02 09:40:00.999 UTC";
    // The span as left: 1796 - 1800 = -4 ppm, within ± 70.50 ppm. Together the four readings give
    // the certificate both verdicts, so the words for pass and fail can both be looked for.
    v << "1796 ppm"
      << "-4 ppm"
      << "9 ppm"
      << "-0.50 ppm/min"
      << "61"
      << "2026-03-02 09:52:13.001 UTC";
    // The writes, the one not read back with its fault, the restore read back wrong.
    v << "2026-03-02 09:20:00.010 UTC"
      << "2026-03-02 09:45:01.500 UTC"
      << "应答超时"
      << "2026-03-02 09:45:03.000 UTC"
      << "9949";
    return v;
}

} // namespace

// Qt Test runs this before the test functions and skips them when it fails, so a host without
// pdftotext gives one clear message instead of a missing text in each test. findExecutable()
// searches PATH and returns an empty string when it finds nothing.
void TestCertificate::initTestCase() {
    pdftotext_ = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    QVERIFY2(!pdftotext_.isEmpty(), "pdftotext (poppler-utils) is needed: scripts/deps.sh");
}

// The words are the fixed labels and sentences of each language; recordValues() adds the values
// that both certificates share. The enum travels as an int column and is turned back into
// CertificateLanguage in the test.
void TestCertificate::everyField_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("zh") << int(CertificateLanguage::Chinese)
                        << QStringList{
                               "二氧化碳传感器校准证书",
                               "传感器编号",
                               "校准人员",
                               "零点和量程",
                               "校准前读数",
                               "校准后读数",
                               "标准气体",
                               "证书编号",
                               "不确定度",
                               "有效期至",
                               "合格",
                               "不合格",
                               "下次校准",
                               "酸性量程缩放系数",
                               "偏移量",
                               "报警值",
                               "恢复原值",
                               "读回值",
                               "湿度",
                               "未读取",
                               "强制捕获",
                               "扩展不确定度（k = 2）",
                               "校准方法",
                               "判定规则",
                               "简单接受",
                               "溯源性",
                               "签发日期",
                               "批准人",
                               "出具工具",
                               "签发单位",
                               "委托方",
                               "传感器未报告型号、序列号和固件版本，以传感器编号 CO2-机房-07 标识",
                               "环境条件（校准人员记录）",
                               "传感器自身条件",
                               "最终校准后读数（最后一次写入后）无：传感器保留原参数"};
    // The last entry joins the label and its text without a blank, which is how the two stand
    // after squeezed(). The sample ends with a restore of the old parameters, so no reading after
    // the last write applies and the certificate has to say so.
    QTest::newRow("en") << int(CertificateLanguage::English)
                        << QStringList{"CO2 Sensor Calibration Certificate",
                                       "Sensor tag",
                                       "Technician",
                                       "zero and span",
                                       "As found",
                                       "As left",
                                       "Reference gas",
                                       "Certificate no.",
                                       "Uncertainty",
                                       "Expiry",
                                       "pass",
                                       "fail",
                                       "Next calibration due",
                                       "Scale factor",
                                       "Offset",
                                       "Alarm",
                                       "restore",
                                       "Read back",
                                       "Humidity",
                                       "not read",
                                       "forced",
                                       "Expanded uncertainty (k = 2)",
                                       "Method",
                                       "Decision rule",
                                       "simple acceptance",
                                       "Traceability",
                                       "Date of issue",
                                       "Authorised by",
                                       "Issued with",
                                       "Issued by",
                                       "Customer",
                                       "the sensor reports no model, serial number or firmware; "
                                       "identified by its tag CO2-机房-07",
                                       "Ambient conditions (entered by the technician)",
                                       "Sensor's own conditions",
                                       "Final as left (after the last write)none: the sensor "
                                       "keeps its as-found parameters"};
}

// Renders the unchanged sample once per language and looks for each value and word in the squeezed
// text. The first one that is absent ends the row with its name in the message.
void TestCertificate::everyField() {
    QFETCH(int, language);
    QFETCH(QStringList, words);
    QTemporaryDir dir;
    const QString pdf = dir.filePath("certificate.pdf");
    const CalibrationRecord record = fullCalibrationRecord();
    QString error;
    QVERIFY2(writeCertificatePdf(record, CertificateLanguage(language), pdf, &error),
             qPrintable(error));
    const QString text = squeezed(pdfText(pdftotext_, pdf));
    // Checked ahead of the loop so that a failed extraction is reported as such and not as a
    // missing sensor tag, the first value in the list.
    QVERIFY2(!text.isEmpty(), "pdftotext read nothing");
    for (const QString& value : recordValues(record) + words)
        QVERIFY2(text.contains(squeezed(value)), qPrintable("missing: " + value));
}

// The shown strings join label, reading, error, verdict and origin in one piece, so a right number
// beside a wrong verdict would not match. The absent string is the start of the sentence printed
// for an instrument that does not identify itself.
void TestCertificate::finalAsLeftAndInstrument_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("absent");
    QTest::newRow("zh")
        << int(CertificateLanguage::Chinese)
        << QStringList{"最终校准后读数（最后一次写入后）4.25 ppm · 误差 +4.25 ppm · "
                       "判定 合格 · 按缩放系数在量程点的响应估算",
                       "最终校准后读数（最后一次写入后）1796 ppm · 误差 -4 ppm · "
                       "判定 合格 · 实测",
                       "型号GS-5000", "序列号SN-40213", "固件版本2.07"}
        << "传感器未报告";
    QTest::newRow("en") << int(CertificateLanguage::English)
                        << QStringList{"Final as left (after the last write)4.25 ppm · Error "
                                       "+4.25 ppm · Verdict pass · worked out from the factor's "
                                       "response at the span",
                                       "Final as left (after the last write)1796 ppm · Error "
                                       "-4 ppm · Verdict pass · measured",
                                       "ModelGS-5000", "Serial no.SN-40213", "Firmware2.07"}
                        << "reports no model";
}

// The parameters stay as written: each point's reading after the last write is a value of its
// own (the zero, read before the factor changed, worked out and said so); an instrument that
// names itself is named so.
void TestCertificate::finalAsLeftAndInstrument() {
    QFETCH(int, language);
    QFETCH(QStringList, shown);
    QFETCH(QString, absent);
    CalibrationRecord record = fullCalibrationRecord();
    // This relies on the restore being the last entry of the sample's writes. Without it the two
    // final readings exist, which is the opposite of the case everyField() checks.
    record.writes.removeLast(); // no restore: the factor written at 09:45 stays
    record.instrument = {QStringLiteral("GS-5000"), QStringLiteral("SN-40213"),
                         QStringLiteral("2.07")};
    QTemporaryDir dir;
    const QString pdf = dir.filePath("final.pdf");
    QString error;
    QVERIFY2(writeCertificatePdf(record, CertificateLanguage(language), pdf, &error),
             qPrintable(error));
    const QString text = squeezed(pdfText(pdftotext_, pdf));
    for (const QString& value : shown)
        QVERIFY2(text.contains(squeezed(value)), qPrintable("missing: " + value));
    // An empty text would satisfy this check on its own; the loop above has already found the
    // shown strings, so the text is known to be there.
    QVERIFY2(!text.contains(squeezed(absent)), qPrintable(absent));
}

// The %1 and %2 stay in the string for the test to fill, because the page count is known only
// after rendering. The foreign word is the other language's label for the scale factor.
void TestCertificate::pagesAndUnits_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("pageOf");  // with the number, the page and the pages
    QTest::addColumn<QString>("foreign"); // a word of the other language that must not appear
    QTest::newRow("zh") << int(CertificateLanguage::Chinese)
                        << "证书 LAB3-000042 · 第 %1 页，共 %2 页"
                        << "Scale factor";
    QTest::newRow("en") << int(CertificateLanguage::English)
                        << "Certificate LAB3-000042 · page %1 of %2"
                        << "缩放系数";
}

// A record long enough for several pages: every page says the certificate's number and which
// page of how many it is; parameters in their units (the factor 0.9200, not 9200); no word of
// the other language.
void TestCertificate::pagesAndUnits() {
    QFETCH(int, language);
    QFETCH(QString, pageOf);
    QFETCH(QString, foreign);
    CalibrationRecord record = fullCalibrationRecord();
    // The 120 extra writes are what pushes the document past one page. Their register values run
    // from 9000 to 9119 and should be printed as 0.9000 to 0.9119.
    for (int i = 0; i < 120; ++i) {
        // Starts from a copy of a real write, so fields not set below, such as its time, stay
        // valid. Row 0 is the scale factor, and an equal read-back with an empty error makes it a
        // write that succeeded.
        ParameterWrite w = record.writes.first();
        w.row = 0;
        w.value = uint16_t(9000 + i);
        w.readBack = w.value;
        w.error.clear();
        record.writes.append(w);
    }
    // The note is printed as entered in both languages, so its words could be mistaken for a
    // foreign label in the last check.
    record.note.clear();
    QTemporaryDir dir;
    const QString pdf = dir.filePath("long.pdf");
    QString error;
    QVERIFY2(writeCertificatePdf(record, CertificateLanguage(language), pdf, &error),
             qPrintable(error));
    int pages = 0;
    // Counts pages by asking for one more until nothing comes back. A count below 2 then fails,
    // since a single page would not show that the heading is repeated.
    while (!pdfText(pdftotext_, pdf, pages + 1).isEmpty())
        ++pages;
    QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
    for (int page = 1; page <= pages; ++page) {
        const QString text = squeezed(pdfText(pdftotext_, pdf, page));
        // The first arg() fills %1 with the page and the second fills %2 with the total, for
        // instance "page 2 of 5". On failure the end of the page's text is shown.
        QVERIFY2(text.contains(squeezed(pageOf.arg(page).arg(pages))),
                 qPrintable(QStringLiteral("page %1: %2").arg(page).arg(text.right(200))));
    }
    const QString all = squeezed(pdfText(pdftotext_, pdf));
    // Register value 9200 divided by 10000. The next line looks for the last of the added writes,
    // 9119, in the same unit, which also shows that the table was printed to its end.
    QVERIFY(all.contains(QStringLiteral("0.9200"))); // the factor as found
    QVERIFY(all.contains(QStringLiteral("0.9119"))); // a write, in the factor's units
    QVERIFY2(!all.contains(squeezed(foreign)), qPrintable(foreign));
}

// Exit status 2 stands for a wrong command line and 1 for an input that cannot be used. The input
// column names the edit that program() makes, so a new name here needs its branch there.
void TestCertificate::program_data() {
    QTest::addColumn<QString>("input"); // "record", "not-json", "not-record", "none"
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // in the error output; empty for success
    QTest::newRow("Chinese by default") << "record" << QStringList() << 0 << "";
    QTest::newRow("English") << "record" << QStringList{"--language", "en"} << 0 << "";
    QTest::newRow("unknown language")
        << "record" << QStringList{"--language", "fr"} << 2 << "--language";
    QTest::newRow("not JSON") << "not-json" << QStringList() << 1 << "not JSON";
    QTest::newRow("not a record") << "not-record" << QStringList() << 1 << "sensorTag";
    QTest::newRow("no such file") << "none" << QStringList() << 1 << "record.json";
    // Records edited to contradict themselves: refused, naming the field.
    QTest::newRow("passed beside a failed point")
        << "failed-point" << QStringList() << 1 << "points[1].asLeft";
    QTest::newRow("negative tolerance")
        << "negative-tolerance" << QStringList() << 1 << "tolerance.ppm";
    QTest::newRow("negative uncertainty")
        << "negative-uncertainty" << QStringList() << 1 << "points[0].reference.uncertaintyPpm";
    QTest::newRow("expired gas without a reason")
        << "expired" << QStringList() << 1 << "points[1].reference.expiry";
    QTest::newRow("expired gas forced with a reason")
        << "expired-forced" << QStringList() << 0 << "";
}

// Builds the input the row names, runs the program on it and compares exit status, error text and
// output file. The edits are made on the C++ record first; the missing field is taken out of the
// JSON afterwards, because the record type has the member in either case.
void TestCertificate::program() {
    QFETCH(QString, input);
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString json = dir.filePath("record.json");
    const QString pdf = dir.filePath("out.pdf");
    CalibrationRecord edited = fullCalibrationRecord();
    // 1700 - 1800 = -100 ppm, beyond the allowed ± 70.50 ppm, while the rest of the record still
    // says the point passed.
    if (input == "failed-point") edited.points[1].asLeft->meanPpm = 1700;
    if (input == "negative-tolerance") edited.tolerance.ppm = -5;
    if (input == "negative-uncertainty") edited.points[0].reference.uncertaintyPpm = -1.5;
    // The prefix matches both "expired" and "expired-forced"; they differ only in the reason set
    // below, which turns the refusal into a success.
    if (input.startsWith("expired")) edited.points[1].reference.expiry = QDate(2020, 1, 31);
    if (input == "expired-forced")
        edited.points[1].reference.expiredReason = QStringLiteral("新气瓶未到");
    QJsonObject record = recordToJson(edited);
    if (input == "not-record") record.remove("sensorTag");
    if (input != "none") {
        QFile f(json);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The text breaks off after a key, so it cannot be parsed. The file object ends with this
        // block, which flushes and closes it before the program starts.
        f.write(input == "not-json" ? QByteArray("{\"format\": ") : QJsonDocument(record).toJson());
    }
    // A certificate already there stays as it was when the new one cannot be made.
    const QByteArray earlier("an earlier certificate");
    {
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program must find its own way to run without a display.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    p.setProcessEnvironment(env);
    p.start(PPM_CERTIFICATE_BINARY, QStringList{"--json", json, "--pdf", pdf} + extra);
    QVERIFY(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exitCode, qPrintable(err));
    QFile out(pdf);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray written = out.readAll();
    if (exitCode != 0) {
        QVERIFY2(err.contains(said), qPrintable(err));
        // Byte for byte the earlier content: a refused record must neither truncate nor replace
        // the file.
        QCOMPARE(written, earlier);
        return;
    }
    // The PDF signature at the start shows that the earlier content was replaced and not added to.
    QVERIFY(written.startsWith("%PDF"));
    const QString text = squeezed(pdfText(pdftotext_, pdf));
    QVERIFY(text.contains(squeezed("CO2-机房-07")));
    // Among the rows that succeed, the one with extra arguments asks for English, so an empty list
    // means the default, Chinese.
    QVERIFY(text.contains(squeezed(extra.isEmpty() ? "二氧化碳传感器校准证书"
                                                   : "CO2 Sensor Calibration Certificate")));
}

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(TestCertificate)
#include "test_certificate.moc"
