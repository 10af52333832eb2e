// Error codes of the conversion engine.
#pragma once
#include <cstdint>

namespace tvx::errors {

// Set by the engine's checks just before a routine returns 0; never cleared
// within a conversion (the engine resets it when a new conversion starts).
// One per thread, so that conversions on two threads keep their own;
// constinit, so that it is reached without an initialising wrapper.
extern thread_local constinit int16_t global_error;

constexpr int GLOBAL_ERROR_COUNT = 18;
extern const char* const global_error_str[GLOBAL_ERROR_COUNT];

// Codes the engine sets.
constexpr int16_t ERR_NULL_POINTER = 5;
constexpr int16_t ERR_BAD_DATA = 16;
constexpr int16_t ERR_BAD_ARGS = 17;

}  // namespace tvx::errors
