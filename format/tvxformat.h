/* The song file format: every fact about its bytes that the converter and
   the reader both need, written once. A game's C code (C99) includes it as
   well as C++ does: the numbers below are for both, then each language has
   its own view of them, C++ in namespace tvx::format, C with the prefix
   tvx_ (TVX_ for constants) and the platforms under their global names. */
#pragma once
#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

/* Targets, numbered as the converter's /p option numbers them. */
#define TVX_PLATFORM_PC 0
#define TVX_PLATFORM_SNES 1
#define TVX_PLATFORM_SEGA 2
#define TVX_PLATFORM_SEGA_OLD 3
#define TVX_PLATFORM_SEGA_OLD_PAL 4
#define TVX_PLATFORM_COUNT 5

/* .MUS: 16 bytes, little-endian, no gaps. .GMS: the length field alone. */
#define TVX_MUS_HEADER_SIZE 16u
#define TVX_GMS_HEADER_SIZE 2u

/* Offsets of the .MUS header fields. */
#define TVX_AT_LENGTH 0u        /* 2: total length - 2 */
#define TVX_AT_V2_STOP 2u       /* 1: TVX_V2_STOP */
#define TVX_AT_VERSION 3u       /* 1: TVX_VERSION */
#define TVX_AT_HEADER_LENGTH 4u /* 1: TVX_MUS_HEADER_SIZE */
#define TVX_AT_MIX 5u           /* 1: PC speaker mix channels */
#define TVX_AT_DYNAMIC 6u       /* 1: dynamic voice allocation */
#define TVX_AT_RATE 7u          /* 2: interrupts per second */
#define TVX_AT_TEMPO 9u         /* 4: starting tempo, beats per minute */
#define TVX_AT_TABLE_OFFSET 13u /* 2: start of the instrument list */
#define TVX_AT_TABLE_LENGTH 15u /* 1: entries in the instrument list */

#define TVX_V2_STOP 0xFCu
#define TVX_VERSION 0x38u

/* Limits the header's fields put on a song: a file holds at most 65,537
   bytes; the offset field is signed. */
#define TVX_MAX_LENGTH_FIELD 0xFFFFu
#define TVX_MAX_TOTAL (TVX_MAX_LENGTH_FIELD + 2u)
#define TVX_MAX_TABLE_OFFSET 32767u
/* The starting tempos a header holds, in beats per minute. */
#define TVX_TEMPO_MIN 10u
#define TVX_TEMPO_MAX 256u

/* The event stream. */
#define TVX_END_BYTE 0xFCu
#define TVX_DELAY_ONLY 0xB0u    /* stands before a delay that precedes every event */
#define TVX_DELAY_FOLLOWS 0x80u /* event-byte bit: a delay field follows the data */
#define TVX_MAX_DELAY 16383u    /* the two-byte delay field carries 14 bits */

/* Message types as the event byte carries them (bits 4-6). */
#define TVX_TYPE_NOTE_OFF 0
#define TVX_TYPE_NOTE_ON 1
#define TVX_TYPE_POLY_PRESSURE 2
#define TVX_TYPE_CONTROL 3
#define TVX_TYPE_PROGRAM 4
#define TVX_TYPE_CHANNEL_PRESSURE 5
#define TVX_TYPE_PITCH_BEND 6
#define TVX_TYPE_COUNT 7

#ifdef __cplusplus

namespace tvx::format {

// Targets, numbered as the converter's /p option numbers them.
enum Platform : uint16_t {
    PLATFORM_PC = TVX_PLATFORM_PC,
    PLATFORM_SNES = TVX_PLATFORM_SNES,
    PLATFORM_SEGA = TVX_PLATFORM_SEGA,
    PLATFORM_SEGA_OLD = TVX_PLATFORM_SEGA_OLD,
    PLATFORM_SEGA_OLD_PAL = TVX_PLATFORM_SEGA_OLD_PAL,
};
constexpr int PLATFORM_COUNT = TVX_PLATFORM_COUNT;

// ---- header -----------------------------------------------------------------

constexpr uint32_t MUS_HEADER_SIZE = TVX_MUS_HEADER_SIZE;
constexpr uint32_t GMS_HEADER_SIZE = TVX_GMS_HEADER_SIZE;

constexpr uint32_t AT_LENGTH = TVX_AT_LENGTH;
constexpr uint32_t AT_V2_STOP = TVX_AT_V2_STOP;
constexpr uint32_t AT_VERSION = TVX_AT_VERSION;
constexpr uint32_t AT_HEADER_LENGTH = TVX_AT_HEADER_LENGTH;
constexpr uint32_t AT_MIX = TVX_AT_MIX;
constexpr uint32_t AT_DYNAMIC = TVX_AT_DYNAMIC;
constexpr uint32_t AT_RATE = TVX_AT_RATE;
constexpr uint32_t AT_TEMPO = TVX_AT_TEMPO;
constexpr uint32_t AT_TABLE_OFFSET = TVX_AT_TABLE_OFFSET;
constexpr uint32_t AT_TABLE_LENGTH = TVX_AT_TABLE_LENGTH;

constexpr uint8_t V2_STOP = TVX_V2_STOP;
constexpr uint8_t VERSION = TVX_VERSION;

// The .MUS header's fields as numbers; the .GMS form keeps only length.
struct SongHeader {
    uint16_t length = 0;             // total length - 2
    uint8_t v2_stop = 0;             // V2_STOP
    uint8_t version = 0;             // VERSION
    uint8_t header_length = 0;       // MUS_HEADER_SIZE
    uint8_t pc_mix_channels = 0;     // flag bits 0-4
    uint8_t dynamic_allocation = 0;  // 1: dynamic voice allocation
    uint16_t src_interrupt_rate = 0;
    uint32_t src_tempo = 0;    // beats per minute
    int16_t table_offset = 0;  // start of the instrument list
    uint8_t table_length = 0;  // entries in the instrument list
};

// Limits the header's fields put on a song.
constexpr uint32_t MAX_LENGTH_FIELD = TVX_MAX_LENGTH_FIELD;
constexpr uint32_t MAX_TOTAL = TVX_MAX_TOTAL;
constexpr uint32_t MAX_TABLE_OFFSET = TVX_MAX_TABLE_OFFSET;
constexpr uint32_t TEMPO_MIN = TVX_TEMPO_MIN, TEMPO_MAX = TVX_TEMPO_MAX;

// Writes h as the 16-byte header at out (avail bytes there); returns
// MUS_HEADER_SIZE, or 0 when it does not fit.
inline uint32_t encode_header(const SongHeader& h, uint8_t* out, uint32_t avail) {
    if (avail < MUS_HEADER_SIZE) return 0;
    auto le = [out](uint32_t at, uint32_t v, int bytes) {
        for (int n = 0; n < bytes; n++) out[at + static_cast<uint32_t>(n)] = static_cast<uint8_t>(v >> (8 * n));
    };
    le(AT_LENGTH, h.length, 2);
    out[AT_V2_STOP] = h.v2_stop;
    out[AT_VERSION] = h.version;
    out[AT_HEADER_LENGTH] = h.header_length;
    out[AT_MIX] = h.pc_mix_channels;
    out[AT_DYNAMIC] = h.dynamic_allocation;
    le(AT_RATE, h.src_interrupt_rate, 2);
    le(AT_TEMPO, h.src_tempo, 4);
    le(AT_TABLE_OFFSET, static_cast<uint16_t>(h.table_offset), 2);
    out[AT_TABLE_LENGTH] = h.table_length;
    return MUS_HEADER_SIZE;
}

// Reads the 16-byte header at p (avail bytes there) into h; returns
// MUS_HEADER_SIZE, or 0 when it is cut off. The values are not checked.
inline uint32_t decode_header(const uint8_t* p, uint32_t avail, SongHeader& h) {
    if (avail < MUS_HEADER_SIZE) return 0;
    auto le = [p](uint32_t at, int bytes) {
        uint32_t v = 0;
        for (int n = bytes; n-- > 0;) v = (v << 8) | p[at + static_cast<uint32_t>(n)];
        return v;
    };
    h.length = static_cast<uint16_t>(le(AT_LENGTH, 2));
    h.v2_stop = p[AT_V2_STOP];
    h.version = p[AT_VERSION];
    h.header_length = p[AT_HEADER_LENGTH];
    h.pc_mix_channels = p[AT_MIX];
    h.dynamic_allocation = p[AT_DYNAMIC];
    h.src_interrupt_rate = static_cast<uint16_t>(le(AT_RATE, 2));
    h.src_tempo = le(AT_TEMPO, 4);
    h.table_offset = static_cast<int16_t>(le(AT_TABLE_OFFSET, 2));
    h.table_length = p[AT_TABLE_LENGTH];
    return MUS_HEADER_SIZE;
}

// The .GMS form's header, the length field alone; the same returns.
inline uint32_t encode_gms_length(uint16_t length, uint8_t* out, uint32_t avail) {
    if (avail < GMS_HEADER_SIZE) return 0;
    out[0] = static_cast<uint8_t>(length);
    out[1] = static_cast<uint8_t>(length >> 8);
    return GMS_HEADER_SIZE;
}

inline uint32_t decode_gms_length(const uint8_t* p, uint32_t avail, uint16_t& length) {
    if (avail < GMS_HEADER_SIZE) return 0;
    length = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return GMS_HEADER_SIZE;
}

// ---- event stream -------------------------------------------------------------

constexpr uint8_t END_BYTE = TVX_END_BYTE;
constexpr uint8_t DELAY_ONLY = TVX_DELAY_ONLY;
constexpr uint8_t DELAY_FOLLOWS = TVX_DELAY_FOLLOWS;
constexpr uint32_t MAX_DELAY = TVX_MAX_DELAY;

constexpr int TYPE_COUNT = TVX_TYPE_COUNT;
enum EventType : uint8_t {
    TYPE_NOTE_OFF = TVX_TYPE_NOTE_OFF,
    TYPE_NOTE_ON = TVX_TYPE_NOTE_ON,
    TYPE_POLY_PRESSURE = TVX_TYPE_POLY_PRESSURE,
    TYPE_CONTROL = TVX_TYPE_CONTROL,
    TYPE_PROGRAM = TVX_TYPE_PROGRAM,
    TYPE_CHANNEL_PRESSURE = TVX_TYPE_CHANNEL_PRESSURE,
    TYPE_PITCH_BEND = TVX_TYPE_PITCH_BEND,
};

// Names of the message types, by type.
constexpr const char* type_names[TYPE_COUNT] = {
    "note off", "note on", "poly pressure", "control change", "program change", "channel pressure", "pitch bend",
};

// How a pitch bend's two MIDI data bytes stand in the song.
enum class BendForm : uint8_t {
    AsRead,     // two bytes: low 7 bits, high 7 bits of the 14-bit value
    OneByte,    // top 8 bits of the 14-bit value
    LowBits,    // old SEGA driver: the low 7 bits alone
    Frequency,  // 11-bit frequency number and 3-bit octave
};

// The form a platform takes: the SNES keeps both bytes only on request, the
// SEGA takes the frequency form on request, the old SEGA driver keeps the
// low bits.
constexpr BendForm bend_form(uint16_t platform, bool two_byte_bend, bool old_bend) {
    switch (platform) {
    case PLATFORM_SNES: return two_byte_bend ? BendForm::AsRead : BendForm::OneByte;
    case PLATFORM_SEGA: return old_bend ? BendForm::Frequency : BendForm::OneByte;
    case PLATFORM_SEGA_OLD:
    case PLATFORM_SEGA_OLD_PAL: return BendForm::LowBits;
    default: return BendForm::AsRead;
    }
}

// Names as the command lines spell them, by platform.
constexpr const char* platform_names[PLATFORM_COUNT] = {"pc", "snes", "sega", "sega-old", "sega-old-pal"};

// Interrupts per second when the conversion names no rate.
constexpr uint16_t default_rate[PLATFORM_COUNT] = {146, 100, 300, 60, 50};

// Data bytes written per message type but the pitch bend, whose form
// gives its count.
constexpr uint8_t data_bytes_table[PLATFORM_COUNT][TYPE_PITCH_BEND] = {
    {1, 2, 1, 0, 1, 0},  // PC
    {1, 2, 1, 0, 1, 0},  // SNES
    {1, 2, 1, 2, 1, 0},  // SEGA
    {1, 2, 1, 0, 1, 0},  // SEGA, old driver (NTSC)
    {1, 2, 1, 0, 1, 0},  // SEGA, old driver (PAL)
};

// Data bytes of a message of this type (below TYPE_COUNT) on this platform
// (below PLATFORM_COUNT).
constexpr uint8_t data_bytes(uint16_t platform, uint8_t type, BendForm bend) {
    if (type == TYPE_PITCH_BEND) return bend == BendForm::AsRead || bend == BendForm::Frequency ? 2 : 1;
    return data_bytes_table[platform][type];
}

constexpr uint8_t data_bytes(uint16_t platform, uint8_t type, bool two_byte_bend, bool old_bend) {
    return data_bytes(platform, type, bend_form(platform, two_byte_bend, old_bend));
}

// On the SNES, drum notes on MIDI channel 10 (status 0x99) that list an
// instrument: note 36 lists 63, 38 lists 62, 42 lists 61, 44 lists 60.
struct DrumInstrument {
    uint8_t note;
    uint8_t instrument;
};
constexpr DrumInstrument snes_drum_instruments[] = {{36, 63}, {38, 62}, {42, 61}, {44, 60}};

// The instrument a SNES drum note lists, or -1.
constexpr int snes_drum_instrument(uint8_t note) {
    for (const DrumInstrument& d : snes_drum_instruments)
        if (d.note == note) return d.instrument;
    return -1;
}

// A delay field: one byte for 1-127, else two (low seven bits with bit 7
// set, then the high seven).
constexpr uint32_t delay_size(uint32_t delay) { return delay < 128 ? 1 : 2; }

// Writes the field for delay (at most MAX_DELAY); returns its size.
inline uint32_t encode_delay(uint32_t delay, uint8_t* out) {
    if (delay < 128) {
        out[0] = static_cast<uint8_t>(delay);
        return 1;
    }
    out[0] = static_cast<uint8_t>(0x80 | (delay & 0x7F));
    out[1] = static_cast<uint8_t>((delay >> 7) & 0x7F);
    return 2;
}

// Reads the field at p (avail bytes there); returns its size, or 0 when the
// field is cut off. The value is not checked: 0 and a two-byte form of a
// one-byte value are the reader's to judge.
inline uint32_t decode_delay(const uint8_t* p, uint32_t avail, uint32_t& delay) {
    if (avail < 1) return 0;
    if (!(p[0] & 0x80)) {
        delay = p[0];
        return 1;
    }
    if (avail < 2) return 0;
    delay = (p[0] & 0x7Fu) | (static_cast<uint32_t>(p[1] & 0x7F) << 7);
    return 2;
}

}  // namespace tvx::format

// Game code written before these facts joined namespace tvx names them as
// it did: tvxformat::, and the platforms at global scope.
namespace tvxformat = tvx::format;
using tvx::format::Platform;
using tvx::format::PLATFORM_COUNT;
using tvx::format::PLATFORM_PC;
using tvx::format::PLATFORM_SEGA;
using tvx::format::PLATFORM_SEGA_OLD;
using tvx::format::PLATFORM_SEGA_OLD_PAL;
using tvx::format::PLATFORM_SNES;

#else /* C */

/* The platforms at global scope, as C++ code has them too. */
enum {
    PLATFORM_PC = TVX_PLATFORM_PC,
    PLATFORM_SNES = TVX_PLATFORM_SNES,
    PLATFORM_SEGA = TVX_PLATFORM_SEGA,
    PLATFORM_SEGA_OLD = TVX_PLATFORM_SEGA_OLD,
    PLATFORM_SEGA_OLD_PAL = TVX_PLATFORM_SEGA_OLD_PAL,
    PLATFORM_COUNT = TVX_PLATFORM_COUNT
};

/* The .MUS header's fields as numbers, laid out as C++'s SongHeader. */
typedef struct tvx_song_header {
    uint16_t length;            /* total length - 2 */
    uint8_t v2_stop;            /* TVX_V2_STOP */
    uint8_t version;            /* TVX_VERSION */
    uint8_t header_length;      /* TVX_MUS_HEADER_SIZE */
    uint8_t pc_mix_channels;    /* flag bits 0-4 */
    uint8_t dynamic_allocation; /* 1: dynamic voice allocation */
    uint16_t src_interrupt_rate;
    uint32_t src_tempo;   /* beats per minute */
    int16_t table_offset; /* start of the instrument list */
    uint8_t table_length; /* entries in the instrument list */
} tvx_song_header;

/* The little-endian field of n bytes at p. */
static inline uint32_t tvx_le(const uint8_t* p, int n) {
    uint32_t v = 0;
    while (n-- > 0) v = (v << 8) | p[n];
    return v;
}

static inline void tvx_put_le(uint8_t* out, uint32_t v, int n) {
    int i;
    for (i = 0; i < n; i++) out[i] = (uint8_t)(v >> (8 * i));
}

/* Writes h as the 16-byte header at out (avail bytes there); returns
   TVX_MUS_HEADER_SIZE, or 0 when it does not fit. */
static inline uint32_t tvx_encode_header(const tvx_song_header* h, uint8_t* out, uint32_t avail) {
    if (avail < TVX_MUS_HEADER_SIZE) return 0;
    tvx_put_le(out + TVX_AT_LENGTH, h->length, 2);
    out[TVX_AT_V2_STOP] = h->v2_stop;
    out[TVX_AT_VERSION] = h->version;
    out[TVX_AT_HEADER_LENGTH] = h->header_length;
    out[TVX_AT_MIX] = h->pc_mix_channels;
    out[TVX_AT_DYNAMIC] = h->dynamic_allocation;
    tvx_put_le(out + TVX_AT_RATE, h->src_interrupt_rate, 2);
    tvx_put_le(out + TVX_AT_TEMPO, h->src_tempo, 4);
    tvx_put_le(out + TVX_AT_TABLE_OFFSET, (uint16_t)h->table_offset, 2);
    out[TVX_AT_TABLE_LENGTH] = h->table_length;
    return TVX_MUS_HEADER_SIZE;
}

/* Reads the 16-byte header at p (avail bytes there) into h; returns
   TVX_MUS_HEADER_SIZE, or 0 when it is cut off. The values are not checked. */
static inline uint32_t tvx_decode_header(const uint8_t* p, uint32_t avail, tvx_song_header* h) {
    if (avail < TVX_MUS_HEADER_SIZE) return 0;
    h->length = (uint16_t)tvx_le(p + TVX_AT_LENGTH, 2);
    h->v2_stop = p[TVX_AT_V2_STOP];
    h->version = p[TVX_AT_VERSION];
    h->header_length = p[TVX_AT_HEADER_LENGTH];
    h->pc_mix_channels = p[TVX_AT_MIX];
    h->dynamic_allocation = p[TVX_AT_DYNAMIC];
    h->src_interrupt_rate = (uint16_t)tvx_le(p + TVX_AT_RATE, 2);
    h->src_tempo = tvx_le(p + TVX_AT_TEMPO, 4);
    h->table_offset = (int16_t)(uint16_t)tvx_le(p + TVX_AT_TABLE_OFFSET, 2);
    h->table_length = p[TVX_AT_TABLE_LENGTH];
    return TVX_MUS_HEADER_SIZE;
}

/* The .GMS form's header, the length field alone; the same returns. */
static inline uint32_t tvx_decode_gms_length(const uint8_t* p, uint32_t avail, uint16_t* length) {
    if (avail < TVX_GMS_HEADER_SIZE) return 0;
    *length = (uint16_t)tvx_le(p, 2);
    return TVX_GMS_HEADER_SIZE;
}

/* A delay field: one byte for 1-127, else two (low seven bits with bit 7
   set, then the high seven). Reads the field at p (avail bytes there);
   returns its size, or 0 when the field is cut off. */
static inline uint32_t tvx_decode_delay(const uint8_t* p, uint32_t avail, uint32_t* delay) {
    if (avail < 1) return 0;
    if (!(p[0] & 0x80)) {
        *delay = p[0];
        return 1;
    }
    if (avail < 2) return 0;
    *delay = (p[0] & 0x7Fu) | ((uint32_t)(p[1] & 0x7F) << 7);
    return 2;
}

#endif /* __cplusplus */
