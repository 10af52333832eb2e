/*
 * Answers the same questions through Win32 calls, turning names to UTF-16 with wide on the way in
 * and back with narrow on the way out. Pattern matching is done by hand: glob_paths cuts the
 * pattern at its slashes, glob_from walks the parts folder by folder, and matches tests one name
 * against one part.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

#include "tvxsystem.h"
#include "tvxwin.h"

namespace tvx::io {

using namespace detail;

std::FILE* open_for_reading(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // fopen fails with EACCES for a folder as well as for a file that is denied, so the attributes
    // tell the two apart.
    if (f == nullptr && errno == EACCES) {
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) errno = EISDIR;
    }
    return f;
}

uint32_t available_cores() {
    DWORD_PTR process = 0, system = 0;
    // One bit is set for each core allowed: a mask of 1011 in binary counts as 3. A mask of 0
    // tells nothing, so the fallback is used.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<uint32_t>(__builtin_popcountll(process));
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

bool path_exists(const std::string& path) {
    const std::wstring name = wide(path);
    // wide gives an empty name for bytes that are not UTF-8, and such a name counts as missing.
    return !name.empty() && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    std::string pattern = folder.empty() ? "." : folder;
    if (pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide(pattern + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so it is stored before the next is
    // asked for.
    do names.push_back(narrow(found.cFileName));
    while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

namespace {

// The cast matters: tolower is undefined for a negative char, which UTF-8 bytes can be.
char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Whether name matches one component of a pattern: *, ? and [...] ([!...]
// and ranges), letters in any case.
bool matches(const char* p, const char* n) {
    for (; *p != '\0'; p++, n++) {
        if (*p == '*') {
            // Tries the rest of the pattern at each tail of the name, the empty one included.
            // "*.x" on "a.b.x" fails at 'a', ".b.x" and 'b', then matches at the last ".x".
            for (const char* at = n;; at++) {
                if (matches(p + 1, at)) return true;
                if (*at == '\0') return false;
            }
        }
        if (*n == '\0') return false;
        if (*p == '[') {
            const char* q = p + 1;
            const bool negated = *q == '!' || *q == '^';
            if (negated) q++;
            bool hit = false;
            // A ']' directly after the opening is a member, not the end, so "[]a]" matches ']' or
            // 'a'.
            for (bool first = true; *q != '\0' && (first || *q != ']'); q++, first = false) {
                // For "[a-c]" q moves from 'a' to 'c', and the loop's own step then reaches ']'. A
                // '-' just before the ']' is an ordinary member.
                if (q[1] == '-' && q[2] != '\0' && q[2] != ']') {
                    hit = hit || (folded(*n) >= folded(*q) && folded(*n) <= folded(q[2]));
                    q += 2;
                } else {
                    hit = hit || folded(*n) == folded(*q);
                }
            }
            if (*q != ']') {  // no closing bracket: a plain '['
                if (*n != '[') return false;
                continue;
            }
            if (hit == negated) return false;
            // Leaves p on the ']', which the loop's step passes while n moves on by one character.
            p = q;
            continue;
        }
        if (*p != '?' && folded(*p) != folded(*n)) return false;
    }
    return *n == '\0';
}

void glob_from(const std::string& done, const std::vector<std::string>& parts, size_t at,
               std::vector<std::string>& found) {
    if (at == parts.size()) {
        found.push_back(done);
        return;
    }
    const std::string& part = parts[at];
    const bool last = at + 1 == parts.size();
    if (part.find_first_of("*?[") == std::string::npos) {
        const std::string next = done + part;
        // An empty part comes from a leading, doubled or trailing slash. It is passed through
        // unchecked, so "/a" goes on from "/".
        if (part.empty() || path_exists(next)) glob_from(last ? next : next + "/", parts, at + 1, found);
        return;
    }
    for (const std::string& name : folder_names(done)) {
        if (name == "." || name == ".." || (name[0] == '.' && part[0] != '.')) continue;
        if (matches(part.c_str(), name.c_str()))
            glob_from(last ? done + name : done + name + "/", parts, at + 1, found);
    }
}

}  // namespace

std::vector<std::string> glob_paths(const std::string& pattern) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        // Either slash separates parts, but glob_from joins them with '/': "a\b" is found as
        // "a/b".
        const size_t slash = pattern.find_first_of("/\\", from);
        parts.push_back(pattern.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    std::vector<std::string> found;
    glob_from("", parts, 0, found);
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<uint64_t> file_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    const std::wstring name = wide(path);
    if (name.empty() || !GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. High 1
    // and low 5 give 4294967301.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace tvx::io
