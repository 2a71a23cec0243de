#pragma once
struct Form;

// "循环": validates the period and starts Timer2.
void cmdOneM_Click(Form& form);
// One poll tick: runs the measurement query while CommReady.
void Timer2_Timer(Form& form);
// "停止".
void cmdStopOnce_Click(Form& form);
