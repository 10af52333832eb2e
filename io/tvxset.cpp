#include "tvxset.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "tvxpath.h"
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

// What each file is and where it goes, or the first that cannot go.
SetStatus plan_set(std::span<const SetFile> files, std::vector<Planned>& plan) {
    plan.reserve(files.size());
    for (const SetFile& f : files) {
        Planned p;
        p.file = &f;
        p.target = output_target(f.path);
        std::error_code ec;
        const fs::file_status st = fs::status(path_of(f.path), ec);
        p.stream = fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
        if (!p.stream && !p.target.status) return {p.target.status, f.path};
        p.exists = !p.stream && fs::exists(path_of(p.target.path), ec);
        plan.push_back(std::move(p));
    }
    return {};
}

// Every song whole on the disk, nothing replaced yet; too_many when the
// process may keep no more temporary files.
SetStatus write_temporaries(std::vector<Planned>& plan, mode_t mode, bool& too_many) {
    for (Planned& p : plan) {
        if (p.stream) continue;
        p.temporary = std::make_unique<TempFile>();
        Status s = p.temporary->create(directory_of(p.target.path));
        if (s) s = p.temporary->write(p.file->data, mode);
        if (s && p.exists) s = p.temporary->name_now();
        too_many = !s && s.error() == EMFILE;
        if (!s) return {s, p.file->path};  // the temporaries go with plan
    }
    return {};
}

// The new files, undone if one fails: nothing was there before them.
SetStatus link_new(std::vector<Planned>& plan) {
    std::vector<const Planned*> linked;
    for (Planned& p : plan) {
        if (!p.temporary || p.exists) continue;
        if (Status s = p.temporary->commit(p.target.path); !s) {
            std::error_code ec;
            for (const Planned* done : linked) fs::remove(path_of(done->target.path), ec);
            return {s, p.file->path};
        }
        linked.push_back(&p);
    }
    return {};
}

}  // namespace

SetStatus write_set(std::span<const SetFile> files, mode_t mode) {
    std::vector<Planned> plan;
    if (SetStatus planned = plan_set(files, plan); !planned) return planned;
    bool too_many = false;
    if (SetStatus whole = write_temporaries(plan, mode, too_many); !whole)
        return too_many ? write_each(plan, mode) : whole;
    if (SetStatus linked = link_new(plan); !linked) return linked;
    for (Planned& p : plan)
        if (p.temporary && p.exists)
            if (Status s = p.temporary->commit(p.target.path); !s) return {s, p.file->path};
    for (Planned& p : plan)
        if (p.stream)
            if (Status s = write_output(p.file->path, p.file->data, mode); !s) return {s, p.file->path};
    return {};
}

}  // namespace tvx::io
