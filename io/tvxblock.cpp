/*
 * Provides a zeroed output block, from calloc below 4 MiB and from detail::zeroed_pages at that
 * size or above, with mapped_ recording which release must undo.
 */
#include "tvxblock.h"

#include <cstdlib>

#include "tvxpages.h"

namespace tvx::io {

namespace {

// Blocks from this size on are asked for in huge pages.
constexpr size_t HUGE_BLOCK = size_t{4} << 20;

}  // namespace

Status OutputBlock::allocate(size_t size) {
    // Released first, while mapped_ and size_ still describe the old block; a failed allocation
    // then leaves it empty.
    release();
    if (size >= HUGE_BLOCK) {
        void* p = detail::zeroed_pages(size);
        if (p == nullptr) return Status(ENOMEM);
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
        detail::release_pages(data_, size_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace tvx::io
