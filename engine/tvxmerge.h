// The merge loop: the tracks' events in time order, each read, translated
// and written. It is made four times: with and without the observer, and
// for the plain settings, which an event then does not test, or for any
// others (the channel shift, log volumes, the SNES drums, quick start).
// Whatever path reads an event, one translation (Translator::note for a
// note) and one song writer (SongWriter::place_delay and put_event, with
// its repeat test) make its bytes.
//
// Without an observer the loop keeps its own copies of the song writer and
// the clock, and its state between cycles (MergeState) and the cursor of
// the track at hand, in locals: a byte stored into the song could alias any
// member of the conversion, and would make the compiler read them all
// again. A routine out of line gets a copy, never a local's address
// (on_timing, SongWriter::out_room, get_delta); the copies go back whole
// when the loop ends. The tables stay in the conversion (the clock's steps
// too): an array in a copy keeps the whole copy in memory. The message
// stays there as well: measured, a copy of it cost time, though fewer
// instructions.
//
// A track left alone, the whole of a format 0 song, goes on in a loop made
// apart (a fifth, for the plain settings without an observer), where its
// notes take a straight path of their own (note_run): out of line, on a
// copy of the cursor, the writer and the clock, so that they stay in
// registers; any other event falls back to track_event. Where several
// tracks are left, a note (by status or in running status, with a delta of
// one or two bytes) is read at once in track_event, and skips the generic
// message reader and handlers. A cycle whose only due track is known (after
// a chord's first note, or in a run of one track's notes due before any
// other track) handles it without a scan of the others.
#pragma once
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "tvxstate.h"

namespace tvx::engine {

// The settings an event tests. A plain conversion (no shift, no log
// volumes, not for the SNES, no quick start) has them as constants, so its
// loop has no test of them; any other holds them in the loop's locals.
struct PlainEvents {
    static constexpr bool shift = false;
    static constexpr bool log_volumes = false;
    static constexpr bool snes_drums = false;
    static constexpr bool quick_start = false;
};

struct EventSettings {
    bool shift = false;
    bool log_volumes = false;
    bool snes_drums = false;
    bool quick_start = false;
};

// Alone: the loop of a track left alone, made apart (see tonvex_tracks).
template <bool Observer, class Events, bool Alone = false>
struct Mode {
    static constexpr bool observer = Observer;
    using Settings = Events;
    static constexpr bool alone = Alone;
};

namespace detail {

// The state of the straight path of one track, by value: its cursor, the
// song writer, the clock, the tick and the ticks before the event at the
// cursor.
struct NoteRun {
    MTRACK t;
    SongWriter out;
    SegmentClock clock;
    uint64_t round_k;  // the clock's rounding (Timing::round_k)
    uint64_t tick;
    uint32_t d;
};

// A note at p, by status or in running status, with the one-byte delta
// after it; false where the event is anything else.
struct Note {
    uchar status;
    const uchar* data;
    uchar x0, x1, next;  // data bytes, delta
};
[[gnu::always_inline]] inline bool read_note(const uchar* p, uchar running_status, Note& n) {
    const bool running = !(p[0] & 0x80);
    n.status = running ? running_status : p[0];
    if ((n.status & 0xE0) != 0x80) return false;  // also a meta event, or no status yet
    n.data = running ? p : p + 1;
    n.x0 = n.data[0];
    n.x1 = n.data[1];
    n.next = n.data[2];
    return !((n.x0 | n.x1 | n.next) & 0x80);
}

// A note at p (end: the track's end), by status or in running status, and
// its delta of one or two bytes (next: past it); false where the event is
// anything else.
[[gnu::always_inline]] inline bool read_note_delta(const uchar* p, const uchar* end, uchar running_status, Note& n,
                                                   uint32_t& delta, const uchar*& next) {
    // A status of any other kind is passed over in one test.
    if (end - p < 4 || p[0] >= 0xA0) return false;
    if (read_note(p, running_status, n)) [[likely]] {
        delta = n.next;
        next = n.data + 3;
        return true;
    }
    if ((n.status & 0xE0) != 0x80 || ((n.x0 | n.x1) & 0x80) || end - n.data < 4 || (n.data[3] & 0x80)) return false;
    delta = (uint32_t{n.next & 0x7Fu} << 7) | n.data[3];
    next = n.data + 4;
    return true;
}

// The clock's move by step s from remainder k, and the delay from the
// interrupt nearest to the old position (the last event's) to the one
// nearest to the new: it cannot go back.
[[gnu::always_inline]] inline uint64_t clock_move(const SegmentClock::Step& s, uint64_t k, uint64_t den,
                                                  uint64_t round_k, uint64_t& whole, uint64_t& k2) {
    whole = 0;
    k2 = k;
    SegmentClock::step(s, den, whole, k2);
    return whole + (k2 >= round_k ? 1 : 0) - (k >= round_k ? 1 : 0);
}

// The straight path of a track: notes, by status or in running status,
// each followed by a one-byte delta whose step the clock has in its table,
// while the block has room for an event and its delay. Each is what the
// merge loop's track_event makes of it, through the same translation and
// song writer; the first event off that path is left unread, before
// anything is stored for it. Out of line, on a copy in locals: inside the
// merge loop they would not all stay in registers. The last event written
// must end the stream, and be where the clock is. The message is left as
// the last note's translation made it.
[[gnu::noinline, gnu::aligned(64)]] inline void note_run(NoteRun& run, Translator& tr, Diagnostics& diag) {
    NoteRun r = run;
    const SegmentClock::Step* const steps = r.clock.steps->at;
    // One event; false, with nothing changed, where it is off the path.
    const auto event = [&]() {
        Note n;
        if (!read_note(r.t.in.ptr, r.t.lastCommand, n)) return false;
        const SegmentClock::Step& s = steps[r.d % SegmentClock::STEPS];
        if (s.ticks != r.d) return false;
        uint64_t whole, k2;
        const uint64_t delay = clock_move(s, r.clock.k, r.clock.den, r.round_k, whole, k2);
        if (delay > format::MAX_DELAY) return false;
        // On the path: moved on at once, which frees the registers.
        r.clock.m += whole;
        r.clock.k = k2;
        r.tick += r.d;
        r.t.lastCommand = n.status;
        r.t.in.ptr = n.data + 3;
        r.d = n.next;

        Message m;
        m.command = n.status & 0x7F;
        m.data[0] = n.x0;
        m.data[1] = n.x1;
        tr.note(m, false);
        // What the path keeps true, told to the compiler, so that the
        // writer's tests of it fold away: the last event ends the stream,
        // as on entry, so a delay stands behind it; the batch has room.
        const auto assume = [](bool b) {
            if (!b) __builtin_unreachable();
        };
        assume(r.out.event_occured == 1 && r.out.last_delay_end != r.out.pos && r.out.room(5));
        r.out.place_delay(static_cast<uint32_t>(delay), nullptr, diag);
        assume(r.out.room(3));
        r.out.put_event(m.command, m.data, tr.outsize[m.index], diag);
        return true;
    };
    // An event reads at most four bytes (a status, two data bytes and a
    // delta) and writes at most five (a two-byte delay and three bytes):
    // so many events are tested for room at once.
    for (;;) {
        uint64_t n = std::min(static_cast<uint64_t>(r.t.in.end - r.t.in.ptr) / 4,
                              static_cast<uint64_t>(r.out.end - r.out.pos) / 5);
        if (n == 0) break;
        while (n != 0 && event()) n--;
        if (n != 0) break;
    }
    if (r.t.in.ptr == run.t.in.ptr) return;
    // The message as the last note left it, translated again rather than
    // kept through the loop, where it would take registers: a translation
    // of the same note changes nothing more.
    Message& m = tr.msg;
    m.command = r.t.lastCommand & 0x7F;
    m.data[0] = r.t.in.ptr[-3];
    m.data[1] = r.t.in.ptr[-2];
    tr.note(m, false);
    run = r;
}

template <bool Alone>
[[gnu::noinline, gnu::aligned(64)]] int merge_plain(Conversion& c, uint32_t smallDelta);

}  // namespace detail

template <class M>
class Merge {
public:
    explicit Merge(Conversion& conv)
        : c(conv), tr(conv.tr), msg(conv.tr.msg), timing(conv.timing), out(conv.out), loop(conv.merge) {
        if constexpr (!std::is_same_v<typename M::Settings, PlainEvents>) {
            events.shift = conv.tr.shift != 0;
            events.log_volumes = conv.tr.log_volumes != 0;
            events.snes_drums = conv.tr.platform == format::PLATFORM_SNES;
            events.quick_start = conv.quickstart != 0;
        }
    }

    // Every track to its end, the first cycle smallDelta ticks on; 0 on
    // failure. The loop's state goes back into the conversion.
    [[gnu::always_inline]] int tonvex_tracks(uint32_t smallDelta) {
        int r = 1;
        while (loop.tracksDone < c.mHeader.num_tracks) {
            if constexpr (straight && !M::alone) {
                // The last track goes on in a loop of its own, with its
                // straight path: in this one, that path's code cost the
                // other tracks time.
                if (loop.active != 0 && (loop.active & (loop.active - 1)) == 0) {
                    put_back();
                    return detail::merge_plain<true>(c, smallDelta);
                }
            }
            // The tests above change only where a track ends.
            const int16_t done = loop.tracksDone;
            do {
                if (!run_cycle(smallDelta, smallDelta)) {
                    r = 0;
                    break;
                }
            } while (loop.tracksDone == done);
            if (r == 0) break;
        }
        put_back();
        return r;
    }

private:
    // Events of the last track that are notes take note_run.
    static constexpr bool straight = !M::observer && std::is_same_v<typename M::Settings, PlainEvents>;
    // Notes of several tracks take a path of their own in track_event.
    static constexpr bool note_path = straight && !M::alone;

    Conversion& c;
    [[no_unique_address]] typename M::Settings events;
    Translator& tr;
    Message& msg;
    // The observer reads the conversion's own.
    std::conditional_t<M::observer, Timing&, Timing> timing;
    std::conditional_t<M::observer, SongWriter&, SongWriter> out;
    MergeState loop;

    [[gnu::always_inline]] void put_back() {
        if constexpr (!M::observer) {
            c.out = out;
            c.timing = timing;
        }
        c.merge = loop;
    }

    [[gnu::always_inline]] Observer* observer() const { return M::observer ? c.obs : nullptr; }
    [[gnu::always_inline]] bool silent() const { return events.quick_start && !tr.made_noise; }

    // The clock's routines out of line, on a copy.
    template <class F>
    [[gnu::always_inline]] void on_timing(F&& f) {
        if constexpr (M::observer) {
            f(timing);
        } else {
            Timing copy = timing;
            f(copy);
            timing = copy;
        }
    }

    // The observer reads the track from the conversion.
    template <class... A>
    [[gnu::always_inline]] void tell(const MTRACK& t, int i, A... a) {
        c.mTrax[i] = t;
        c.tell(i, a...);
    }

    // Meta, system-exclusive and system events of track t (i) at start:
    // read over, nothing written. A tempo event moves the clock on to its
    // tempo.
    [[gnu::always_inline]] int do_system_exclusive(MTRACK& t, int i, const uchar* start) {
        // The reader's routines out of line read the conversion's track.
        MTRACK& ct = c.mTrax[i];
        ct = t;
        int r = msg.command == 0xFF ? meta_event(ct, i, start) : skip_system(ct, msg.command, c.diag);
        if (M::observer && r && msg.command != 0xFF) c.tell(i, start, Outcome::Skipped);
        t = ct;
        return r;
    }

    [[gnu::always_inline]] int meta_event(MTRACK& t, int i, const uchar* start) {
        uchar type = 0;
        std::span<const uchar> body;
        if (!read_meta(t, type, body, c.diag)) return 0;
        msg.data[0] = type;
        uint32_t us = 0;
        if (type == 0x51 && !timing.override_tempo && !timing.smpte && !body.empty() && body.size() <= 4) {
            for (uchar b : body) us = (us << 8) | b;
            if (us != 0) {
                int ok = 0;
                on_timing([&](Timing& tm) { ok = tm.set_tempo(us, c.diag); });
                if (!ok) return 0;
            }
        }
        if constexpr (M::observer) {
            if (us != 0)
                c.tell(i, start, Outcome::Tempo, type, us, timing.tempo, body);
            else
                c.tell(i, start, Outcome::Skipped, type, 0, 0, body);
        }
        return 1;
    }

    // Reads track t's (i) next event and writes what it becomes.
    [[gnu::always_inline]] int do_next_command(MTRACK& t, int i) {
        const uchar* const start = t.in.ptr;
        int r = read_message(t, msg, c.diag);
        if (r != 1) [[unlikely]]
            return r == 2 ? do_system_exclusive(t, i, start) : 0;
        if (events.snes_drums)
            if (msg.command == 0x99) tr.mark_snes_drum(msg.data[0]);

        msg.command &= 0x7F;
        if (events.shift) {
            int channel = msg.command & 0x0F;
            if (channel != 9) msg.command = (msg.command & 0xF0) | ((channel + tr.shift) & 0x0F);
        }
        tr.handle(msg, msg.index, events.log_volumes);

        const SongWriter::Put put = out.put_event(msg.command, msg.data, tr.outsize[msg.index], c.diag);
        if (put == SongWriter::FAILED) return 0;
        if (msg.index == 3) out.carrier = after_control(out.carrier, msg.command, msg.data[0], msg.data[1]);
        if constexpr (M::observer) tell(t, i, start, put == SongWriter::REPEAT ? Outcome::Repeat : Outcome::Written);
        return 1;
    }

    // The next event of due track t (i), or its end (2); 0 on failure. The
    // first event of a cycle takes the delay since the last cycle's.
    // The caller has made i the track of the messages, and sets its next
    // tick from delta_time.
    [[gnu::always_inline]] int track_event(MTRACK& t, int i, uint32_t smallDelta, bool& doDeltaFlag) {
        // Most events of a song of several tracks are notes: read at once,
        // with their delta, they are written without the generic handlers.
        if constexpr (note_path) {
            detail::Note n;
            const uchar* next = nullptr;
            uint32_t delta = 0;
            if (detail::read_note_delta(t.in.ptr, t.in.end, t.lastCommand, n, delta, next)) {
                if (!event_delay(smallDelta, doDeltaFlag)) return 0;
                t.in.ptr = next;
                t.lastCommand = n.status;
                loop.delta_time = delta;
                Message m;
                m.command = n.status & 0x7F;
                m.data[0] = n.x0;
                m.data[1] = n.x1;
                tr.note(m, false);
                msg = m;
                return out.put_event(m.command, m.data, tr.outsize[m.index], c.diag) != SongWriter::FAILED;
            }
        }
        if (t.in.has(2) && t.in.ptr[0] == 0xFF && t.in.ptr[1] == 0x2F) {
            loop.active &= ~(uint64_t{1} << i);
            loop.tracksDone++;
            if constexpr (M::observer) tell(t, i, t.in.ptr, Outcome::TrackEnd, 0x2F);
            return 2;
        }
        if (!event_delay(smallDelta, doDeltaFlag)) return 0;
        if (do_next_command(t, i) != 1) return 0;
        return get_delta(t, loop.delta_time, c.diag);
    }

    // The delay before an event, in delta_time: the first event of a cycle
    // takes the delay since the last cycle's and writes it. 0 on failure.
    [[gnu::always_inline]] int event_delay(uint32_t smallDelta, bool& doDeltaFlag) {
        if (!doDeltaFlag) {
            const auto quiet = [this] { return silent(); };
            const int r = timing.process_delta(smallDelta, quiet, loop.delta_time, c.diag);
            if (r != 1) [[unlikely]] {
                if (r == 0) return 0;
                doDeltaFlag = true;
                return out.carry_long(loop.delta_time, observer(), c.diag);
            }
            if (silent()) {
                loop.delta_time = 0;
                on_timing([](Timing& tm) { tm.restart(); });
            }
        } else {
            // The clock has not moved since this cycle's first event, so the
            // delay is 0 and nothing else changes.
            loop.delta_time = 0;
        }
        doDeltaFlag = true;
        return out.place_delay(loop.delta_time, observer(), c.diag);
    }

    // Handles due track i; a track due again at once joins next_again, one
    // due later joins later and counts for own. 0 on failure.
    [[gnu::always_inline]] int due_track(int i, uint32_t smallDelta, bool& doDeltaFlag, uint64_t& next_again,
                                         uint64_t& later, uint64_t& own) {
        MTRACK& t = c.mTrax[i];
        c.diag.cur_track = i;
        int r = track_event(t, i, smallDelta, doDeltaFlag);
        if (r != 1) return r;  // 0 failed, 2 ended
        const uint64_t tick = loop.now + loop.delta_time;
        c.due[i] = tick;
        if (loop.delta_time == 0) {
            next_again |= uint64_t{1} << i;
        } else {
            later |= uint64_t{1} << i;
            own = tick < own ? tick : own;
        }
        return 1;
    }

    // The straight path of the last track (detail::note_run), without an
    // observer, for the plain settings; the first event off it is left to
    // track_event, with smallDelta the ticks before it.
    [[gnu::always_inline]] void note_run(MTRACK& t, uint32_t& smallDelta) {
        // A delay before the first event or merged into the last one is
        // track_event's. There every delay is followed by its event, so the
        // last event ends the stream and its length is where pos is.
        if (out.event_occured != 1 || out.last_delay_end == out.pos ||
            out.old_command_ptr + 1 + out.old_command_length != out.pos)
            return;
        // The last event is where the clock is (not so after a tempo
        // change, say): the next delay is the clock's move.
        if (timing.dest_clock != timing.desired_clock()) return;
        // Nor a call for an event off the path at once.
        const uchar b = t.in.ptr < t.in.end ? *t.in.ptr : 0;
        if (((b & 0x80 ? b : t.lastCommand) & 0xE0) != 0x80) return;
        detail::NoteRun r{t, out, timing.clock, timing.round_k, loop.now, smallDelta};
        detail::note_run(r, tr, c.diag);
        if (r.t.in.ptr == t.in.ptr) return;
        t = r.t;
        out = r.out;
        timing.clock = r.clock;
        timing.dest_clock = timing.desired_clock();
        loop.now = r.tick;
        loop.delta_time = r.d;
        smallDelta = r.d;
    }

    // The data of the channel message of two data bytes at t's cursor, by
    // status or in running status; null for any other event.
    [[gnu::always_inline]] static const uchar* two_data_bytes(const MTRACK& t) {
        if (!t.in.has(3)) return nullptr;
        const uchar b = t.in.ptr[0];
        const uchar status = b & 0x80 ? b : t.lastCommand;
        if (status < 0x80 || status >= 0xF0 || insize[(status >> 4) & 7] != 2) return nullptr;
        return b & 0x80 ? t.in.ptr + 1 : t.in.ptr;
    }

    // After a channel message of two data bytes at data, written or dropped,
    // and a delta of 0 ticks: the same message again at once, by status or
    // in running status, with a delta of 0 after it, is an exact repeat at
    // the same instant and changes nothing (the clock stays, no delay is
    // placed, and its translation is the one made, the handlers setting
    // only what it set), so a run of them is passed over in the input
    // alone. The first that differs, or has ticks after it, is left to
    // track_event. Only on the plain settings: there no handler keeps a
    // count that a repeat would move on.
    [[gnu::always_inline]] static void skip_repeats(MTRACK& t, const uchar* data) {
        const uchar d0 = data[0], d1 = data[1], status = t.lastCommand;
        const uchar* p = t.in.ptr;
        const uchar* const end = t.in.end;
        for (;;) {
            if (end - p >= 3 && p[0] == d0 && p[1] == d1 && p[2] == 0) {
                p += 3;
            } else if (end - p >= 4 && p[0] == status && p[1] == d0 && p[2] == d1 && p[3] == 0) {
                p += 4;
            } else {
                break;
            }
        }
        t.in.ptr = p;
    }

    // One track left (a format 0 song, say): it is due at every cycle and
    // no other can be due before it, so its events follow one another, a
    // cycle each, until it ends.
    [[gnu::always_inline]] int last_track(uint32_t smallDelta, uint32_t& nextDelta) {
        const int i = __builtin_ctzll(loop.active);
        MTRACK t = c.mTrax[i];
        c.diag.cur_track = i;
        bool doDeltaFlag;
        int r;
        for (;;) {
            if constexpr (straight && M::alone) note_run(t, smallDelta);
            loop.now += smallDelta;
            // The tick of the event, for the observer; else set at the end.
            if constexpr (M::observer) c.due[i] = loop.now;
            doDeltaFlag = false;
            [[maybe_unused]] const uchar* data = nullptr;
            if constexpr (straight && M::alone) data = two_data_bytes(t);
            r = track_event(t, i, smallDelta, doDeltaFlag);
            if (r != 1) break;
            smallDelta = loop.delta_time;
            if constexpr (straight && M::alone)
                if (data != nullptr && smallDelta == 0 && t.in.ptr == data + 3) skip_repeats(t, data);
        }
        c.mTrax[i] = t;
        if (r == 0) return 0;
        // The end was due now: the next cycle does not move on.
        c.due[i] = loop.now;
        nextDelta = 0;
        loop.again = 0;
        // The cycle of the end handled nothing: its ticks count for the end.
        timing.clock.advance(smallDelta);
        return 1;
    }

    // Handles track i, due now, and its next events, a cycle each, while
    // every other track is due after least; the last cycle's step and
    // results are left to run_cycle. A delta is below 2^28 ticks, within
    // a step. 0 on failure.
    [[gnu::always_inline]] int alone_track(int i, uint64_t least, uint32_t& smallDelta, bool& doDeltaFlag,
                                           uint64_t& next_again, uint64_t& later, uint64_t& own) {
        for (;;) {
            // No other track is due now: a run of repeats is this track's.
            [[maybe_unused]] const uchar* data = nullptr;
            if constexpr (straight) data = two_data_bytes(c.mTrax[i]);
            if (!due_track(i, smallDelta, doDeltaFlag, next_again, later, own)) return 0;
            if constexpr (straight)
                if (data != nullptr && next_again != 0 && loop.delta_time == 0 && c.mTrax[i].in.ptr == data + 3)
                    skip_repeats(c.mTrax[i], data);
            if (next_again != 0 || own >= least) return 1;  // also where it ended
            smallDelta = static_cast<uint32_t>(own - loop.now);
            loop.now = own;
            doDeltaFlag = false;
            later = 0;
            own = UINT64_MAX;
        }
    }

    // One cycle: moves on by smallDelta ticks and handles the due tracks,
    // each once, in track order; the next cycle's step is found on the way.
    // Where every other track is due later than the next cycle, that cycle
    // looks only at the tracks in again: those this one left due at once
    // (after a chord's first note, say), else those it handled (a run of
    // one track's notes). The least tick of the others is kept in
    // rest_least. A step is at most 0x7FFFFFFF ticks.
    [[gnu::always_inline]] int run_cycle(uint32_t smallDelta, uint32_t& nextDelta) {
        // Where a track left alone goes on in a loop of its own,
        // tonvex_tracks has tested for it already.
        if constexpr (!(straight && !M::alone))
            if (loop.active != 0 && (loop.active & (loop.active - 1)) == 0) return last_track(smallDelta, nextDelta);
        loop.now += smallDelta;
        uint64_t live = loop.again != 0 ? loop.again : loop.active;       // the tracks to look at
        uint64_t least = loop.again != 0 ? loop.rest_least : UINT64_MAX;  // the least tick of the others
        bool doDeltaFlag = false;
        uint64_t next_again = 0;
        uint64_t later = 0;         // the tracks handled and due later
        uint64_t own = UINT64_MAX;  // the least tick of those
        // A track alone in again is due now: it is handled without a scan.
        if ((live & (live - 1)) == 0 && loop.again != 0) {
            if (!alone_track(__builtin_ctzll(live), least, smallDelta, doDeltaFlag, next_again, later, own)) return 0;
            live = 0;
        }
        // One pass: a due track is handled where the scan meets it.
        for (; live != 0; live &= live - 1) {
            const int i = __builtin_ctzll(live);
            const uint64_t tick = c.due[i];
            if (tick != loop.now) {
                least = tick < least ? tick : least;
                continue;
            }
            if (!due_track(i, smallDelta, doDeltaFlag, next_again, later, own)) return 0;
        }
        nextDelta = next_cycle(next_again, later, own, least);
        // Ticks of a cycle that handled nothing count for the next event.
        if (!doDeltaFlag) timing.clock.advance(smallDelta);
        return 1;
    }

    // The next cycle's tracks (again, rest_least) and its step, from the
    // tracks this one left due at once (next_again), those it handled and
    // left due later (later, the least of their ticks own) and the least
    // tick of the others.
    [[gnu::always_inline]] uint32_t next_cycle(uint64_t next_again, uint64_t later, uint64_t own, uint64_t least) {
        const uint64_t all = own < least ? own : least;
        if (next_again != 0) {
            loop.again = next_again;
            loop.rest_least = all;
            return 0;
        }
        loop.again = own < least ? later : 0;
        loop.rest_least = least;
        const uint64_t cap = loop.now + 0x7FFFFFFF;
        return static_cast<uint32_t>((all < cap ? all : cap) - loop.now);
    }
};

namespace detail {

template <bool Observer, class Events>
[[gnu::noinline]] int merge_with(Conversion& c, uint32_t smallDelta) {
    Merge<Mode<Observer, Events>> m(c);
    return m.tonvex_tracks(smallDelta);
}

// The plain loop without an observer, and that of its track left alone.
// On a cache line's start: where its loops fell in the lines was measured
// to change the time of a song of many tracks by up to a quarter.
template <bool Alone>
[[gnu::noinline, gnu::aligned(64)]] int merge_plain(Conversion& c, uint32_t smallDelta) {
    Merge<Mode<false, PlainEvents, Alone>> m(c);
    return m.tonvex_tracks(smallDelta);
}

}  // namespace detail

// The merge loop made for c's settings.
inline int merge_tracks(Conversion& c, uint32_t smallDelta) {
    const bool plain = c.tr.shift == 0 && !c.tr.log_volumes && c.tr.platform != format::PLATFORM_SNES && !c.quickstart;
    if (c.obs != nullptr)
        return plain ? detail::merge_with<true, PlainEvents>(c, smallDelta)
                     : detail::merge_with<true, EventSettings>(c, smallDelta);
    return plain ? detail::merge_plain<false>(c, smallDelta) : detail::merge_with<false, EventSettings>(c, smallDelta);
}

}  // namespace tvx::engine
