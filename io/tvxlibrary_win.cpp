/*
 * Meets the same interface through LoadLibraryA and GetProcAddress; the memory file never gets a
 * descriptor here, so a caller has to test ok() first.
 */
#include "tvxlibrary.h"
#include "tvxwin.h"

namespace tvx::io {

void* open_library(const char* name, std::string& error) {
    HMODULE library = LoadLibraryA(name);
    // Written on failure only: after a success error keeps its earlier text.
    if (library == nullptr) error = "cannot be opened (Windows error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(library);
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// No file in memory only on Windows: ok() is false.
MemoryFile::MemoryFile() = default;
MemoryFile::~MemoryFile() = default;
std::string MemoryFile::path() const { return {}; }
int MemoryFile::read_to(const std::function<bool(std::span<const uint8_t>)>&) const { return -1; }

}  // namespace tvx::io
