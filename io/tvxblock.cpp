#include "tvxblock.h"

#include <sys/mman.h>

#include <cstdlib>

namespace tvx::io {

namespace {

// Blocks from this size on are asked for in huge pages.
constexpr size_t HUGE_BLOCK = size_t{4} << 20;

}  // namespace

Status OutputBlock::allocate(size_t size) {
    release();
    if (size >= HUGE_BLOCK) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return Status(ENOMEM);
        madvise(p, size, MADV_HUGEPAGE);  // a hint; without it the block works the same
        data_ = static_cast<uint8_t*>(p);
        mapped_ = true;
    } else {
        data_ = static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1));
        if (data_ == nullptr) return Status(ENOMEM);
        mapped_ = false;
    }
    size_ = size;
    return {};
}

void OutputBlock::release() {
    if (data_ == nullptr) return;
    if (mapped_)
        munmap(data_, size_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace tvx::io
