#include "tvxset.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "tvxwrite.h"

namespace tvx::io {

namespace {

namespace fs = std::filesystem;

struct Planned {
    const SetFile* file = nullptr;
    OutputTarget target;
    bool exists = false;                  // a file to rename over
    bool stream = false;                  // a device, a pipe or a socket: written into
    std::unique_ptr<TempFile> temporary;  // the song until it is put in place
};

// A set larger than the temporary files a process keeps at once (or its
// descriptors) cannot wait whole beside its outputs: it is written file by
// file, each replaced safely on its own, as a single output is.
SetStatus write_each(std::vector<Planned>& plan, mode_t mode) {
    for (Planned& p : plan) p.temporary.reset();
    for (const Planned& p : plan)
        if (Status s = write_output(p.file->path, p.file->data, mode); !s) return {s, p.file->path};
    return {};
}

}  // namespace

SetStatus write_set(std::span<const SetFile> files, mode_t mode) {
    std::vector<Planned> plan;
    plan.reserve(files.size());
    for (const SetFile& f : files) {
        Planned p;
        p.file = &f;
        p.target = output_target(f.path);
        std::error_code ec;
        const fs::file_status st = fs::status(f.path, ec);
        p.stream = fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
        if (!p.stream && !p.target.status) return {p.target.status, f.path};
        p.exists = !p.stream && fs::exists(p.target.path, ec);
        plan.push_back(std::move(p));
    }
    // Every song whole on the disk, nothing replaced yet.
    for (Planned& p : plan) {
        if (p.stream) continue;
        p.temporary = std::make_unique<TempFile>();
        Status s = p.temporary->create(directory_of(p.target.path));
        if (s) s = p.temporary->write(p.file->data, mode);
        if (s && p.exists) s = p.temporary->name_now();
        if (!s && s.error() == EMFILE) return write_each(plan, mode);
        if (!s) return {s, p.file->path};  // the temporaries go with plan
    }
    // The new files, undone if one fails: nothing was there before them.
    std::vector<const Planned*> linked;
    for (Planned& p : plan) {
        if (!p.temporary || p.exists) continue;
        if (Status s = p.temporary->commit(p.target.path); !s) {
            for (const Planned* done : linked) std::remove(done->target.path.c_str());
            return {s, p.file->path};
        }
        linked.push_back(&p);
    }
    for (Planned& p : plan)
        if (p.temporary && p.exists)
            if (Status s = p.temporary->commit(p.target.path); !s) return {s, p.file->path};
    for (Planned& p : plan)
        if (p.stream)
            if (Status s = write_output(p.file->path, p.file->data, mode); !s) return {s, p.file->path};
    return {};
}

}  // namespace tvx::io
