#include "tvxsoundbuild.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "tvxbuild.h"
#include "tvxinput.h"
#include "tvxpath.h"
#include "tvxsignals.h"
#include "tvxterminal.h"
#include "tvxthreads.h"
#include "tvxwrite.h"

namespace tvx::soundtrack {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

uint64_t BuiltSong::size() const {
    uint64_t n = 0;
    for (const BuiltFile& f : files) n += f.size;
    return n;
}

bool BuiltTarget::fits() const {
    return std::all_of(songs.begin(), songs.end(), [](const BuiltSong& s) { return s.ok(); }) &&
           (!budget || total <= *budget);
}

bool BuildOutcome::fits() const {
    return !failed && std::all_of(targets.begin(), targets.end(), [](const BuiltTarget& t) { return t.fits(); });
}

namespace {

constexpr const char* STATE = ".tonvex-build.json";
constexpr uint64_t MIDI_CAP = uint64_t{256} << 20;

// FNV-1a: the state file only needs to tell one content from another.
struct Hash {
    uint64_t h = 14695981039346656037ull;
    void add(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    }
    void add(const std::string& text) {
        add(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        add(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("\0"), 1));
    }
    std::string hex() const {
        char s[17];
        std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
        return s;
    }
};

std::string settings_text(const song::Choice& c) {
    return c.options() + (c.split ? " --split" : "") + (c.loops ? " --loops" : "");
}

json row_json(const report::OverviewRow& r) {
    json j = {{"file", r.file},         {"counted", r.counted},   {"error", r.error},
              {"fits", r.fits},         {"size", r.size},         {"margin", r.margin},
              {"platform", r.platform}, {"drift_ms", r.drift_ms}, {"audible", r.audible}};
    j["binding"] = r.binding ? json(static_cast<int>(*r.binding)) : json(nullptr);
    return j;
}

report::OverviewRow row_of(const json& j) {
    report::OverviewRow r;
    r.file = j.at("file").get<std::string>();
    r.counted = j.at("counted").get<bool>();
    r.error = j.at("error").get<std::string>();
    r.fits = j.at("fits").get<bool>();
    r.size = j.at("size").get<uint32_t>();
    r.margin = j.at("margin").get<int64_t>();
    r.platform = j.at("platform").get<std::string>();
    r.drift_ms = j.at("drift_ms").get<double>();
    r.audible = j.at("audible").get<uint64_t>();
    if (!j.at("binding").is_null()) r.binding = static_cast<song::LimitKind>(j.at("binding").get<int>());
    return r;
}

json song_state(const BuiltSong& s) {
    json files = json::array();
    for (const BuiltFile& f : s.files) files.push_back({{"path", f.path}, {"size", f.size}, {"loops", f.loops}});
    json rows = json::array();
    for (const report::OverviewRow& r : s.rows) rows.push_back(row_json(r));
    return {{"hash", s.hash},    {"source", s.source}, {"rate", s.rate}, {"form", s.form},
            {"note", s.note},    {"files", files},     {"rows", rows},   {"converted_for", s.converted_for},
            {"losses", s.losses}};
}

// The last build's song, when the state holds it whole.
std::optional<BuiltSong> song_of_state(const json& j) {
    try {
        BuiltSong s;
        s.hash = j.at("hash").get<std::string>();
        s.source = j.at("source").get<std::string>();
        s.rate = j.at("rate").get<uint16_t>();
        s.form = j.at("form").get<std::string>();
        s.note = j.at("note").get<std::string>();
        for (const json& f : j.at("files"))
            s.files.push_back(
                {f.at("path").get<std::string>(), f.at("size").get<uint64_t>(), f.at("loops").get<bool>()});
        for (const json& r : j.at("rows")) s.rows.push_back(row_of(r));
        s.converted_for = j.at("converted_for").get<std::vector<std::string>>();
        s.losses = j.at("losses").get<std::map<std::string, uint64_t>>();
        return s;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

json read_state(const std::string& out) {
    std::ifstream in(io::path_of(out) / STATE, std::ios::binary);
    if (!in) return json::object();
    const json j = json::parse(in, nullptr, false);
    return j.is_object() && j.value("version", 0) == 1 ? j : json::object();
}

// The files of the last build are still as it left them.
bool files_intact(const std::string& out, const BuiltSong& s) {
    std::error_code ec;
    for (const BuiltFile& f : s.files)
        if (fs::file_size(io::path_of(out) / io::path_of(f.path), ec) != f.size || ec) return false;
    return true;
}

std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// One song to convert for one target.
struct Job {
    const PlannedTarget* target;
    const PlannedSong* song;
    BuiltSong* built;
    std::string messages;
    bool write_failed = false;
};

void convert_job(Job& job, const std::string& out, const std::vector<uint8_t>& midi) {
    const PlannedSong& p = *job.song;
    BuiltSong& b = *job.built;
    const song::Choice& choice = p.choice;
    const std::string folder = io::utf8_of(io::path_of(out) / io::path_of(job.target->name));
    const std::string ext = song::song_extension(choice.settings);
    const std::string output = io::utf8_of(io::path_of(folder) / io::path_of(p.name + "." + ext));
    const song::Songs songs = song::make_songs(midi, choice, p.source, output);
    b.form = ext;
    // The report of what was converted: per part of a split, else the whole
    // (or the range).
    std::vector<report::Report> reports;
    std::optional<cut::Source> source;
    auto source_of = [&]() -> const cut::Source& {
        if (!source) source = cut::Source::read(midi, choice.settings);
        return *source;
    };
    auto short_name = [&](const std::string& path) { return io::utf8_of(io::path_of(path).filename()); };
    if (songs.ok() && choice.split) {
        for (const song::Song& s : songs.songs) {
            reports.push_back(report::build_report(source_of(), s.range, choice.settings, short_name(s.path)));
            reports.back().file = short_name(s.path);
        }
    } else if (!choice.range.whole()) {
        reports.push_back(report::build_report(source_of(), choice.range, choice.settings, short_name(output)));
    } else {
        reports.push_back(report::build_report(midi, choice.settings, short_name(output)));
    }
    if (!songs.ok()) {
        b.error = songs.reason;
        job.messages += io::failure_line(p.source + " (" + job.target->name + ")", songs.reason);
    }
    b.note = songs.note;
    if (!songs.note.empty()) job.messages += io::failure_line(p.source + " (" + job.target->name + ")", songs.note);
    const report::Overview o = report::overview(reports, std::nullopt);
    b.rows = o.rows;
    b.converted_for = o.converted_for;
    for (report::OverviewRow& r : b.rows) {
        if (!songs.ok()) {
            r.counted = false;
            r.error = songs.reason;
        }
    }
    for (const report::Report& r : reports) {
        if (!b.rate) b.rate = r.rate;
        for (const report::Finding& f : r.findings) b.losses[f.id] += f.count;
    }
    if (!songs.ok()) return;
    std::error_code ec;
    fs::create_directories(io::path_of(folder), ec);
    for (const song::Song& s : songs.songs) {
        const io::Status wrote = io::write_output(s.path, s.song, io::new_file_mode());
        if (!wrote) {
            job.messages += io::failure_line(s.path, wrote.reason());
            job.write_failed = true;
            b.error = wrote.reason();
            b.files.clear();
            return;
        }
        const bool loop_part = choice.loops && s.path.size() >= 9 + ext.size() &&
                               s.path.compare(s.path.size() - 6 - ext.size(), 6 + ext.size(), "-loop." + ext) == 0;
        b.files.push_back(
            {io::utf8_of(io::path_of(job.target->name) / io::path_of(short_name(s.path))), s.song.size(), loop_part});
    }
    // A loop song's row is of the whole song: its bytes are its files'.
    if (choice.loops && b.rows.size() == 1 && b.rows[0].counted) b.rows[0].size = static_cast<uint32_t>(b.size());
}

// Each MIDI file read once, for every target; why the others were not.
struct Inputs {
    std::map<std::string, std::vector<uint8_t>> midi;
    std::map<std::string, std::string> unreadable;
};

Inputs read_inputs(const Soundtrack& st) {
    Inputs in;
    for (const std::string& path : st.inputs) {
        io::Input input;
        io::Status s = input.open(path);
        if (s) s = input.read_all(MIDI_CAP);
        if (!s) {
            in.unreadable[path] = s.reason();
            continue;
        }
        const std::span<const uint8_t> b = input.bytes();
        if (std::string why = song::refused_input(b); !why.empty()) {
            in.unreadable[path] = why;
            continue;
        }
        in.midi[path].assign(b.begin(), b.end());
    }
    return in;
}

// The song as the last build left it, when its bytes, settings and files
// are unchanged: true, with bs filled from it. Else bs holds what the last
// build made, for the change lines.
bool take_from_last(const json& before, const std::string& key, const std::string& out, BuiltSong& bs) {
    std::optional<BuiltSong> last;
    if (before.contains(key)) last = song_of_state(before[key]);
    if (!last) return false;
    if (last->error.empty()) {
        bs.size_before = last->size();
        bs.losses_before = last->losses;
    }
    if (last->hash != bs.hash || last->source != bs.source || !files_intact(out, *last)) return false;
    BuiltSong kept = *last;
    kept.name = bs.name;
    kept.size_before = bs.size_before;
    kept.losses_before = bs.losses_before;
    bs = std::move(kept);
    return true;
}

// What each song needs: taken from the last build, failed unread, or a job.
std::vector<Job> plan_jobs(const Soundtrack& st, const BuildSettings& settings, const Inputs& in, const json& before,
                           BuildOutcome& outcome) {
    std::vector<Job> jobs;
    outcome.targets.resize(st.targets.size());
    for (size_t t = 0; t < st.targets.size(); t++) {
        const PlannedTarget& pt = st.targets[t];
        BuiltTarget& bt = outcome.targets[t];
        bt.name = pt.name;
        bt.budget = pt.budget;
        bt.songs.resize(pt.songs.size());
        for (size_t i = 0; i < pt.songs.size(); i++) {
            const PlannedSong& ps = pt.songs[i];
            BuiltSong& bs = bt.songs[i];
            bs.name = ps.name;
            bs.source = ps.source;
            if (auto bad = in.unreadable.find(ps.path); bad != in.unreadable.end()) {
                bs.error = bad->second;
                outcome.messages += io::failure_line(ps.source, bad->second);
                bs.rows.emplace_back();
                bs.rows.back().file = ps.name;
                bs.rows.back().error = bad->second;
                continue;
            }
            Hash h;
            h.add(settings.version);
            h.add(pt.name);
            h.add(settings_text(ps.choice));
            h.add(in.midi.at(ps.path));
            bs.hash = h.hex();
            if (take_from_last(before, pt.name + "/" + ps.name, st.out, bs)) {
                outcome.kept++;
                continue;
            }
            bs.converted = true;
            jobs.push_back({&pt, &ps, &bs, {}, false});
        }
    }
    return jobs;
}

void run_jobs(std::vector<Job>& jobs, const std::string& out, const Inputs& in, uint32_t threads) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();)
            convert_job(jobs[i], out, in.midi.at(jobs[i].song->path));
    };
    std::vector<std::thread> pool = io::start_workers(threads, jobs.size(), work);
    if (pool.empty()) work();
    for (std::thread& t : pool) t.join();
}

// The overview of a target, of every song's rows.
void sum_up(BuiltTarget& bt) {
    report::Overview& o = bt.overview;
    o.budget = bt.budget;
    for (const BuiltSong& s : bt.songs) {
        for (const report::OverviewRow& r : s.rows) {
            o.rows.push_back(r);
            o.all_fit &= r.counted && r.fits;
        }
        for (const std::string& c : s.converted_for)
            if (std::find(o.converted_for.begin(), o.converted_for.end(), c) == o.converted_for.end())
                o.converted_for.push_back(c);
        bt.total += s.size();
    }
    o.total = bt.total;
    o.within_budget = !bt.budget || bt.total <= *bt.budget;
}

// Outputs of the last build that this one did not make: songs no longer
// listed, parts no longer cut. How many were removed.
size_t remove_stale(const json& before, const BuildOutcome& outcome, const std::string& out) {
    std::set<std::string> made;
    for (const BuiltTarget& bt : outcome.targets)
        for (const BuiltSong& s : bt.songs)
            for (const BuiltFile& f : s.files) made.insert(f.path);
    size_t removed = 0;
    for (const auto& item : before.items()) {
        const std::optional<BuiltSong> last = song_of_state(item.value());
        if (!last) continue;
        for (const BuiltFile& f : last->files) {
            std::error_code ec;
            if (!made.count(f.path) && fs::remove(io::path_of(out) / io::path_of(f.path), ec)) removed++;
        }
    }
    return removed;
}

// A text file through the safe write, left alone when it holds the text
// already (a header rewritten would rebuild the game).
void write_text(const fs::path& path, const std::string& text, BuildOutcome& outcome) {
    {
        // Closed before the write: Windows replaces no file held open.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream old;
        if (in) old << in.rdbuf();
        if (in && old.str() == text) return;
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const io::Status s = io::write_output(io::utf8_of(path), bytes_of(text), io::new_file_mode());
    if (!s) {
        outcome.messages += io::failure_line(io::utf8_of(path), s.reason());
        outcome.failed = true;
    }
}

}  // namespace

BuildOutcome build_soundtrack(const Soundtrack& st, const BuildSettings& settings) {
    BuildOutcome outcome;
    for (const std::string& m : st.missing) outcome.messages += "tonvex: " + m + "\n";
    outcome.failed = !st.missing.empty();
    const json state = read_state(st.out);
    const json before = state.contains("songs") ? state["songs"] : json::object();
    const Inputs in = read_inputs(st);
    std::vector<Job> jobs = plan_jobs(st, settings, in, before, outcome);
    run_jobs(jobs, st.out, in, settings.threads);
    for (const Job& j : jobs) {
        outcome.messages += j.messages;
        outcome.failed |= j.write_failed;
    }
    outcome.converted = jobs.size();
    for (BuiltTarget& bt : outcome.targets) sum_up(bt);
    outcome.removed = remove_stale(before, outcome, st.out);

    json next_state = {{"version", 1}, {"songs", json::object()}};
    for (const BuiltTarget& bt : outcome.targets)
        for (const BuiltSong& s : bt.songs)
            if (s.ok()) next_state["songs"][bt.name + "/" + s.name] = song_state(s);
    for (const BuiltTarget& bt : outcome.targets)
        write_text(io::path_of(st.out) / io::path_of(bt.name) / "soundtrack.h",
                   c_header(bt, io::utf8_of(io::path_of(st.file).filename())), outcome);
    write_text(io::path_of(st.out) / "soundtrack.json", manifest_json(outcome), outcome);
    write_text(io::path_of(st.out) / STATE, next_state.dump(1) + "\n", outcome);
    return outcome;
}

std::string manifest_json(const BuildOutcome& outcome) {
    json targets = json::object();
    for (const BuiltTarget& bt : outcome.targets) {
        json songs = json::array();
        for (const BuiltSong& s : bt.songs) {
            json files = json::array();
            for (const BuiltFile& f : s.files)
                files.push_back({{"path", f.path}, {"size", f.size}, {"loops", f.loops}});
            json j = {{"name", s.name}, {"source", s.source}, {"fits", s.ok()}, {"rate", s.rate},
                      {"form", s.form}, {"size", s.size()},   {"files", files}};
            if (!s.ok()) j["error"] = s.error;
            if (!s.note.empty()) j["note"] = s.note;
            songs.push_back(std::move(j));
        }
        json t = {{"budget", bt.budget ? json(*bt.budget) : json(nullptr)}, {"total", bt.total}, {"fits", bt.fits()}};
        t["margin"] = bt.budget ? json(static_cast<int64_t>(*bt.budget) - static_cast<int64_t>(bt.total))
                                : json(nullptr);
        t["songs"] = std::move(songs);
        targets[bt.name] = std::move(t);
    }
    return json({{"targets", targets}}).dump(2) + "\n";
}

std::string c_identifier(const std::string& text) {
    std::string id;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (ok) {
            id += c;
        } else if (!id.empty() && id.back() != '_') {
            id += '_';
        }
    }
    while (!id.empty() && id.back() == '_') id.pop_back();
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) id = "S" + id;
    return id;
}

namespace {

// A C string literal of a path: quotes and backslashes escaped, anything
// outside printable ASCII as an octal escape.
std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F || c == '?') {
            char e[5];
            std::snprintf(e, sizeof e, "\\%03o", c);
            out += e;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string c_header(const BuiltTarget& bt, const std::string& toml) {
    const std::string T = c_identifier(bt.name), t = [&] {
        std::string s = T;
        for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return s;
    }();
    // Each song's identifier, made unique by a number where two meet.
    std::vector<std::string> ids;
    std::set<std::string> taken{"COUNT", "FILE_COUNT"};
    for (const BuiltSong& s : bt.songs) {
        std::string id = c_identifier(s.name);
        for (int n = 2; taken.count(id); n++) id = c_identifier(s.name) + "_" + std::to_string(n);
        taken.insert(id);
        ids.push_back(id);
    }
    std::string h = "/* The songs of " + toml + " for " + bt.name +
                    ", written by tonvex build: do not edit. C99. */\n"
                    "#ifndef TONVEX_SOUNDTRACK_" +
                    T + "_H\n#define TONVEX_SOUNDTRACK_" + T + "_H\n\n#include <stdint.h>\n\n";
    h += "#ifndef TONVEX_SOUNDTRACK_TYPES\n#define TONVEX_SOUNDTRACK_TYPES\n"
         "/* One song file; loops: the part played again and again. */\n"
         "struct tvx_song_file {\n    const char *path; /* from this header's folder */\n    uint32_t size;\n"
         "    uint8_t loops;\n};\n"
         "/* A song: its files in play order, files[first] to files[first + count - 1]. */\n"
         "struct tvx_song {\n    const char *name;\n    uint16_t rate; /* interrupts per second */\n"
         "    uint16_t first;\n    uint16_t count;\n    uint32_t size; /* all its files */\n};\n#endif\n\n";
    h += "enum tvx_" + t + "_song_id {\n";
    for (size_t i = 0; i < ids.size(); i++) h += "    TVX_" + T + "_" + ids[i] + " = " + std::to_string(i) + ",\n";
    h += "    TVX_" + T + "_COUNT = " + std::to_string(ids.size()) + "\n};\n\n";
    size_t files = 0;
    for (const BuiltSong& s : bt.songs) files += s.files.size();
    h += "#define TVX_" + T + "_FILE_COUNT " + std::to_string(files) + "\n";
    h += "#define TVX_" + T + "_TOTAL " + std::to_string(bt.total) + "u\n\n";
    // The tables only where they are read: an unused static const is a
    // warning in C.
    h += "/* The tables: define TONVEX_SOUNDTRACK_DATA in the one file that reads them. */\n"
         "#ifdef TONVEX_SOUNDTRACK_DATA\n";
    h += "static const struct tvx_song_file tvx_" + t + "_files[" + std::to_string(std::max<size_t>(files, 1)) +
         "] = {\n";
    for (const BuiltSong& s : bt.songs)
        for (const BuiltFile& f : s.files)
            h += "    {" + c_string(io::utf8_of(io::path_of(f.path).filename())) + ", " + std::to_string(f.size) +
                 "u, " + (f.loops ? "1" : "0") + "},\n";
    if (files == 0) h += "    {0, 0u, 0},\n";
    h += "};\n\n";
    h += "static const struct tvx_song tvx_" + t + "_songs[" + std::to_string(std::max<size_t>(ids.size(), 1)) +
         "] = {\n";
    size_t first = 0;
    for (const BuiltSong& s : bt.songs) {
        h += "    {" + c_string(s.name) + ", " + std::to_string(s.rate) + ", " + std::to_string(first) + ", " +
             std::to_string(s.files.size()) + ", " + std::to_string(s.size()) + "u},\n";
        first += s.files.size();
    }
    if (ids.empty()) h += "    {0, 0, 0, 0, 0u},\n";
    h += "};\n#endif\n\n#endif\n";
    return h;
}

}  // namespace tvx::soundtrack
