// A UTF-8 name as a std::filesystem path and back. On Windows a path made
// from a narrow string reads it in the C library's code page, not as UTF-8,
// so every name the programs hold (UTF-8) crosses through these.
#pragma once
#include <filesystem>
#include <string>

namespace tvx::io {

inline std::filesystem::path path_of(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// With '/' between the names, as the programs print and list them.
inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string name = path.generic_u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace tvx::io
