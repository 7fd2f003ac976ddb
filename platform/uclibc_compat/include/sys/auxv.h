// <sys/auxv.h> for builds against uClibc-ng, which has no getauxval: the function is in
// ../../glibc_runtime.c, the AT_ names in <elf.h>.
#pragma once
#include <elf.h>

#ifdef __cplusplus
extern "C" {
#endif
unsigned long getauxval(unsigned long type);
#ifdef __cplusplus
}
#endif
