/* Reads each song file named on the command line as a game would, through
   the installed song format header, and prints what its header says; the
   soundtrack's header gives the count of the SEGA's songs. */
#include <stdint.h>
#include <stdio.h>

#include "sega/soundtrack.h"
#include "tvxformat.h"

int main(int argc, char** argv) {
    int i, failed = 0;
    printf("sega songs: %d\n", TVX_SEGA_COUNT);
    for (i = 1; i < argc; i++) {
        uint8_t song[65537];
        tvx_song_header h;
        FILE* f = fopen(argv[i], "rb");
        size_t size = f ? fread(song, 1, sizeof song, f) : 0;
        if (f) fclose(f);
        if (tvx_decode_header(song, (uint32_t)size, &h) == 0 || h.v2_stop != TVX_V2_STOP || h.length + 2u != size) {
            fprintf(stderr, "reader: %s: not a song file\n", argv[i]);
            failed = 1;
            continue;
        }
        printf("%s: %u bytes, %u interrupts per second\n", argv[i], (unsigned)size, (unsigned)h.src_interrupt_rate);
    }
    return failed;
}
