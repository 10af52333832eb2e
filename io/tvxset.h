// Files that stand or fall together, as the parts of one song: all are
// replaced, or none is.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "tvxstatus.h"

namespace tvx::io {

struct SetFile {
    std::string path;
    std::span<const uint8_t> data;
};

// What write_set came to, and the file it failed on.
struct SetStatus {
    Status status;
    std::string path;
    explicit operator bool() const { return static_cast<bool>(status); }
};

// Writes each file to a temporary file beside it first, and puts them in
// place only once all are whole and named: a failure before then (a full
// disk, a name refused) removes every temporary and leaves every old file
// as it was. New files come in first and go again if a later one fails;
// the renames over files that exist come last and need no new space.
// Devices and pipes in the set are written into after the rest. A set
// larger than the temporary files a process may keep at once (256, shared
// by its threads) is written file by file instead, each replaced safely.
SetStatus write_set(std::span<const SetFile> files, mode_t mode);

}  // namespace tvx::io
