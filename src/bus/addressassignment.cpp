/*
 * Runs the address change as a chain of single requests on a shared line, each step started from
 * the result of the one before. ask() opens a step and submit() sends a try. onCompleted()
 * collects what came back, then retries, waits for the line to settle or passes the step to
 * stepEnded(), which picks the next step or the result. The line is held from start() until end(),
 * and answers are matched to the current try by ticket.
 */
#include "addressassignment.h"

#include "judge.h"
#include "line.h"
#include "protocol.h"
#include "transaction.h"
#include "transport.h"

QByteArray addressChangeRequest(quint8 present, quint8 target) {
    return requestFrame(present, modbus::FnWriteSingle, modbus::RegAddress, target);
}

// The first of the two registers is the CO2 value that onCompleted() takes from the reply for the
// step texts.
QByteArray presenceQuery(quint8 address) {
    return requestFrame(address, modbus::FnReadHolding, modbus::RegCo2, 2);
}

QString assignStepName(AssignStep step) {
    switch (step) {
    case AssignStep::CheckPresent:
        return AddressAssignment::tr("检查原地址应答");
    case AssignStep::CheckTargetFree:
        return AddressAssignment::tr("检查目标地址空闲");
    case AssignStep::SendChange:
        return AddressAssignment::tr("发送地址修改");
    case AssignStep::CheckNewAddress:
        return AddressAssignment::tr("检查新地址应答");
    case AssignStep::CheckOldAddress:
        return AddressAssignment::tr("检查原地址不再应答");
    }
    // Reached only by a value outside the enum, as every enumerator returns above.
    return QString();
}

QString assignResultText(AssignResult result) {
    switch (result) {
    case AssignResult::Changed:
        return AddressAssignment::tr("地址已修改");
    case AssignResult::Refused:
        return AddressAssignment::tr("已拒绝: 目标地址已被占用");
    case AssignResult::Ignored:
        return AddressAssignment::tr("传感器未执行地址修改");
    case AssignResult::AnswersAtBoth:
        return AddressAssignment::tr("新旧地址均有应答");
    case AssignResult::NoAnswer:
        return AddressAssignment::tr("无应答");
    case AssignResult::Garbled:
        return AddressAssignment::tr("原地址应答有误");
    case AssignResult::Cancelled:
        return AddressAssignment::tr("已取消");
    }
    return QString();
}

namespace {

// Steps that ask whether an address is silent: any byte there is an answer.
bool wantsSilence(AssignStep step) {
    return step == AssignStep::CheckTargetFree || step == AssignStep::CheckOldAddress;
}

} // namespace

// The line's signals also reach other listeners such as the bus scan, so each slot compares the
// ticket before acting.
AddressAssignment::AddressAssignment(Line* line, QObject* parent) : QObject(parent), line_(line) {
    connect(line_, &Line::completed, this, &AddressAssignment::onCompleted);
    connect(line_, &Line::extraAnswer, this, &AddressAssignment::onExtra);
    connect(line_, &Line::settled, this, &AddressAssignment::lingered);
}

AddressAssignment::~AddressAssignment() {
    // Owned here and non-null only while a clean answer waits for the line to settle; otherwise
    // the delete does nothing.
    delete last_;
}

// Holding the line is the last check, so a refusal before it leaves nothing to release and the
// previous plan untouched. Once the hold succeeds, the run must finish through end(), which gives
// the line back.
bool AddressAssignment::start(const AssignmentPlan& plan, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (running_) return fail(tr("地址分配正在进行"));
    if (plan.fromAddress < 1 || plan.fromAddress > modbus::LastSettableAddress)
        return fail(tr("原地址应在 1-%1 之间").arg(modbus::LastSettableAddress));
    // Narrower than the range for the present address: a sensor at 100 can be moved to 5, but not
    // one at 5 to 100.
    if (plan.toAddress < 1 || plan.toAddress > 35)
        return fail(tr("请指定正确的设备地址，正确值范围为1-35"));
    if (plan.toAddress == plan.fromAddress) return fail(tr("新地址与原地址相同"));
    Transport* port = line_->port();
    // A port that can't tell whether it is open counts as closed.
    if (!port || !port->portOpen().value_or(false)) return fail(tr("串口未打开"));
    if (!line_->hold(Origin::Assign)) return fail(tr("总线正被其他工具使用, 请等它结束"));

    plan_ = plan;
    plan_.retries = qMax(0, plan.retries);
    running_ = true;
    cancelled_ = false;
    answersAtNew_ = false;
    // The first Started report is emitted inside this call, before start() returns, so listeners
    // must be connected beforehand.
    ask(AssignStep::CheckPresent, presenceQuery(quint8(plan_.fromAddress)));
    return true;
}

void AddressAssignment::cancel() {
    if (running_) cancelled_ = true; // ends when the try on the line is done
}

void AddressAssignment::ask(AssignStep step, const QByteArray& request) {
    step_ = step;
    request_ = request;
    tries_ = 0;
    // Cleared per step, not per try, so the verdict covers everything heard over all tries of the
    // step.
    heard_ = Heard();
    report(StepOutcome::Started, QString());
    submit();
}

void AddressAssignment::submit() {
    ++tries_;
    LineRequest r;
    r.bytes = request_;
    r.origin = Origin::Assign;
    r.timeoutMs = qMax(10, plan_.timeoutMs);
    // Tries are counted here: a silent check must see every try, not only the last.
    r.retries = 0;
    // Each check is asked once: a second sensor at the same address answers right behind the
    // first, and must be heard as such, not as the next check's answer.
    r.secondAnswerMs = Line::SecondAnswerMinMs;
    if (plan_.baud > 0) r.settings = withBaud(line_->port()->settings(), plan_.baud);
    // Completions are recognised by this ticket, so one belonging to an earlier try or to another
    // user of the line is ignored.
    ticket_ = line_->submit(r);
}

void AddressAssignment::onCompleted(quint64 ticket, const Transaction& t, int attempts) {
    if (!running_ || ticket != ticket_) return;
    if (attempts == 0) { // the line refused the sensor's rate: nothing went out
        end(AssignResult::NoAnswer, tr("无法将串口设为 %1 波特").arg(plan_.baud));
        return;
    }
    const Reading& r = t.reading;
    // Bytes beyond the frame count against it: two sensors answering at once leave a good
    // frame and more behind it where the line does not garble them into noise.
    const bool clean = r.ok() && r.strayBytes == 0;
    if (clean) {
        heard_.clean = true;
        if (r.kind == RequestKind::Read && !r.registers.isEmpty()) heard_.co2 = r.registers.first();
    }
    if (!t.reply.isEmpty()) {
        // A try without a single byte adds no verdict, so a step that stayed silent keeps the text
        // empty and is described by its number of tries instead.
        heard_.anything = true;
        if (!heard_.verdicts.isEmpty()) heard_.verdicts += QStringLiteral(", ");
        heard_.verdicts += r.ok() && !clean ? tr("成功, 另有 %n 个多余字节", nullptr, r.strayBytes)
                                            : verdictText(r.verdict);
    }
    // Checked before the retry decision, so a cancelled run sends no further try.
    if (cancelled_) {
        end(AssignResult::Cancelled, tr("已取消, 最后一步: %1").arg(assignStepName(step_)));
        return;
    }
    // A silent check is decided by the first byte heard; a presence check by a clean answer.
    // The change itself goes out once.
    const bool decided =
        step_ == AssignStep::SendChange || (wantsSilence(step_) ? heard_.anything : heard_.clean);
    // The plan counts extra tries: with retries = 1, a silent first try has tries_ = 1 and is
    // repeated, and the second has tries_ = 2 and ends the step.
    if (!decided && tries_ <= plan_.retries) {
        submit();
        return;
    }
    if (heard_.clean && !wantsSilence(step_) && step_ != AssignStep::SendChange) {
        // Believed once the line has settled after it: a second answer may be right behind.
        delete last_;
        // The reference is good only for this call, so a copy is kept until lingered() picks it
        // up. Meanwhile onExtra() can still change heard_.
        last_ = new Transaction(t);
        return;
    }
    stepEnded(heard_, t);
}

void AddressAssignment::onExtra(quint64 ticket) {
    if (!running_ || ticket != ticket_) return;
    // Withdraws the clean answer but leaves `anything` set, so the presence check ends as Garbled
    // and a new address is not counted as answering.
    heard_.clean = false;
    heard_.verdicts += tr(", 随后又有第二个应答");
}

void AddressAssignment::lingered(quint64 ticket) {
    // The line also settles after tries that kept nothing; those have been dealt with in
    // onCompleted().
    if (!running_ || !last_ || ticket != ticket_) return;
    const Transaction t = *last_;
    delete last_;
    // Cleared before stepEnded(), which may start the next step; a leftover would be taken for
    // that step's answer.
    last_ = nullptr;
    if (cancelled_) {
        end(AssignResult::Cancelled, tr("已取消, 最后一步: %1").arg(assignStepName(step_)));
        return;
    }
    stepEnded(heard_, t);
}

// `heard` refers to heard_ itself, which ask() resets, and report() uses step_, which ask()
// changes. Each branch must therefore report before it asks.
void AddressAssignment::stepEnded(const Heard& heard, const Transaction& t) {
    const int from = plan_.fromAddress;
    const int to = plan_.toAddress;
    const QString tries = tr("%n 次", nullptr, tries_);
    switch (step_) {
    case AssignStep::CheckPresent:
        if (heard.clean) {
            report(StepOutcome::Passed, tr("地址 %1 应答, CO2 %2 ppm").arg(from).arg(heard.co2));
            ask(AssignStep::CheckTargetFree, presenceQuery(quint8(to)));
        } else if (heard.anything) {
            report(StepOutcome::Failed,
                   tr("地址 %1 的应答有误 (%2)").arg(from).arg(heard.verdicts));
            end(AssignResult::Garbled,
                tr("地址 %1 的应答有误 (%2): 可能有两台传感器使用同一地址, 请只接一台再试")
                    .arg(from)
                    .arg(heard.verdicts));
        } else {
            report(StepOutcome::Failed, tr("地址 %1 无应答 (%2)").arg(from).arg(tries));
            end(AssignResult::NoAnswer, tr("地址 %1 无应答, 未发送地址修改").arg(from));
        }
        return;
    case AssignStep::CheckTargetFree:
        if (heard.anything) {
            report(StepOutcome::Failed, tr("地址 %1 有应答 (%2)").arg(to).arg(heard.verdicts));
            end(AssignResult::Refused, tr("地址 %1 已被占用, 未发送地址修改").arg(to));
        } else {
            report(StepOutcome::Passed, tr("地址 %1 无应答 (%2)").arg(to).arg(tries));
            ask(AssignStep::SendChange, addressChangeRequest(quint8(from), quint8(to)));
        }
        return;
    case AssignStep::SendChange: {
        const Reading& r = t.reading;
        // The reply must echo the requested address in its register; a well-formed reply naming
        // another one is reported as a failure.
        if (r.ok() && !r.registers.isEmpty() && r.registers.first() == to)
            report(StepOutcome::Passed, tr("传感器确认新地址 %1").arg(to));
        else if (r.ok())
            report(StepOutcome::Failed, tr("传感器确认的地址是 %1").arg(r.registers.value(0)));
        else
            // Verified below all the same: the acknowledgement may be lost on a good change.
            report(StepOutcome::Failed, tr("确认: %1").arg(verdictText(r.verdict)));
        ask(AssignStep::CheckNewAddress, presenceQuery(quint8(to)));
        return;
    }
    case AssignStep::CheckNewAddress:
        // Kept in a member because heard_ is reset for the old address check, and the result needs
        // both answers.
        answersAtNew_ = heard.clean;
        if (heard.clean)
            report(StepOutcome::Passed, tr("地址 %1 应答, CO2 %2 ppm").arg(to).arg(heard.co2));
        else if (heard.anything)
            report(StepOutcome::Failed, tr("地址 %1 的应答有误 (%2)").arg(to).arg(heard.verdicts));
        else
            report(StepOutcome::Failed, tr("地址 %1 无应答 (%2)").arg(to).arg(tries));
        ask(AssignStep::CheckOldAddress, presenceQuery(quint8(from)));
        return;
    case AssignStep::CheckOldAddress:
        if (heard.anything)
            report(StepOutcome::Failed, tr("地址 %1 仍有应答 (%2)").arg(from).arg(heard.verdicts));
        else
            report(StepOutcome::Passed, tr("地址 %1 无应答 (%2)").arg(from).arg(tries));
        // For a move from 1 to 5: clean at 5 and silence at 1 is Changed; clean at 5 and any byte
        // at 1 is AnswersAtBoth; no clean answer at 5 but bytes at 1 is Ignored; otherwise
        // NoAnswer.
        if (answersAtNew_ && !heard.anything)
            end(AssignResult::Changed, tr("地址已由 %1 改为 %2").arg(from).arg(to));
        else if (answersAtNew_)
            end(AssignResult::AnswersAtBoth,
                tr("地址 %1 和 %2 均有应答: 请检查总线上的传感器").arg(from).arg(to));
        else if (heard.anything)
            end(AssignResult::Ignored, tr("传感器未执行地址修改, 仍在地址 %1 应答").arg(from));
        else
            end(AssignResult::NoAnswer, tr("地址 %1 和 %2 均无应答").arg(from).arg(to));
        return;
    }
}

void AddressAssignment::report(StepOutcome outcome, const QString& text) {
    emit step(step_, outcome, text);
}

void AddressAssignment::end(AssignResult result, const QString& text) {
    // Cleared before finished() is emitted, so a slot may call start() again straight away.
    running_ = false;
    cancelled_ = false;
    // Back at the settings the line had before (the window's), checked by the line.
    line_->release(Origin::Assign);
    // Done after the release, which puts the earlier settings back and would otherwise undo this
    // rate.
    if (plan_.restoreBaud > 0 && line_->port())
        line_->port()->setSettings(withBaud(line_->port()->settings(), plan_.restoreBaud));
    emit finished(result, text);
}
