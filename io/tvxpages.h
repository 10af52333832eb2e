// Private to io/: address space asked for, backed and given back, and files
// mapped, in the ways each system has.
#pragma once
#include <cstddef>

namespace tvx::io::detail {

// Reserves size bytes that read as zeros; nullptr when they cannot be had.
// Only pages given to back_pages (or, where the system backs them as they
// are touched, every page touched) take memory.
void* reserve_pages(size_t size);
// Makes [at, at + size) of a reservation ready to be written.
bool back_pages(void* at, size_t size);
void release_pages(void* at, size_t size);

// A zero-filled block of size bytes, in huge pages where the system has
// them; nullptr when it cannot be had. Given back with release_pages.
void* zeroed_pages(size_t size);

// Maps size bytes of the open file fd for reading, populated at once;
// nullptr where it cannot be (or this system's inputs are always read).
const void* map_file(int fd, size_t size);
void unmap_file(const void* at, size_t size);

}  // namespace tvx::io::detail
