/* tvxformat.h as a game's C code sees it: its numbers, the header's layout
   and its codecs, printed for format_c_view_test.cpp to hold against the
   C++ view. */
#include <stddef.h>
#include <stdio.h>

#include "tvxformat.h"

/* Checked when this compiles: the header's fields end where it does. */
typedef char header_fields_fill_it[TVX_AT_TABLE_LENGTH + 1 == TVX_MUS_HEADER_SIZE ? 1 : -1];
/* The array size is -1, which does not compile, unless the last platform in the list is
   PLATFORM_COUNT - 1. A platform added behind it without its count, or the reverse, stops the
   build here. */
typedef char platforms_counted[PLATFORM_SEGA_OLD_PAL + 1 == PLATFORM_COUNT ? 1 : -1];

/* The # turns the argument into text before it is expanded, so the label is the constant's own
   name. The cast makes the value fit %lu whatever type the constant has. */
#define SHOW(name) printf("%s %lu\n", #name, (unsigned long)(name))
#define FIELD(name) printf("at %s %lu\n", #name, (unsigned long)offsetof(tvx_song_header, name))

/* One space goes before each byte, so the label needs none of its own. hex() in
   format_c_view_test.cpp must build the same text. */
static void show_bytes(const char* what, const uint8_t* p, uint32_t n) {
    uint32_t i;
    printf("%s", what);
    for (i = 0; i < n; i++) printf(" %02x", p[i]);
    printf("\n");
}

int main(void) {
    /* The initialiser goes by position, in the order of the fields. The values of several bytes
       have differing bytes, so a swapped byte order shows, and the offset of -2 shows whether the
       sign survives. cpp_view() must use the same ten values. */
    tvx_song_header h = {0x1234, TVX_V2_STOP, TVX_VERSION, TVX_MUS_HEADER_SIZE, 3, 1, 0xABCD, 0x12345678, -2, 9};
    tvx_song_header back;
    uint8_t bytes[TVX_MUS_HEADER_SIZE];
    /* The low seven bits come first: 81 01 is 1 + 1 * 128 = 129, and FF 7F is 127 + 127 * 128 =
       16383. 05 has bit 7 clear and ends after one byte, so the 00 behind it is not part of the
       field. */
    const uint8_t delays[][2] = {{0x05, 0x00}, {0x81, 0x01}, {0xFF, 0x7F}, {0x80, 0x00}};
    uint16_t gms = 0;
    size_t i;

    /* The order of the lines counts as much as their values, since the test compares the whole
       output as one text. A new constant goes into cpp_view() at the same place. */
    SHOW(PLATFORM_PC);
    SHOW(PLATFORM_SNES);
    SHOW(PLATFORM_SEGA);
    SHOW(PLATFORM_SEGA_OLD);
    SHOW(PLATFORM_SEGA_OLD_PAL);
    SHOW(PLATFORM_COUNT);
    SHOW(TVX_MUS_HEADER_SIZE);
    SHOW(TVX_GMS_HEADER_SIZE);
    SHOW(TVX_AT_LENGTH);
    SHOW(TVX_AT_V2_STOP);
    SHOW(TVX_AT_VERSION);
    SHOW(TVX_AT_HEADER_LENGTH);
    SHOW(TVX_AT_MIX);
    SHOW(TVX_AT_DYNAMIC);
    SHOW(TVX_AT_RATE);
    SHOW(TVX_AT_TEMPO);
    SHOW(TVX_AT_TABLE_OFFSET);
    SHOW(TVX_AT_TABLE_LENGTH);
    SHOW(TVX_V2_STOP);
    SHOW(TVX_VERSION);
    SHOW(TVX_MAX_LENGTH_FIELD);
    SHOW(TVX_MAX_TOTAL);
    SHOW(TVX_MAX_TABLE_OFFSET);
    SHOW(TVX_TEMPO_MIN);
    SHOW(TVX_TEMPO_MAX);
    SHOW(TVX_END_BYTE);
    SHOW(TVX_DELAY_ONLY);
    SHOW(TVX_DELAY_FOLLOWS);
    SHOW(TVX_MAX_DELAY);
    SHOW(TVX_TYPE_NOTE_OFF);
    SHOW(TVX_TYPE_NOTE_ON);
    SHOW(TVX_TYPE_POLY_PRESSURE);
    SHOW(TVX_TYPE_CONTROL);
    SHOW(TVX_TYPE_PROGRAM);
    SHOW(TVX_TYPE_CHANNEL_PRESSURE);
    SHOW(TVX_TYPE_PITCH_BEND);
    SHOW(TVX_TYPE_COUNT);

    printf("size %lu\n", (unsigned long)sizeof(tvx_song_header));
    FIELD(length);
    FIELD(v2_stop);
    FIELD(version);
    FIELD(header_length);
    FIELD(pc_mix_channels);
    FIELD(dynamic_allocation);
    FIELD(src_interrupt_rate);
    FIELD(src_tempo);
    FIELD(table_offset);
    FIELD(table_length);

    printf("encoded %lu\n", (unsigned long)tvx_encode_header(&h, bytes, sizeof bytes));
    /* With one byte too few the encoder returns 0 and leaves the buffer alone, so the bytes shown
       next are still those of the full call above. */
    printf("short %lu\n", (unsigned long)tvx_encode_header(&h, bytes, sizeof bytes - 1));
    show_bytes("header", bytes, sizeof bytes);
    printf("decoded %lu\n", (unsigned long)tvx_decode_header(bytes, sizeof bytes, &back));
    printf("back %u %u %u %u %u %u %u %lu %d %u\n", back.length, back.v2_stop, back.version, back.header_length,
           back.pc_mix_channels, back.dynamic_allocation, back.src_interrupt_rate, (unsigned long)back.src_tempo,
           back.table_offset, back.table_length);
    /* The first two bytes of the encoded header, 34 12, serve as the .GMS length here and give
       4660. The value is printed by the next statement, when this call has surely filled it. */
    printf("gms %lu", (unsigned long)tvx_decode_gms_length(bytes, 2, &gms));
    printf(" %u %lu\n", gms, (unsigned long)tvx_decode_gms_length(bytes, 1, &gms));
    for (i = 0; i < sizeof delays / sizeof delays[0]; i++) {
        /* The second call gets one byte only. 05 is complete in that and gives size 1 again, while
           81 01 is cut off and gives 0. */
        uint32_t delay = 0, size = tvx_decode_delay(delays[i], 2, &delay);
        printf("delay %02x %02x: %lu %lu, cut %lu\n", delays[i][0], delays[i][1], (unsigned long)size,
               (unsigned long)delay, (unsigned long)tvx_decode_delay(delays[i], 1, &delay));
    }
    return 0;
}
