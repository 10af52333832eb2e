#include "tvxinput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tvxpages.h"
#include "tvxregistry.h"
#include "tvxsystem.h"

namespace tvx::io {

using namespace detail;

namespace {

bool regular(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Input::~Input() { close(); }

Status Input::open(const std::string& path) {
    close();
    FILE* f = open_for_reading(path);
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
            const void* p = map_file(fileno(file_), static_cast<size_t>(size_));
            if (p != nullptr) {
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
    const size_t least = std::min(whole, PIECE * 16);
    void* p = nullptr;
    for (; reserve >= least; reserve /= 2) {
        p = reserve_pages(reserve);
        if (p != nullptr) break;
    }
    if (p == nullptr) return Status(ENOMEM);
    stream_ = static_cast<uint8_t*>(p);
    stream_reserved_ = reserve;
    size_t have = 0;
    for (;;) {
        const size_t want = std::min(PIECE, reserve - have);
        if (!back_pages(stream_ + have, want)) {
            release();
            return Status(ENOMEM);
        }
        errno = 0;
        size_t n = std::fread(stream_ + have, 1, want, file_);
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
        unmap_file(data_, static_cast<size_t>(size_));
        free_map_slot(slot);
    }
    std::free(block_);
    block_ = nullptr;
    if (stream_ != nullptr) release_pages(stream_, stream_reserved_);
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

}  // namespace tvx::io
