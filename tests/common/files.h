// Files for the tests: whole-file reads and writes, and a scratch directory
// that goes away with its contents.
#pragma once
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"

namespace tvxtest {

namespace fs = std::filesystem;

// The whole file; empty when it cannot be read.
inline Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string read_text(const fs::path& p) { return as_text(read_file(p)); }

// Writes b over p, making the directories above it.
inline void write_file(const fs::path& p, const Bytes& b) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

inline void write_file(const fs::path& p, std::string_view s) { write_file(p, text(s)); }

// The names of the entries of dir, sorted.
inline std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry under dir as a path relative to it, directories with a
// trailing '/', sorted.
inline std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        std::string r = fs::relative(e.path(), dir).string();
        names.push_back(e.is_directory() ? r + "/" : r);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The entries of dir whose names start with prefix (the converter's
// temporary files start with "TVX").
inline std::vector<std::string> entries_starting(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& n : entries(dir))
        if (n.rfind(prefix, 0) == 0) found.push_back(n);
    return found;
}

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it,
// whatever permissions a test left on its entries.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag = "tvxtest") {
        std::string tmpl = (fs::temp_directory_path() / (tag + ".XXXXXX")).string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& e : fs::recursive_directory_iterator(path_, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

}  // namespace tvxtest
