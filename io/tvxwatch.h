// Files written into folders, as the system tells (inotify), for a front
// end that waits for saves: a file counts once it is closed after writing,
// or moved in whole, so a half-written file is never taken.
#pragma once
#include <string>
#include <vector>

#include "tvxstatus.h"

namespace tvx::io {

class FolderWatch {
public:
    FolderWatch() = default;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch();

    // Whether this system tells of saves (Windows here does not).
    static bool supported();

    // Watches one more folder ("" for the current one).
    Status add(const std::string& folder);

    // Waits up to timeout_ms (-1: for ever) for files written, then for a
    // quiet spell of quiet_ms with none, so a save in several steps comes
    // as one. The paths (folder/name), each once; none on a timeout.
    std::vector<std::string> wait(int timeout_ms, int quiet_ms);

private:
    void read_events(std::vector<std::string>& into) const;
    void take(int wd, const std::string& file, std::vector<std::string>& into) const;
    int fd_ = -1;
    std::vector<std::pair<int, std::string>> folders_;  // watch descriptor, folder
};

}  // namespace tvx::io
