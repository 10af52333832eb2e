#include "tvxio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "tvxprintf.h"

namespace tvxio {

namespace {

// ---- what the signal handlers undo ---------------------------------------------
//
// Process-wide by necessity: a signal handler can find the temporary files to
// remove and the mappings to patch nowhere else. Lock-free atomics only, so
// the handlers may read them at any moment.

constexpr int SLOTS = 256;  // temporary files and mappings alive at once

// UNNAMED: a file with no name yet (O_TMPFILE), nothing for a handler to remove.
enum SlotState : int { FREE, FILLING, UNNAMED, ACTIVE, HANDLED };

struct TempSlot {
    std::atomic<int> state{FREE};
    char path[PATH_MAX] = {};  // written only while FILLING
};

struct MapSlot {
    std::atomic<bool> used{false};
    std::atomic<uintptr_t> begin{0}, end{0};  // end 0: matches no address
    std::atomic<bool> faulted{false};
};

// Zero at load time, with no start-up code: untouched pages cost nothing.
constinit TempSlot temp_slots[SLOTS];
constinit MapSlot map_slots[SLOTS];
constinit std::atomic<int> creating{0};        // threads between mkstemp and registering its name
constinit std::atomic<bool> stopping{false};   // a stop signal arrived
constinit std::atomic<bool> bus_ready{false};  // mapped inputs are safe to read
constinit std::atomic<uintptr_t> page_size{4096};
constinit std::atomic<mode_t> file_mode{0644};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uintptr_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<mode_t>::is_always_lock_free);

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
    return set;
}

// Keeps the stop signals off this thread while a name is registered or
// given up; other threads may still take one, and wait for `creating`.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set = stop_set();
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

extern "C" void on_stop(int sig) {
    stopping.store(true);
    // A thread that has just made its file registers it within moments.
    for (int i = 0; i < 2000 && creating.load() > 0; i++) {
        struct timespec pause = {0, 500000};
        nanosleep(&pause, nullptr);
    }
    for (TempSlot& t : temp_slots) {
        int active = ACTIVE;
        if (t.state.compare_exchange_strong(active, HANDLED)) unlink(t.path);
    }
    // Ends by the signal itself, so a shell loop sees it and stops.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// A page of a mapped input that the file no longer backs: zeros are mapped
// from there to the mapping's end, the read is marked failed, and the
// access is repeated. A fault anywhere else takes the default action.
extern "C" void on_bus(int, siginfo_t* info, void*) {
    uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MapSlot& m : map_slots) {
        uintptr_t begin = m.begin.load(), end = m.end.load();
        if (at < begin || at >= end) continue;
        uintptr_t page = at & ~(page_size.load() - 1);
        // The system call itself: nothing in between may be interposed.
        long r = syscall(SYS_mmap, page, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (r != -1) {
            m.faulted.store(true);
            return;
        }
        break;
    }
    signal(SIGBUS, SIG_DFL);
}

int claim_map_slot() {
    for (int i = 0; i < SLOTS; i++) {
        bool unused = false;
        if (map_slots[i].used.compare_exchange_strong(unused, true)) {
            map_slots[i].faulted.store(false);
            return i;
        }
    }
    return -1;
}

void free_map_slot(int i) {
    map_slots[i].end.store(0);
    map_slots[i].begin.store(0);
    map_slots[i].used.store(false);
}

uintptr_t page_round(uint64_t n) {
    uintptr_t p = page_size.load();
    return static_cast<uintptr_t>((n + p - 1) & ~static_cast<uint64_t>(p - 1));
}

bool regular(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

// Output blocks from this size on are asked for in huge pages.
constexpr size_t HUGE_BLOCK = size_t{4} << 20;

}  // namespace

// ---- signals ------------------------------------------------------------------

void install_signal_handlers() {
    mode_t mask = umask(0);
    umask(mask);
    file_mode.store(0666 & ~mask);
    long ps = sysconf(_SC_PAGESIZE);
    if (ps > 0) page_size.store(static_cast<uintptr_t>(ps));

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sa.sa_mask = stop_set();
    for (int sig : STOP_SIGNALS) {
        // A signal the shell set to be ignored (a background job) stays ignored.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    // Past a file size limit a write then fails and is reported.
    signal(SIGXFSZ, SIG_IGN);

    struct sigaction bus;
    std::memset(&bus, 0, sizeof bus);
    bus.sa_sigaction = on_bus;
    bus.sa_flags = SA_SIGINFO;
    sigemptyset(&bus.sa_mask);
    if (sigaction(SIGBUS, &bus, nullptr) == 0) bus_ready.store(true);
}

mode_t new_file_mode() { return file_mode.load(); }

// ---- input --------------------------------------------------------------------

Input::~Input() { close(); }

Status Input::open(const std::string& path) {
    close();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return Status::from_errno();
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        std::fclose(f);
        errno = e;
        return Status::from_errno();
    }
    // Read whole or mapped: a stream buffer would only copy it twice.
    setvbuf(f, nullptr, _IONBF, 0);
    file_ = f;
    owned_ = true;
    return {};
}

void Input::adopt(FILE* stream) {
    close();
    file_ = stream;
    owned_ = false;
}

Status Input::seek_end() {
    if (std::fseek(file_, 0, SEEK_END) != 0) return Status::from_errno();
    long end = std::ftell(file_);
    if (end < 0) return Status::from_errno();
    size_ = static_cast<uint64_t>(end);
    return {};
}

Status Input::seek_start() { return std::fseek(file_, 0, SEEK_SET) == 0 ? Status() : Status::from_errno(); }

Status Input::prepare() {
    release();
    if (size_ > 0 && owned_ && bus_ready.load() && regular(file_)) {
        int slot = claim_map_slot();
        if (slot >= 0) {
            void* p = mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fileno(file_),
                           0);
            if (p != MAP_FAILED) {
                uintptr_t begin = reinterpret_cast<uintptr_t>(p);
                map_slots[slot].begin.store(begin);
                map_slots[slot].end.store(begin + page_round(size_));
                map_slot_ = slot;
                data_ = static_cast<const uint8_t*>(p);
                return {};
            }
            free_map_slot(slot);
        }
    }
    // Where mapping fails, the file is read.
    block_ = static_cast<uint8_t*>(std::malloc(size_ > 0 ? static_cast<size_t>(size_) : 1));
    if (block_ == nullptr) {
        errno = ENOMEM;
        return Status::from_errno();
    }
    return {};
}

Status Input::load() {
    if (mapped()) return {};
    errno = 0;
    if (std::fread(block_, 1, static_cast<size_t>(size_), file_) != size_) {
        if (errno == 0) errno = EIO;
        return Status::from_errno();
    }
    data_ = block_;
    return {};
}

Status Input::read_all(uint64_t cap) {
    if (owned_ && regular(file_)) {
        if (Status s = seek_end(); !s) return s;
        // By its size, before a byte is read: a sparse file costs nothing.
        if (size_ > cap) return Status(TOO_LARGE);
        if (Status s = seek_start(); !s) return s;
        if (size_ == 0) return {};
        if (Status s = prepare(); !s) return s;
        return load();
    }
    return read_stream(cap);
}

Status Input::read_stream(uint64_t cap) {
    // A pipe, a terminal or an adopted stream: read from where it stands,
    // into address space reserved up to the cap; only what arrives is
    // backed, and nothing is copied as it grows.
    release();
    constexpr size_t PIECE = size_t{1} << 16;
    // Under an address space limit less is reserved: a small stream still
    // reads, a larger one is out of memory when it passes what was had.
    const size_t whole = static_cast<size_t>(std::min<uint64_t>(cap, SIZE_MAX - PIECE)) + PIECE;
    size_t reserve = whole;
    void* p = MAP_FAILED;
    for (; reserve >= PIECE * 16; reserve /= 2) {
        p = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) break;
    }
    if (p == MAP_FAILED) return Status(ENOMEM);
    stream_ = static_cast<uint8_t*>(p);
    stream_reserved_ = reserve;
    size_t have = 0;
    for (;;) {
        errno = 0;
        size_t n = std::fread(stream_ + have, 1, std::min(PIECE, reserve - have), file_);
        have += n;
        // Refused as soon as it passes the cap: /dev/zero is not read on.
        if (have > cap) {
            release();
            return Status(TOO_LARGE);
        }
        if (have == reserve && reserve < whole) {
            release();
            return Status(ENOMEM);
        }
        if (n == 0 || std::feof(file_) || std::ferror(file_)) break;
    }
    if (std::ferror(file_)) {
        if (errno == 0) errno = EIO;
        return Status::from_errno();
    }
    size_ = have;
    data_ = stream_;
    return {};
}

Status Input::intact() {
    if (!mapped()) return {};
    struct stat st;
    if (map_slots[map_slot_].faulted.load() ||
        (fstat(fileno(file_), &st) == 0 && static_cast<uint64_t>(st.st_size) < size_)) {
        errno = EIO;
        return Status::from_errno();
    }
    return {};
}

void Input::release() {
    if (mapped()) {
        // Out of the handler's table before the range can be reused.
        int slot = map_slot_;
        map_slot_ = -1;
        map_slots[slot].end.store(0);
        map_slots[slot].begin.store(0);
        munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
        free_map_slot(slot);
    }
    std::free(block_);
    block_ = nullptr;
    if (stream_ != nullptr) munmap(stream_, stream_reserved_);
    stream_ = nullptr;
    stream_reserved_ = 0;
    data_ = nullptr;
}

void Input::close() {
    release();
    if (file_ != nullptr && owned_) std::fclose(file_);
    file_ = nullptr;
    size_ = 0;
}

// ---- output block -------------------------------------------------------------

Status OutputBlock::allocate(size_t size) {
    release();
    if (size >= HUGE_BLOCK) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return Status(ENOMEM);
        madvise(p, size, MADV_HUGEPAGE);  // a hint; without it the block works the same
        data_ = static_cast<uint8_t*>(p);
        mapped_ = true;
    } else {
        data_ = static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1));
        if (data_ == nullptr) return Status(ENOMEM);
        mapped_ = false;
    }
    size_ = size;
    return {};
}

void OutputBlock::release() {
    if (data_ == nullptr) return;
    if (mapped_)
        munmap(data_, size_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

// ---- safe write ---------------------------------------------------------------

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
        int slot = -1;
        if (!stopping.load()) {
            for (int i = 0; i < SLOTS && slot < 0; i++) {
                int free_state = FREE;
                if (temp_slots[i].state.compare_exchange_strong(free_state, FILLING)) slot = i;
            }
        }
        if (slot < 0) {
            error = stopping.load() ? EINTR : EMFILE;
        } else {
            std::memcpy(temp_slots[slot].path, name.c_str(), name.size() + 1);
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

Status TempFile::write(std::span<const uint8_t> data, mode_t mode) {
    std::rewind(file_);
    bool ok = std::fwrite(data.data(), 1, data.size(), file_) == data.size() && std::fflush(file_) == 0 &&
              fsync(fileno(file_)) == 0 && fchmod(fileno(file_), mode) == 0;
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

Status TempFile::commit(const std::string& target) {
    if (unnamed_)
        if (Status named = give_name(); !named) return named;
    {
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

Status write_stream(FILE* stream, std::span<const uint8_t> data) {
    errno = 0;
    if (std::fwrite(data.data(), 1, data.size(), stream) == data.size() && std::fflush(stream) == 0) return {};
    return Status::from_errno();
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string system_reason(int error) { return std::generic_category().message(error); }

std::string Status::reason() const {
    switch (error_) {
    case NOT_WRITABLE: return "not a regular file, a character device or a pipe: refused as an output";
    case SAME_AS_INPUT: return "is one of the inputs: refused as an output";
    case TOO_LARGE: return "larger than the input limit (--max-input)";
    case ENOMEM: return "out of memory";
    default: return system_reason(error_);
    }
}

// ---- output targets -------------------------------------------------------------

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

// Writes every byte to a device or a pipe, opened as it is (no creation).
Status write_stream_path(const std::string& path, std::span<const uint8_t> data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Status::from_errno();
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            return Status(e);
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 ? Status() : Status::from_errno();
}

}  // namespace

Status write_output(const std::string& path, std::span<const uint8_t> data, mode_t mode) {
    const OutputTarget t = output_target(path);
    if (!t.status) return t.status;
    if (t.kind == OutputKind::Stream) return write_stream_path(t.path, data);
    TempFile temporary;  // a temporary file not renamed goes with it
    Status s = temporary.create(directory_of(t.path));
    if (s) s = temporary.write(data, mode);
    if (s) s = temporary.commit(t.path);
    return s;
}

bool same_file(const std::string& input, const std::string& output) {
    struct stat in, out;
    if (stat(input.c_str(), &in) != 0 || stat(output.c_str(), &out) != 0) return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino && !S_ISCHR(out.st_mode);
}

// ---- the line on the terminal -----------------------------------------------------

std::string terminal_safe(std::string_view text) { return printable(text); }

std::string failure_line(std::string_view path, std::string_view what, std::string_view program) {
    std::string line;
    line.reserve(program.size() + path.size() + what.size() + 5);
    line.append(program).append(": ").append(terminal_safe(path)).append(": ").append(terminal_safe(what)) += '\n';
    return line;
}

}  // namespace tvxio
