/*
 * Turns the text of a soundtrack toml into a checked plan, or into one line of error. Settings
 * gather in layers of key to value: the top level's, then the target's, then the song's, each
 * going over the one before. Targets are planned ahead of songs, because a song's own list of
 * targets is checked against them and each song is added to the targets it is for. A refusal
 * anywhere is thrown and becomes the error at the entry point, so planning stops at the first one;
 * a glob without matches is only noted, and planning goes on.
 */
#include "tvxsoundtrack.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tvxoutput.h"
#include "tvxpath.h"
#include "tvxsystem.h"
#include "tvxtoml.h"

namespace tvx::soundtrack {

namespace fs = std::filesystem;
using Kind = TomlValue::Kind;

// The first of the names with the lowest edit distance wins, since a later one must be strictly
// nearer to replace it.
std::string nearest(std::string_view word, const std::vector<std::string>& names) {
    std::string best;
    // One more than the largest distance accepted: a word of 4 letters starts at 3, so up to 2
    // edits count as near; one of 12 starts at 5, so up to 4.
    size_t best_cost = std::max<size_t>(2, word.size() / 3) + 1;
    for (const std::string& n : names) {
        // Levenshtein distance, one row at a time.
        std::vector<size_t> row(n.size() + 1);
        for (size_t j = 0; j <= n.size(); j++) row[j] = j;
        for (size_t i = 1; i <= word.size(); i++) {
            // The cell up and to the left, kept apart because the row is overwritten in place.
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= n.size(); j++) {
                const size_t up = row[j];
                // At this point row[j] is still the row above and row[j - 1] already the new one:
                // the three costs are dropping a letter of word, adding one, and keeping or
                // changing one. "rat" against "rate" ends at 1.
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] == n[j - 1] ? 0 : 1)});
                diagonal = up;
            }
        }
        if (row[n.size()] < best_cost) {
            best_cost = row[n.size()];
            best = n;
        }
    }
    return best;
}

namespace {

// Thrown from any depth of the planner with the whole message, place included, and caught in
// plan_soundtrack.
struct Refusal {
    std::string what;
};

// A song setting as given and the line that gave it.
using Settings = std::map<std::string, const TomlValue*>;

// The settings a song takes, at any level: every song option of tonvex
// convert but the platform (the target names it), and the part options.
const std::vector<std::string>& setting_names() {
    // Built at the first call and kept, as each key of the toml is looked up here.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const song::SongOptionInfo& o : song::song_option_table())
            if (!o.text) n.push_back(o.name);
        for (const char* p : {"loops", "split", "from", "until"}) n.push_back(p);
        return n;
    }();
    return names;
}

bool is_setting(const std::string& key) {
    const std::vector<std::string>& n = setting_names();
    return std::find(n.begin(), n.end(), key) != n.end();
}

std::vector<std::string> target_names() {
    std::vector<std::string> n;
    for (int p = 0; p < format::PLATFORM_COUNT; p++) n.push_back(format::platform_names[p]);
    return n;
}

// Good for one plan: target_settings_ grows as targets are read and is not cleared, so a second
// plan on the same object would pair targets with the wrong settings.
class Planner {
public:
    Planner(const std::string& shown, const std::string& folder) : shown_(shown), folder_(folder) {}

    Soundtrack plan(const TomlValue& root) {
        Soundtrack s;
        s.file = shown_;
        // Must come before the targets, each of which starts from a copy of these settings.
        const Settings common = top_level(root, s);
        const TomlValue* targets = root.find("targets");
        if (!targets)
            refuse(root, "", "names no target: add a table [targets.pc] (or snes, sega, sega-old, sega-old-pal)");
        if (targets->kind != Kind::Table) refuse(*targets, "targets", "takes tables [targets.NAME]");
        for (const auto& [name, t] : targets->entries) s.targets.push_back(target_of(name, t, common));
        if (s.targets.empty()) refuse(*targets, "targets", "names no target");
        plan_songs(root, s);
        return s;
    }

private:
    // out, and the settings of every song.
    Settings top_level(const TomlValue& root, Soundtrack& s) const {
        // The folder used when the toml has no out key; an out that is given but empty is refused.
        std::string out = "soundtrack";
        Settings common;
        for (const auto& [key, v] : root.entries) {
            if (key == "out") {
                out = string_of(key, v, "a folder's name");
                if (out.empty()) refuse(v, key, "names no folder");
            } else if (is_setting(key)) {
                common[key] = &v;
            } else if (key != "targets" && key != "songs") {
                unknown(v, key, "", with({"out", "targets", "songs"}, setting_names()));
            }
        }
        s.out = in_folder(out);
        return common;
    }

    // One [targets.NAME]: its budget; its settings over the common ones.
    PlannedTarget target_of(const std::string& name, const TomlValue& t, const Settings& common) {
        const std::vector<std::string> platforms = target_names();
        // The name is checked before the kind, so a misspelt target gets a suggestion even when it
        // isn't a table.
        if (std::find(platforms.begin(), platforms.end(), name) == platforms.end())
            unknown(t, name, "", platforms, "target");
        if (t.kind != Kind::Table) refuse(t, "targets." + name, "takes a table [targets." + name + "]");
        PlannedTarget target;
        target.name = name;
        Settings settings = common;
        for (const auto& [key, v] : t.entries) {
            if (key == "budget") {
                // A budget of 0 is taken and is not the same as none, which leaves the optional
                // empty.
                if (v.kind != Kind::Integer || v.integer < 0 || v.integer > 4000000000)
                    refuse(v, key, "takes a number of bytes from 0 to 4000000000");
                target.budget = static_cast<uint64_t>(v.integer);
            } else if (is_setting(key)) {
                settings[key] = &v;
            } else {
                unknown(v, key, "[targets." + name + "]", with({"budget"}, setting_names()));
            }
        }
        // Pushed once per target, just before plan appends the target itself, so both lists keep
        // the same index. A refusal above leaves by exception and can't put them out of step.
        target_settings_.push_back(std::move(settings));
        return target;
    }

    // Gives "tonvex.toml:12: rate: takes ...". A value without a line leaves the number out, and
    // an empty key leaves out the key, for what concerns the file as a whole.
    [[noreturn]] void refuse(const TomlValue& v, const std::string& key, const std::string& what) const {
        const std::string at = v.line > 0 ? ":" + std::to_string(v.line) : "";
        throw Refusal{shown_ + at + ": " + (key.empty() ? "" : key + ": ") + what};
    }
    [[noreturn]] void unknown(const TomlValue& v, const std::string& key, const std::string& where,
                              const std::vector<std::string>& names, const char* what = "key") const {
        // Answered ahead of the search for a near name, as the remedy is the table's name and not
        // another key.
        if (key == "platform") refuse(v, key, "a target's platform is its name, as in [targets.snes]");
        const std::string near = nearest(key, names);
        throw Refusal{shown_ + ":" + std::to_string(v.line) + ": unknown " + what + " '" + key + "'" +
                      (where.empty() ? "" : " in " + where) + (near.empty() ? "" : "; did you mean '" + near + "'?")};
    }
    static std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    std::string string_of(const std::string& key, const TomlValue& v, const char* what) const {
        if (v.kind != Kind::String)
            refuse(v, key, std::string("takes ") + what + " as a \"string\", not " + kind_name(v.kind));
        return v.text;
    }
    // An absolute path stays as it is; with the folder "game", "music/a.mid" becomes
    // "game/music/a.mid".
    std::string in_folder(const std::string& path) const {
        if (folder_.empty() || io::path_of(path).is_absolute()) return path;
        return io::utf8_of(io::path_of(folder_) / io::path_of(path));
    }

    // The files of one entry: a path, or a glob's matches in order.
    std::vector<std::string> files_of(const TomlValue& v, Soundtrack& s) const {
        const std::string pattern = string_of("file", v, "a MIDI file's path or a glob");
        if (pattern.empty()) refuse(v, "file", "names no file");
        const bool is_glob = pattern.find_first_of("*?[") != std::string::npos;
        const std::string full = in_folder(pattern);
        const std::string folder = io::utf8_of(io::path_of(full).parent_path());
        // Noted before the matching, so a folder is listed even when its glob finds nothing yet.
        if (std::find(s.folders.begin(), s.folders.end(), folder) == s.folders.end()) s.folders.push_back(folder);
        // A plain path is returned without a look at the disk: a file that isn't there does not
        // end up in missing.
        if (!is_glob) return {pattern};
        std::vector<std::string> found;
        // The cut below counts on each match starting with folder_ and one separator: with "game",
        // 5 characters go and "game/music/a.mid" is "music/a.mid" again.
        for (std::string p : io::glob_paths(full)) {
            if (!fs::is_regular_file(io::path_of(p))) continue;
            // Back to the toml's folder, as the manifest names it.
            if (!folder_.empty() && !io::path_of(pattern).is_absolute()) p = p.substr(folder_.size() + 1);
            found.push_back(p);
        }
        if (found.empty())
            s.missing.push_back(shown_ + ":" + std::to_string(v.line) + ": file: '" + pattern + "' matches no file");
        // May be empty: the entry then adds no song, and the others are still planned.
        return found;
    }

    // One source file after all the [[songs]] that name it are merged. No value in targets means
    // every target, while an empty list means none. The line is that of the first [[songs]] to
    // name the file.
    struct Entry {
        std::string source;
        Settings settings;
        std::optional<std::vector<std::string>> targets;
        int line = 0;
    };

    void plan_songs(const TomlValue& root, Soundtrack& s) {
        const TomlValue* songs = root.find("songs");
        if (!songs) refuse(root, "", "names no song: add [[songs]] with file = \"music/*.mid\"");
        if (songs->kind != Kind::Array) refuse(*songs, "songs", "takes [[songs]] tables");
        std::vector<Entry> entries;
        // Holds indexes and not pointers, because entries moves its elements as it grows.
        std::map<std::string, size_t> by_source;
        for (const TomlValue& item : songs->items) add_entry(item, s, entries, by_source);
        // Pointers into entries are sound here, since nothing is added to it any more.
        std::map<std::string, const Entry*> names;
        for (const Entry& e : entries) {
            // Songs are told apart by stem alone, so "a/title.mid" and "b/title.mid" clash, even
            // when their entries keep to different targets.
            const std::string name = io::utf8_of(io::path_of(e.source).stem());
            auto [at, fresh] = names.emplace(name, &e);
            if (!fresh)
                throw Refusal{shown_ + ":" + std::to_string(e.line) + ": " + at->second->source + " and " + e.source +
                              " would both be the song '" + name + "'; rename one"};
            // Listed whether or not a target takes the song.
            s.inputs.push_back(in_folder(e.source));
        }
        // By index, to pair each target with its own settings in target_settings_.
        for (size_t t = 0; t < s.targets.size(); t++)
            for (const Entry& e : entries) add_song(s.targets[t], target_settings_[t], e);
    }

    // One [[songs]] entry, over the entries of the files it names.
    void add_entry(const TomlValue& item, Soundtrack& s, std::vector<Entry>& entries,
                   std::map<std::string, size_t>& by_source) const {
        if (item.kind != Kind::Table) refuse(item, "songs", "takes [[songs]] tables");
        const TomlValue* file = item.find("file");
        if (!file) refuse(item, "", "[[songs]] needs file = \"PATH\" (a MIDI file or a glob)");
        Settings settings;
        // Stays without a value when the entry has no targets key, which is how the merge below
        // tells "not said" from an empty list.
        std::optional<std::vector<std::string>> only;
        for (const auto& [key, v] : item.entries) {
            if (key == "targets") {
                only = target_list(v, s);
            } else if (is_setting(key)) {
                settings[key] = &v;
            } else if (key != "file") {
                unknown(v, key, "[[songs]]", with({"file", "targets"}, setting_names()));
            }
        }
        for (const std::string& source : files_of(*file, s)) {
            // Compared in normal form, so "music/./a.mid" and "music/a.mid" are one song under the
            // spelling met first. This works on the text alone: a relative and an absolute path to
            // one file stay two.
            auto [at, fresh] = by_source.emplace(io::utf8_of(io::path_of(source).lexically_normal()), entries.size());
            if (fresh) entries.push_back({source, {}, std::nullopt, item.line});
            Entry& e = entries[at->second];
            // A later entry goes over an earlier one, key by key.
            for (const auto& [k, v] : settings) e.settings[k] = v;
            if (only) e.targets = only;
        }
    }

    // The song of an entry for a target, unless the entry keeps to others.
    void add_song(PlannedTarget& target, const Settings& target_settings, const Entry& e) const {
        if (e.targets && std::find(e.targets->begin(), e.targets->end(), target.name) == e.targets->end()) return;
        Settings settings = target_settings;
        // The song's keys go last and win: with rate given at the top, in the target and in the
        // song, the song's counts. Values overridden on the way are not checked by take.
        for (const auto& [k, v] : e.settings) settings[k] = v;
        PlannedSong song;
        song.name = io::utf8_of(io::path_of(e.source).stem());
        song.source = e.source;
        song.path = in_folder(e.source);
        song.choice = choice_of(settings, target.name, e.line);
        target.songs.push_back(std::move(song));
    }

    std::vector<std::string> target_list(const TomlValue& v, const Soundtrack& s) const {
        if (v.kind != Kind::Array) refuse(v, "targets", "takes a list of targets, as [\"snes\", \"sega\"]");
        std::vector<std::string> names;
        // Only the targets this toml has tables for, so a platform tonvex knows but the file
        // leaves out is refused too.
        std::vector<std::string> known;
        for (const PlannedTarget& t : s.targets) known.push_back(t.name);
        for (const TomlValue& i : v.items) {
            const std::string name = string_of("targets", i, "a target's name");
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                const std::string near = nearest(name, known);
                refuse(i, "targets",
                       "'" + name + "' is no [targets.NAME] of this file" +
                           (near.empty() ? "" : "; did you mean '" + near + "'?"));
            }
            // A name given twice is kept twice without effect, as add_song only asks whether the
            // target is in the list.
            names.push_back(name);
        }
        return names;
    }

    // A setting into the options tonvex convert takes, as their text.
    void take(const std::string& key, const TomlValue& v, song::SongOptions& options, song::PartOptions& part,
              bool& split, bool& loops) const {
        // Shared by the part switches and the flag options, so both refuse anything but true or
        // false in the same words.
        auto boolean = [&] {
            if (v.kind != Kind::Boolean) refuse(v, key, std::string("takes true or false, not ") + kind_name(v.kind));
            return v.boolean;
        };
        // These four are handled first because they are not looked up in the option table. Any
        // other key is, and the result is used without a test: it must have passed is_setting
        // before it got here.
        if (key == "loops" || key == "split") {
            (key == "loops" ? loops : split) = boolean();
        } else if (key == "from" || key == "until") {
            // A whole number becomes its digits, 9 giving "9"; a string goes on as written, for
            // check_choice to judge.
            if (v.kind != Kind::String && v.kind != Kind::Integer) refuse(v, key, "takes a bar, as 9 or \"9:2\"");
            (key == "from" ? part.from : part.until) = v.kind == Kind::String ? v.text : std::to_string(v.integer);
        } else if (const song::SongOptionInfo& info = *song::find_song_option(key); info.flag) {
            options.*info.flag = boolean();
        } else {
            if (v.kind != Kind::Integer && v.kind != Kind::String)
                refuse(v, key, std::string("takes a whole number, not ") + kind_name(v.kind));
            // A string passes with its content unread here, although the message above asks for a
            // whole number.
            options.*info.number = v.kind == Kind::Integer ? std::to_string(v.integer) : v.text;
        }
    }

    // The settings checked as tonvex convert checks its options.
    song::Choice choice_of(const Settings& settings, const std::string& target, int line) const {
        // Runs for each pair of song and target, as the platform is part of what is checked.
        song::SongOptions options;
        options.platform = target;
        song::PartOptions part;
        bool split = false, loops = false;
        for (const auto& [key, v] : settings) take(key, *v, options, part, split, loops);
        const song::CheckedChoice checked = song::check_choice(options, part, split, loops, false);
        if (checked.ok()) return checked.choice;
        // The line of the key the message names first, else the song's.
        const TomlValue* at = nullptr;
        std::string named;
        // Starts past any position, and a key the message doesn't name is found at npos too, which
        // is not less, so it never gets chosen.
        size_t first = std::string::npos;
        for (const auto& [key, v] : settings)
            if (const size_t p = checked.error.find("--" + key); p < first) {
                first = p;
                at = v;
                named = key;
            }
        // Because each value carries its own line, the message can point into the top level or the
        // target's table, wherever the setting that won was given.
        throw Refusal{shown_ + ":" + std::to_string(at ? at->line : line) + ": " + (named.empty() ? "" : named + ": ") +
                      checked.error + " (target " + target + ")"};
    }

    std::string shown_, folder_;
    // One per entry of Soundtrack::targets, in the same order. The pointers inside reach into the
    // parsed document, which has to outlive the planner.
    std::vector<Settings> target_settings_;
};

}  // namespace

LoadedSoundtrack plan_soundtrack(std::string_view text, const std::string& shown, const std::string& folder) {
    LoadedSoundtrack r;
    // Held until the end of the function, since the planner's settings point into it.
    const TomlDocument d = read_toml(text);
    if (!d.ok()) {
        r.error = shown + ":" + std::to_string(d.error_line) + ": " + d.error;
        return r;
    }
    try {
        // A refusal is thrown before the assignment, so the soundtrack stays empty whenever error
        // is set.
        r.soundtrack = Planner(shown, folder).plan(d.root);
        // The toml's own folder goes in once, also when it is "", the current one.
        if (std::find(r.soundtrack.folders.begin(), r.soundtrack.folders.end(), folder) == r.soundtrack.folders.end())
            r.soundtrack.folders.push_back(folder);
    } catch (const Refusal& e) {
        r.error = e.what;
    }
    return r;
}

LoadedSoundtrack load_soundtrack(const std::string& path) {
    std::ifstream in(io::path_of(path), std::ios::binary);
    if (!in) {
        LoadedSoundtrack r;
        // Keeps fs::exists from throwing while the error is being worded.
        std::error_code ec;
        r.error = path + ": " +
                  (fs::exists(io::path_of(path), ec)
                       ? "cannot be read"
                       : "no such file (tonvex build reads tonvex.toml here, or the file named)");
        return r;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // "game/tonvex.toml" gives the folder "game"; a bare "tonvex.toml" gives "", and paths then
    // stay as written.
    return plan_soundtrack(text.str(), path, io::utf8_of(io::path_of(path).parent_path()));
}

}  // namespace tvx::soundtrack
