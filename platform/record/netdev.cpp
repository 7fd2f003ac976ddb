// Recording build: a VLAN or overlay request notes its number and its record
// ("netdev 0x%lx LEN HEX") and returns what the test set in ZX_RECORD_RESULT_NETDEV.
#include "platform/netdev.h"

#include "platform/record/record.h"

int zx_platform_netdev_request(int, unsigned long request, void* record, std::size_t size)
{
    zx::record_line("netdev 0x%lx %zu %s", request, size, zx::record_hex(record, size, 64));
    return zx::record_result("NETDEV");
}
