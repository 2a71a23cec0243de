#pragma once
struct Form;

// "读出" of row n (0..2): one-register read of register n + 4.
void cmdREADS_Click(Form& form, int n);
// "写入"/"设置" of row n: function 6 write of register 0x0A04 + n.
void cmdSet_Click(Form& form, int n);
