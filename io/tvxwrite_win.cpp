// The safe write on Windows: a temporary file beside the output, flushed to
// the disk and moved over the output in one MoveFileExW, so a failure
// leaves the old output whole. The console's stop handler (tvxsignals_win)
// removes the temporary files still open.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "tvxregistry.h"
#include "tvxwin.h"
#include "tvxwrite.h"

namespace tvx::io {

using namespace detail;

namespace {

// Six characters for a temporary name.
void fill_unique(char* six) {
    static constexpr char CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t v = static_cast<uint64_t>(now.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
                 (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (int i = 0; i < 6; i++, v /= 62) six[i] = CHARS[v % 62];
}

Status last_error() { return Status(error_number(GetLastError())); }

// A device by its DOS name (NUL, CON, COM1...; any extension and folder
// ignored, as the system does) or by a \\.\ path: written straight into.
bool device_name(const std::string& path) {
    if (path.starts_with("\\\\.\\") || path.starts_with("//./")) return true;
    const size_t slash = path.find_last_of("/\\:");
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "NUL" || base == "CON" || base == "PRN" || base == "AUX" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// Writes every byte to fd.
Status write_all(int fd, std::span<const uint8_t> data) {
    for (size_t done = 0; done < data.size();) {
        const unsigned piece = static_cast<unsigned>(std::min<size_t>(data.size() - done, size_t{1} << 30));
        const int n = _write(fd, data.data() + done, piece);
        if (n <= 0) return n < 0 ? Status::from_errno() : Status(EIO);
        done += static_cast<size_t>(n);
    }
    return {};
}

int open_stream(const std::string& path) {
    return open_descriptor(path, GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

}  // namespace

TempFile::~TempFile() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (slot_ >= 0) remove();
}

Status TempFile::create(const std::string& dir) {
    std::string name = dir + "TVXXXXXXX";  // "TVX" and six unique characters
    if (name.size() >= PATH_BYTES) {
        errno = ENAMETOOLONG;
        return Status::from_errno();
    }
    int fd = -1, error = 0;
    creating.fetch_add(1);
    const int slot = claim_temp_slot(name.c_str(), name.size(), error);
    if (slot >= 0) {
        char* six = temp_slots[slot].path + name.size() - 6;
        // Shared for deletion: the stop handler removes it while it is open.
        for (int tries = 0; tries < 100; tries++) {
            fill_unique(six);
            fd = open_descriptor(temp_slots[slot].path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE);
            if (fd >= 0 || errno != EEXIST) break;
        }
        error = errno;
        if (fd >= 0) {
            path_ = temp_slots[slot].path;
            dir_ = dir;
            slot_ = slot;
            temp_slots[slot].state.store(ACTIVE);
        } else {
            temp_slots[slot].state.store(FREE);
        }
    }
    creating.fetch_sub(1);
    if (fd < 0) {
        errno = error;
        return Status::from_errno();
    }
    file_ = _fdopen(fd, "w+b");
    if (file_ == nullptr) {
        int e = errno;
        _close(fd);
        remove();
        errno = e;
        return Status::from_errno();
    }
    // The song goes out in one write; a stream buffer would split it.
    setvbuf(file_, nullptr, _IONBF, 0);
    return {};
}

// The mode is POSIX's: Windows gives a new file its folder's permissions.
Status TempFile::finish(mode_t) {
    if (std::fflush(file_) != 0) return Status::from_errno();
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))))) return last_error();
    FILE* closing = file_;
    file_ = nullptr;
    return std::fclose(closing) == 0 ? Status() : Status::from_errno();
}

void TempFile::forget() {
    if (slot_ < 0) return;
    // The stop handler may be removing it right now; the process ends with
    // that, so this thread waits for it.
    int active = ACTIVE;
    while (!temp_slots[slot_].state.compare_exchange_strong(active, FREE)) {
        active = ACTIVE;
        Sleep(1);
    }
    slot_ = -1;
}

// Every temporary file here has its name from the start.
Status TempFile::name_now() { return {}; }

Status TempFile::commit(const std::string& target) {
    const std::wstring from = wide(path_), to = wide(target);
    constexpr DWORD HOW = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (!MoveFileExW(from.c_str(), to.c_str(), HOW)) {
        // A read-only output is replaced, as a rename on POSIX replaces it;
        // it stays read-only if the move fails all the same.
        const DWORD code = GetLastError(), attributes = GetFileAttributesW(to.c_str());
        if (code != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
            !(attributes & FILE_ATTRIBUTE_READONLY) ||
            !SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
            return Status(error_number(code));
        if (!MoveFileExW(from.c_str(), to.c_str(), HOW)) {
            const DWORD again = GetLastError();
            SetFileAttributesW(to.c_str(), attributes);
            return Status(error_number(again));
        }
    }
    forget();
    path_.clear();
    return {};
}

Status TempFile::remove() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (slot_ < 0) return {};
    const bool removed = DeleteFileW(wide(path_).c_str());
    const int e = removed ? 0 : error_number(GetLastError());
    forget();
    errno = e;
    return Status(e);
}

void TempFile::keep() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    forget();
}

std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Windows' symbolic links are followed by its own calls: the path is taken
// as given.
OutputTarget output_target(const std::string& path) {
    OutputTarget t;
    t.path = path;
    if (device_name(path)) {
        t.kind = OutputKind::Stream;
        return t;
    }
    const std::wstring name = wide(path);
    if (name.empty() && !path.empty()) {
        t.status = Status(ENOENT);
        return t;
    }
    // A console, a pipe or another device by any name (Wine's /dev/null).
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
            t.kind = OutputKind::Stream;
            return t;
        }
    }
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) t.status = Status(error_number(code));
        return t;  // a new file
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        t.kind = OutputKind::Directory, t.status = Status(EISDIR);
        return t;
    }
    return t;
}

Status write_output(const std::string& path, std::span<const uint8_t> data, mode_t mode) {
    const OutputTarget t = output_target(path);
    if (!t.status) return t.status;
    if (t.kind == OutputKind::Stream) {
        const int fd = open_stream(t.path);
        if (fd < 0) return Status::from_errno();
        const Status wrote = write_all(fd, data);
        return _close(fd) == 0 || !wrote ? wrote : Status::from_errno();
    }
    TempFile temporary;  // a temporary file not renamed goes with it
    Status s = temporary.create(directory_of(t.path));
    if (s) s = temporary.write(data, mode);
    if (s) s = temporary.commit(t.path);
    return s;
}

OutputStream::~OutputStream() {
    if (fd_ >= 0) _close(fd_);
}

Status OutputStream::open(const std::string& path) {
    const OutputTarget t = output_target(path);
    if (!t.status) return t.status;
    if (t.kind == OutputKind::Stream) {
        fd_ = open_stream(t.path);
        return fd_ >= 0 ? Status() : Status::from_errno();
    }
    target_ = t.path;
    return temporary_.create(directory_of(t.path));
}

Status OutputStream::write(std::span<const uint8_t> data) {
    return fd_ < 0 ? temporary_.append(data) : write_all(fd_, data);
}

Status OutputStream::finish(mode_t mode) {
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        return _close(fd) == 0 ? Status() : Status::from_errno();
    }
    if (Status done = temporary_.finish(mode); !done) return done;
    return temporary_.commit(target_);
}

namespace {

// The volume and index of the file a name reaches, and whether it is a
// character device.
struct FileId {
    DWORD volume = 0, high = 0, low = 0;
    bool device = false;
};

std::optional<FileId> file_id(const std::string& path) {
    const std::wstring name = wide(path);
    if (name.empty()) return std::nullopt;
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    FileId id;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info);
    id.device = GetFileType(h) == FILE_TYPE_CHAR;
    CloseHandle(h);
    if (!known && !id.device) return std::nullopt;
    if (known) id.volume = info.dwVolumeSerialNumber, id.high = info.nFileIndexHigh, id.low = info.nFileIndexLow;
    return id;
}

}  // namespace

bool same_file(const std::string& input, const std::string& output) {
    if (device_name(output)) return false;
    const std::optional<FileId> in = file_id(input), out = file_id(output);
    if (!in || !out || out->device) return false;
    return in->volume == out->volume && in->high == out->high && in->low == out->low;
}

}  // namespace tvx::io
