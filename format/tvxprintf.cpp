#include "tvxprintf.h"

#include <cstdio>

void append_text(std::string& out, const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    // Most texts are short: one pass into a local buffer, a second only for
    // a longer one.
    char buf[256];
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (n > 0) {
        const size_t length = static_cast<size_t>(n);
        if (length < sizeof buf) {
            out.append(buf, length);
        } else {
            const size_t at = out.size();
            out.resize(at + length);
            std::vsnprintf(out.data() + at, length + 1, fmt, again);
        }
    }
    va_end(again);
}

std::string format_text(const char* fmt, ...) {
    std::string out;
    va_list ap;
    va_start(ap, fmt);
    append_text(out, fmt, ap);
    va_end(ap);
    return out;
}
