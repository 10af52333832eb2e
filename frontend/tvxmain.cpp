// Command-line front end: options, file names, and the one conversion of a
// run. The song is written to a temporary file beside the output, which then
// replaces the output in one rename, so a failed run leaves the old file.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tvxblock.h"
#include "tvxconv_private.h"
#include "tvxinput.h"
#include "tvxnumber.h"
#include "tvxprintf.h"
#include "tvxsignals.h"
#include "tvxsystem.h"
#include "tvxwrite.h"

namespace {

// ---- settings -----------------------------------------------------------------

// What the command line gives the run.
struct Args {
    std::string inFname;   // as shown: upper-cased, ".MID" added when needed
    std::string inTyped;   // the same name with the case as typed
    std::string outFname;  // as shown
    unsigned short flgWord = 0;
    int16_t intRate = 0;
    uint32_t tmpo = 0;
    int16_t oldGMSfile = 0;
};

// ---- messages -------------------------------------------------------------------

// Failure messages go to stderr; stdout is flushed first to keep the order
// in a combined log.
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err(const char* fmt, ...) {
    std::fflush(stdout);
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    // A name from the command line is escaped, line by line; the line
    // breaks are the message's own.
    std::string shown;
    for (size_t at = 0; at <= text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        shown += tvx::format::printable(std::string_view(text).substr(at, nl - at));
        if (nl < text.size()) shown += '\n';
        at = nl + 1;
    }
    std::fwrite(shown.data(), 1, shown.size(), stderr);
}

const char* const usage_lines[] = {
    "USAGE: parlok [filename <options>]\n",
    "OPTIONS:\n",
    "\t/i#\tCalculate tempo based on interrupt rate of # interrupts/second.",
    "\t/t#\tSet starting tempo to M.M.#  (example: /t120)",
    "\t/m#\tTell PC speaker to mix channels 1-# (PC only)",
    "\t/2\tMake version 2.0 .MUS file (PC drivers only)",
    "\t/d\tDynamically allocate voices from available voices. (PC only)",
    "\t/b\t2 bytes pitch bend passed, default is 1 byte (SNES only)",
    "\t/g\tMake old .GMS version of music file.",
    "\t/s\tShift melodic voices down 1 channel.",
    "\t/v\tTranslate note volumes to log scale.",
    "\t/o\tOld pitch bend without transpose support (SEGA only)",
    "\t/q\tQuick start song (eliminate any leading silence)",
    "\t/p#\tPlatform type PC(0), SNES(1), SEGA(2), old driver SEGA(3),",
    "\t\told driver PAL SEGA(4)",
};

// ---- command line -------------------------------------------------------------

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = upper(c);
    return u;
}

// Decimal number after an option letter, reduced to signed 16 bits; text
// after the number is ignored.
int16_t option_number(const char* p) { return tvx::song::leading_int16(p); }

void log_volumes_on(Args& a) {
    a.flgWord |= tvx::engine::FLAG_LOG_VOLUMES;
    std::printf("Using Logarithmic volume table.\n");
}

// false: an unlisted platform, which ends the run.
bool platform_option(Args& a, const char* text) {
    static const char* const names[tvx::format::PLATFORM_COUNT] = {
        "Platform PC.\n",
        "Platform SNES.\n",
        "Platform SEGA.\n",
        "Platform SEGA (old NTSC).\n",
        "Platform SEGA (old PAL).\n",
    };
    int16_t n = option_number(text);
    if (n < 0 || n >= tvx::format::PLATFORM_COUNT) {
        std::printf("WARNING: UNKNOWN COMMAND /P%s", text);
        return false;
    }
    a.flgWord |= static_cast<unsigned short>(n << tvx::engine::FLAG_PLATFORM_SHIFT);
    std::printf("%s", names[n]);
    if (n >= tvx::format::PLATFORM_SEGA) log_volumes_on(a);
    return true;
}

// arg starts with '/'. false: an unlisted option, which ends the run.
bool do_option(Args& a, const char* arg) {
    const char* text = arg + 2;
    switch (upper(arg[1])) {
    case '2':
        a.flgWord |= tvx::engine::FLAG_VERSION2;
        std::printf("Making Version 2.0 .MUS file (forces ch.1-3 to be mixed on PC speaker).\n");
        break;
    case 'B':
        tvx::engine::pb_2_bytes = 1;
        std::printf("Passing two bytes of Pitch Bend data.\n");
        break;
    case 'D':
        a.flgWord |= tvx::engine::FLAG_DYNAMIC;
        std::printf("Drivers will Dynamically allocate voices for this song.\n");
        break;
    case 'G':
        a.flgWord |= tvx::engine::FLAG_GMS;
        a.oldGMSfile = 1;
        std::printf("Making Version .GMS file format.\n");
        break;
    case 'I': {
        int16_t n = option_number(text);
        if (n != 0) {
            a.intRate = n;
            std::printf("INTERRUPT rate set to %d interrupts per second.\n", n);
        } else {
            a.intRate = 60;
            std::printf("ERROR: Cant Set interrupt rate to 0.  Resetting to 60.\n");
        }
        break;
    }
    case 'M': {
        int16_t n = option_number(text);
        if (n > 16) {
            std::printf("ERROR: Cant Set pc_mic_channels to > 16.\n");
        } else if (n < 0) {
            std::printf("ERROR: Cant Set pc_mic_channels to < 0.\n");
        } else {
            a.flgWord |= static_cast<unsigned short>(n);
            if (n == 0) std::printf("WARNING: /m0 means that this song will be inaudible through the PC speaker.\n");
            if (n == 1)
                std::printf("Only channel #1 will be used for the PC speaker.\n");
            else
                std::printf("Channels 1->%d will be mixed for the PC speaker.\n", n);
        }
        break;
    }
    case 'O':
        tvx::engine::pb_old_sega = 1;
        std::printf("Old Pitch Bend method no transpose support.\n");
        break;
    case 'P': return platform_option(a, text); break;
    case 'Q':
        a.flgWord |= tvx::engine::FLAG_QUICKSTART;
        std::printf("Eliminating any leading Silence from song.\n");
        break;
    case 'S':
        a.flgWord |= tvx::engine::FLAG_SHIFT;
        std::printf("Shifting all melodic voices down 1 channel.\n");
        break;
    case 'T': {
        int16_t n = option_number(text);
        if (n >= 10 && n <= 256) {
            a.tmpo = static_cast<uint32_t>(n);
            std::printf("TEMPO FORCED TO M.M. %ld\n", static_cast<long>(a.tmpo));
        } else {
            std::printf("ERROR: Tempo Ignored, can't set tempo to <10 or >256.\n");
        }
        break;
    }
    case 'V': log_volumes_on(a); break;
    default: std::printf("WARNING: UNKNOWN COMMAND /%s", arg + 1); return false;
    }
    return true;
}

// Offset of the last path component.
size_t last_component(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Prints the banner and reads the command line into a. false: the run ends
// here with status 1 (the usage text, an unlisted option or platform).
bool SetArgs(int argc, char** argv, Args& a) {
    tvx::engine::pb_2_bytes = 0;
    tvx::engine::pb_old_sega = 0;
    a.intRate = 0;
    std::printf("\n\nTonvex\n");
    std::printf("Version 5.99  (c) 2025-2026 the Tonvex developers\n");
    if (argc < 2) {
        for (const char* line : usage_lines) std::printf("%s\n", line);
        return false;
    }
    for (int i = argc - 1; i >= 1; i--) {
        if (argv[i][0] == '/') {
            if (!do_option(a, argv[i])) return false;
            continue;
        }
        a.inTyped = argv[i];
        if (a.inTyped.find('.', last_component(a.inTyped)) == std::string::npos) a.inTyped += ".MID";
        a.inFname = upper(a.inTyped);
    }
    a.outFname = a.inFname;
    size_t dot = a.outFname.find('.', last_component(a.outFname));
    if (dot != std::string::npos) a.outFname.erase(dot);
    a.outFname += a.oldGMSfile == 1 ? ".GMS" : ".MUS";
    std::printf("\n\nINFILE : %s\nOUTFILE : %s\n", a.inFname.c_str(), a.outFname.c_str());
    return true;
}

// ---- case-insensitive names ---------------------------------------------------

// One path component in directory prefix: as upper-cased, as typed, or the
// first entry in byte order that upper-cases to the same name.
std::string resolve_component(const std::string& prefix, const std::string& typed, const std::string& up) {
    if (typed.empty() || typed == "." || typed == "..") return typed;
    if (tvx::io::path_exists(prefix + up)) return up;
    if (tvx::io::path_exists(prefix + typed)) return typed;
    std::string found;
    for (const std::string& name : tvx::io::folder_names(prefix))
        if (upper(name) == up && (found.empty() || name < found)) found = name;
    return found.empty() ? up : found;
}

// The directory part (up to and with the last '/') of a name, resolved.
std::string resolve_directory(const std::string& typed, const std::string& up) {
    std::string path;
    size_t start = 0;
    size_t slash;
    while ((slash = typed.find('/', start)) != std::string::npos) {
        path += resolve_component(path, typed.substr(start, slash - start), up.substr(start, slash - start));
        path += '/';
        start = slash + 1;
    }
    return path;
}

// ---- the run ------------------------------------------------------------------

// The files and blocks of the one conversion, released on every path.
struct Run {
    tvx::io::Input input;
    tvx::io::OutputBlock output;
    tvx::io::TempFile temporary;

    void remove_temporary() {
        if (!temporary.remove()) err("Can't remove %s.\n", temporary.path().c_str());
    }

    // The clean-up after a failure; the run's status.
    int clean_up() {
        input.close();
        output.release();
        remove_temporary();
        return 1;
    }

    int write_failed() {
        err("Error writing %s.\n", temporary.path().c_str());
        return clean_up();
    }
};

// Where the run reads and writes: the input's path resolved whole, the
// output in its directory, and whether the output is written into (a device
// or a pipe) rather than replaced.
struct Paths {
    std::string in, out;
    bool direct = false;
};

// The paths of the run; false, with the message, when the output is refused.
bool resolve_paths(const Args& a, Paths& p) {
    const std::string& inFname = a.inFname;
    const std::string& inTyped = a.inTyped;
    const std::string& outFname = a.outFname;
    std::string dir = resolve_directory(inTyped, inFname);
    size_t base = last_component(inTyped);
    p.in = dir + resolve_component(dir, inTyped.substr(base), inFname.substr(base));
    p.out = dir + outFname.substr(last_component(outFname));

    // A symbolic link's end is replaced (a temporary file beside it), a
    // device or a pipe written into; nothing else but a directory, which
    // the rename refuses, is taken.
    const tvx::io::OutputTarget target = tvx::io::output_target(p.out);
    if (target.kind == tvx::io::OutputKind::Other) {
        err("\n%s is not a file that can be written.\n", outFname.c_str());
        return false;
    }
    if (tvx::io::same_file(p.in, p.out)) {
        err("\n%s would be written over its own input.\n", outFname.c_str());
        return false;
    }
    p.direct = target.kind == tvx::io::OutputKind::Stream;
    if (!p.direct && (target.status || target.kind == tvx::io::OutputKind::Directory)) p.out = target.path;
    return true;
}

// Opens the input and the temporary file the song goes to; false, with the
// messages and nothing left open, when either fails.
bool open_files(const Args& a, const Paths& p, Run& run) {
    const bool opened = static_cast<bool>(run.input.open(p.in));
    const bool made = p.direct || static_cast<bool>(run.temporary.create(tvx::io::directory_of(p.out)));
    if (opened && made) return true;
    if (!opened) err("\n%s could not be found or opened.\n", a.inFname.c_str());
    if (!made) err("\nTemporary buffer file could not be created!\n");
    run.input.close();
    if (made && !p.direct) run.remove_temporary();
    return false;
}

// Reads the whole input and allocates the output block; the input's length,
// or 0 after the message (the run is then cleaned up).
uint32_t load_input(const Args& a, Run& run) {
    tvx::io::Input& input = run.input;
    const std::string& inFname = a.inFname;
    if (!input.seek_end()) {
        err("Error seeking EOF in %s.\n", inFname.c_str());
        return 0;
    }
    long end = static_cast<long>(input.size());
    if (end == 0) {
        err("The file %s contains %ld bytes.\n", inFname.c_str(), end);
        return 0;
    }
    if (end > static_cast<long>(tvx::engine::LONGEST_INPUT)) {
        err("The file %s contains %ld bytes, too many to convert (at most %ld).\n", inFname.c_str(), end,
            static_cast<long>(tvx::engine::LONGEST_INPUT));
        return 0;
    }
    uint32_t f_length = static_cast<uint32_t>(end);
    if (!input.seek_start()) {
        err("Error seeking beginning of %s.\n", inFname.c_str());
        return 0;
    }

    if (!input.prepare()) {
        err("Error mallocing space for inBuffer(%lu required)\n", static_cast<unsigned long>(f_length));
        return 0;
    }
    if (!run.output.allocate(tvx::engine::output_capacity(f_length))) {
        err("Error mallocing space for outBuffer\n");
        return 0;
    }
    if (!input.load()) {
        err("Error reading %s.\n", inFname.c_str());
        return 0;
    }
    return f_length;
}

// Writes the song of songLength bytes: into the output, or through the
// temporary file and one rename that replaces the output.
int write_song(const Args& a, const Paths& p, Run& run, uint32_t songLength) {
    const std::string& outFname = a.outFname;
    if (p.direct) {
        if (!tvx::io::write_output(p.out, {run.output.data(), songLength}, tvx::io::new_file_mode())) {
            err("Error writing %s.\n", outFname.c_str());
            return run.clean_up();
        }
        std::fflush(stdout);
        return 0;
    }
    if (!run.temporary.write({run.output.data(), songLength}, tvx::io::new_file_mode())) return run.write_failed();
    run.output.release();
    run.input.close();

    // One rename replaces the output; the old file stays until it succeeds.
    if (tvx::io::Status renamed = run.temporary.commit(p.out); !renamed) {
        run.temporary.keep();
        err("Can't rename %s to %s.\n", run.temporary.path().c_str(), outFname.c_str());
        std::fprintf(stderr, "outFname: %s\n", std::strerror(renamed.error()));
        return 1;
    }
    std::fflush(stdout);
    return 0;
}

int convert(const Args& a) {
    Paths paths;
    if (!resolve_paths(a, paths)) return 1;
    Run run;
    if (!open_files(a, paths, run)) return 1;
    const uint32_t f_length = load_input(a, run);
    if (f_length == 0) return run.clean_up();

    tvx::io::Input& input = run.input;
    const uint32_t outBuffsize = tvx::engine::output_capacity(f_length);
    uint32_t songLength = tvx::engine::parlok(input.bytes().data(), run.output.data(), a.intRate,
                                              static_cast<int16_t>(a.tmpo & 0xFFFF), a.flgWord, f_length, outBuffsize);
    std::fflush(stdout);  // the engine's lines survive an interrupt
    // A file cut short while it was read gave the engine something else.
    if (!input.intact()) {
        err("Error reading %s.\n", a.inFname.c_str());
        return run.clean_up();
    }
    input.release();
    if (songLength == 0 || songLength > outBuffsize) {
        err("tonvex unsuccessfull\n");
        return run.clean_up();
    }
    return write_song(a, paths, run, songLength);
}

}  // namespace

int main(int argc, char** argv) {
    tvx::io::install_signal_handlers();
    Args args;
    bool run = SetArgs(argc, argv, args);
    std::fflush(stdout);
    if (!run) return 1;
    return convert(args);
}
