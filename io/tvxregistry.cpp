/*
 * Holds the fixed tables that the signal handlers walk; a slot is claimed by compare-and-swap, so
 * threads need no lock.
 */
#include "tvxregistry.h"

#include <cerrno>
#include <cstring>

namespace tvx::io::detail {

// Zero at load time, with no start-up code: untouched pages cost nothing.
constinit TempSlot temp_slots[SLOTS];
constinit MapSlot map_slots[SLOTS];
constinit std::atomic<int> creating{0};
constinit std::atomic<bool> stopping{false};
constinit std::atomic<bool> bus_ready{false};
constinit std::atomic<uintptr_t> page_size{4096};

int claim_temp_slot(const char* name, size_t size, int& error) {
    if (stopping.load()) {
        error = EINTR;
        return -1;
    }
    for (int i = 0; i < SLOTS; i++) {
        int free_state = FREE;
        if (temp_slots[i].state.compare_exchange_strong(free_state, FILLING)) {
            // The + 1 takes the closing NUL along. The slot stays FILLING, which the stop handlers
            // pass over, since they take ACTIVE ones only.
            std::memcpy(temp_slots[i].path, name, size + 1);
            return i;
        }
    }
    error = stopping.load() ? EINTR : EMFILE;
    return -1;
}

int claim_map_slot() {
    for (int i = 0; i < SLOTS; i++) {
        bool unused = false;
        if (map_slots[i].used.compare_exchange_strong(unused, true)) {
            // Clears what a fault in the slot's previous mapping left behind.
            map_slots[i].faulted.store(false);
            return i;
        }
    }
    return -1;
}

void free_map_slot(int i) {
    // end goes first, so on_bus never pairs a zero begin with the old end; used goes last, once
    // the slot is clean for its next claimant.
    map_slots[i].end.store(0);
    map_slots[i].begin.store(0);
    map_slots[i].used.store(false);
}

uintptr_t page_round(uint64_t n) {
    uintptr_t p = page_size.load();
    // The mask needs a power of two: with 4096, 4097 gives 8192, while 4096 and 0 stay.
    return static_cast<uintptr_t>((n + p - 1) & ~static_cast<uint64_t>(p - 1));
}

}  // namespace tvx::io::detail
