#include "tvxwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "tvxregistry.h"

namespace tvx::io {

using namespace detail;

TempFile::~TempFile() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (slot_ >= 0) remove();
}

int TempFile::open_file(const std::string& dir, char* name) {
    // A file with no name first, where the system has them: a kill that no
    // handler sees then leaves nothing behind. Its name is given at commit,
    // through /proc.
    int fd = -1;
    if (access("/proc/self/fd", X_OK) == 0)
        fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd >= 0;
    return unnamed_ ? fd : mkstemp(name);
}

Status TempFile::create(const std::string& dir) {
    std::string name = dir + "TVXXXXXXX";  // "TVX" and six unique characters
    if (name.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return Status::from_errno();
    }
    int fd = -1, error = 0;
    {
        SignalsHeld held;
        creating.fetch_add(1);
        const int slot = claim_temp_slot(name.c_str(), name.size(), error);
        if (slot >= 0) {
            fd = open_file(dir, temp_slots[slot].path);
            error = errno;
            if (fd >= 0) {
                path_ = temp_slots[slot].path;
                dir_ = dir;
                slot_ = slot;
                temp_slots[slot].state.store(unnamed_ ? UNNAMED : ACTIVE);
            } else {
                temp_slots[slot].state.store(FREE);
            }
        }
        creating.fetch_sub(1);
    }
    if (fd < 0) {
        errno = error;
        return Status::from_errno();
    }
    file_ = fdopen(fd, "w+b");
    if (file_ == nullptr) {
        int e = errno;
        ::close(fd);
        remove();
        errno = e;
        return Status::from_errno();
    }
    // The song goes out in one write; a stream buffer would split it.
    setvbuf(file_, nullptr, _IONBF, 0);
    return {};
}

Status TempFile::finish(mode_t mode) {
    bool ok = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0 && fchmod(fileno(file_), mode) == 0;
    if (!ok) return Status::from_errno();
    if (unnamed_) return {};  // open until it has its name
    FILE* closing = file_;
    file_ = nullptr;
    return std::fclose(closing) == 0 ? Status() : Status::from_errno();
}

namespace {

// Six characters for a temporary name, as mkstemp makes them.
void fill_unique(char* six) {
    static constexpr char CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t v = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                 (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (int i = 0; i < 6; i++, v /= 62) six[i] = CHARS[v % 62];
}

}  // namespace

Status TempFile::give_name() {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fileno(file_));
    SignalsHeld held;
    creating.fetch_add(1);
    int r = -1, e = EEXIST;
    for (int tries = 0; tries < 100 && r != 0 && e == EEXIST; tries++) {
        char* six = temp_slots[slot_].path + path_.size() - 6;
        fill_unique(six);
        r = linkat(AT_FDCWD, proc, AT_FDCWD, temp_slots[slot_].path, AT_SYMLINK_FOLLOW);
        e = errno;
    }
    if (r == 0) {
        path_ = temp_slots[slot_].path;
        temp_slots[slot_].state.store(ACTIVE);
        unnamed_ = false;
    }
    creating.fetch_sub(1);
    FILE* closing = file_;
    file_ = nullptr;
    std::fclose(closing);
    return r == 0 ? Status() : Status(e);
}

void TempFile::forget() {
    if (slot_ < 0) return;
    // A stop signal on another thread may be removing it right now; the
    // process ends with that, so this thread waits for it.
    int unnamed = UNNAMED;
    if (temp_slots[slot_].state.compare_exchange_strong(unnamed, FREE)) {
        slot_ = -1;
        return;
    }
    int active = ACTIVE;
    while (!temp_slots[slot_].state.compare_exchange_strong(active, FREE)) {
        active = ACTIVE;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    slot_ = -1;
}

bool TempFile::link_as_new(const std::string& target) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fileno(file_));
    {
        SignalsHeld held;
        if (linkat(AT_FDCWD, proc, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
        forget();
    }
    unnamed_ = false;
    FILE* closing = file_;
    file_ = nullptr;
    std::fclose(closing);
    return true;
}

Status TempFile::name_now() { return unnamed_ ? give_name() : Status(); }

Status TempFile::commit(const std::string& target) {
    // A new output is linked in at once; one that exists needs a name to
    // rename over it, held only for that moment.
    const bool linked = unnamed_ && link_as_new(target);
    if (unnamed_)
        if (Status named = give_name(); !named) return named;
    if (!linked) {
        SignalsHeld held;
        if (std::rename(path_.c_str(), target.c_str()) != 0) return Status::from_errno();
        forget();
    }
    path_.clear();
    // Makes the new name itself durable; the song is in place either way.
    int dfd = ::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Status TempFile::remove() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (slot_ < 0) return {};
    if (unnamed_) {  // gone with its last descriptor
        SignalsHeld held;
        forget();
        unnamed_ = false;
        return {};
    }
    int r, e;
    {
        SignalsHeld held;
        r = unlink(path_.c_str());
        e = errno;
        forget();
    }
    errno = e;
    return r == 0 ? Status() : Status(e);
}

void TempFile::keep() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    SignalsHeld held;
    forget();
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

OutputTarget output_target(const std::string& path) {
    OutputTarget t;
    t.path = path;
    // The links are followed by hand: a dangling one names the file to make.
    for (int hops = 0;; hops++) {
        struct stat st;
        if (lstat(t.path.c_str(), &st) != 0) {
            if (errno != ENOENT) t.status = Status::from_errno();
            return t;  // a new file
        }
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISREG(st.st_mode))
                t.kind = OutputKind::File;
            else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
                t.kind = OutputKind::Stream;
            else if (S_ISDIR(st.st_mode))
                t.kind = OutputKind::Directory, t.status = Status(EISDIR);
            else
                t.kind = OutputKind::Other, t.status = Status(NOT_WRITABLE);
            return t;
        }
        if (hops >= 40) {
            t.status = Status(ELOOP);
            return t;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(t.path.c_str(), buf.data(), buf.size());
        if (n < 0) {
            t.status = Status::from_errno();
            return t;
        }
        std::string to(buf.data(), static_cast<size_t>(n));
        t.path = to.starts_with('/') ? to : directory_of(t.path) + to;
    }
}

namespace {

// Writes every byte to fd.
Status write_all(int fd, std::span<const uint8_t> data) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? Status::from_errno() : Status(EIO);
        done += static_cast<size_t>(n);
    }
    return {};
}

// Writes every byte to fd, then closes it.
Status write_fd(int fd, std::span<const uint8_t> data) {
    const Status wrote = write_all(fd, data);
    if (!wrote) {
        ::close(fd);
        return wrote;
    }
    return ::close(fd) == 0 ? Status() : Status::from_errno();
}

// Writes every byte to a device or a pipe, opened as it is (no creation).
Status write_stream_path(const std::string& path, std::span<const uint8_t> data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Status::from_errno();
    return write_fd(fd, data);
}

// The descriptor of this process that a name reaches through its links
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or -1.
int descriptor_named(const std::string& path) {
    const std::string prefixes[] = {"/proc/self/fd/", "/dev/fd/", "/proc/" + std::to_string(getpid()) + "/fd/"};
    std::string at = path;
    for (int hops = 0; hops < 40; hops++) {
        for (const std::string& prefix : prefixes) {
            if (!at.starts_with(prefix) || at.size() == prefix.size() || at.size() > prefix.size() + 9) continue;
            const std::string digits = at.substr(prefix.size());
            if (digits.find_first_not_of("0123456789") == std::string::npos) return std::stoi(digits);
        }
        char to[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), to, sizeof to);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof to) return -1;
        const std::string next(to, static_cast<size_t>(n));
        at = next.starts_with('/') ? next : directory_of(at) + next;
    }
    return -1;
}

// A descriptor to write in place, or why none could be had.
struct InPlace {
    int fd = -1;
    Status status;
};

// What the name ends at as the system follows its links, when that is no
// file but a pipe, a terminal or another character device, or a socket of
// this process: opened to be written in place, as cp does (a link to
// "pipe:[N]" has no path to follow by hand). Nothing for anything else.
std::optional<InPlace> open_in_place(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    int fd = -1;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } else {
        if (!S_ISSOCK(st.st_mode)) return std::nullopt;
        // A socket cannot be opened by a name: its descriptor is written to.
        const int held = descriptor_named(path);
        struct stat at;
        if (held < 0 || fstat(held, &at) != 0 || at.st_dev != st.st_dev || at.st_ino != st.st_ino) return std::nullopt;
        fd = fcntl(held, F_DUPFD_CLOEXEC, 0);
    }
    return fd >= 0 ? InPlace{fd, {}} : InPlace{-1, Status::from_errno()};
}

std::optional<Status> write_in_place(const std::string& path, std::span<const uint8_t> data) {
    const std::optional<InPlace> place = open_in_place(path);
    if (!place) return std::nullopt;
    if (!place->status) return place->status;
    return write_fd(place->fd, data);
}

}  // namespace

Status write_output(const std::string& path, std::span<const uint8_t> data, mode_t mode) {
    if (std::optional<Status> in_place = write_in_place(path, data)) return *in_place;
    const OutputTarget t = output_target(path);
    if (!t.status) return t.status;
    if (t.kind == OutputKind::Stream) return write_stream_path(t.path, data);
    TempFile temporary;  // a temporary file not renamed goes with it
    Status s = temporary.create(directory_of(t.path));
    if (s) s = temporary.write(data, mode);
    if (s) s = temporary.commit(t.path);
    return s;
}

OutputStream::~OutputStream() {
    if (fd_ >= 0) ::close(fd_);
}

Status OutputStream::open(const std::string& path) {
    if (std::optional<InPlace> place = open_in_place(path)) {
        fd_ = place->fd;
        return place->status;
    }
    const OutputTarget t = output_target(path);
    if (!t.status) return t.status;
    if (t.kind == OutputKind::Stream) {
        fd_ = ::open(t.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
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
        return ::close(fd) == 0 ? Status() : Status::from_errno();
    }
    if (Status done = temporary_.finish(mode); !done) return done;
    return temporary_.commit(target_);
}

bool same_file(const std::string& input, const std::string& output) {
    struct stat in, out;
    if (stat(input.c_str(), &in) != 0 || stat(output.c_str(), &out) != 0) return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino && !S_ISCHR(out.st_mode);
}

}  // namespace tvx::io
