#pragma once
struct Form;

// "读地址": the fixed address-read request to bus address 250.
void cmdReadAdd_Click(Form& form);
// "执行": gives the device at txtSetID(0) the address in txtSetID(1).
void cmdChangeID_Click(Form& form);
