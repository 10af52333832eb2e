#include "tvxconvert_cli.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tvxinput.h"
#include "tvxnumber.h"
#include "tvxoptions.h"
#include "tvxparts.h"
#include "tvxprintf.h"
#include "tvxset.h"
#include "tvxsignals.h"
#include "tvxsongs.h"
#include "tvxsystem.h"
#include "tvxterminal.h"
#include "tvxthreads.h"
#include "tvxwrite.h"

namespace tvx {

namespace fs = std::filesystem;

namespace {

constexpr const char* STDIO = "-";
// Bounds -j only. The default from available_cores is not held to it, but either count is cut to
// the number of jobs.
constexpr uint32_t JOBS_MAX = 256;

struct ConvertOptions {
    song::SongOptions song;
    song::PartOptions part;
    bool split = false;
    bool loops = false;
    std::vector<std::string> inputs;
    std::optional<std::string> output, output_dir;
    bool verbose = false;
    std::optional<std::string> jobs, max_input;
};

// One input and what became of it.
struct Job {
    std::string input, output;  // STDIO: the standard streams
    std::string messages;       // for stderr, in input order
    std::string printed;        // for stdout, in input order
    std::string warning;        // for stderr once the song is written
    bool failed = false;
    // Set last, under the mutex in run_jobs. Once the printing thread has seen it true, the worker
    // no longer touches the other fields.
    bool done = false;
};

std::string shown(const std::string& path, bool output) {
    if (path != STDIO) return path;
    return output ? "standard output" : "standard input";
}

// -v's line naming the input and its output, the names made safe for the
// terminal as in the failure lines.
std::string verbose_head(const Job& job) {
    return "tonvex: " + format::printable(shown(job.input, false)) + " -> " +
           format::printable(shown(job.output, true)) + "\n";
}

// A song through the safe write: a file replaced whole, a device written into.
io::Status write_song(const std::string& path, std::span<const uint8_t> song) {
    return io::write_output(path, song, io::new_file_mode());
}

// A file's key among the inputs: its lexically normal path.
std::string path_key(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// The parts a longer split left after the last one written (NAME-6.mus
// and on when this split made 5; NAME-1.mus and on when the song fits
// whole), up to the first number not there; empty when none.
std::string parts_left(const Job& job, const song::Songs& songs) {
    const size_t made = songs.songs.size();
    std::string first, last;
    for (size_t k = made == 1 ? 1 : made + 1;; k++) {
        const std::string name = song::part_name(job.output, std::to_string(k));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(name, ec))) break;
        (first.empty() ? first : last) = name;
    }
    if (first.empty()) return {};
    const std::string which = last.empty() ? first + " is" : first + " to " + last + " are";
    return io::failure_line(shown(job.input, false),
                            "warning: " + which + " left from an earlier split into more parts (this one " +
                                (made == 1 ? std::string("fits whole)") : "has " + std::to_string(made) + ")") +
                                "; remove what is not wanted");
}

class Converter {
public:
    Converter(const song::Choice& choice, bool verbose, uint64_t cap, const std::vector<std::string>& inputs)
        : choice_(choice), verbose_(verbose), cap_(cap) {
        for (const std::string& in : inputs)
            if (in != STDIO) inputs_.emplace(path_key(in), in);
    }

    // One job; a memory shortage anywhere in it fails that job alone.
    void run(Job& job) const {
        try {
            convert_one(job);
        } catch (const std::bad_alloc&) {
            job.messages += io::failure_line(shown(job.input, false), "out of memory");
            job.failed = true;
        }
    }

private:
    void convert_one(Job& job) const {
        auto fail = [&job](const std::string& path, bool output, const std::string& what) {
            job.messages += io::failure_line(shown(path, output), what);
            job.failed = true;
        };
        const bool from_stdin = job.input == STDIO, to_stdout = job.output == STDIO;
        if (!from_stdin && !to_stdout && io::same_file(job.input, job.output))
            return fail(job.input, false, "the output " + job.output + " is the input itself");

        io::Input input;
        if (std::string why = read_midi(input, job.input, cap_); !why.empty()) return fail(job.input, false, why);

        const song::Songs songs = song::make_songs(input.bytes(), choice_, shown(job.input, false), job.output);
        if (!input.intact()) return fail(job.input, false, "the file shrank while it was read");
        if (verbose_ && songs.log) job.messages += verbose_head(job) + *songs.log;
        if (!songs.ok()) return fail(job.input, false, songs.reason);
        input.close();
        if (!songs.note.empty()) job.messages += io::failure_line(shown(job.input, false), songs.note);
        if (!songs.lost.empty()) job.messages += io::failure_line(shown(job.input, false), "warning: " + songs.lost);
        if (choice_.split || choice_.loops) {
            if (std::string why = part_is_input(job, songs); !why.empty()) return fail(job.input, false, why);
            write_parts(job, songs);
        } else {
            write_songs(job, songs);
        }
    }

    // Why a part of --split or --loops would write over an input (this
    // job's through any link, another's by its name), or empty.
    std::string part_is_input(const Job& job, const song::Songs& songs) const {
        for (const song::Song& s : songs.songs) {
            if (io::same_file(job.input, s.path)) return "the output " + s.path + " is the input itself";
            const auto other = inputs_.find(path_key(s.path));
            if (other != inputs_.end()) return "the output " + s.path + " is the input " + other->second;
        }
        return {};
    }

    // The parts of one song replace the old ones all together or not at
    // all; the lines are printed once all are in place.
    void write_parts(Job& job, const song::Songs& songs) const {
        std::vector<io::SetFile> files;
        for (const song::Song& s : songs.songs) files.push_back({s.path, s.song});
        job.printed += io::printable_line(songs.head);
        if (const io::SetStatus wrote = io::write_set(files, io::new_file_mode()); !wrote) {
            job.messages += io::failure_line(wrote.path, wrote.status.reason());
            job.failed = true;
            return;
        }
        for (const song::Song& s : songs.songs) job.printed += io::printable_line(s.line);
        job.messages += job.warning;
        if (choice_.split) job.messages += parts_left(job, songs);
    }

    // Writes the songs, each line printed once its song is written; the
    // first write that fails ends the job.
    static void write_songs(Job& job, const song::Songs& songs) {
        job.printed += io::printable_line(songs.head);
        for (const song::Song& s : songs.songs) {
            const io::Status wrote = s.path == STDIO ? io::write_stream(stdout, s.song) : write_song(s.path, s.song);
            if (!wrote) {
                job.messages += io::failure_line(shown(s.path, true), wrote.reason());
                job.failed = true;
                return;
            }
            job.printed += io::printable_line(s.line);
        }
        job.messages += job.warning;
    }

    song::Choice choice_;
    bool verbose_;
    uint64_t cap_;
    std::map<std::string, std::string> inputs_;  // path_key -> the input as named
};

// Converts every job on up to `threads` threads; the messages come out in
// input order, each job's as soon as it and those before it are done.
bool run_jobs(std::vector<Job>& jobs, const Converter& converter, uint32_t threads) {
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            Job& job = jobs[i];
            converter.run(job);
            std::lock_guard<std::mutex> hold(lock);
            job.done = true;
            finished.notify_all();
        }
    };
    std::vector<std::thread> pool = io::start_workers(threads, jobs.size(), work);
    if (pool.empty()) work();
    bool any_failed = false;
    for (Job& job : jobs) {
        {
            std::unique_lock<std::mutex> hold(lock);
            finished.wait(hold, [&job] { return job.done; });
        }
        if (!job.printed.empty()) std::fwrite(job.printed.data(), 1, job.printed.size(), stdout);
        if (!job.messages.empty()) {
            std::fflush(stdout);
            std::fwrite(job.messages.data(), 1, job.messages.size(), stderr);
        }
        any_failed |= job.failed;
    }
    for (std::thread& t : pool) t.join();
    return !any_failed;
}

// A -o name whose extension says the other form: the song is written as
// asked, with a line saying how to make name and form agree; else empty.
std::string form_warning(const std::string& output, bool gms) {
    const size_t base = output.rfind('/') == std::string::npos ? 0 : output.rfind('/') + 1;
    const size_t dot = output.rfind('.');
    if (dot == std::string::npos || dot <= base) return {};
    std::string ext = output.substr(dot + 1);
    const bool upper = ext == "MUS" || ext == "GMS";
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext != (gms ? "mus" : "gms")) return {};
    const std::string named = output.substr(0, dot + 1) + (gms ? (upper ? "GMS" : "gms") : (upper ? "MUS" : "mus"));
    return io::failure_line(output, std::string("warning: written in the ") +
                                        (gms ? ".GMS form (--gms)" : ".MUS form") +
                                        ", which its name does not say; name it " + named + ", or convert " +
                                        (gms ? "without --gms for the .MUS form" : "with --gms for the .GMS form"));
}

CommandResult usage(std::string message) { return CommandResult::usage_error(std::move(message)); }

// -j/--jobs, else every core; nothing when the number is refused.
std::optional<uint32_t> threads_of(const ConvertOptions& o) {
    if (!o.jobs) return io::available_cores();
    return song::whole_number(*o.jobs, 1, JOBS_MAX, 4);
}

// Why the inputs and -o/-d do not go together, or empty.
std::string outputs_misfit(const ConvertOptions& o) {
    size_t from_stdin = 0;
    for (const std::string& in : o.inputs) from_stdin += in == STDIO;
    if (o.output && o.output_dir) return "-o/--output and -d/--output-dir exclude each other";
    // --split and --loops name their songs after the input, whose count
    // only the conversion knows: -o cannot name them.
    const char* several = o.split ? "--split" : o.loops ? "--loops" : nullptr;
    if (several && o.output)
        return std::string(several) + " names its songs itself (" +
               (o.split ? "NAME.mus whole, or the parts NAME-1.mus, NAME-2.mus, ..."
                        : "NAME-intro.mus and NAME-loop.mus") +
               "), not -o/--output: use -d/--output-dir DIR; a soundtrack's manifest lists the parts";
    if (several && from_stdin > 0)
        return std::string(several) + " names its songs after the input's file; it reads no standard input";
    if (from_stdin > 1) return "standard input (-) can be read only once";
    if (o.output && o.inputs.size() > 1)
        return "-o/--output names the output of one input; for several, use -d/--output-dir";
    if (from_stdin > 0 && !o.output)
        return "the song read from standard input needs -o FILE (or -o - for standard output)";
    if (o.output && o.output->empty()) return "-o/--output takes a file name, or - for standard output";
    if (o.output_dir && o.output_dir->empty()) return "-d/--output-dir takes a directory";
    return {};
}

// Where nothing can be written is one line, not one per input: the
// failure said, or nothing.
std::optional<CommandResult> unwritable(const ConvertOptions& o) {
    auto refuse = [](const std::string& path, const std::string& what) {
        std::fflush(stdout);
        const std::string line = io::failure_line(path, what);
        std::fwrite(line.data(), 1, line.size(), stderr);
        return CommandResult{1, {}};
    };
    std::error_code ec;
    if (o.output && *o.output != STDIO && fs::is_directory(*o.output, ec))
        return refuse(*o.output, "is a directory; to write into it, use -d " + *o.output);
    if (o.output_dir && !fs::is_directory(*o.output_dir, ec))
        return refuse(*o.output_dir, fs::exists(*o.output_dir, ec)
                                         ? "not a directory"
                                         : "no such directory (-d writes into a directory that exists)");
    return std::nullopt;
}

// A job per input with its output. Outputs in parallel must not meet:
// none written twice, none another's input. The usage error, or empty.
std::string plan_jobs(const ConvertOptions& o, const engine::Settings& settings, std::vector<Job>& jobs) {
    auto key = path_key;
    jobs.resize(o.inputs.size());
    std::map<std::string, size_t> inputs, outputs;  // lexically normal path -> job
    for (size_t i = 0; i < jobs.size(); i++) inputs.emplace(key(o.inputs[i]), i);
    for (size_t i = 0; i < jobs.size(); i++) {
        jobs[i].input = o.inputs[i];
        jobs[i].output = o.output ? *o.output : song::song_file_name(o.inputs[i], o.output_dir.value_or(""), settings);
        if (jobs[i].output == STDIO) continue;
        auto [at, fresh] = outputs.emplace(key(jobs[i].output), i);
        if (!fresh)
            return jobs[at->second].input + " and " + jobs[i].input + " would both be written to " + jobs[i].output;
        auto other = inputs.find(key(jobs[i].output));
        if (other != inputs.end() && other->second != i)
            return "the song of " + jobs[i].input + " would replace the input " + o.inputs[other->second];
    }
    return {};
}

CommandResult run_convert(const ConvertOptions& o) {
    const song::CheckedChoice checked = song::check_choice(o.song, o.part, o.split, o.loops,
                                                           o.output && *o.output == STDIO);
    if (!checked.ok()) return usage(checked.error);
    const std::optional<uint32_t> threads = threads_of(o);
    if (!threads)
        return usage("-j/--jobs takes a number of parallel conversions from 1 to " + std::to_string(JOBS_MAX) +
                     ", not '" + *o.jobs + "'");
    const std::optional<uint64_t> cap = max_input_bytes(o.max_input);
    if (!cap) return usage(max_input_misfit(*o.max_input));
    if (std::string why = outputs_misfit(o); !why.empty()) return usage(why);
    if (std::optional<CommandResult> refused = unwritable(o)) return *refused;
    std::vector<Job> jobs;
    if (std::string why = plan_jobs(o, checked.choice.settings, jobs); !why.empty()) return usage(why);
    if (o.output && *o.output != STDIO) jobs[0].warning = form_warning(*o.output, checked.choice.settings.gms);

    Converter converter(checked.choice, o.verbose, *cap, o.inputs);
    uint32_t used = static_cast<uint32_t>(std::min<size_t>(*threads, jobs.size()));
    return {run_jobs(jobs, converter, used) ? 0 : 1, {}};
}

}  // namespace

void add_convert_command(CLI::App& app, CommandResult& outcome) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* sub = app.add_subcommand("convert", "Convert MIDI files into song files");
    sub->add_option("FILE", options->inputs, "MIDI files; - reads standard input")->required()->type_name("");
    sub->add_option("-o,--output", options->output, "the one input's song file; - for stdout")->type_name("FILE");
    sub->add_option("-d,--output-dir", options->output_dir, "write the songs into DIR (default: beside)")
        ->type_name("DIR");
    sub->add_flag("-v,--verbose", options->verbose, "the converter's lines on stderr");
    sub->add_option("-j,--jobs", options->jobs, "convert N files at once (default: all cores)")->type_name("N");
    add_max_input_option(*sub, options->max_input);
    add_song_options(*sub, options->song);
    add_part_options(*sub, options->part);
    sub->add_flag("--split", options->split, song::SPLIT_HELP);
    sub->add_flag("--loops", options->loops, song::LOOPS_HELP);
    sub->callback([options, &outcome] { outcome = run_convert(*options); });
}

}  // namespace tvx
