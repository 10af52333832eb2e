// What the front ends ask of the system beyond reading and writing: the
// cores they may use and the names in a folder.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tvx::io {

// fopen(path, "rb"). Where a folder cannot be opened (Windows), errno is
// EISDIR for one, as reading it on POSIX says.
std::FILE* open_for_reading(const std::string& path);

// The cores this process may run on (its affinity where the system has
// one), at least 1.
uint32_t available_cores();

// Whether a name exists, a dangling symbolic link counted.
bool path_exists(const std::string& path);

// The names in a folder ("" for the current one), "." and ".." among them
// where the system lists them; none when it cannot be read.
std::vector<std::string> folder_names(const std::string& folder);

// The paths a pattern of *, ? and [...] matches, as the shell's glob finds
// them (names starting with '.' only by a pattern that does), in byte order.
// On Windows a name matches in any case, as its names are found.
std::vector<std::string> glob_paths(const std::string& pattern);

// The size of a file, when it has one.
std::optional<uint64_t> file_size(const std::string& path);

}  // namespace tvx::io
