#include "tvxconv.h"
#include "errtool.h"

uchar pb_2_bytes = 0;
uchar pb_old_sega = 0;

ulong parlok(const uchar*, uchar*, int16_t, int16_t, ushort, ulong, ulong) { return 0; }
