// Stand-in for the maker's board library: image classification, flash sizes, and the
// image writer that checks an image's CRC-32 trailer and replaces a file in the flash
// folder through a temporary file and a rename (platform/rvn_boardctl.h).
#include "platform/rvn_boardctl.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ipv4_interfaces.h"
#include "platform/rvn_internal.h"
#include "platform/rvn_util.h"

namespace {

constexpr int block_size = 512;

bool is_text(const unsigned char* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = data[i];
        if (c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
            return false;
    }
    return true;
}

// CRC-32 as gzip and zlib compute it (reflected polynomial 0xEDB88320), bit by bit: the
// board library keeps no table.
std::uint32_t image_crc32(const unsigned char* data, std::size_t n)
{
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = crc >> 1 ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

bool crc_trailer_matches(const unsigned char* data, std::size_t n)
{
    if (n < 4)
        return false;
    std::uint32_t want = static_cast<std::uint32_t>(data[n - 4]) << 24 |
                         static_cast<std::uint32_t>(data[n - 3]) << 16 |
                         static_cast<std::uint32_t>(data[n - 2]) << 8 | data[n - 1];
    return image_crc32(data, n - 4) == want;
}

// Writes data to name in the flash folder: a temporary file, synced, renamed over it.
bool replace_file(const char* name, const unsigned char* data, std::size_t n)
{
    int dir = zx::rvn::flash_dir();
    if (dir < 0)
        return false;
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, ".%s.tmp", name);
    int fd = openat(dir, tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, data + done, n - done);
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
    bool ok = done == n && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && renameat(dir, tmp, dir, name) == 0) {
        fsync(dir);
        return true;
    }
    unlinkat(dir, tmp, 0);
    return false;
}

} // namespace

int rvnImg_saveIfNameFromSocket(int socket, char* ifname)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &len) < 0 ||
        local.sin_family != AF_INET)
        return -1;
    zx_ipv4_interface list[32];
    int count = zx_ipv4_interfaces(list, 32);
    for (int i = 0; i < count; ++i) {
        if (list[i].address.s_addr == local.sin_addr.s_addr) {
            std::snprintf(ifname, RVN_IFNAME_SIZE, "%s", list[i].name);
            return 0;
        }
    }
    return -1;
}

int rvnImg_isConfigFileLikely(const unsigned char* data)
{
    return is_text(data, block_size);
}

int rvnImg_getConfigFlashSize(void)
{
    return zx::rvn::size_setting("RVN_CONFIG_FLASH_SIZE", 65536);
}

int rvnImg_getImageFlashSize(void)
{
    return zx::rvn::size_setting("RVN_IMAGE_FLASH_SIZE", 4194304);
}

int rvnImg_getMorvaneImageTagSize(void)
{
    return zx::rvn::size_setting("RVN_IMAGE_TAG_SIZE", 256);
}

void rvnImg_sendLoadStartingMsg(rvnMsgHandle handle, const char* ifname)
{
    zx::rvn::message("%d load-starting %s", handle, ifname);
}

int rvnImg_writeImage(unsigned char* buffer, int length, rvnMsgHandle handle)
{
    if (!buffer || length <= 0) {
        zx::rvn::message("%d write-image rejected: no data", handle);
        return -1;
    }
    std::size_t n = static_cast<std::size_t>(length);
    bool config = is_text(buffer, n < block_size ? n : block_size);
    if (!config && !crc_trailer_matches(buffer, n)) {
        zx::rvn::message("%d write-image rejected: bad CRC", handle);
        return 1;
    }
    const char* name = config ? "config.bin" : "image.bin";
    if (!replace_file(name, buffer, n)) {
        zx::rvn::message("%d write-image failed: %s", handle, name);
        return 2;
    }
    zx::rvn::message("%d write-image %s %d", handle, name, length);
    return 0;
}

void rvnImg_sendLoadDoneMsg(rvnMsgHandle handle)
{
    zx::rvn::message("%d load-done", handle);
}
