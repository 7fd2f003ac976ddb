// The signal-name table and its lookups.
#include "common/signames.h"

const char* u_signal_names(const char*, int*, int) { return nullptr; }
