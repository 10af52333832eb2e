// tvxdump: checks a song file and lists, plays back or draws what it holds.
#include "tvxexport.h"
#include "tvxlisting.h"
#include "tvxprintf.h"
#include "tvxsong.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef TVXDUMP_VERSION
// Used when the build defines no version of its own.
#define TVXDUMP_VERSION "0"
#endif

namespace {

// main parses the options by hand, so an option added there has to be added here too. The default
// rates are listed in the order of the platform names.
const char* const help_text =
    "Usage: tvxdump [options] SONGFILE\n"
    "Check a song file made by parlok and list what the driver will play.\n"
    "\n"
    "Options:\n"
    "  --platform NAME   target the song was converted for: pc, snes, sega,\n"
    "                    sega-old or sega-old-pal; the file does not record it and\n"
    "                    the data byte counts depend on it (default: the target\n"
    "                    whose default rate the header states, else pc)\n"
    "  --gms             read the .GMS form (default: when the name ends in .GMS,\n"
    "                    in any case)\n"
    "  --rate N          interrupts per second of a .GMS file (default: the\n"
    "                    platform's rate: 146, 100, 300, 60, 50)\n"
    "  --two-byte-bend   SNES song converted with /b (two pitch-bend bytes)\n"
    "  --old-bend        SEGA song converted with /o (frequency-form pitch bend)\n"
    "  --json            list as one JSON object per line\n"
    "  --midi OUT.MID    write a MIDI file that plays what the driver plays\n"
    "  --svg OUT.SVG     draw a piano roll of the song\n"
    "                    (- for either: standard output)\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "The listing shows the header, then one line per item: its offset, its time in\n"
    "interrupts and in seconds, its bytes and what it means. Channels count from 0.\n"
    "With --midi or --svg nothing is listed unless --json is given as well.\n"
    "\n"
    "The MIDI file is format 0 with one tick per interrupt (ticks per beat = the\n"
    "interrupt rate, a beat of one second), so every delay is kept exactly.\n"
    "Pitch bends are decoded back as follows:\n"
    "  two bytes (pc, snes --two-byte-bend)  the 14-bit value as stored\n"
    "  one byte (snes, sega)  the top 8 bits of the value; the low 6 bits are 0\n"
    "  old SEGA driver  only the low 7 bits are stored; they are placed around the\n"
    "                   centre (high 7 bits 64)\n"
    "  frequency form (sega --old-bend)  approximate: the frequency and octave give\n"
    "                   a pitch, taken relative to the last note started on the\n"
    "                   channel and sent as a bend over +-12 semitones; the file\n"
    "                   sets a bend range of 12 on those channels\n"
    "Pressure messages store no channel: each goes to the newest sounding note that\n"
    "fits (poly pressure: the key's low 4 bits; channel pressure: scaled from its 4\n"
    "bits to 0-127). Control changes carry data only on the SEGA and are exported\n"
    "there. Notes still sounding at the end byte end there.\n"
    "\n"
    "Exit status: 0 for a valid song, 1 when the file cannot be read or written or\n"
    "breaks the format (the first fault is reported with its byte offset), 2 for a\n"
    "usage error.\n";

// main returns this result as its exit status, which keeps a wrong command line (2) apart from a
// bad file (1).
int usage_error(const std::string& what) {
    std::fprintf(stderr, "tvxdump: %s\nTry 'tvxdump --help' for more information.\n", what.c_str());
    return 2;
}

// A name under four characters has to leave early, as size() - 4 would wrap and substr would
// throw. Only ASCII letters are folded, whatever the locale.
bool ends_with_gms(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext == ".GMS";
}

// Appends to out; after a failure out may hold part of the file, and error says why.
bool read_file(const std::string& name, std::vector<uint8_t>& out, std::string& error) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    // A song states its length in 16 bits; anything far beyond is not one.
    constexpr size_t limit = 1u << 24;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + got);
        // Tested after each block, so even an endless input is dropped within one 64 KiB block of
        // the limit.
        if (out.size() > limit) {
            std::fclose(f);
            error = name + ": file too large for a song file";
            return false;
        }
    }
    // fread returns 0 at the end of the file and on an error alike. ferror tells them apart and
    // has to be asked before the file is closed.
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) {
        error = name + ": read error";
        return false;
    }
    return true;
}

// "-" is standard output.
bool write_file(const std::string& name, const void* data, size_t size, std::string& error) {
    const bool out = name == "-";
    FILE* f = out ? stdout : std::fopen(name.c_str(), "wb");
    if (!f) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    // fwrite may do no more than fill a buffer, so a full disk can first show at the flush or
    // close. That call stands before "&& ok" so that the file is closed even after a failed write.
    // Standard output is flushed and stays open.
    bool ok = std::fwrite(data, 1, size, f) == size;
    ok = (out ? std::fflush(f) == 0 : std::fclose(f) == 0) && ok;
    if (!ok) error = (out ? std::string("standard output") : name) + ": write error";
    return ok;
}

// A pitch-bend option that does not apply to the platform.
std::string bend_misfit(const SongSettings& settings) {
    // An empty result means that the options fit the platform now in settings.
    if (settings.two_byte_bend && settings.platform != PLATFORM_SNES)
        return "--two-byte-bend applies only to --platform snes";
    if (settings.old_bend && settings.platform != PLATFORM_SEGA)
        return "--old-bend applies only to --platform sega";
    return "";
}

// The target whose default rate a .MUS header states, or -1.
int platform_of_rate(const std::vector<uint8_t>& data) {
    if (data.size() < tvxformat::MUS_HEADER_SIZE) return -1;
    // The low byte comes first: 0x64 0x00 is 100, the default rate of snes.
    const uint16_t rate = static_cast<uint16_t>(data[tvxformat::AT_RATE] | (data[tvxformat::AT_RATE + 1] << 8));
    // The first match wins, and its index is the platform number.
    for (int k = 0; k < PLATFORM_COUNT; k++)
        if (tvxformat::default_rate[k] == rate) return k;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    SongSettings settings;
    bool gms_given = false, json = false, platform_given = false;
    std::string song_name, midi_name, svg_name;
    bool have_song = false;

    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        bool has_value = false;
        // Splits at the first "=", so --midi=a=b.mid has the value a=b.mid. An argument without
        // the leading "--" stays whole, so a song's name may contain "=".
        size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        // Uses the text after "=", even if empty, or else the next argument, moving i past it.
        // That argument is taken whatever it looks like: "--midi -" works, and "--midi --json"
        // names a file --json.
        auto take_value = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        // An option with a value has to be listed here as well as in the chain below, or its "="
        // form is refused.
        const bool takes_value =
            arg == "--platform" || arg == "--midi" || arg == "--svg" || arg == "--rate";
        if (has_value && !takes_value) return usage_error("option " + arg + " takes no value");
        // Help and version leave at once: mistakes before them are reported, what follows them is
        // not looked at.
        if (arg == "-h" || arg == "--help") {
            std::fputs(help_text, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("tvxdump %s\n", TVXDUMP_VERSION);
            return 0;
        } else if (arg == "--platform") {
            if (!take_value()) return usage_error("option --platform needs a value");
            int p = -1;
            // The name has to match exactly, including its case.
            for (int k = 0; k < PLATFORM_COUNT; k++)
                if (value == tvxformat::platform_names[k]) p = k;
            if (p < 0)
                return usage_error("unknown platform '" + value +
                                   "' (pc, snes, sega, sega-old, sega-old-pal)");
            settings.platform = static_cast<uint8_t>(p);
            platform_given = true;
        } else if (arg == "--rate") {
            if (!take_value()) return usage_error("option --rate needs a value");
            char* end = nullptr;
            errno = 0;
            long r = std::strtol(value.c_str(), &end, 10);
            // strtol alone accepts too much: the tests refuse an empty value, trailing text as in
            // 60x, a number too large for long and one that does not fit 16 bits. Zero is refused
            // too, as a rate of 0 stands for "not given" below.
            if (value.empty() || *end || errno || r < 1 || r > 65535)
                return usage_error("--rate needs a number from 1 to 65535, not '" + value + "'");
            settings.rate = static_cast<uint16_t>(r);
        } else if (arg == "--gms") {
            gms_given = true;
        } else if (arg == "--two-byte-bend") {
            settings.two_byte_bend = true;
        } else if (arg == "--old-bend") {
            settings.old_bend = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--midi") {
            if (!take_value()) return usage_error("option --midi needs a file name");
            midi_name = value;
        } else if (arg == "--svg") {
            if (!take_value()) return usage_error("option --svg needs a file name");
            svg_name = value;
        } else if (arg == "--") {
            // Exactly one argument may follow, which lets a song's name begin with a dash.
            if (i + 2 != argc || have_song) return usage_error("expected one SONGFILE after --");
            song_name = argv[++i];
            // A lone "-" is too short for this test and becomes the song's name. read_file opens
            // it as a file of that name, not as standard input.
            have_song = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else {
            if (have_song) return usage_error("only one SONGFILE, got '" + song_name + "' and '" + arg + "'");
            song_name = arg;
            have_song = true;
        }
    }
    // Checks on combinations wait until the whole command line is read, since options may come in
    // any order.
    if (!have_song) return usage_error("no SONGFILE given");
    if (midi_name == "-" && svg_name == "-")
        return usage_error("--midi - and --svg - would both write to standard output");
    // Without --json an export to standard output has the stream to itself, because the listing is
    // then off.
    if (json && (midi_name == "-" || svg_name == "-"))
        return usage_error("--json and --" + std::string(midi_name == "-" ? "midi" : "svg") +
                           " - would both write to standard output");
    // The name can turn the .GMS form on; no option turns it off.
    settings.gms = gms_given || ends_with_gms(song_name);
    if (settings.rate && !settings.gms)
        return usage_error("--rate applies only to the .GMS form; a .MUS header states its rate");

    // A platform given by hand is final, so a misfit is reported before the file is opened.
    // Otherwise the header may still name the platform and the check has to wait.
    if (platform_given)
        if (const std::string bad = bend_misfit(settings); !bad.empty()) return usage_error(bad);

    std::vector<uint8_t> data;
    std::string error;
    if (!read_file(song_name, data, error)) {
        std::fprintf(stderr, "tvxdump: %s\n", error.c_str());
        return 1;
    }
    // The header states the rate; a target's default rate names the target.
    std::string assumed;
    if (!platform_given) {
        // A .GMS song states no rate to go by and keeps the default platform.
        const int p = settings.gms ? -1 : platform_of_rate(data);
        if (p >= 0) {
            settings.platform = static_cast<uint8_t>(p);
            assumed = format_text("taken from the header's rate, %u per second", tvxformat::default_rate[p]);
            // Said when it differs from what the tool took before it looked.
            if (p != PLATFORM_PC)
                std::fprintf(stderr, "tvxdump: %s: read as --platform %s, %s\n", song_name.c_str(),
                             tvxformat::platform_names[p], assumed.c_str());
        } else {
            assumed = "the default";
        }
    }
    // The platform is settled now. --old-bend passes with a header rate of 300, which means sega,
    // but is a usage error with 100, which means snes.
    if (const std::string bad = bend_misfit(settings); !bad.empty()) return usage_error(bad);
    SongFile song;
    SongFault fault;
    // A failure is not acted on until the listing is out, so song may be incomplete in between.
    const bool ok = read_song(data.data(), data.size(), settings, song, fault);

    const bool list = json || (midi_name.empty() && svg_name.empty());
    // A faulty song is listed too, as far as it was decoded, provided its header was read.
    if (list && song.header_read) {
        std::string out = json ? json_header(song) : list_header(song);
        for (const SongItem& it : song.items)
            out += json ? json_item(song, it, data.data()) : list_item(song, it, data.data());
        std::fputs(out.c_str(), stdout);
    }
    // Sends the listing out ahead of the fault message, so the two appear in order when both
    // streams go to one terminal.
    std::fflush(stdout);
    if (!ok) {
        std::fprintf(stderr, "tvxdump: %s: offset %u: %s\n", song_name.c_str(), fault.offset,
                     fault.what.c_str());
        // assumed is empty when --platform was given. Otherwise the platform may be wrong, and
        // with it the data byte counts, which can make a good song look broken.
        if (!assumed.empty())
            std::fprintf(stderr,
                         "tvxdump: %s: read as --platform %s (%s); if it was converted for another "
                         "target, give --platform\n",
                         song_name.c_str(), tvxformat::platform_names[settings.platform], assumed.c_str());
        return 1;
    }
    // Exports are made only from a song without faults. The MIDI file comes first and stays on
    // disk if the drawing then fails.
    if (!midi_name.empty()) {
        std::vector<uint8_t> midi;
        if (!song_to_midi(song, midi, error)) {
            std::fprintf(stderr, "tvxdump: %s: %s\n", song_name.c_str(), error.c_str());
            return 1;
        }
        if (!write_file(midi_name, midi.data(), midi.size(), error)) {
            std::fprintf(stderr, "tvxdump: %s\n", error.c_str());
            return 1;
        }
    }
    if (!svg_name.empty()) {
        // With no slash, find_last_of returns npos and adding 1 wraps to 0, which keeps the whole
        // name. songs/a.mus becomes a.mus.
        std::string base = song_name.substr(song_name.find_last_of('/') + 1);
        std::string svg = song_to_svg(song, base);
        if (!write_file(svg_name, svg.data(), svg.size(), error)) {
            std::fprintf(stderr, "tvxdump: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
