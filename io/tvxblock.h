// A zero-filled block of memory, however large.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "tvxstatus.h"

namespace tvx::io {

// Large blocks are asked for in huge pages, so first touches cost fewer
// faults; pages never written stay unbacked either way.
class OutputBlock {
public:
    OutputBlock() = default;
    OutputBlock(const OutputBlock&) = delete;
    OutputBlock& operator=(const OutputBlock&) = delete;
    ~OutputBlock() { release(); }

    Status allocate(size_t size);  // ENOMEM: no memory
    std::span<uint8_t> span() { return {data_, size_}; }
    uint8_t* data() { return data_; }
    void release();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
};

}  // namespace tvx::io
