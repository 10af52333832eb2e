// What audio/ asks of the system: a shared library opened at its first
// need, and a file that lives in memory only.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tvx::io {

// Opens a shared library by its file name, its symbols bound at once; the
// handle, or nullptr with error set to the system's reason.
void* open_library(const char* name, std::string& error);
// A symbol of an open library, or nullptr.
void* library_symbol(void* library, const char* name);

// A file that lives in memory only, reachable by a path while it is open,
// for a library that writes to a named file and nowhere else. ok() is
// false where the system has none (Windows).
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::string path() const;
    // Hands the file to sink in pieces; -1 when it cannot be read, 0 when
    // sink refused a piece, 1 when all went.
    int read_to(const std::function<bool(std::span<const uint8_t>)>& sink) const;

private:
    int fd_ = -1;
};

}  // namespace tvx::io
