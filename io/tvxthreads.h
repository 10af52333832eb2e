// The threads of a batch: up to `threads` of them running the same work,
// each taking jobs until none is left. A thread the system will not start
// (a limit on processes) leaves its share to those that did start; when
// none did, or one was asked for, the caller runs the work itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace tvx::io {

template <class Work>
std::vector<std::thread> start_workers(uint32_t threads, size_t jobs, Work& work) {
    std::vector<std::thread> pool;
    if (threads > 1 && jobs > 1)
        for (uint32_t t = 0; t < threads && t < jobs; t++) {
            try {
                pool.emplace_back(std::ref(work));
            } catch (const std::system_error&) {
                break;
            }
        }
    return pool;
}

}  // namespace tvx::io
