#include "tvxsignals.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "tvxregistry.h"

namespace tvx::io {

namespace detail {

namespace {

constinit std::atomic<mode_t> file_mode{0644};
static_assert(std::atomic<mode_t>::is_always_lock_free);

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

}  // namespace

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
    return set;
}

}  // namespace detail

using namespace detail;

namespace {

extern "C" void on_stop(int sig) {
    stopping.store(true);
    // A thread that has just made its file registers it within moments.
    for (int i = 0; i < 2000 && creating.load() > 0; i++) {
        struct timespec pause = {0, 500000};
        nanosleep(&pause, nullptr);
    }
    for (TempSlot& t : temp_slots) {
        int active = ACTIVE;
        if (t.state.compare_exchange_strong(active, HANDLED)) unlink(t.path);
    }
    // Ends by the signal itself, so a shell loop sees it and stops.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// A page of a mapped input that the file no longer backs: zeros are mapped
// from there to the mapping's end, the read is marked failed, and the
// access is repeated. A fault anywhere else takes the default action.
extern "C" void on_bus(int, siginfo_t* info, void*) {
    uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MapSlot& m : map_slots) {
        uintptr_t begin = m.begin.load(), end = m.end.load();
        if (at < begin || at >= end) continue;
        uintptr_t page = at & ~(page_size.load() - 1);
        // The system call itself: nothing in between may be interposed.
        long r = syscall(SYS_mmap, page, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (r != -1) {
            m.faulted.store(true);
            return;
        }
        break;
    }
    signal(SIGBUS, SIG_DFL);
}

}  // namespace

void install_signal_handlers() {
    mode_t mask = umask(0);
    umask(mask);
    file_mode.store(0666 & ~mask);
    long ps = sysconf(_SC_PAGESIZE);
    if (ps > 0) page_size.store(static_cast<uintptr_t>(ps));

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sa.sa_mask = stop_set();
    for (int sig : STOP_SIGNALS) {
        // A signal the shell set to be ignored (a background job) stays ignored.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    // Past a file size limit a write then fails and is reported.
    signal(SIGXFSZ, SIG_IGN);

    struct sigaction bus;
    std::memset(&bus, 0, sizeof bus);
    bus.sa_sigaction = on_bus;
    bus.sa_flags = SA_SIGINFO;
    sigemptyset(&bus.sa_mask);
    if (sigaction(SIGBUS, &bus, nullptr) == 0) bus_ready.store(true);
}

mode_t new_file_mode() { return file_mode.load(); }

}  // namespace tvx::io
