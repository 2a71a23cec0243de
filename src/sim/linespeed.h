#pragma once
// The speed a master set on a serial line, read from any descriptor of it (for a
// pseudo-terminal, the slave side the server keeps open).

// Bits per second, custom rates included; -1 when it cannot be read.
int ptyLineSpeed(int fd);
