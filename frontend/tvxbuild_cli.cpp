#include "tvxbuild_cli.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tvxnumber.h"
#include "tvxpath.h"
#include "tvxprintf.h"
#include "tvxrender.h"
#include "tvxsoundbuild.h"
#include "tvxsystem.h"
#include "tvxterminal.h"
#include "tvxwatch.h"

namespace tvx {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t JOBS_MAX = 256;
// A save counts once no file has been written for this long and the
// file's size holds still as long again.
constexpr int QUIET_MS = 100;

struct BuildOptions {
    std::string file = "tonvex.toml";
    bool watch = false;
    bool list = false;
    std::optional<std::string> jobs, depfile, out;
};

void say(FILE* stream, const std::string& text) {
    if (text.empty()) return;
    if (stream == stderr) std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The overview of every target, as tonvex report shows many songs.
std::string overview_text(const soundtrack::BuildOutcome& b) {
    std::string out;
    for (const soundtrack::BuiltTarget& t : b.targets) out += t.name + ":\n" + report::render_overview_text(t.overview);
    return out;
}

// The make rule of the build's stamp (the depfile's name without its .d):
// it depends on the toml, the songs and the folders the globs look in (a
// song added or removed changes its folder).
std::string depfile_text(const soundtrack::Soundtrack& s, const std::string& toml, const std::string& depfile) {
    auto escaped = [](const std::string& path) {
        std::string e;
        for (char c : io::utf8_of(fs::absolute(io::path_of(path)).lexically_normal())) {
            if (c == ' ' || c == '#' || c == '\\') e += '\\';
            if (c == '$') e += '$';
            e += c;
        }
        return e;
    };
    const fs::path stamp = io::path_of(depfile).extension() == ".d" ? io::path_of(depfile).replace_extension()
                                                                    : io::path_of(depfile);
    std::string d = escaped(io::utf8_of(stamp)) + ":";
    d += " \\\n  " + escaped(toml);
    for (const std::string& in : s.inputs) d += " \\\n  " + escaped(in);
    for (const std::string& f : s.folders) d += " \\\n  " + escaped(f.empty() ? "." : f);
    return d + "\n";
}

std::string list_text(const soundtrack::Soundtrack& s) {
    std::string out = io::utf8_of(io::path_of(s.out) / "soundtrack.json") + "\n";
    for (const soundtrack::PlannedTarget& t : s.targets)
        out += io::utf8_of(io::path_of(s.out) / io::path_of(t.name) / "soundtrack.h") + "\n";
    return out;
}

// "+120", "-4,247" or "same": a size against the last build's.
std::string change_of(uint64_t size, uint64_t before) {
    if (size == before) return "same";
    return format::signed_grouped(static_cast<long long>(size) - static_cast<long long>(before));
}

// The kinds of change the report finds in the song that it did not find in
// the last build's, in words.
std::string new_losses(const soundtrack::BuiltSong& s) {
    std::string fresh;
    if (!s.size_before) return fresh;
    for (const auto& [id, count] : s.losses) {
        if (s.losses_before.count(id)) continue;
        std::string words = id;
        for (char& c : words) c = c == '_' ? ' ' : c;
        fresh += (fresh.empty() ? "" : ", ") + words;
    }
    return fresh;
}

// One song converted again: fits or not, its bytes and the change, the
// budget's margin, the losses new since the last build.
std::string change_line(const soundtrack::BuiltTarget& t, const soundtrack::BuiltSong& s) {
    std::string line = t.name + "/" + s.name + ": ";
    if (!s.ok()) return line + "does not convert: " + s.error + "\n";
    const uint64_t size = s.size();
    line += "fits, " + format::grouped(size) + " bytes";
    if (s.size_before) line += " (" + change_of(size, *s.size_before) + ")";
    if (t.budget) {
        const long long left = static_cast<long long>(*t.budget) - static_cast<long long>(t.total);
        line += left < 0 ? "; budget " + format::grouped(static_cast<unsigned long long>(-left)) + " over"
                         : "; budget margin " + format::grouped(static_cast<unsigned long long>(left));
    }
    if (const std::string fresh = new_losses(s); !fresh.empty()) line += "; new: " + fresh;
    return line + "\n";
}

std::string change_lines(const soundtrack::BuildOutcome& b) {
    std::string out;
    for (const soundtrack::BuiltTarget& t : b.targets)
        for (const soundtrack::BuiltSong& s : t.songs)
            if (s.converted) out += change_line(t, s);
    return out;
}

// The soundtrack file read, the results' folder as -o/--out says.
soundtrack::LoadedSoundtrack load(const BuildOptions& o) {
    soundtrack::LoadedSoundtrack loaded = soundtrack::load_soundtrack(o.file);
    if (loaded.ok() && o.out) loaded.soundtrack.out = *o.out;
    return loaded;
}

int build_once(const BuildOptions& o, uint32_t threads, bool lines) {
    const soundtrack::LoadedSoundtrack loaded = load(o);
    if (!loaded.ok()) {
        say(stderr, "tonvex: " + loaded.error + "\n");
        return USAGE_STATUS;
    }
    const soundtrack::BuildOutcome b = soundtrack::build_soundtrack(loaded.soundtrack, {threads, TONVEX_VERSION});
    say(stderr, b.messages);
    if (lines) {
        say(stdout, change_lines(b));
    } else {
        say(stdout, overview_text(b));
        say(stdout, format::format_text("%s: %zu converted, %zu unchanged%s; %s\n", o.file.c_str(), b.converted, b.kept,
                                        b.removed ? format::format_text(", %zu stale removed", b.removed).c_str() : "",
                                        io::utf8_of(io::path_of(loaded.soundtrack.out) / "soundtrack.json").c_str()));
    }
    if (o.depfile) {
        const std::string d = depfile_text(loaded.soundtrack, o.file, *o.depfile);
        FILE* f = std::fopen(o.depfile->c_str(), "w");
        if (!f || std::fwrite(d.data(), 1, d.size(), f) != d.size() || std::fclose(f) != 0) {
            say(stderr, io::failure_line(*o.depfile, "cannot be written"));
            return 1;
        }
    }
    return b.fits() ? 0 : 1;
}

// Waits until each file's size holds still: the sequencer may still be
// writing through another handle.
void settle(const std::vector<std::string>& paths) {
    for (const std::string& p : paths)
        for (std::optional<uint64_t> was = io::file_size(p);;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(QUIET_MS / 2));
            const std::optional<uint64_t> now = io::file_size(p);
            if (now == was) break;
            was = now;
        }
}

// Watches the toml's folder and its songs' until the toml itself is saved
// (it may name other folders), building on each save.
void watch_folders(const BuildOptions& o, uint32_t threads) {
    const std::string toml_folder = io::utf8_of(io::path_of(o.file).parent_path());
    const soundtrack::LoadedSoundtrack loaded = load(o);
    std::vector<std::string> folders = loaded.ok() ? loaded.soundtrack.folders : std::vector<std::string>{};
    if (std::find(folders.begin(), folders.end(), toml_folder) == folders.end()) folders.push_back(toml_folder);
    io::FolderWatch w;
    for (const std::string& f : folders)
        if (const io::Status s = w.add(f); !s) say(stderr, io::failure_line(f.empty() ? "." : f, s.reason()));
    say(stderr, "tonvex: watching " + o.file + " and its songs; Ctrl-C ends\n");
    for (;;) {
        const std::vector<std::string> saved = w.wait(-1, QUIET_MS);
        if (saved.empty()) continue;
        settle(saved);
        build_once(o, threads, true);
        if (std::any_of(saved.begin(), saved.end(),
                        [&](const std::string& p) { return io::path_of(p) == io::path_of(o.file); }))
            return;
    }
}

// Stays running: each save of a song or of the toml converts what changed;
// a stop signal ends it.
[[noreturn]] void watch(const BuildOptions& o, uint32_t threads) {
    build_once(o, threads, false);
    for (;;) watch_folders(o, threads);
}

CommandResult run_build(const BuildOptions& o) {
    uint32_t threads = io::available_cores();
    if (o.jobs) {
        const std::optional<uint32_t> n = song::whole_number(*o.jobs, 1, JOBS_MAX, 4);
        if (!n)
            return CommandResult::usage_error("-j/--jobs takes a number of parallel conversions from 1 to " +
                                              std::to_string(JOBS_MAX) + ", not '" + *o.jobs + "'");
        threads = *n;
    }
    if (o.out && o.out->empty()) return CommandResult::usage_error("-o/--out takes a folder");
    if (o.watch && !io::FolderWatch::supported())
        return CommandResult::usage_error("-w/--watch is not available on this system: run tonvex build after a save");
    if (o.list) {
        const soundtrack::LoadedSoundtrack loaded = load(o);
        if (!loaded.ok()) {
            say(stderr, "tonvex: " + loaded.error + "\n");
            return {USAGE_STATUS, {}};
        }
        say(stdout, list_text(loaded.soundtrack));
        return {0, {}};
    }
    try {
        if (o.watch) watch(o, threads);
        return {build_once(o, threads, false), {}};
    } catch (const std::bad_alloc&) {
        say(stderr, io::failure_line(o.file, "out of memory"));
        return {1, {}};
    }
}

}  // namespace

void add_build_command(CLI::App& app, CommandResult& outcome) {
    auto options = std::make_shared<BuildOptions>();
    CLI::App* sub = app.add_subcommand("build", "Convert a soundtrack's songs for its targets, as tonvex.toml says");
    sub->add_option("FILE", options->file, "the soundtrack file (default: tonvex.toml)")->type_name("");
    sub->add_flag("-w,--watch", options->watch, "stay running: convert each song again as it is saved");
    sub->add_option("-j,--jobs", options->jobs, "convert N songs at once (default: all cores)")->type_name("N");
    sub->add_option("-o,--out", options->out, "write the results into DIR (default: the toml's out)")->type_name("DIR");
    sub->add_flag("--list", options->list, "print the manifest's and the headers' paths, convert nothing");
    sub->add_option("--depfile", options->depfile, "write the make rule of FILE less .d: the build's inputs")
        ->type_name("FILE");
    sub->footer(
        "Writes OUT/TARGET/NAME.mus, OUT/soundtrack.json and OUT/TARGET/soundtrack.h; converts only songs whose\n"
        "bytes or settings changed. Exit 0 when every song fits every budget, 1 when one does not or fails,\n"
        "2 for a soundtrack file that is wrong.");
    sub->callback([options, &outcome] { outcome = run_build(*options); });
}

}  // namespace tvx
