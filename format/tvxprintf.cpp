#include "tvxprintf.h"

#include <cstdarg>
#include <cstdio>

std::string format_text(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}
