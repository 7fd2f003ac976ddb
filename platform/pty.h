// Pseudo-terminals for telnetd, behind one function: the BSD pairs /dev/ptyXY and
// /dev/ttyXY where the system has them, else a Unix98 pair from /dev/ptmx.
#pragma once
#include <cstddef>

// Opens a free master read-write without a controlling terminal, close-on-exec, and
// writes its slave's path into slave (size bytes). Returns the master, or -1 when
// no pair is free.
[[nodiscard]] int zx_platform_open_pty(char* slave, std::size_t size);
