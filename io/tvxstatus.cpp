/*
 * Turns error numbers into words, catching the negative codes of this system's own before the rest
 * go to the standard library.
 */
#include "tvxstatus.h"

#include <system_error>

namespace tvx::io {

std::string system_reason(int error) { return std::generic_category().message(error); }

std::string Status::reason() const {
    switch (error_) {
    case NOT_WRITABLE: return "not a regular file, a character device or a pipe: refused as an output";
    case SAME_AS_INPUT: return "is one of the inputs: refused as an output";
    case TOO_LARGE: return "larger than the input limit (--max-input)";
    case ENOMEM: return "out of memory";
    // 0 lands here too, so test the Status before asking for a reason.
    default: return system_reason(error_);
    }
}

}  // namespace tvx::io
