#include "tvxtimeline.h"

#include <algorithm>

#include "tvxclock.h"
#include "tvxexport.h"
#include "tvxoutput.h"

namespace tvx::timeline {

namespace {

// The MIDI file's own channel messages as the engine meets them, at their
// ticks, and the tempo events they are timed by.
struct Written : engine::Observer {
    struct Tick {
        uint64_t tick;
        Event event;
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

    void header(int16_t, uint16_t, int16_t d) override { division = d; }
    void event(const engine::MidiEvent& e) override {
        last_tick = std::max(last_tick, e.tick);
        if (e.outcome == engine::Outcome::Tempo) tempos.push_back({e.tick, e.microseconds});
        if (e.status < 0x80 || e.status >= 0xF0 || e.bytes.empty()) return;
        if (e.outcome != engine::Outcome::Written && e.outcome != engine::Outcome::Repeat) return;
        Event out;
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
        Event out;
        out.seconds = e.time / rate;
        out.size = e.size;
        for (int i = 0; i < 3; i++) out.bytes[i] = e.bytes[i];
        t.events.push_back(out);
    }
    t.length = song.end_time / rate;
    return t;
}

ReadBack read_back(std::span<const uint8_t> bytes, const engine::Settings& settings) {
    ReadBack r;
    format::SongSettings read;
    read.platform = static_cast<uint8_t>(settings.platform);
    read.gms = settings.gms;
    read.two_byte_bend = settings.two_byte_bend;
    read.old_bend = settings.old_bend;
    read.rate = settings.rate;
    format::SongFault fault;
    if (!format::read_song(bytes.data(), bytes.size(), read, r.song, fault))
        r.error = "the converted song does not read back: " + fault.what;  // never, unless the engine errs
    return r;
}

ReadBack converted_song(std::span<const uint8_t> midi, const engine::Settings& settings) {
    const engine::Converted converted = convert_song(midi, settings);
    if (!converted.result.ok()) {
        ReadBack r;
        r.error = converted.result.reason;
        return r;
    }
    return read_back(std::span<const uint8_t>(converted.song.data(), converted.result.length), settings);
}

TimelineResult converted_timeline(std::span<const uint8_t> midi, const engine::Settings& settings) {
    TimelineResult r;
    const ReadBack back = converted_song(midi, settings);
    if (back.ok())
        r.timeline = song_timeline(back.song);
    else
        r.error = back.error;
    return r;
}

TimelineResult written_timeline(std::span<const uint8_t> midi) {
    TimelineResult r;
    // The engine reads the file; its song is not wanted, so the rate that
    // lets the longest rests through will do.
    engine::Settings reading;
    reading.rate = 1;
    reading.exact_timing = true;
    reading.carry_long_rests = true;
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

}  // namespace tvx::timeline
