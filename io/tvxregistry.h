// Private to io/: what the signal handlers undo, shared by the input, the
// temporary file and the handlers themselves.
//
// Process-wide by necessity: a signal handler can find the temporary files to
// remove and the mappings to patch nowhere else. Lock-free atomics only, so
// the handlers may read them at any moment.
#pragma once
#ifndef _WIN32
#include <signal.h>
#endif

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace tvx::io::detail {

constexpr int SLOTS = 256;  // temporary files and mappings alive at once
#ifdef _WIN32
constexpr int PATH_BYTES = 4096;  // a UTF-8 name of Windows' longest, with room
#else
constexpr int PATH_BYTES = PATH_MAX;
#endif

// UNNAMED: a file with no name yet (O_TMPFILE), nothing for a handler to remove.
enum SlotState : int { FREE, FILLING, UNNAMED, ACTIVE, HANDLED };

struct TempSlot {
    std::atomic<int> state{FREE};
    char path[PATH_BYTES] = {};  // written only while FILLING
};

struct MapSlot {
    std::atomic<bool> used{false};
    std::atomic<uintptr_t> begin{0}, end{0};  // end 0: matches no address
    std::atomic<bool> faulted{false};
};

extern TempSlot temp_slots[SLOTS];
extern MapSlot map_slots[SLOTS];
extern std::atomic<int> creating;    // threads between mkstemp and registering its name
extern std::atomic<bool> stopping;   // a stop signal arrived
extern std::atomic<bool> bus_ready;  // mapped inputs are safe to read
extern std::atomic<uintptr_t> page_size;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uintptr_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

#ifdef _WIN32
// Windows runs the console's stop handler on a thread of its own, which
// waits for `creating` like any other thread: nothing to hold here.
class SignalsHeld {};
#else
// The stop signals, as a set.
sigset_t stop_set();

// Keeps the stop signals off this thread while a name is registered or
// given up; other threads may still take one, and wait for `creating`.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set = stop_set();
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};
#endif

// A temporary file's entry, FILLING and holding name (shorter than
// PATH_BYTES), or -1 with the error: EINTR once stopping, EMFILE when every
// one is taken. Called with `creating` counted and, on POSIX, the stop
// signals held.
int claim_temp_slot(const char* name, size_t size, int& error);

// A mapping's entry, or -1 when every one is taken; given back by
// free_map_slot.
int claim_map_slot();
void free_map_slot(int slot);

// n rounded up to whole pages.
uintptr_t page_round(uint64_t n);

}  // namespace tvx::io::detail
