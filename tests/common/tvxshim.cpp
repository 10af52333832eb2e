// Preloaded into parlok by the tests to make one library call fail or stall.
//   TVXSHIM_FAIL=name  the call fails (fseek_end and fseek_set pick one
//                      positioning of the input)
//   TVXSHIM_SLOW=name  the call first creates the file TVXSHIM_MARK, then
//                      waits a minute or until the mark is removed, so the
//                      test can send a signal or change a file meanwhile;
//                      "mapped" waits right after a file has been mapped
// The input is read through a mapping where one can be made: "fread" (fail
// or slow) also refuses to map a file, so reading takes the stream.
// The standard streams are never affected.
// While it fails or stalls a call, the shim refuses files with no name
// (O_TMPFILE), so the named temporary files can be watched and failed;
// TVXSHIM_UNNAMED=1 lets them through.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool named(const char* var, const char* name) {
    const char* v = std::getenv(var);
    return v != nullptr && std::strcmp(v, name) == 0;
}

bool std_stream(FILE* f) { return f == stdin || f == stdout || f == stderr; }

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void stall() {
    const char* mark = std::getenv("TVXSHIM_MARK");
    if (mark != nullptr) {
        int fd = open(mark, O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) close(fd);
    }
    struct stat st;
    for (int i = 0; i < 6000 && (mark == nullptr || stat(mark, &st) == 0); i++) usleep(10000);
}

// True when the call named should fail now; stalls first if it should.
bool shim(const char* name) {
    if (named("TVXSHIM_SLOW", name)) stall();
    return named("TVXSHIM_FAIL", name);
}

}  // namespace

extern "C" {

// open and open64 are one call on the systems the tests run on; both are
// taken, whichever the program links to.
#define TVXSHIM_OPEN(NAME)                                                                        \
    int NAME(const char* path, int flags, ...) {                                                  \
        mode_t mode = 0;                                                                          \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {                         \
            va_list ap;                                                                           \
            va_start(ap, flags);                                                                  \
            mode = static_cast<mode_t>(va_arg(ap, unsigned));                                     \
            va_end(ap);                                                                           \
        }                                                                                         \
        if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("TVXSHIM_UNNAMED") == nullptr &&      \
            (std::getenv("TVXSHIM_FAIL") != nullptr || std::getenv("TVXSHIM_SLOW") != nullptr)) { \
            errno = EOPNOTSUPP;                                                                   \
            return -1;                                                                            \
        }                                                                                         \
        return next<int (*)(const char*, int, ...)>(#NAME)(path, flags, mode);                    \
    }
TVXSHIM_OPEN(open)
TVXSHIM_OPEN(open64)

FILE* fopen(const char* path, const char* mode) {
    if (shim("fopen")) {
        errno = EACCES;
        return nullptr;
    }
    return next<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

int mkstemp(char* tmpl) {
    if (shim("mkstemp")) {
        errno = EACCES;
        return -1;
    }
    return next<int (*)(char*)>("mkstemp")(tmpl);
}

int fseek(FILE* f, long offset, int whence) {
    if (!std_stream(f) && shim(whence == SEEK_END ? "fseek_end" : "fseek_set")) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(FILE*, long, int)>("fseek")(f, offset, whence);
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    bool file = fd > 2 && !(flags & MAP_ANONYMOUS);
    if (file && (named("TVXSHIM_FAIL", "fread") || named("TVXSHIM_SLOW", "fread"))) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    void* p = next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap")(addr, length, prot, flags, fd, offset);
    if (file && p != MAP_FAILED && named("TVXSHIM_SLOW", "mapped")) stall();
    return p;
}

size_t fread(void* buf, size_t size, size_t n, FILE* f) {
    if (!std_stream(f) && shim("fread")) {
        errno = EIO;
        return 0;
    }
    return next<size_t (*)(void*, size_t, size_t, FILE*)>("fread")(buf, size, n, f);
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* f) {
    if (!std_stream(f) && shim("fwrite")) {
        errno = ENOSPC;
        return 0;
    }
    return next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite")(buf, size, n, f);
}

int fflush(FILE* f) {
    if (f != nullptr && !std_stream(f) && shim("fflush")) {
        errno = ENOSPC;
        return EOF;
    }
    return next<int (*)(FILE*)>("fflush")(f);
}

int fsync(int fd) {
    if (fd > 2 && shim("fsync")) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int)>("fsync")(fd);
}

int fchmod(int fd, mode_t mode) {
    if (fd > 2 && shim("fchmod")) {
        errno = EPERM;
        return -1;
    }
    return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

// The stream is closed either way, as after a real close-time error.
int fclose(FILE* f) {
    bool fail = !std_stream(f) && shim("fclose");
    int r = next<int (*)(FILE*)>("fclose")(f);
    if (fail) {
        errno = EIO;
        return EOF;
    }
    return r;
}

int rename(const char* from, const char* to) {
    if (shim("rename")) {
        errno = EACCES;
        return -1;
    }
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

// As when a limit on processes is reached.
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (shim("pthread_create")) return EAGAIN;
    return next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create")(thread, attr,
                                                                                                       start, arg);
}

// As where a library is not installed.
void* dlopen(const char* file, int mode) {
    if (shim("dlopen")) {
        dlerror();  // no reason left over from an earlier call
        return nullptr;
    }
    return next<void* (*)(const char*, int)>("dlopen")(file, mode);
}

int unlink(const char* path) {
    if (shim("unlink")) {
        errno = EACCES;
        return -1;
    }
    return next<int (*)(const char*)>("unlink")(path);
}

}  // extern "C"
