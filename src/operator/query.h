#pragma once
struct Form;

// "单次": one register read from the four MODBUS fields.
void comDoOnce_Click(Form& form);
