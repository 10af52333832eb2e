#include "tvxsound.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tvxclock.h"
#include "tvxoutput.h"
#include "tvxsignals.h"
#include "tvxwrite.h"

namespace tvx {

namespace {

// The MIDI file's own channel messages as the engine meets them, at their
// ticks, and the tempo events they are timed by.
struct Written : engine::Observer {
    struct Tick {
        uint64_t tick;
        audio::Event event;
    };
    struct Tempo {
        uint64_t tick;
        uint32_t us;
    };
    int16_t division = 0;
    std::vector<Tick> events;
    std::vector<Tempo> tempos;
    bool ended = false;
    uint64_t last_tick = 0;

    void header(int16_t, int16_t, int16_t d) override { division = d; }
    void event(const engine::MidiEvent& e) override {
        last_tick = std::max(last_tick, e.tick);
        if (e.outcome == engine::Outcome::Tempo) tempos.push_back({e.tick, e.microseconds});
        if (e.status < 0x80 || e.status >= 0xF0 || e.bytes.empty()) return;
        if (e.outcome != engine::Outcome::Written && e.outcome != engine::Outcome::Repeat) return;
        audio::Event out;
        out.bytes[out.size++] = e.status;
        const size_t first = (e.bytes[0] & 0x80) ? 1 : 0;  // running status leaves it out
        for (size_t i = first; i < e.bytes.size() && out.size < 3; i++) out.bytes[out.size++] = e.bytes[i];
        events.push_back({e.tick, out});
    }
    void end(uint32_t, uint64_t) override { ended = true; }
};

}  // namespace

Timeline song_timeline(const format::SongFile& song) {
    Timeline t;
    const double rate = song.rate ? song.rate : 1.0;
    for (const songdump::SongEvent& e : songdump::song_events(song)) {
        audio::Event out;
        out.seconds = e.time / rate;
        out.size = e.size;
        for (int i = 0; i < 3; i++) out.bytes[i] = e.bytes[i];
        t.events.push_back(out);
    }
    t.length = song.end_time / rate;
    return t;
}

TimelineResult converted_timeline(std::span<const uint8_t> midi, const engine::Settings& settings) {
    TimelineResult r;
    const engine::Converted converted = convert_song(midi, settings);
    if (!converted.result.ok()) {
        r.error = converted.result.reason;
        return r;
    }
    format::SongSettings read;
    read.platform = static_cast<uint8_t>(settings.platform);
    read.gms = settings.gms;
    read.two_byte_bend = settings.two_byte_bend;
    read.old_bend = settings.old_bend;
    read.rate = settings.rate;
    format::SongFile song;
    format::SongFault fault;
    if (!format::read_song(converted.song.data(), converted.result.length, read, song, fault)) {
        r.error = "the converted song does not read back: " + fault.what;  // never, unless the engine errs
        return r;
    }
    r.timeline = song_timeline(song);
    return r;
}

TimelineResult written_timeline(std::span<const uint8_t> midi) {
    TimelineResult r;
    // The engine reads the file; its song is not wanted, so the rate that
    // lets the longest rests through will do.
    engine::Settings reading;
    reading.rate = 1;
    reading.exact_timing = true;
    Written written;
    const engine::ConvertResult converted = convert_song(midi, reading, &written).result;
    // Only a file read to its end is played; a song too long for a song
    // file's header was still read whole.
    if (!written.ended) {
        r.error = converted.reason;
        return r;
    }
    // Tracks meet in time order, so the tempos come in tick order.
    engine::TempoMap map(written.division, 0);
    for (const Written::Tempo& t : written.tempos) map.add_tempo(t.tick, t.us);
    for (const Written::Tick& t : written.events) {
        r.timeline.events.push_back(t.event);
        r.timeline.events.back().seconds = map.seconds(t.tick);
    }
    r.timeline.length = map.seconds(written.last_tick);
    return r;
}

std::string soundfont_problem(const std::string& soundfont) {
    const std::string path = soundfont.empty() ? audio::default_soundfont() : soundfont;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::string what = io::system_reason(errno);
        if (soundfont.empty())
            what += std::string(" (the default General MIDI SoundFont: install Debian's ") + audio::SOUNDFONT_PACKAGE +
                    ", or name one with --soundfont)";
        return what;
    }
    // FluidSynth's loaders complain on stderr about what is not a SoundFont
    // (or DLS) file: look first.
    char head[12] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    const int error = errno;
    std::fclose(f);
    if (n == 0 && error == EISDIR) return io::system_reason(EISDIR);
    if (n < sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        (std::memcmp(head + 8, "sfbk", 4) != 0 && std::memcmp(head + 8, "DLS ", 4) != 0))
        return "not a SoundFont (.sf2) or DLS file";
    return "";
}

bool write_render(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
    const io::Status s = path == "-" ? io::write_stream(stdout, bytes)
                                     : io::write_output(path, bytes, io::new_file_mode());
    if (!s) error = s.reason();
    return static_cast<bool>(s);
}

}  // namespace tvx
