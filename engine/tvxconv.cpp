// The conversion engine's entry and its merge loop: merges the tracks of a
// MIDI image into one time-ordered event stream counted in driver
// interrupts. The parts it coordinates are types of their own: the MIDI
// reader (tvxreader.h), the clock (tvxclock.h), the translation
// (tvxtranslate.h) and the song writer (tvxsongwriter.h), all of one
// Conversion (tvxstate.h) passed along every call: the conversion's state
// is never a global. The only module variables are parlok()'s pitch-bend
// switches below, part of its original interface.
//
// The merge loop itself is tvxmerge.h, made once for each combination of
// the settings its events test.
#include "tvxconv_private.h"

#include <cstdio>
#include <cstring>

#include "errtool.h"
#include "tvxmerge.h"
#include "tvxprintf.h"
#include "tvxstate.h"

using tvx::format::format_text;

namespace tvx::engine {

// Set by parlok()'s caller before each call and read by parlok() alone,
// once, into the conversion's settings; one per thread, so two threads
// calling parlok() keep their own. convert() does not read them.
thread_local constinit uchar pb_2_bytes = 0;
thread_local constinit uchar pb_old_sega = 0;

[[gnu::noinline]] void Conversion::tell(int i, const uchar* start, Outcome outcome, uint8_t meta_type, uint32_t us,
                                        uint32_t bpm, std::span<const uchar> meta_data) {
    MTRACK& t = mTrax[i];
    MidiEvent e;
    e.track = i + 1;
    e.tick = due[i];
    e.offset = static_cast<uint32_t>(start - image.data());
    const uchar* stop = outcome == Outcome::TrackEnd ? start + (t.in.left() < 3 ? t.in.left() : 3) : t.in.ptr;
    e.bytes = std::span<const uint8_t>(start, static_cast<size_t>(stop - start));
    e.status = outcome == Outcome::TrackEnd ? 0xFF : (tr.msg.command & 0xF0) == 0xF0 ? tr.msg.command : t.lastCommand;
    e.meta_type = meta_type;
    e.meta_data = meta_data;
    e.outcome = outcome;
    e.time = timing.dest_clock;
    if (outcome == Outcome::Written) {
        e.song_offset = out.offset_of(out.old_command_ptr);
        e.song_bytes = std::span<const uint8_t>(out.old_command_ptr, 1 + static_cast<size_t>(out.old_command_length));
    }
    e.microseconds = us;
    e.bpm = bpm;
    obs->event(e);
}

// ---- settings -------------------------------------------------------------

ushort Conversion::Validate_Args() {
    const Settings& s = settings;
    SONG_HEADER& h = out.sHeader;
    h.v2_stop = format::V2_STOP;
    h.version = format::VERSION;
    h.header_length = format::MUS_HEADER_SIZE;
    if (s.mix > FLAG_MIX_MASK)
        return diag.refuse(errors::ERR_BAD_ARGS, "%u PC speaker channels to mix, more than 31", s.mix);
    h.pc_mix_channels = s.mix;
    if (s.v2) {
        // Both are overwritten when the header is finished, so the file
        // comes out as without the request.
        h.length = 0;
        h.header_length = 2;
    }
    if (s.dynamic) h.dynamic_allocation = 1;
    if (s.quick_start) quickstart = 1;
    if (s.gms) oldGMS = 1;
    if (s.platform >= format::PLATFORM_COUNT)
        return diag.refuse(errors::ERR_BAD_ARGS, "platform %u is not one of 0 to 4", s.platform);
    tr.configure(s);
    timing.int_rate = s.rate;
    if (timing.int_rate == 0) timing.int_rate = format::default_rate[s.platform];
    h.src_interrupt_rate = timing.int_rate;
    if (s.tempo == 0) {
        timing.tempo = 120;
    } else if (s.tempo < format::TEMPO_MIN || s.tempo > format::TEMPO_MAX) {
        return diag.refuse(errors::ERR_BAD_ARGS, "tempo %u is outside %u to %u beats per minute", s.tempo,
                           format::TEMPO_MIN, format::TEMPO_MAX);
    } else {
        timing.tempo = s.tempo;
        timing.override_tempo = 1;
    }
    h.src_tempo = timing.tempo;
    timing.exact = s.exact_timing;
    // On a target whose control change has no data, it names no controller
    // and no value: the driver has nothing to change, and with the
    // delay-follows bit it is the delay-only byte itself (0xB0). Where it
    // keeps its data, a repeat of a value in force changes nothing either.
    timing.carry = out.carry = s.carry_long_rests;
    out.carrier = {{0x30, 0, 0}, static_cast<uint8_t>(tr.outsize[3]), tr.outsize[3] == 0};
    return 1;
}

// The time from the last item to the song's end becomes a delay before the
// end byte, so a looping song keeps its length.
// After the first event a delay rides on an event byte, one field per
// event: a rest longer than one field holds is carried as in mid-song, or
// without carriers refused, naming the way to convert without it.
int Conversion::keep_end_silence() {
    if (quickstart && !tr.made_noise) return 1;
    uint64_t desired = timing.desired_clock();
    uint64_t rest = desired > timing.dest_clock ? desired - timing.dest_clock : 0;
    if (rest == 0) return 1;
    diag.rest_tick = merge.now;
    // A delay that still ends the stream is silence too: the rest joins it.
    uint64_t silence = rest + (out.last_delay_end == out.pos ? out.last_delay_value : 0);
    if (silence > format::MAX_DELAY && out.carry) {
        if (rest > MAX_CARRIED) return diag.rest_uncarried(silence, true);
        timing.dest_clock = desired;
        return out.carry_rest(static_cast<uint32_t>(rest), obs, diag);
    }
    if (silence > format::MAX_DELAY) {
        diag.rest_refused = true;
        diag.rest_interrupts = silence;
        diag.say("delta time overflow delta_time = %lld\n", static_cast<long long>(silence));
        return diag.refuse(errors::ERR_BAD_DATA,
                           "the silence at the end, %llu interrupts, is longer than one delay can hold (at most "
                           "%u); convert with --drop-end-silence",
                           static_cast<unsigned long long>(silence), format::MAX_DELAY);
    }
    timing.dest_clock = desired;
    return out.place_delay(static_cast<uint32_t>(rest), obs, diag);
}

// ---- track reader and merger ------------------------------------------------

uint32_t Conversion::smallest_Delta() const {
    uint32_t result = 0x7FFFFFFF;
    for (int i = 0; i < mHeader.num_tracks; i++)
        if ((merge.active >> i & 1) && due[i] < result) result = static_cast<uint32_t>(due[i]);
    return result;
}

namespace {

// A chunk's ID as text: printable ASCII as it is, other bytes as \xNN.
std::string escaped_id(const char* type) {
    std::string out;
    for (int n = 0; n < 4; n++) {
        const auto c = static_cast<unsigned char>(type[n]);
        if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\')
            out += static_cast<char>(c);
        else
            out += format_text("\\x%02X", c);
    }
    return out;
}

// Why the scan for tracks stopped at pos: the chunk there, the one before
// it (at last, header h) when pos lies past the file's end, or the end.
LostTracks lost_at(std::span<const uchar> image, uint64_t pos, uint64_t last, const CHUNK_HEADER* h) {
    LostTracks l;
    const uint64_t size = image.size();
    if (pos > size && h) {
        l.offset = static_cast<uint32_t>(last);
        l.chunk = escaped_id(h->type);
        l.why = format_text("length %u runs past the end", static_cast<uint32_t>(h->length));
    } else if (pos + 8 <= size) {
        l.offset = static_cast<uint32_t>(pos);
        l.chunk = escaped_id(reinterpret_cast<const char*>(image.data() + pos));
        l.why = "ID not printable";
    } else if (pos < size) {
        l.offset = static_cast<uint32_t>(pos);
        l.why = format_text("%llu byte%s too few for a chunk header", static_cast<unsigned long long>(size - pos),
                            format::plural(size - pos));
    } else {
        l.offset = static_cast<uint32_t>(size);
        l.why = "the end of the file";
    }
    return l;
}

}  // namespace

std::string LostTracks::where() const {
    return chunk.empty() ? format_text("byte %u, %s", offset, why.c_str())
                         : format_text("chunk \"%s\" at byte %u, %s", chunk.c_str(), offset, why.c_str());
}

std::string LostTracks::text() const {
    return format_text("the scan for tracks ended at %s: %u track%s of the %u the header announces converted, %u lost",
                       where().c_str(), found, format::plural(found), announced, lost());
}

int Conversion::scan_tracks() {
    uint64_t pos = first_chunk(mHeader), last = pos;
    int found = 0;
    CHUNK_HEADER tHeader;
    bool read = false;
    while (found < mHeader.num_tracks && read_chunk_header(image, pos, tHeader)) {
        read = true;
        bool track = is_track(tHeader);
        if (obs) obs->chunk(static_cast<uint32_t>(pos), tHeader.type, static_cast<uint32_t>(tHeader.length), track);
        if (track) {
            MTRACK& t = mTrax[found];
            t.in = Cursor{image.data() + pos + 8, image.data() + image.size()};
            merge.active |= uint64_t{1} << found;
            diag.cur_track = found;
            if (!get_delta(t, merge.delta_time, diag)) return 0;
            due[found] = merge.delta_time;
            found++;
        }
        last = pos;
        pos = next_chunk(pos, tHeader);
    }
    if (mHeader.num_tracks > 0 && found < mHeader.num_tracks) {
        if (found == 0) {
            // A refusal the original leaves without an error code.
            mHeader.num_tracks = 0;
            return diag.error_line(0, "no track chunk found");
        }
        lost = lost_at(image, pos, last, read ? &tHeader : nullptr);
        lost->announced = mHeader.num_tracks;
        lost->found = static_cast<uint16_t>(found);
        mHeader.num_tracks = static_cast<uint16_t>(found);
        diag.say("Number of tracks found is %i.\n", found);
    }
    return 1;
}

int16_t Conversion::tonvex() {
    if (!timing.timing_setup(mHeader.ticks_per_beat, diag)) return 0;
    if (!scan_tracks()) return 0;

    // A failure's cycle is where a rest refused ends.
    if (!merge_tracks(*this, smallest_Delta())) return diag.failed_at(merge.now);
    if (settings.keep_end_silence && !keep_end_silence()) return 0;
    uint32_t at = out.offset();
    if (!out.put_byte(format::END_BYTE, diag)) return 0;
    if (obs) obs->end(at, timing.dest_clock);
    if (SongCount* n = out.counter.count) {
        n->ended = true;
        n->end_offset = at;
    }
    return 1;
}

uint32_t Conversion::run(std::span<const uchar> midi) {
    if (!Validate_Args()) return 0;
    image = midi;
    if (!read_master_header(image, mHeader))
        return diag.error_line(errors::ERR_BAD_DATA, "file too short for a MIDI header");
    tr.init_inst_table();

    diag.say("\nType %i MIDI file.\n", mHeader.format);
    diag.say("Number of tracks specified in header is %i.\n", mHeader.num_tracks);
    if (obs) obs->header(mHeader.format, mHeader.num_tracks, mHeader.ticks_per_beat);
    if (mHeader.num_tracks > MAX_TRACKS)
        return diag.refuse(errors::ERR_BAD_DATA, "%i tracks in the MIDI header, more than the %i converted",
                           mHeader.num_tracks, MAX_TRACKS);

    uint32_t header_size = oldGMS ? GMS_HEADER_SIZE : SONG_HEADER_SIZE;
    if (!out.out_room(header_size, diag)) return 0;
    uchar placeholder[SONG_HEADER_SIZE];
    out.put_song_header(placeholder);
    out.put(placeholder, header_size);
    out.counter.at = out.pos;

    if (mHeader.format != 0 && mHeader.format != 1)
        return diag.refuse(errors::ERR_BAD_DATA, "MIDI format %i is not converted (only formats 0 and 1)",
                           mHeader.format);
    if (tonvex() != 1) return 0;

    bool listed = true;
    if (!oldGMS) {
        listed = out.build_inst_table(tr.inst_table, diag) != 0;
        const uint8_t n = out.sHeader.table_length;
        if (listed && obs) obs->instruments({out.pos - n, n});
        if (listed && out.counter.count) out.counter.count->list_length = n;
    }
    const uint32_t length = listed ? out.finish(oldGMS, diag) : 0;
    // Refused after its end: the rest of its stream is counted.
    if (length == 0 && out.counter.count) out.count_to(out.pos);
    return length;
}

ConvertResult convert(std::span<const uint8_t> midi, std::span<uint8_t> out, const Settings& settings,
                      Observer* observer, SongCount* count) {
    ConvertResult result;
    if (count) *count = SongCount{};
    if (midi.data() == nullptr || out.data() == nullptr) {
        result.error = errors::ERR_NULL_POINTER;
        result.reason = "no MIDI image or no output block";
        return result;
    }
    Conversion c;
    c.settings = settings;
    c.obs = observer;
    c.out = SongWriter{out, static_cast<uint32_t>(midi.size())};
    c.out.counter.count = count;
    c.out.counter.sizes = c.tr.outsize;
    // The carriers come on top of what the block counts for the input; past
    // the largest song file they are only counted, as a song's other events.
    if (settings.carry_long_rests && out.size() >= OUTPUT_CAP) c.out.limit += 2 * uint64_t{format::MAX_TOTAL};
    result.length = c.run(midi);
    result.error = c.diag.error;
    result.log = std::move(c.diag.log);
    result.reason = std::move(c.diag.reason);
    if (result.ok()) result.lost = std::move(c.lost);
    if (!result.ok() && c.diag.rest_refused) {
        result.rest_refused = true;
        result.rest_tick = c.diag.rest_tick;
        result.rest_track = c.diag.cur_track + 1;
        result.rest_interrupts = c.diag.rest_interrupts;
    }
    return result;
}

Settings settings_from_flags(int16_t intRate, int16_t inTempo, ushort flagWord, bool two_byte_bend, bool old_bend) {
    Settings s;
    s.platform = (flagWord >> FLAG_PLATFORM_SHIFT) & 7;
    s.rate = static_cast<uint16_t>(intRate);
    s.tempo = static_cast<uint16_t>(inTempo);
    s.mix = flagWord & FLAG_MIX_MASK;
    s.v2 = flagWord & FLAG_VERSION2;
    s.dynamic = flagWord & FLAG_DYNAMIC;
    s.shift = flagWord & FLAG_SHIFT;
    s.log_volumes = flagWord & FLAG_LOG_VOLUMES;
    s.quick_start = flagWord & FLAG_QUICKSTART;
    s.gms = flagWord & FLAG_GMS;
    s.two_byte_bend = two_byte_bend;
    s.old_bend = old_bend;
    return s;
}

uint32_t parlok(const uchar* inBuffer, uchar* outBuffer, int16_t intRate, int16_t inTempo, ushort flagWord,
                uint32_t inLength, uint32_t outCapacity) {
    errors::global_error = 0;
    if (inBuffer == nullptr || outBuffer == nullptr) {
        errors::global_error = errors::ERR_NULL_POINTER;
        return 0;
    }
    Settings s = settings_from_flags(intRate, inTempo, flagWord, pb_2_bytes != 0, pb_old_sega != 0);
    ConvertResult r = convert({inBuffer, inLength}, {outBuffer, outCapacity}, s);
    if (!r.log.empty()) std::fwrite(r.log.data(), 1, r.log.size(), stdout);
    errors::global_error = r.error;
    return r.length;
}

}  // namespace tvx::engine
