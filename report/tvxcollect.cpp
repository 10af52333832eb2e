#include "tvxcollect.h"

#include <algorithm>

namespace tvx::report {

void Collector::header(int16_t f, uint16_t t, int16_t d) {
    format = f;
    tracks = t;
    division = d;
}

namespace {

// The data bytes of a channel message; under running status the bytes
// start with the first data byte.
void channel_data(std::span<const uint8_t> b, Event& ev) {
    const size_t at = (!b.empty() && (b[0] & 0x80)) ? 1 : 0;
    for (size_t k = at; k < b.size() && ev.ndata < 2; k++) ev.data[ev.ndata++] = b[k];
}

}  // namespace

void Collector::place_carriers(uint64_t tick, uint64_t time, int track) {
    const uint64_t rest = time - last_time_;
    for (const Pending& p : pending_) {
        Carrier k;
        k.song_offset = p.song_offset;
        k.time = time - p.after;
        // A rest without events has no tempo event either: its ticks pass
        // evenly with its interrupts.
        const long double share = rest ? static_cast<long double>(k.time - last_time_) / rest : 0;
        k.tick = last_tick_ + static_cast<uint64_t>(share * static_cast<long double>(tick - last_tick_));
        k.track = track;
        k.rest = rest;
        carriers.push_back(k);
    }
    pending_.clear();
}

void Collector::event(const engine::MidiEvent& e) {
    // A track's end places no delay: its time is not where its tick is.
    if (e.outcome == engine::Outcome::TrackEnd) {
        if (e.tick >= end_tick_) {
            end_tick_ = e.tick;
            end_track_ = e.track;
        }
    } else {
        if (!pending_.empty()) place_carriers(e.tick, e.time, e.track);
        last_tick_ = e.tick;
        last_time_ = e.time;
    }
    Event ev;
    ev.tick = e.tick;
    ev.time = e.time;
    ev.track = static_cast<uint16_t>(e.track);
    ev.outcome = e.outcome;
    ev.status = e.status;
    ev.meta_type = e.meta_type;
    if (e.status < 0xF0) {
        channel_data(e.bytes, ev);
    } else if (e.status == 0xFF && keep_ == Keep::All) {
        // The data as the engine read it; none when its length is 0.
        if (!e.meta_data.empty()) {
            ev.text = static_cast<uint32_t>(texts.size());
            texts.emplace_back(reinterpret_cast<const char*>(e.meta_data.data()), e.meta_data.size());
        }
    }
    if (e.outcome == engine::Outcome::Written) {
        ev.song_offset = e.song_offset;
        ev.song_size = static_cast<uint8_t>(std::min<size_t>(e.song_bytes.size(), 3));
        std::copy_n(e.song_bytes.begin(), ev.song_size, ev.song);
        ev.song[0] &= 0x7F;
        event_bytes += e.song_bytes.size();
    }
    if (e.outcome == engine::Outcome::Tempo) ev.microseconds = e.microseconds;
    seen(ev);
    if (keep_ == Keep::All) events.push_back(ev);
}

void Collector::end(uint32_t song_offset, uint64_t time) {
    if (!pending_.empty()) place_carriers(end_tick_, time, end_track_);
    ended = true;
    end_offset = song_offset;
    end_time = time;
}

uint32_t Collector::size() const { return ended ? stream_end() + list_length : 0; }

}  // namespace tvx::report
