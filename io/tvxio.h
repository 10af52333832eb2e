// Reading a file whole and writing files safely, for every front end. Each
// step returns a Status carrying the system's error number (errno is left
// set as well), so each front end says it in its own words; the tonvex
// programs say it in one line, built by failure_line.
#pragma once
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvxio {

// The system's words for an error number, safe on any thread.
std::string system_reason(int error);

// What a step came to: done, or failed with the system's error number.
class Status {
public:
    Status() = default;  // done
    explicit Status(int error) : error_(error) {}
    // Failed with errno, or EIO where the call set none.
    static Status from_errno() { return Status(errno != 0 ? errno : EIO); }

    explicit operator bool() const { return error_ == 0; }
    int error() const { return error_; }
    std::string reason() const;

private:
    int error_ = 0;
};

// Error numbers of this system's own, beside the system's (which are
// positive): reasons the system has no words for.
constexpr int NOT_WRITABLE = -1;   // an output that is no file, device or pipe
constexpr int SAME_AS_INPUT = -2;  // an output that is one of the inputs
constexpr int TOO_LARGE = -3;      // an input past the cap of Input::read_all

// What an output path names, looked at before anything is written.
enum class OutputKind {
    File,       // a regular file or none yet: replaced through a temporary file
    Stream,     // a character device or a FIFO: written straight into
    Directory,  // refused: EISDIR
    Other,      // a socket or a block device: refused, NOT_WRITABLE
};

struct OutputTarget {
    OutputKind kind = OutputKind::File;
    std::string path;  // a symbolic link's end (the link itself stays); else the path as given
    Status status;     // a link that cannot be followed (ELOOP, EACCES...)
};

// Follows symbolic links (also dangling ones: their end is made) and says
// what the end is.
OutputTarget output_target(const std::string& path);

// The one safe write of every tool: a regular file (or a new one, or the end
// of a symbolic link) is replaced in one rename from a temporary file in its
// own directory, so a failure leaves the old file whole; a device or a pipe
// is written straight into; a directory or any other kind is refused
// before anything is written.
Status write_output(const std::string& path, std::span<const uint8_t> data, mode_t mode);

// Whether writing output would write over input: the same file by device
// and inode, through any name (hard and symbolic links count). A terminal
// or another character device is never one (reading and writing it do not
// meet); names that do not exist are not either.
bool same_file(const std::string& input, const std::string& output);

// ---- signals ------------------------------------------------------------------

// Installs the handlers every front end needs, before any file is made: the
// stop signals (interrupt, termination, hang-up, broken pipe; those the shell
// set to be ignored stay ignored) remove every temporary file not yet renamed,
// then the default action is restored and the signal raised again, so the
// parent sees the process end by it; a file size limit makes a write fail
// instead of killing; a mapped input that shrinks reads as zeros from the
// fault on and counts as a failed read (Input::intact). Reads the umask.
void install_signal_handlers();

// The mode a new song file gets: 0666 less the umask.
mode_t new_file_mode();

// ---- input --------------------------------------------------------------------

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

// ---- output block -------------------------------------------------------------

// A zero-filled block for the engine's output. Large ones are asked for in
// huge pages, so first touches cost fewer faults; pages never written stay
// unbacked either way.
class OutputBlock {
public:
    OutputBlock() = default;
    OutputBlock(const OutputBlock&) = delete;
    OutputBlock& operator=(const OutputBlock&) = delete;
    ~OutputBlock() { release(); }

    Status allocate(size_t size);  // ENOMEM: no memory
    std::span<uint8_t> span() { return {data_, size_}; }
    uint8_t* data() { return data_; }
    void release();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
};

// ---- safe write ---------------------------------------------------------------

// A temporary file beside the output that replaces it in one rename once it
// holds the whole song. Until then a failure, or a stop signal, removes it
// and leaves the output as it was. Where the system has them (O_TMPFILE and
// /proc), the file has no name until commit gives it one, just before the
// rename: even SIGKILL then leaves nothing but in that moment.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();  // removes a file neither renamed nor kept

    // Creates dir + "TVX" + six unique characters exclusively; dir is empty
    // or ends in '/'.
    Status create(const std::string& dir);
    const std::string& path() const { return path_; }

    // Writes data from the start, flushes, syncs it to the disk, gives it
    // mode and closes it.
    Status write(std::span<const uint8_t> data, mode_t mode);

    // Renames it over target, then syncs the directory. On failure the file
    // stays where it is, still to be removed or kept.
    Status commit(const std::string& target);

    // Removes the file; on failure the file is forgotten all the same.
    Status remove();
    // Leaves the file on disk (after a failed rename it holds the song).
    void keep();

private:
    void forget();
    Status give_name();                                 // links an unnamed file in as path_
    int open_file(const std::string& dir, char* name);  // unnamed, else mkstemp(name)
    bool unnamed_ = false;
    std::string path_, dir_;
    FILE* file_ = nullptr;
    int slot_ = -1;  // the entry for the stop-signal handler
};

// Writes data to the stream and flushes it.
Status write_stream(FILE* stream, std::span<const uint8_t> data);

// The directory part of a path, with its '/', for a temporary file beside
// it; "" for a bare name.
std::string directory_of(const std::string& path);

// Text for the terminal: control characters (C0, DEL, C1) and bytes that
// are not UTF-8 written as \x1B, \xFF (printable, as the report shows
// names); a backslash stays as it is.
std::string terminal_safe(std::string_view text);

// The line a failure is told in: "PROGRAM: PATH: WHAT" and a newline, the
// path and what escaped by terminal_safe.
std::string failure_line(std::string_view path, std::string_view what, std::string_view program = "tonvex");

}  // namespace tvxio
