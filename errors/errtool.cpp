#include "errtool.h"

namespace tvx::errors {

thread_local constinit int16_t global_error = 0;

// Shared with the family's other tools: most of these codes are never set here.
const char* const global_error_str[GLOBAL_ERROR_COUNT] = {
    "no error",
    "error creating file",
    "error opening file",
    "error in seek",
    "error writing file",
    "null pointer error",
    "BRR range error",
    "BRR filter error",
    "BRR sync error",
    "BRR magic number error",
    "bad LBM file",
    "bad LBMInfo structure",
    "LBM too large",
    "bad LBM CMAP",
    "bad number of LBM planes",
    "UNKNOWN ERROR",
    "invalid EOF mark or opcode error",
    "invalid arg(s) passed or insufficient buffer space allocated",
};

}  // namespace tvx::errors
