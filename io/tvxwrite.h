// The one safe write of every tool, and what an output path names.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "tvxstatus.h"

namespace tvx::io {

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

// A regular file (or a new one, or the end of a symbolic link) is replaced
// in one rename from a temporary file in its own directory, so a failure
// leaves the old file whole; a device or a pipe is written straight into; a
// directory or any other kind is refused before anything is written.
Status write_output(const std::string& path, std::span<const uint8_t> data, mode_t mode);

// Whether writing output would write over input: the same file by device
// and inode, through any name (hard and symbolic links count). A terminal
// or another character device is never one (reading and writing it do not
// meet); names that do not exist are not either.
bool same_file(const std::string& input, const std::string& output);

// A temporary file beside the output that replaces it in one rename once it
// holds the whole song. Until then a failure, or a stop signal, removes it
// and leaves the output as it was. Where the system has them (O_TMPFILE and
// /proc), the file has no name until commit links it in: as the output
// itself when that is new, so even SIGKILL leaves nothing; as a TVX name
// just before the rename over an output that exists, so SIGKILL leaves
// nothing but in that moment.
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
    // mode and closes it: append, then finish.
    Status write(std::span<const uint8_t> data, mode_t mode);
    // Writes data after what is there.
    Status append(std::span<const uint8_t> data);
    // Flushes, syncs it to the disk, gives it mode and closes it.
    Status finish(mode_t mode);

    // Renames it over target, then syncs the directory. On failure the file
    // stays where it is, still to be removed or kept.
    Status commit(const std::string& target);
    // Gives a file without a name its TVX name now, so that commit only
    // renames: a set of files makes every name it needs before it replaces
    // the first.
    Status name_now();

    // Removes the file; on failure the file is forgotten all the same.
    Status remove();
    // Leaves the file on disk (after a failed rename it holds the song).
    void keep();

private:
    void forget();
    Status give_name();                                 // links an unnamed file in as path_
    bool link_as_new(const std::string& target);        // links an unnamed file in as target, if new
    int open_file(const std::string& dir, char* name);  // unnamed, else mkstemp(name)
    bool unnamed_ = false;
    std::string path_, dir_;
    FILE* file_ = nullptr;
    int slot_ = -1;  // the entry for the stop-signal handler
};

// An output written piece by piece, for one too large to hold whole, with
// the guarantees of write_output: what that writes in place is written in
// place as the pieces come; anything else goes to a temporary file that
// replaces the output only at finish, so a failure or a stop before then
// (the object dropped unfinished) leaves the old output.
class OutputStream {
public:
    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream();

    Status open(const std::string& path);
    Status write(std::span<const uint8_t> data);
    // Syncs, gives mode and renames over the output; closes one in place.
    Status finish(mode_t mode);

private:
    TempFile temporary_;
    std::string target_;
    int fd_ = -1;  // written in place
};

// Writes data to the stream and flushes it.
Status write_stream(FILE* stream, std::span<const uint8_t> data);

// The directory part of a path, with its '/', for a temporary file beside
// it; "" for a bare name.
std::string directory_of(const std::string& path);

}  // namespace tvx::io
