// A move-only owner of a C handle (a descriptor, a DIR*, a FILE*), closed by the function
// it is templated on.
#pragma once

#include <dirent.h>
#include <unistd.h>
#include <utility>

namespace zx {

template <class T, auto Close, T Invalid = T{}>
class unique_handle {
public:
    constexpr unique_handle() = default;
    constexpr explicit unique_handle(T handle) : handle_(handle) {}
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    unique_handle(unique_handle&& other) noexcept : handle_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~unique_handle() { reset(); }

    [[nodiscard]] T get() const { return handle_; }
    explicit operator bool() const { return handle_ != Invalid; }
    [[nodiscard]] T release() { return std::exchange(handle_, Invalid); }
    void reset(T handle = Invalid)
    {
        T old = std::exchange(handle_, handle);
        if (old != Invalid)
            Close(old);
    }
    // Closes now and returns the close function's result (for callers that report it).
    int close()
    {
        T old = release();
        return old == Invalid ? 0 : Close(old);
    }

private:
    T handle_ = Invalid;
};

using unique_fd = unique_handle<int, &::close, -1>;
using unique_dir = unique_handle<DIR*, &::closedir>;

} // namespace zx
