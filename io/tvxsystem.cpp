/*
 * Answers small questions about files, folders and cores through POSIX and Linux calls. No state
 * is shared between the functions, and a failure shows only in the value returned.
 */
#include "tvxsystem.h"

#include <dirent.h>
#include <glob.h>
#include <sched.h>
#include <sys/stat.h>

#include <thread>

namespace tvx::io {

std::FILE* open_for_reading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

uint32_t available_cores() {
    cpu_set_t set;
    // A process pinned to 2 of 16 cores gets 2 here. When the call fails, hardware_concurrency is
    // asked, which may itself answer 0.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<uint32_t>(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* e = readdir(dir)) names.emplace_back(e->d_name);
    closedir(dir);
    return names;
}

std::vector<std::string> glob_paths(const std::string& pattern) {
    glob_t g{};
    std::vector<std::string> found;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; i++) found.emplace_back(g.gl_pathv[i]);
    // Runs after a failed glob too, since that may leave partial results; g starts zeroed for
    // this.
    globfree(&g);
    return found;
}

std::optional<uint64_t> file_size(const std::string& path) {
    struct stat st {};
    // Follows links, unlike path_exists.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace tvx::io
