#pragma once
// Puts an exact speed on an open serial line, a rate the C library has no B* constant for
// (14400) included: libmodbus 3.1.6 opens such a line at 9600, and this puts it right.
bool setExactLineSpeed(int fd, int baud);
