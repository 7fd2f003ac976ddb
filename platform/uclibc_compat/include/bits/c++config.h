// Overlay of the C++ library's bits/c++config.h for builds against uClibc-ng: the
// configuration written for the GNU C library announces C library functions that
// uClibc-ng 1.0.35 lacks. Declaring them absent keeps the C++ headers from naming them
// (a "using ::quick_exit;" in <cstdlib> fails to compile otherwise).
#pragma once
#include_next <bits/c++config.h>

#ifdef __UCLIBC__
// pthread_cond_clockwait, pthread_mutex_clocklock, pthread_rwlock_clock*lock
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
// quick_exit, at_quick_exit
#undef _GLIBCXX_HAVE_QUICK_EXIT
#undef _GLIBCXX_HAVE_AT_QUICK_EXIT
// timespec_get
#undef _GLIBCXX_HAVE_TIMESPEC_GET
#endif
