// The hooks of the C++ runtime the product replaces, all for size: allocation that dies
// with the common message instead of throwing std::bad_alloc, the library's error paths
// (std::__throw_*) that die instead of throwing, and a terminate handler that aborts
// without the runtime's verbose one.
//
// The runtime's own operator new throws on failure, and that one throw links the whole
// unwinder, the type-info code and the verbose terminate handler with its demangler:
// about 67 KB of a static MIPS binary. Allocation failure ends the process with
// "memory exhausted" anyway, so operator new never needs to throw; the same holds for
// the containers' length and range errors (std::string, std::vector). The shell still
// throws its one tag type; the terminate handler it would otherwise link prints the
// demangled type of an escaped exception, which never happens (the shell catches all of
// its own), so abort is enough, and it saves the demangler (about 55 KB on MIPS).
#include <bits/functexcept.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "common/diag.h"

// Under AddressSanitizer its own operator new stays, with the new handler main installs:
// it checks new/delete pairing.
#if !defined(__SANITIZE_ADDRESS__)

void* operator new(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        zx_error_msg_and_die(zx_msg_memory_exhausted);
    return p;
}

void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }

void* operator new(std::size_t size, std::align_val_t align)
{
    std::size_t a = static_cast<std::size_t>(align);
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (!p)
        zx_error_msg_and_die(zx_msg_memory_exhausted);
    return p;
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#endif

// Every function of the library's one file of throw helpers, so that none of it links:
// a container too large is memory exhausted; the others are faults of the program.
namespace {
[[noreturn]] void library_fault(const char* what) { zx_error_msg_and_die("%s", what); }
} // namespace

namespace std {
void __throw_bad_alloc() { zx_error_msg_and_die(zx_msg_memory_exhausted); }
void __throw_bad_array_new_length() { zx_error_msg_and_die(zx_msg_memory_exhausted); }
void __throw_length_error(const char*) { zx_error_msg_and_die(zx_msg_memory_exhausted); }
void __throw_bad_exception() { library_fault("bad exception"); }
void __throw_bad_cast() { library_fault("bad cast"); }
void __throw_bad_typeid() { library_fault("bad typeid"); }
void __throw_logic_error(const char* what) { library_fault(what); }
void __throw_domain_error(const char* what) { library_fault(what); }
void __throw_invalid_argument(const char* what) { library_fault(what); }
void __throw_out_of_range(const char* what) { library_fault(what); }
void __throw_runtime_error(const char* what) { library_fault(what); }
void __throw_range_error(const char* what) { library_fault(what); }
void __throw_overflow_error(const char* what) { library_fault(what); }
void __throw_underflow_error(const char* what) { library_fault(what); }
void __throw_out_of_range_fmt(const char* fmt, ...)
{
    // The library's formats use only %s, %zu and %%, which printf reads the same way.
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    library_fault(text);
}
} // namespace std

// The runtime's variable behind std::get_terminate: defining it here keeps the runtime's
// definition (which names the verbose handler) out of the link. Constant-initialised.
namespace __cxxabiv1 {
constinit std::terminate_handler __terminate_handler = std::abort;
}
