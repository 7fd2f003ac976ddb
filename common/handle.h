// Move-only owners of C handles (descriptors, directory streams, stdio streams): the
// handle is closed when the owner goes out of scope, once.
#pragma once

#include <cstdio>
#include <dirent.h>
#include <unistd.h>

namespace zx {

template <class T, auto Close, T Invalid = T{}>
class unique_handle {
public:
    constexpr unique_handle() = default;
    constexpr explicit unique_handle(T handle) : handle_(handle) {}
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    constexpr unique_handle(unique_handle&& other) noexcept : handle_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_handle() { reset(); }

    [[nodiscard]] constexpr T get() const { return handle_; }
    constexpr explicit operator bool() const { return handle_ != Invalid; }
    // Gives up ownership without closing.
    [[nodiscard]] constexpr T release()
    {
        T handle = handle_;
        handle_ = Invalid;
        return handle;
    }
    // Closes the handle held (if any) and takes `handle` instead.
    void reset(T handle = Invalid)
    {
        T old = handle_;
        handle_ = handle;
        if (old != Invalid)
            Close(old);
    }

private:
    T handle_ = Invalid;
};

using unique_fd = unique_handle<int, &::close, -1>;
using unique_dir = unique_handle<DIR*, &::closedir>;
using unique_file = unique_handle<FILE*, &::fclose>;

} // namespace zx
