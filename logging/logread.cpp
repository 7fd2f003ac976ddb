// logread: prints the shared log ring that syslogd -C keeps, once or following it (-f).
// Each pass takes the reader side of the ring's semaphores only long enough to copy the
// area, and prints from the copy: a slow terminal or pipe never holds the writer.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include "common/xfuncs.h"
#include "logging/log_ring.h"

namespace {

volatile sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

constinit const char* ring_segment = nullptr;

[[noreturn]] void fail(const char* what)
{
    zx_perror_msg("%s", what);
    if (ring_segment)
        shmdt(ring_segment);
    exit(1);
}

// false when SIGINT came while waiting
bool reader_semop(int sem_id, const sembuf* ops, size_t count, const char* name)
{
    sembuf copy[2];
    std::memcpy(copy, ops, count * sizeof *ops);
    while (semop(sem_id, copy, count) < 0) {
        if (errno != EINTR)
            fail(name);
        if (interrupted)
            return false;
    }
    return true;
}

// The end of the last piece printed, which tells a lapped follower (log_ring_resume).
struct last_piece {
    char bytes[zx::log_ring_last_bytes];
    size_t len = 0;
};

void emit(void* context, const char* text, size_t len)
{
    fwrite(text, 1, len, stdout);
    auto* last = static_cast<last_piece*>(context);
    last->len = len < sizeof last->bytes ? len : sizeof last->bytes;
    std::memcpy(last->bytes, text + len - last->len, last->len);
}

} // namespace

int logread_main(int argc, char** argv)
{
    bool follow = false;
    if (argc == 2 && std::strcmp(argv[1], "-f") == 0)
        follow = true;
    else if (argc != 1)
        zx_show_usage();

    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESTART;   // output is finished; the waits end early anyway
    sigaction(SIGINT, &action, nullptr);

    const int shm_id = shmget(zx::log_ring_key, 0, 0);
    if (shm_id < 0)
        fail("Can't find circular buffer");
    void* at = shmat(shm_id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1))
        fail("Can't get access to circular buffer from syslogd");
    ring_segment = static_cast<const char*>(at);
    shmid_ds info;
    if (shmctl(shm_id, IPC_STAT, &info) < 0)
        fail("Can't get access to circular buffer from syslogd");
    const size_t segment_bytes = info.shm_segsz;
    const int sem_id = semget(zx::log_ring_key, 0, 0);
    if (sem_id < 0)
        fail("Can't get access to semaphone(s) for circular buffer from syslogd");

    char* copy = static_cast<char*>(xmalloc(segment_bytes));
    bool first = true;
    std::int32_t offset = 0;
    last_piece last;
    while (!interrupted) {
        if (!reader_semop(sem_id, zx::SMrdn, 2, "semop[SMrdn]"))
            break;
        const zx::log_ring_header h = zx::log_ring_load_header(ring_segment);
        const bool sound = zx::log_ring_check(h, segment_bytes) == zx::ring_check::ok;
        if (sound)
            std::memcpy(copy, ring_segment + zx::log_ring_header_bytes, static_cast<size_t>(h.size));
        if (!reader_semop(sem_id, zx::SMrup, 1, "semop[SMrup]"))
            break;
        if (!sound) {
            zx_error_msg("circular buffer header is not valid");
            shmdt(ring_segment);
            exit(1);
        }
        if (first) {
            offset = follow ? h.tail : h.head;
            first = false;
        } else {
            offset = zx::log_ring_resume(copy, h, offset, last.bytes, last.len);
        }
        if (h.head == h.tail || offset == h.tail) {
            if (follow) {
                sleep(1);
                continue;
            }
            puts("<empty syslog>");
        } else {
            offset = zx::log_ring_walk(copy, h, offset, emit, &last);
        }
        fflush(stdout);
        if (!follow)
            break;
    }
    shmdt(ring_segment);
    zx_fflush_stdout_and_exit(0);
}
