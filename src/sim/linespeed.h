#pragma once
// The speed a master set on a serial line, read from any descriptor of it (for a
// pseudo-terminal, the slave side the server keeps open).

// Bits per second, custom rates included; -1 when it cannot be read.
int ptyLineSpeed(int fd);
// The parity ('N', 'E', 'O') and stop bits (1, 2) the master set; parity 0 when they cannot
// be read.
struct PtyFraming {
    char parity = 0;
    int stopBits = 0;
};
PtyFraming ptyLineFraming(int fd);
// Whether the device keeps a parity bit set on it: newer kernels clear it on pseudo-terminals,
// so there the sensor cannot tell 8E1 from 8N1. The flags are put back as they were.
bool ptyKeepsParity(int fd);
