// The parts of the safe write that are the same on every system; each
// system's own are in tvxwrite.cpp (POSIX) and tvxwrite_win.cpp.
#include <cerrno>
#include <cstdio>

#include "tvxwrite.h"

namespace tvx::io {

Status TempFile::write(std::span<const uint8_t> data, mode_t mode) {
    std::rewind(file_);
    if (Status put = append(data); !put) return put;
    return finish(mode);
}

Status TempFile::append(std::span<const uint8_t> data) {
    return std::fwrite(data.data(), 1, data.size(), file_) == data.size() ? Status() : Status::from_errno();
}

Status write_stream(FILE* stream, std::span<const uint8_t> data) {
    errno = 0;
    if (std::fwrite(data.data(), 1, data.size(), stream) == data.size() && std::fflush(stream) == 0) return {};
    return Status::from_errno();
}

}  // namespace tvx::io
