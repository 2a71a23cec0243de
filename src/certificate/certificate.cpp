/*
 * Turns one calibration record into a certificate, as HTML in Chinese or English and from that as
 * a paged A4 PDF. certificateHtml() builds the page from small helpers that format values, choose
 * the words of the language and escape text; writeCertificatePdf() lays the same HTML out at the
 * printer's resolution and paints it page by page with a footer. The record is only read, and the
 * verdicts printed per reading are worked out here from its tolerance.
 */
#include "certificate.h"

#include "parametervalue.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <cmath>

namespace {

// The certificate's words in both languages; the certificate is made in either whatever
// language the window runs in.
struct Words {
    // Both are UTF-8 text. Where a pair is a template, the two must hold the same %1, %2 markers,
    // because the code fills them without knowing which language was chosen.
    const char* zh;
    const char* en;
};

// Picks one side of a Words pair. The functions below take it as tr, so one object made at the top
// settles the language of the whole certificate.
class Text {
public:
    explicit Text(CertificateLanguage language)
        : english_(language == CertificateLanguage::English) {}
    QString operator()(const Words& w) const { return QString::fromUtf8(english_ ? w.en : w.zh); }
    bool english() const { return english_; }

private:
    bool english_;
};

const Words Title{"二氧化碳传感器校准证书", "CO2 Sensor Calibration Certificate"};
const Words RecordNo{"记录编号", "Record no."};
const Words Expanded{"扩展不确定度（k = 2）", "Expanded uncertainty (k = 2)"};
const Words MethodW{"校准方法", "Method"};
const Words MethodText{
    "读取传感器原参数和自身条件；每个标准气体读数稳定后记录校准前读数；按实测响应调整参数，每次写入"
    "后读回核实；"
    "读数稳定后记录校准后读数；不合格或中止时写回原参数并读回核实。",
    "the sensor's parameters and own conditions read; at each reference gas the stable reading "
    "taken as found; the parameters adjusted by measured response, each write read back; the "
    "stable reading after the last write taken as left; on failure or abort the as-found "
    "parameters written back and read back."};
const Words DecisionW{"判定规则", "Decision rule"};
const Words DecisionText{"简单接受：|误差| ≤ 允许误差即合格，不扣除测量不确定度。",
                         "simple acceptance: a result passes when |error| ≤ the allowed error; "
                         "the measurement uncertainty is not subtracted."};
const Words UncertaintyNote{
    "扩展不确定度由标准气体的不确定度（按 k = 2 "
    "给出）和读数的重复性（窗口内波动，按均匀分布）合成，k = 2。",
    "The expanded uncertainty combines the reference gas's uncertainty (stated at k = 2) and the "
    "reading's repeatability (the spread over its window, as a rectangular distribution), k = 2."};
const Words TraceabilityW{"溯源性", "Traceability"};
const Words TraceabilityText{
    "所用标准气体按其证书溯源至国家计量基准，证书编号见各校准点。",
    "The reference gases are traceable to national measurement standards through the "
    "certificates named at each point."};
const Words IssuedW{"签发日期", "Date of issue"};
const Words AuthorisedW{"批准人（姓名、签字、日期）", "Authorised by (name, signature, date)"};
const Words IssuedBy{"出具工具", "Issued with"};
const Words PageOf{"证书 %1 · 第 %2 页，共 %3 页", "Certificate %1 · page %2 of %3"};
const Words Sensor{"传感器", "Sensor"};
const Words SensorTag{"传感器编号", "Sensor tag"};
const Words LineW{"线路", "Line"};
const Words AddressW{"地址", "Address"};
const Words ProcedureW{"校准方式", "Procedure"};
const Words ResultW{"结论", "Result"};
const Words Technician{"校准人员", "Technician"};
const Words Started{"开始时间", "Started"};
const Words Ended{"结束时间", "Ended"};
const Words NextDue{"下次校准", "Next calibration due"};
const Words Interval{"校准周期", "Calibration interval"};
const Words Months{"%1 个月", "%1 months"};
const Words ToolVersion{"工具版本", "Tool version"};
const Words ToleranceW{"允许误差", "Tolerance"};
const Words ConditionsW{"传感器自身条件", "Sensor's own conditions"};
const Words Temperature{"温度", "Temperature"};
const Words Humidity{"湿度", "Humidity"};
const Words Pressure{"气压", "Pressure"};
const Words NotRead{"未读取", "not read"};
const Words NotGiven{"未给出", "not given"};
const Words None{"无", "none"};
const Words Parameters{"传感器参数", "Sensor parameters"};
const Words Parameter{"参数", "Parameter"};
const Words Before{"校准前（原参数）", "Before (as found)"};
const Words After{"校准后（读回）", "After (as left, read back)"};
const Words PointsW{"校准点", "Calibration points"};
const Words PointW{"点 %1", "Point %1"};
const Words Reference{"标准气体", "Reference gas"};
const Words Certificate{"证书编号", "Certificate no."};
const Words Uncertainty{"不确定度", "Uncertainty"};
const Words Expiry{"有效期至", "Expiry"};
const Words Allowed{"允许误差", "Allowed error"};
const Words AsFound{"校准前读数", "As found"};
const Words AsLeft{"校准后读数", "As left"};
const Words Mean{"平均值", "Mean"};
const Words Spread{"波动", "Spread"};
const Words Slope{"斜率", "Slope"};
const Words Window{"窗口", "Window"};
const Words Samples{"读数个数", "Samples"};
const Words CapturedAt{"捕获时间", "Captured at"};
const Words Capture{"捕获方式", "Capture"};
const Words Stable{"稳定后捕获", "when stable"};
const Words Forced{"强制捕获：%1", "forced: %1"};
const Words ErrorW{"误差", "Error"};
const Words Verdict{"判定", "Verdict"};
const Words Pass{"合格", "pass"};
const Words Fail{"不合格", "fail"};
const Words NotTaken{"未取得", "not taken"};
const Words WritesW{"写入记录", "Writes"};
const Words Time{"时间", "Time"};
const Words Written{"写入值", "Written"};
const Words ReadBack{"读回值", "Read back"};
const Words Kind{"类别", "Kind"};
const Words Adjust{"调整", "adjust"};
const Words Restore{"恢复原值", "restore"};
const Words Verified{"核实", "Verified"};
const Words Yes{"是", "yes"};
const Words No{"否", "no"};
const Words Fault{"故障", "Fault"};
const Words NoWrites{"未写入任何参数", "No parameter was written"};
const Words NoteW{"备注", "Note"};
const Words IssuerW{"签发单位", "Issued by"};
const Words CustomerW{"委托方", "Customer"};
const Words InstrumentW{"仪器", "Instrument"};
const Words ModelW{"型号", "Model"};
const Words SerialW{"序列号", "Serial no."};
const Words FirmwareW{"固件版本", "Firmware"};
const Words NotReported{"传感器未报告型号、序列号和固件版本，以传感器编号 %1 标识",
                        "the sensor reports no model, serial number or firmware; identified by "
                        "its tag %1"};
const Words AmbientW{"环境条件（校准人员记录）", "Ambient conditions (entered by the technician)"};
const Words FinalW{"最终校准后读数（最后一次写入后）", "Final as left (after the last write)"};
const Words FinalMeasured{"实测", "measured"};
const Words FinalEstimated{"按缩放系数在量程点的响应估算",
                           "worked out from the factor's response at the span"};
const Words FinalKept{"无：传感器保留原参数", "none: the sensor keeps its as-found parameters"};
const Words FinalNotRead{"最后一次写入后未读取", "not read after the last write"};
// The index is the register row used by ParameterWrite::row: 0 scale factor, 1 offset, 2 alarm.
// Reordering this table would mislabel both the parameters and the writes.
const Words RowNames[] = {
    {"酸性量程缩放系数", "Scale factor"}, {"偏移量", "Offset"}, {"报警值", "Alarm"}};

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a procedure is added. The empty pair after it is reached only by a value outside the enum.
Words procedureWords(CalibrationProcedureKind kind) {
    switch (kind) {
    case CalibrationProcedureKind::Check:
        return {"仅检查（不写入）", "check only (nothing written)"};
    case CalibrationProcedureKind::Zero:
        return {"零点（偏移量）", "zero (offset)"};
    case CalibrationProcedureKind::ZeroSpan:
        return {"零点和量程（偏移量、缩放系数）", "zero and span (offset, scale factor)"};
    }
    return {"", ""};
}

Words outcomeWords(CalibrationOutcome outcome) {
    switch (outcome) {
    case CalibrationOutcome::InProgress:
        return {"未完成", "not finished"};
    case CalibrationOutcome::Passed:
        return {"合格", "passed"};
    case CalibrationOutcome::Failed:
        return {"不合格", "failed"};
    case CalibrationOutcome::FailedRestored:
        return {"不合格，已恢复原参数", "failed, restored"};
    case CalibrationOutcome::AbortedRestored:
        return {"已中止，已恢复原参数", "aborted, restored"};
    case CalibrationOutcome::NotVerified:
        return {"已写入，原参数未能恢复核实", "written, not verified"};
    case CalibrationOutcome::LineFault:
        return {"线路故障，未写入", "line fault, nothing written"};
    }
    return {"", ""};
}

// Text from the record must pass through here once before it goes into markup, otherwise a tag or
// note containing < or & would be read as HTML.
QString esc(const QString& s) {
    return s.toHtmlEscaped();
}

QString number(double v, int decimals) {
    // QString::number uses the C locale, so the decimal sign is a point in both languages and on
    // every machine.
    return QString::number(v, 'f', decimals);
}

// For example 400 prints as "400 ppm" and 412.5 as "412.50 ppm".
QString ppm(double v) {
    // Whole ppm unless the value has a finer part worth showing.
    return number(v, v == std::floor(v) ? 0 : 2) + QStringLiteral(" ppm");
}

QString signedPpm(double v) {
    // A minus comes from the number itself and zero gets no sign: 12 gives "+12 ppm", -3.25 gives
    // "-3.25 ppm".
    return (v > 0 ? QStringLiteral("+") : QString()) + ppm(v);
}

QString timeText(const QDateTime& t) {
    // An invalid time is normal for a record still in progress, whose end is not set yet.
    if (!t.isValid()) return QStringLiteral("—");
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(" UTC");
}

QString dateText(const QDate& d, const Text& tr) {
    return d.isValid() ? d.toString(Qt::ISODate) : tr(NotGiven);
}

// The label is escaped here but the value goes in as markup, so that callers can put bold text in
// it; they escape the plain parts themselves. Both are filled by one arg() call, so a "%2" inside
// a label is not taken for a marker.
QString row(const QString& label, const QString& value) {
    return QStringLiteral("<tr><th align=left>%1</th><td>%2</td></tr>").arg(esc(label), value);
}

// Nothing is escaped here: every value must arrive as finished markup. The tag is "td" for data
// and "th" for a header row.
QString cells(const QStringList& values, const char* tag = "td") {
    QString s = QStringLiteral("<tr>");
    for (const QString& v : values)
        s += QStringLiteral("<%1>%2</%1>").arg(tag, v);
    return s + QStringLiteral("</tr>");
}

// U (k = 2) of a reading against its reference: the reference's own (stated at k = 2) and the
// reading's repeatability, its spread over the window taken as a rectangular distribution.
double expandedUncertainty(const StabilityEvidence& e, double referenceUncertainty) {
    // The gas's uncertainty is stated at k = 2, so half of it is the standard uncertainty that can
    // be combined with the other part.
    const double reference = referenceUncertainty / 2;
    // A rectangular distribution of full width w has the standard deviation w / √12, so spreadPpm
    // is taken as the full width, not the half width. A spread of 10.4 ppm gives about 3.00 ppm.
    const double repeatability = e.spreadPpm / std::sqrt(12.0);
    // Independent parts add as squares, and the factor 2 brings the result back to k = 2. With a
    // gas uncertainty of 8 ppm and a spread of 10.4 ppm: √(4² + 3.00²) is about 5.00, so U is
    // about 10.00 ppm.
    return 2 * std::sqrt(reference * reference + repeatability * repeatability);
}

// Writes the block for one reading, as found or as left, with a heading row and its evidence under
// it. The error must be set whenever the evidence is: it is dereferenced without a test once e is
// known to be present.
QString evidenceRows(const Words& title, const std::optional<StabilityEvidence>& e,
                     const std::optional<double>& error, double reference,
                     double referenceUncertainty, const CalibrationTolerance& tolerance,
                     const Text& tr) {
    // A reading that was never taken still gets its row, so the certificate says so instead of
    // leaving the point shorter.
    if (!e) return row(tr(title), esc(tr(NotTaken)));
    // The verdict is for this reading alone and does not use the uncertainty, in line with the
    // decision rule printed near the end.
    const bool pass = tolerance.passes(*error, reference);
    QString s =
        row(tr(title), QStringLiteral("<b>%1</b> · %2 %3 · %4 %5")
                           .arg(esc(ppm(e->meanPpm)), esc(tr(ErrorW)), esc(signedPpm(*error)),
                                esc(tr(Verdict)), esc(tr(pass ? Pass : Fail))));
    s += row(QStringLiteral("　") + tr(Expanded),
             esc(QStringLiteral("± ") + ppm(expandedUncertainty(*e, referenceUncertainty))));
    s += row(QStringLiteral("　") + tr(Spread), esc(ppm(e->spreadPpm)));
    // The + in the format prints the sign of a rising slope too: 0.5 becomes "+0.50 ppm/min".
    s += row(QStringLiteral("　") + tr(Slope),
             esc(QString::asprintf("%+.2f ppm/min", e->slopePpmPerMin)));
    s +=
        row(QStringLiteral("　") + tr(Window), esc(number(e->windowSec, 0) + QStringLiteral(" s")));
    s += row(QStringLiteral("　") + tr(Samples), QString::number(e->samples));
    s += row(QStringLiteral("　") + tr(CapturedAt), esc(timeText(e->at)));
    // A forced capture prints the technician's reason in place of the "when stable" words, so the
    // two can't be confused on paper.
    s += row(QStringLiteral("　") + tr(Capture),
             esc(e->forced ? tr(Forced).arg(e->forcedReason) : tr(Stable)));
    return s;
}

// The point's reading with the parameters as finally left, a value of its own: the zero of a
// zero and span was read before the factor changed.
QString finalRow(const CalibrationRecord& r, int index, const Text& tr) {
    // The index must be a valid position in r.points; the only caller loops over exactly that
    // list.
    const CalibrationPoint& p = r.points[index];
    const auto final = r.finalAsLeft(index);
    if (!final) {
        // Tells two reasons for a missing final reading apart. Nothing written, or a restore as
        // the last write, means the as-found parameters are in place; if the last write was an
        // adjustment, the reading was simply not taken after it.
        const bool kept = r.writes.isEmpty() || r.writes.last().restore;
        return row(tr(FinalW), esc(tr(kept ? FinalKept : FinalNotRead)));
    }
    // Worked out afresh from the final reading, since this value may differ from the as-left one
    // printed above it.
    const double error = final->ppm - p.reference.ppm;
    const bool pass = r.tolerance.passes(error, p.reference.ppm);
    return row(tr(FinalW), QStringLiteral("<b>%1</b> · %2 %3 · %4 %5 · %6")
                               .arg(esc(ppm(final->ppm)), esc(tr(ErrorW)), esc(signedPpm(error)),
                                    esc(tr(Verdict)), esc(tr(pass ? Pass : Fail)),
                                    esc(tr(final->estimated ? FinalEstimated : FinalMeasured))));
}

// missing: what an absent value is, "not read" of the sensor, "not given" of the room.
QString conditionRows(const SensorConditions& c, const Words& missing, const Text& tr) {
    // The unit is decoded as UTF-8 because "°" is not ASCII. One decimal is kept, so 23.46 prints
    // as "23.5 °C"; an absent value prints the caller's word and no unit.
    auto value = [&](const std::optional<double>& v, const char* unit) {
        return esc(v ? number(*v, 1) + QString::fromUtf8(unit) : tr(missing));
    };
    return row(tr(Temperature), value(c.temperatureC, " °C")) +
           row(tr(Humidity), value(c.humidityRh, " %RH")) +
           row(tr(Pressure), value(c.pressureKpa, " kPa"));
}

QString givenOr(const QString& value, const Text& tr) {
    return esc(value.isEmpty() ? tr(NotGiven) : value);
}

QString parameterCell(const std::optional<SensorParameters>& p, int row, const Text& tr) {
    if (!p) return esc(tr(NotRead));
    // Any row other than 0 or 1 selects the alarm value, so callers have to stay within 0 to 2.
    const uint16_t v = row == 0 ? p->scale : row == 1 ? p->offset : p->alarm;
    return esc(parameterText(row, v)); // as the sensor's window shows it: factor 1.0800
}

// A register value of a row in its engineering units.
QString valueCell(int row, uint16_t value) {
    // A row outside the three known ones prints its raw register value, so parameterText() is
    // called only with a row it has a name for here.
    return esc(row >= 0 && row < 3 ? parameterText(row, value) : QString::number(value));
}

} // namespace

// The number is padded to six digits and not cut when longer. Number 42 of a station named
// 3FA09C1B gives "3FA09C1B-000042"; a record never stored has id 0 and no station and gives
// "000000", so save before issuing.
QString certificateNumber(const CalibrationRecord& record) {
    const QString sequence = QStringLiteral("%1").arg(record.id, 6, 10, QLatin1Char('0'));
    return record.station.isEmpty() ? sequence : record.station + QLatin1Char('-') + sequence;
}

QString outcomeText(CalibrationOutcome outcome, CertificateLanguage language) {
    // Uses the same word table as the certificate, so text shown elsewhere through this function
    // agrees with the printed result.
    return Text(language)(outcomeWords(outcome));
}

QString procedureText(CalibrationProcedureKind kind, CertificateLanguage language) {
    return Text(language)(procedureWords(kind));
}

// Only the exact lower-case keys are known; anything else gives nothing, and the caller decides
// what to do about it.
std::optional<CertificateLanguage> certificateLanguageFromKey(const QString& key) {
    if (key == QLatin1String("zh")) return CertificateLanguage::Chinese;
    if (key == QLatin1String("en")) return CertificateLanguage::English;
    return std::nullopt;
}

// Builds the whole document as one string, in the order it is printed. Apart from the date of
// issue the content comes from the record and the language, and sections without data still appear
// with words such as "none" or "not read".
QString certificateHtml(const CalibrationRecord& r, CertificateLanguage language) {
    const Text tr(language);
    QString h;
    // The markup is kept to simple tables and a few styles because QTextDocument, which lays it
    // out for the PDF, supports only a subset of HTML and CSS.
    h += QStringLiteral("<html><head><style>"
                        "h1 { font-size: 16pt; } h2 { font-size: 11pt; margin-top: 10px; }"
                        "th { font-weight: bold; padding-right: 12px; }"
                        "td, th { padding: 2px 6px 2px 0; }"
                        "</style></head><body>");
    h += QStringLiteral("<h1>%1</h1>").arg(esc(tr(Title)));

    h += QStringLiteral("<table cellspacing=0>");
    h += row(tr(RecordNo), esc(certificateNumber(r)));
    h += row(tr(ResultW), QStringLiteral("<b>%1</b>").arg(esc(tr(outcomeWords(r.outcome)))));
    h += row(tr(IssuerW), givenOr(r.parties.issuer, tr));
    h += row(tr(CustomerW), givenOr(r.parties.customer, tr));
    h += row(tr(SensorTag), esc(r.sensorTag));
    // One reported field is enough for the three rows; those still empty print "not given". With
    // none reported, a single sentence names the sensor by its tag instead.
    if (r.instrument.reported()) {
        h += row(tr(ModelW), givenOr(r.instrument.model, tr));
        h += row(tr(SerialW), givenOr(r.instrument.serial, tr));
        h += row(tr(FirmwareW), givenOr(r.instrument.firmware, tr));
    } else {
        // The tag is put in before escaping, so the finished sentence is escaped once as a whole.
        h += row(tr(InstrumentW), esc(tr(NotReported).arg(r.sensorTag)));
    }
    h += row(tr(LineW), esc(r.line));
    h += row(tr(AddressW), QString::number(r.address));
    h += row(tr(ProcedureW), esc(tr(procedureWords(r.procedure))));
    // The default tolerance prints as "± (30 ppm + 3 %)"; a ppm part such as 2.5 keeps one
    // decimal. The lone % before the bracket has no digit after it, so arg() leaves it as it is.
    h += row(tr(ToleranceW),
             esc(QStringLiteral("± (%1 ppm + %2 %)")
                     .arg(number(r.tolerance.ppm,
                                 r.tolerance.ppm == std::floor(r.tolerance.ppm) ? 0 : 1),
                          QString::number(r.tolerance.percent))));
    h += row(tr(Technician), esc(r.technician));
    h += row(tr(Started), esc(timeText(r.started)));
    h += row(tr(Ended), esc(timeText(r.ended)));
    h += row(tr(Interval), esc(tr(Months).arg(r.dueIntervalMonths)));
    // There is no due date unless the calibration passed, and a dash is printed then.
    h += row(tr(NextDue),
             esc(r.nextDue().isValid() ? r.nextDue().toString(Qt::ISODate) : QStringLiteral("—")));
    h += row(tr(ToolVersion), esc(QStringLiteral("ppmscope ") + r.toolVersion));
    h += QStringLiteral("</table>");

    h += QStringLiteral("<h2>%1</h2><table cellspacing=0>").arg(esc(tr(AmbientW)));
    // The room's values were typed in, so a gap is "not given"; the sensor's own values further
    // down were measured, so a gap there is "not read".
    h += conditionRows(r.ambient, NotGiven, tr) + QStringLiteral("</table>");
    h += QStringLiteral("<h2>%1</h2><table cellspacing=0>").arg(esc(tr(ConditionsW)));
    h += conditionRows(r.conditions, NotRead, tr) + QStringLiteral("</table>");

    h += QStringLiteral("<h2>%1</h2><table cellspacing=0 border=1>").arg(esc(tr(Parameters)));
    h += cells({esc(tr(Parameter)), esc(tr(Before)), esc(tr(After))}, "th");
    for (int i = 0; i < 3; ++i)
        h += cells(
            {esc(tr(RowNames[i])), parameterCell(r.before, i, tr), parameterCell(r.after, i, tr)});
    h += QStringLiteral("</table>");

    h += QStringLiteral("<h2>%1</h2>").arg(esc(tr(PointsW)));
    // Points appear in the order they were applied, numbered from 1 although the list and
    // finalRow() count from 0.
    for (int i = 0; i < r.points.size(); ++i) {
        const CalibrationPoint& p = r.points[i];
        h +=
            QStringLiteral("<p><b>%1</b></p><table cellspacing=0>").arg(esc(tr(PointW).arg(i + 1)));
        h += row(tr(Reference), QStringLiteral("<b>%1</b>").arg(esc(ppm(p.reference.ppm))));
        h += row(QStringLiteral("　") + tr(Certificate),
                 esc(p.reference.certificate.isEmpty() ? tr(NotGiven) : p.reference.certificate));
        h += row(QStringLiteral("　") + tr(Uncertainty),
                 esc(QStringLiteral("± ") + ppm(p.reference.uncertaintyPpm)));
        h += row(QStringLiteral("　") + tr(Expiry), esc(dateText(p.reference.expiry, tr)));
        // The allowed error grows with the reference: with the default 30 ppm + 3 %, a 1000 ppm
        // gas allows 30 + 30 = 60 ppm and a 400 ppm gas 30 + 12 = 42 ppm.
        h += row(tr(Allowed),
                 esc(QStringLiteral("± ") + ppm(r.tolerance.allowedAt(p.reference.ppm))));
        // Three separate results follow for the point: as found, as left, and the one valid for
        // the final parameters. The as-left reading can come before a later write, so it does not
        // stand in for the last.
        h += evidenceRows(AsFound, p.asFound, p.asFoundErrorPpm(), p.reference.ppm,
                          p.reference.uncertaintyPpm, r.tolerance, tr);
        h += evidenceRows(AsLeft, p.asLeft, p.asLeftErrorPpm(), p.reference.ppm,
                          p.reference.uncertaintyPpm, r.tolerance, tr);
        h += finalRow(r, i, tr);
        h += QStringLiteral("</table>");
    }

    h += QStringLiteral("<h2>%1</h2>").arg(esc(tr(WritesW)));
    if (r.writes.isEmpty()) {
        h += QStringLiteral("<p>%1</p>").arg(esc(tr(NoWrites)));
    } else {
        h += QStringLiteral("<table cellspacing=0 border=1>");
        h += cells({esc(tr(Time)), esc(tr(Parameter)), esc(tr(Kind)), esc(tr(Written)),
                    esc(tr(ReadBack)), esc(tr(Verified)), esc(tr(Fault))},
                   "th");
        // Restores are listed among the adjustments in the order they happened. A write without a
        // read-back shows "not read" and can't count as verified; one whose read-back differs
        // shows both values and "no".
        for (const ParameterWrite& w : r.writes)
            h += cells({esc(timeText(w.at)),
                        esc(w.row >= 0 && w.row < 3 ? tr(RowNames[w.row]) : QString::number(w.row)),
                        esc(tr(w.restore ? Restore : Adjust)), valueCell(w.row, w.value),
                        w.readBack ? valueCell(w.row, *w.readBack) : esc(tr(NotRead)),
                        esc(tr(w.verified() ? Yes : No)),
                        esc(w.error.isEmpty() ? tr(None) : w.error)});
        h += QStringLiteral("</table>");
    }

    h += QStringLiteral("<h2>%1</h2><p>%2</p>")
             .arg(esc(tr(NoteW)), esc(r.note.isEmpty() ? tr(None) : r.note));
    h += QStringLiteral("<h2>%1</h2><p>%2</p>").arg(esc(tr(MethodW)), esc(tr(MethodText)));
    h += QStringLiteral("<h2>%1</h2><p>%2</p><p>%3</p>")
             .arg(esc(tr(DecisionW)), esc(tr(DecisionText)), esc(tr(UncertaintyNote)));
    h += QStringLiteral("<h2>%1</h2><p>%2</p>")
             .arg(esc(tr(TraceabilityW)), esc(tr(TraceabilityText)));
    h += QStringLiteral("<table cellspacing=0>");
    // This is the local date on which the HTML is built, not a date from the record, so the same
    // record printed on another day carries another date.
    h += row(tr(IssuedW), esc(QDate::currentDate().toString(Qt::ISODate)));
    h += row(tr(IssuedBy), esc(QStringLiteral("ppmscope ") + r.toolVersion));
    h += row(tr(AuthorisedW), QStringLiteral("<br><br>____________________________________"));
    h += QStringLiteral("</table>");
    h += QStringLiteral("</body></html>");
    return h;
}

// Writes the certificate to pdfPath, replacing a file already there, and returns false with the
// path and reason in *error, which may be null. It paints through QPainter and fonts, so a
// QGuiApplication has to exist.
bool writeCertificatePdf(const CalibrationRecord& record, CertificateLanguage language,
                         const QString& pdfPath, QString* error) {
    QFile file(pdfPath);
    // The file is opened here rather than by QPdfWriter, so that its error text is at hand both
    // now and after the last write.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = QStringLiteral("%1: %2").arg(pdfPath, file.errorString());
        return false;
    }
    QPdfWriter pdf(&file);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(18, 15, 18, 15), QPageLayout::Millimeter);
    // The resolution sets the pixel units for everything below, so it has to be fixed before the
    // page is measured and the painter starts. A4 less these margins is 174 x 267 mm, about 2055 x
    // 3153 pixels at 300 dpi.
    pdf.setResolution(300);
    const Text tr(language);
    pdf.setTitle(tr(Title) + QStringLiteral(" — ") + record.sensorTag);
    pdf.setCreator(QStringLiteral("ppmscope ") + record.toolVersion);

    QTextDocument doc;
    // Latin text and digits from a Latin face, Chinese from Noto Sans CJK behind it; no
    // shaping, so that every glyph in the file is one the font maps a character to and a
    // reader (pdftotext, copy and paste) gets the characters back.
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setStyleStrategy(QFont::PreferNoShaping);
    font.setPointSizeF(9);
    // The default font goes in before the HTML, which gives sizes only for its headings and takes
    // the rest from here.
    doc.setDefaultFont(font);
    doc.setHtml(certificateHtml(record, language));
    // Page by page, each with the certificate's number and "page x of y" at its foot.
    doc.documentLayout()->setPaintDevice(&pdf);
    const QRectF paper = pdf.pageLayout().paintRectPixels(pdf.resolution());
    // A strip of 0.35 inch, 105 pixels at 300 dpi, is taken off the bottom of each page for the
    // footer. The body height is what remains, so the text never runs into it.
    const double foot = pdf.resolution() * 0.35;
    const QSizeF body(paper.width(), paper.height() - foot);
    // The page size makes the document break into pages, so it must be set before pageCount() is
    // asked; with the default size there would be one endless page.
    doc.setPageSize(body);
    const int pages = doc.pageCount();
    QPainter painter(&pdf);
    QFont footFont = font;
    footFont.setPointSizeF(8);
    for (int page = 0; page < pages; ++page) {
        // The writer begins with its first page already open; a newPage() before page 0 would
        // leave a blank sheet in front.
        if (page > 0) pdf.newPage();
        painter.save();
        // The document is one tall column of pages. Page n is moved up by n body heights and only
        // its own slice is drawn: with a body of 3048 pixels, page 2 shifts by 6096 and draws 6096
        // to 9144.
        painter.translate(0, -page * body.height());
        doc.drawContents(&painter, QRectF(QPointF(0, page * body.height()), body));
        painter.restore();
        // The shift has been undone by restore(), so the footer is placed in page coordinates, in
        // the strip just under the body.
        painter.setFont(footFont);
        painter.drawText(QRectF(0, body.height(), body.width(), foot),
                         Qt::AlignHCenter | Qt::AlignBottom,
                         tr(PageOf).arg(certificateNumber(record)).arg(page + 1).arg(pages));
    }
    // Ending the painter writes the closing parts of the PDF, so it has to come before the file is
    // closed.
    painter.end();
    file.close();
    // Painting does not report a write that failed, for example on a full disk, so the file's own
    // error state and its size are checked after closing.
    if (file.error() != QFileDevice::NoError || QFileInfo(pdfPath).size() == 0) {
        if (error) *error = QStringLiteral("%1: %2").arg(pdfPath, file.errorString());
        return false;
    }
    return true;
}
