#include "tvxtext.h"

#include "tvxroll.h"

namespace tvx::report {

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
