#include "tvxprintf.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tvx::format {

void append_text(std::string& out, const char* fmt, va_list ap) {
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs its own copy, taken before that
    // call.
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
            // The size counts the terminating null, which lands on the string's own terminator. A
            // text of 255 characters still fits buf; one of 256 comes here.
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

namespace {

void put_hex(std::string& out, uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 15];
}

}  // namespace

size_t utf8_sequence_length(std::string_view s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b = at(i);
    size_t n;
    uint32_t cp;
    if (b < 0x80) return 1;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2.
    // The caller must pass i below s.size().
    if (b >= 0xC2 && b <= 0xDF)
        n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4, cp = b & 0x07;
    else
        return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string printable(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        const uint8_t b = static_cast<uint8_t>(raw[i]);
        const size_t n = utf8_sequence_length(raw, i);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F. Testing n == 2 first guarantees that
        // raw[i + 1] exists.
        const bool c1 = n == 2 && b == 0xC2 && static_cast<uint8_t>(raw[i + 1]) < 0xA0;
        if (n == 0 || b < 0x20 || b == 0x7F || c1) {
            put_hex(out, b);
            if (c1) put_hex(out, static_cast<uint8_t>(raw[i + 1]));
            i += c1 ? 2 : 1;
            continue;
        }
        out.append(raw.substr(i, n));
        i += n;
    }
    return out;
}

std::string midi_text(std::string_view raw) {
    bool utf8 = true;
    for (size_t i = 0; i < raw.size() && utf8;) {
        const size_t n = utf8_sequence_length(raw, i);
        utf8 = n > 0;
        i += n;
    }
    if (utf8) return printable(raw);
    std::string latin1;
    latin1.reserve(raw.size() * 2);
    for (const char c : raw) {
        const uint8_t b = static_cast<uint8_t>(c);
        // A C1 byte alone is no UTF-8, so printable shows it as \xNN.
        if (b < 0xA0) {
            latin1 += c;
        } else {
            latin1 += static_cast<char>(0xC0 | (b >> 6));
            latin1 += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return printable(latin1);
}

std::string cut_text(std::string_view text, size_t characters) {
    size_t at = 0, count = 0;
    while (at < text.size() && count < characters) {
        const size_t n = utf8_sequence_length(text, at);
        at += n == 0 ? 1 : n;
        count++;
    }
    if (at >= text.size()) return std::string(text);
    return std::string(text.substr(0, at)) + "\u2026";
}

std::string grouped(unsigned long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string signed_grouped(long long n) {
    std::string out(1, n < 0 ? '-' : '+');
    out += grouped(static_cast<unsigned long long>(n < 0 ? -n : n));
    return out;
}

double unsigned_zero(double v, int decimals) {
    if (!std::isfinite(v)) return v;
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return v;
    for (const char* p = buf; *p; p++)
        if (*p >= '1' && *p <= '9') return v;
    return 0.0;
}

}  // namespace tvx::format
