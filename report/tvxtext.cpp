#include "tvxtext.h"

#include <cstdint>
#include <cstdio>

#include "tvxroll.h"

namespace tvx::report {

namespace {

void put_hex(std::string& out, uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 15];
}

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t sequence_length(std::string_view s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b = at(i);
    size_t n;
    uint32_t cp;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string printable(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        const uint8_t b = static_cast<uint8_t>(raw[i]);
        const size_t n = sequence_length(raw, i);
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

std::string html_escape(std::string_view text) { return tvxroll::escape(text); }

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

}  // namespace tvx::report
