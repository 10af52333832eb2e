#include "tvxregistry.h"

namespace tvx::io::detail {

// Zero at load time, with no start-up code: untouched pages cost nothing.
constinit TempSlot temp_slots[SLOTS];
constinit MapSlot map_slots[SLOTS];
constinit std::atomic<int> creating{0};
constinit std::atomic<bool> stopping{false};
constinit std::atomic<bool> bus_ready{false};
constinit std::atomic<uintptr_t> page_size{4096};

int claim_map_slot() {
    for (int i = 0; i < SLOTS; i++) {
        bool unused = false;
        if (map_slots[i].used.compare_exchange_strong(unused, true)) {
            map_slots[i].faulted.store(false);
            return i;
        }
    }
    return -1;
}

void free_map_slot(int i) {
    map_slots[i].end.store(0);
    map_slots[i].begin.store(0);
    map_slots[i].used.store(false);
}

uintptr_t page_round(uint64_t n) {
    uintptr_t p = page_size.load();
    return static_cast<uintptr_t>((n + p - 1) & ~static_cast<uint64_t>(p - 1));
}

}  // namespace tvx::io::detail
