// One input file read whole, mapped where the system can, else read.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "tvxstatus.h"

namespace tvx::io {

// The input read at most unless an option raises it (--max-input): 256 MB.
constexpr uint64_t DEFAULT_INPUT_CAP = uint64_t{256} << 20;

// One input file, read whole: mapped where the system can, else read into a
// block. The steps are separate so that parlok keeps its order of checks.
class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

    // Opens path for reading. A directory is refused with EISDIR.
    Status open(const std::string& path);
    // Reads from stream (standard input), which stays open afterwards.
    void adopt(FILE* stream);
    bool is_open() const { return file_ != nullptr; }

    // Finds the length: positions at the end and back at the start.
    Status seek_end();
    uint64_t size() const { return size_; }
    Status seek_start();
    // Maps the file, or else allocates a block of size() bytes for it.
    Status prepare();  // ENOMEM: the block could not be had
    // Reads the file into the block when it is not mapped.
    Status load();  // EIO for a short read
    bool mapped() const { return map_slot_ >= 0; }

    // Every step up to load, for any stream: one that cannot seek (a pipe)
    // is read in pieces. The failed step's error is kept; a length beyond
    // cap is refused as TOO_LARGE, a regular file by its size before it is
    // read, a stream as soon as it passes the cap. The cap is the caller's:
    // it keeps it within the largest input it can take.
    Status read_all(uint64_t cap = DEFAULT_INPUT_CAP);

    std::span<const uint8_t> bytes() const { return {data_, static_cast<size_t>(size_)}; }

    // After the bytes were used: EIO when the file shrank or a mapped page
    // could not be read meanwhile (what was read then is not the file).
    Status intact();

    // Gives back the mapping or the block; the file stays open.
    void release();
    // Closes the file (an adopted stream is left open); releases first.
    void close();

private:
    Status read_stream(uint64_t cap);  // read_all for a stream that cannot seek
    FILE* file_ = nullptr;
    bool owned_ = false;
    uint64_t size_ = 0;
    const uint8_t* data_ = nullptr;
    uint8_t* block_ = nullptr;   // when read, not mapped
    uint8_t* stream_ = nullptr;  // when read from a stream that cannot seek: reserved, not backed
    size_t stream_reserved_ = 0;
    int map_slot_ = -1;  // the mapping's entry for the SIGBUS handler
};

}  // namespace tvx::io
