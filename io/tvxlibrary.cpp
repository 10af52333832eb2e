/*
 * Wraps the dynamic loader and a file held in memory, whose one descriptor serves both the path
 * handed out and the reading back, so that path is good only while the object lives.
 */
#include "tvxlibrary.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tvx::io {

void* open_library(const char* name, std::string& error) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why ? why : "";
    }
    return handle;
}

void* library_symbol(void* library, const char* name) { return dlsym(library, name); }

MemoryFile::MemoryFile() : fd_(memfd_create("tvxaudio", MFD_CLOEXEC)) {}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string MemoryFile::path() const { return "/proc/self/fd/" + std::to_string(fd_); }

int MemoryFile::read_to(const std::function<bool(std::span<const uint8_t>)>& sink) const {
    std::vector<uint8_t> piece(size_t{1} << 16);
    // The offset moves by what was read, not by the buffer's size, so a short read loses nothing:
    // 100000 bytes may come as 65536, 34464, then 0 to end.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, piece.data(), piece.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 1;
        if (!sink({piece.data(), static_cast<size_t>(n)})) return 0;
        at += n;
    }
}

}  // namespace tvx::io
