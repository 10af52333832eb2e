#include "tvxaudio.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "tvxlibrary.h"

// The FluidSynth functions a render calls.
// clang-format off
#define TVXAUDIO_FLUID_FUNCTIONS(X)                                                                            \
    X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setint) X(fluid_settings_setnum)          \
    X(fluid_settings_setstr) X(fluid_settings_foreach_option) X(new_fluid_synth) X(delete_fluid_synth)        \
    X(fluid_synth_sfload) X(fluid_synth_noteon) X(fluid_synth_noteoff) X(fluid_synth_key_pressure)            \
    X(fluid_synth_cc) X(fluid_synth_program_change) X(fluid_synth_channel_pressure) X(fluid_synth_pitch_bend) \
    X(fluid_synth_all_notes_off) X(fluid_synth_write_s16) X(new_fluid_file_renderer)                          \
    X(delete_fluid_file_renderer) X(fluid_file_renderer_process_block) X(fluid_file_set_encoding_quality)     \
    X(fluid_set_log_function)
// clang-format on

namespace tvx::audio {

namespace {

// FluidSynth is opened when a render first needs it, not linked: its
// library and the dozens it loads would cost every run of the programs,
// most of which convert, milliseconds of start-up.
struct FluidSynth {
// The names are declarators and expressions both: they cannot be put in
// parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TVXAUDIO_POINTER(f) decltype(&::f) f = nullptr;
    TVXAUDIO_FLUID_FUNCTIONS(TVXAUDIO_POINTER)
#undef TVXAUDIO_POINTER
    // NOLINTEND(bugprone-macro-parentheses)
    std::string error;  // why it could not be opened; empty when it was
};

// The system names the library before its reason; the line names it once.
std::string without_library(std::string why) {
    const std::string prefix = std::string(TVXAUDIO_FLUIDSYNTH) + ": ";
    if (why.starts_with(prefix)) why.erase(0, prefix.size());
    return why;
}

const FluidSynth& fluidsynth() {
    static const FluidSynth lib = [] {
        FluidSynth l;
        std::string why;
        void* handle = io::open_library(TVXAUDIO_FLUIDSYNTH, why);
        if (handle == nullptr) {
            l.error = !why.empty() ? without_library(why) : "cannot be opened";
            return l;
        }
#define TVXAUDIO_FIND(f)                                                    \
    l.f = reinterpret_cast<decltype(&::f)>(io::library_symbol(handle, #f)); \
    if (l.f == nullptr) {                                                   \
        l.error = "has no " #f;                                             \
        return l;                                                           \
    }
        TVXAUDIO_FLUID_FUNCTIONS(TVXAUDIO_FIND)
#undef TVXAUDIO_FIND
        return l;
    }();
    return lib;
}

// The calls keep the library's names. Objects rather than functions, so
// that a call finds these and not, by its arguments' types, FluidSynth's
// own declarations.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TVXAUDIO_FORWARD(f)              \
    constexpr struct {                   \
        template <class... A>            \
        auto operator()(A... a) const {  \
            return fluidsynth().f(a...); \
        }                                \
    } f{};
TVXAUDIO_FLUID_FUNCTIONS(TVXAUDIO_FORWARD)
#undef TVXAUDIO_FORWARD
// NOLINTEND(bugprone-macro-parentheses)

using timeline::BLOCK;

// FluidSynth speaks on stderr unless told otherwise; keep its last complaint
// for the reason of a failure instead.
thread_local std::string last_complaint;

void keep_complaint(int /*level*/, const char* message, void* /*data*/) { last_complaint = message ? message : ""; }

void quiet_fluidsynth() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, keep_complaint, nullptr);
    });
}

struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};
struct RendererDeleter {
    void operator()(fluid_file_renderer_t* r) const { delete_fluid_file_renderer(r); }
};

bool has_option(fluid_settings_t* settings, const char* name, const char* option) {
    struct Search {
        const char* option;
        bool found;
    } search{option, false};
    fluid_settings_foreach_option(settings, name, &search, [](void* data, const char*, const char* o) {
        auto* s = static_cast<Search*>(data);
        if (std::strcmp(s->option, o) == 0) s->found = true;
    });
    return search.found;
}

const char* file_type(Container c) { return c == Container::Flac ? "flac" : "oga"; }

void play(fluid_synth_t* synth, const Event& e) {
    if (e.size == 0) return;
    const int ch = e.bytes[0] & 0x0F;
    const int a = e.size > 1 ? e.bytes[1] & 0x7F : 0;
    const int b = e.size > 2 ? e.bytes[2] & 0x7F : 0;
    switch (e.bytes[0] & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth, ch, a); break;
    case 0x90: b ? fluid_synth_noteon(synth, ch, a, b) : fluid_synth_noteoff(synth, ch, a); break;
    case 0xA0: fluid_synth_key_pressure(synth, ch, a, b); break;
    case 0xB0: fluid_synth_cc(synth, ch, a, b); break;
    case 0xC0: fluid_synth_program_change(synth, ch, a); break;
    case 0xD0: fluid_synth_channel_pressure(synth, ch, a); break;
    case 0xE0: fluid_synth_pitch_bend(synth, ch, a | (b << 7)); break;
    default: break;
    }
}

// The driver stops at the song's end: every pedal up, every note let go.
void let_go(fluid_synth_t* synth) {
    for (int ch = 0; ch < 16; ch++) {
        fluid_synth_cc(synth, ch, 64, 0);
        fluid_synth_cc(synth, ch, 66, 0);
        fluid_synth_all_notes_off(synth, ch);
    }
}

Rendered failure(Fault fault, std::string error) {
    Rendered r;
    r.fault = fault;
    r.error = std::move(error);
    return r;
}

void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The 44-byte header of a 16-bit stereo PCM WAV file.
void wav_header(std::vector<uint8_t>& out, uint64_t frames) {
    const uint32_t data = static_cast<uint32_t>(frames * 4);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put_le(out, 36 + data, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, 2, 2);
    put_le(out, SAMPLE_RATE, 4);
    put_le(out, SAMPLE_RATE * 4, 4);
    put_le(out, 4, 2);
    put_le(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_le(out, data, 4);
}

}  // namespace

const char* default_soundfont() { return TVXAUDIO_DEFAULT_SOUNDFONT; }

std::optional<Missing> missing_fluidsynth() {
    const std::string& why = fluidsynth().error;
    if (why.empty()) return std::nullopt;
    return Missing{TVXAUDIO_FLUIDSYNTH, why + "; the sound needs FluidSynth: install " TVXAUDIO_FLUIDSYNTH_PACKAGE
                                              " (scripts/deps.sh test installs it)"};
}

std::optional<Container> container_for(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "wav") return Container::Wav;
    if (ext == "flac") return Container::Flac;
    if (ext == "ogg" || ext == "oga") return Container::Ogg;
    return std::nullopt;
}

const char* container_name(Container c) {
    switch (c) {
    case Container::Wav: return "WAV";
    case Container::Flac: return "FLAC";
    case Container::Ogg: return "Ogg Vorbis";
    }
    return "";
}

bool container_available(Container c) {
    if (c == Container::Wav) return true;
    if (!fluidsynth().error.empty()) return false;
    quiet_fluidsynth();
    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings(new_fluid_settings());
    return settings && has_option(settings.get(), "audio.file.type", file_type(c));
}

uint64_t render_frames(double length) {
    return static_cast<uint64_t>(std::llround(std::max(length, 0.0) * SAMPLE_RATE)) +
           static_cast<uint64_t>(std::llround(RELEASE_SECONDS * SAMPLE_RATE));
}

namespace {

// FluidSynth set up for one render, with its file writer for FLAC and Ogg.
struct Session {
    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings;
    std::unique_ptr<fluid_synth_t, SynthDeleter> synth;
    std::unique_ptr<fluid_file_renderer_t, RendererDeleter> renderer;
    io::MemoryFile memory;
};

// Empty when the session is ready, else why it is not.
std::optional<Rendered> open(Session& s, const Settings& options) {
    s.settings.reset(new_fluid_settings());
    if (!s.settings) return failure(Fault::Synth, "FluidSynth could not be set up");
    fluid_settings_setnum(s.settings.get(), "synth.sample-rate", SAMPLE_RATE);
    fluid_settings_setint(s.settings.get(), "audio.period-size", BLOCK);
    const bool compressed = options.container != Container::Wav;
    if (compressed) {
        if (!s.memory.ok()) return failure(Fault::Synth, std::string("no memory file: ") + std::strerror(errno));
        fluid_settings_setstr(s.settings.get(), "audio.file.name", s.memory.path().c_str());
        fluid_settings_setstr(s.settings.get(), "audio.file.type", file_type(options.container));
        fluid_settings_setstr(s.settings.get(), "audio.file.format", "s16");
    }
    s.synth.reset(new_fluid_synth(s.settings.get()));
    if (!s.synth) return failure(Fault::Synth, "FluidSynth could not be set up: " + last_complaint);
    const std::string font = options.soundfont.empty() ? std::string(default_soundfont()) : options.soundfont;
    if (fluid_synth_sfload(s.synth.get(), font.c_str(), 1) == FLUID_FAILED)
        return failure(Fault::SoundFont, "not a SoundFont FluidSynth can read");
    if (compressed) {
        s.renderer.reset(new_fluid_file_renderer(s.synth.get()));
        if (!s.renderer) return failure(Fault::Synth, "FluidSynth cannot write the file: " + last_complaint);
        if (options.container == Container::Ogg) fluid_file_set_encoding_quality(s.renderer.get(), options.ogg_quality);
    }
    return std::nullopt;
}

// Plays the events block by block, each due at the block edge nearest to
// it, and lets every note go at the song's end. block(n) renders the next
// n frames and says how many it did, 0 on failure. Returns the frames done.
template <class Block>
uint64_t play_blocks(fluid_synth_t* synth, std::span<const Event> events, double length, uint64_t frames,
                     Block&& block) {
    std::vector<Event> order(events.begin(), events.end());
    std::stable_sort(order.begin(), order.end(), [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
    auto frame_of = [](double seconds) -> int64_t { return std::llround(seconds * SAMPLE_RATE); };
    const int64_t end = frame_of(std::max(length, 0.0));
    size_t next = 0;
    bool released = false;
    uint64_t done = 0;
    while (done < frames) {
        const int64_t edge = static_cast<int64_t>(done) + BLOCK / 2;
        while (next < order.size() && frame_of(order[next].seconds) < edge) play(synth, order[next++]);
        if (!released && end < edge) {
            let_go(synth);
            released = true;
        }
        const uint64_t n = block(std::min<uint64_t>(BLOCK, frames - done));
        if (n == 0) break;
        done += n;
    }
    return done;
}

// The frames of WAV gathered before they go to the sink: 64 KiB.
constexpr uint64_t WAV_PIECE_FRAMES = 16384;

// Renders the WAV file to sink: its header, then the samples as
// little-endian 16-bit bytes, a piece at a time. False when sink refused
// one; done counts the frames rendered.
bool wav_to(Session& session, std::span<const Event> events, double length, uint64_t frames, const ByteSink& sink,
            uint64_t& done) {
    std::vector<uint8_t> bytes;
    wav_header(bytes, frames);
    if (!sink(bytes)) return false;
    std::vector<int16_t> pcm(static_cast<size_t>(WAV_PIECE_FRAMES) * 2);
    uint64_t held = 0;  // frames in pcm
    auto send = [&] {
        bytes.clear();
        for (size_t i = 0; i < held * 2; i++) put_le(bytes, static_cast<uint16_t>(pcm[i]), 2);
        held = 0;
        return sink(bytes);
    };
    bool refused = false;
    done = play_blocks(session.synth.get(), events, length, frames, [&](uint64_t n) -> uint64_t {
        if (held + n > WAV_PIECE_FRAMES && !send()) {
            refused = true;
            return 0;
        }
        int16_t* out = pcm.data() + held * 2;
        fluid_synth_write_s16(session.synth.get(), static_cast<int>(n), out, 0, 2, out, 1, 2);
        held += n;
        return n;
    });
    return !refused && send();
}

}  // namespace

Rendered render(std::span<const Event> events, double length, const Settings& options) {
    std::vector<uint8_t> bytes;
    if (options.container == Container::Wav) bytes.reserve(44 + render_frames(length) * 4);
    Rendered r = render_to(events, length, options, [&bytes](std::span<const uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    });
    if (r.ok()) r.bytes = std::move(bytes);
    return r;
}

Rendered render_to(std::span<const Event> events, double length, const Settings& options, const ByteSink& sink) {
    if (const std::optional<Missing> missing = missing_fluidsynth())
        return failure(Fault::Synth, missing->library + ": " + missing->why);
    quiet_fluidsynth();
    if (!(length <= LONGEST_SECONDS))
        return failure(Fault::TooLong, "the song lasts " + std::to_string(std::lround(length)) +
                                           " s, longer than a render's 30 minutes");
    if (!container_available(options.container))
        return failure(Fault::Container, std::string("this FluidSynth cannot write ") +
                                             container_name(options.container) + "; write a .wav file");
    Session session;
    if (std::optional<Rendered> refused = open(session, options)) return std::move(*refused);

    const uint64_t frames = render_frames(length);
    Rendered r;
    if (session.renderer) {
        // The file writer renders whole blocks.
        r.frames = play_blocks(session.synth.get(), events, length, frames, [&](uint64_t) -> uint64_t {
            return fluid_file_renderer_process_block(session.renderer.get()) == FLUID_OK ? BLOCK : 0;
        });
        if (r.frames < frames) return failure(Fault::Synth, "FluidSynth could not write the file: " + last_complaint);
        session.renderer.reset();  // closes the file
        const int read = session.memory.read_to(sink);
        if (read < 0)
            return failure(Fault::Synth,
                           std::string("the rendered file could not be read back: ") + std::strerror(errno));
        if (read == 0) return failure(Fault::Output, "the output refused the render");
        return r;
    }
    if (!wav_to(session, events, length, frames, sink, r.frames))
        return failure(Fault::Output, "the output refused the render");
    return r;
}

}  // namespace tvx::audio
