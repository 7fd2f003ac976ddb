// The device's C library looks users and groups up in its files only. A static build
// against this machine's C library gets the same: its name-service switch would
// otherwise load shared modules into a static process (a systemd module crashes it).
#pragma once

// Called by the common library before its first user, group, host, network, service or
// protocol lookup; cheap after the first call.
void zx_platform_name_service_init();
