/*
 * Collects the paths of saved files from one inotify descriptor, opened by the first add and
 * closed by the destructor. wait polls that descriptor, read_events empties its queue, and take
 * uses the folder list to turn a watch number and a file name into a path.
 */
#include "tvxwatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tvx::io {

bool FolderWatch::supported() { return true; }

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

Status FolderWatch::add(const std::string& folder) {
    if (fd_ < 0) {
        // Without IN_NONBLOCK, read_events would hang once the queue is empty, because it reads
        // until read stops returning data.
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0) return Status::from_errno();
    }
    const std::string path = folder.empty() ? "." : folder;
    const int wd = inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    if (wd < 0) return Status::from_errno();
    folders_.emplace_back(wd, folder);
    return {};
}

void FolderWatch::take(int wd, const std::string& file, std::vector<std::string>& into) const {
    // Does not stop at the first match: inotify gives one number to the same folder added under
    // two names, so "" and "." yield both "a" and "./a".
    for (const auto& [watched, folder] : folders_) {
        if (watched != wd) continue;
        std::string path = folder.empty() ? file : folder + "/" + file;
        if (std::find(into.begin(), into.end(), path) == into.end()) into.push_back(std::move(path));
    }
}

void FolderWatch::read_events(std::vector<std::string>& into) const {
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        const size_t end = static_cast<size_t>(n);
        for (size_t at = 0; at + sizeof(inotify_event) <= end;) {
            inotify_event ev;
            std::memcpy(&ev, buffer + at, sizeof ev);
            const size_t next = at + sizeof(inotify_event) + ev.len;
            if (next > end) break;
            const char* name = buffer + at + sizeof(inotify_event);
            // ev.len counts the null padding after the name, so strnlen finds its real end. Events
            // with no name are skipped.
            if (ev.len > 0) take(ev.wd, std::string(name, strnlen(name, ev.len)), into);
            at = next;
        }
    }
}

std::vector<std::string> FolderWatch::wait(int timeout_ms, int quiet_ms) {
    std::vector<std::string> paths;
    // With no folder added this returns at once, even for a timeout of -1.
    if (fd_ < 0) return paths;
    pollfd p{fd_, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {}
    if (r <= 0) return paths;
    read_events(paths);
    for (;;) {
        // Each batch restarts the quiet spell. With quiet_ms 200 and saves at 0, 150 and 300 ms,
        // the paths come back at about 500 ms.
        while ((r = ::poll(&p, 1, quiet_ms)) < 0 && errno == EINTR) {}
        if (r <= 0) return paths;
        read_events(paths);
    }
}

}  // namespace tvx::io
