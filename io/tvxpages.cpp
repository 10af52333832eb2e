#include "tvxpages.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace tvx::io::detail {

#ifdef _WIN32

void* reserve_pages(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE); }

bool back_pages(void* at, size_t size) {
    return size == 0 || VirtualAlloc(at, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void release_pages(void* at, size_t) { VirtualFree(at, 0, MEM_RELEASE); }

// Committed pages are zero and take memory only once touched.
void* zeroed_pages(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

// Inputs are read on Windows: a mapped file there cannot be patched when it
// shrinks, as the POSIX side does on SIGBUS.
const void* map_file(int, size_t) { return nullptr; }

void unmap_file(const void*, size_t) {}

#else

void* reserve_pages(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool back_pages(void*, size_t) { return true; }  // backed as touched

void release_pages(void* at, size_t size) { munmap(at, size); }

void* zeroed_pages(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, size, MADV_HUGEPAGE);  // a hint; without it the block works the same
    return p;
}

const void* map_file(int fd, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void unmap_file(const void* at, size_t size) { munmap(const_cast<void*>(at), size); }

#endif

}  // namespace tvx::io::detail
