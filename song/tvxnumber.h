// Decimal numbers on the command lines, read one way: the digits are found
// here and turned into a value by std::from_chars.
#pragma once
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace tvx::song {

// The value of a text that is nothing but decimal digits, when it fits T.
template <class T>
std::optional<T> digits_value(std::string_view digits) {
    T value{};
    const char* end = digits.data() + digits.size();
    auto [at, ec] = std::from_chars(digits.data(), end, value);
    if (ec != std::errc() || at != end || digits.empty() || digits.front() == '-') return std::nullopt;
    return value;
}

// A number as the C library reads one: white space, one sign, then the
// digits as far as they go.
struct LeadingNumber {
    bool negative = false;
    std::string_view digits;  // empty: no number
    size_t end = 0;           // where the digits end; 0 when there are none
};

inline LeadingNumber leading_number(std::string_view text) {
    LeadingNumber n;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') i++;
    n.digits = text.substr(start, i - start);
    if (!n.digits.empty()) n.end = i;
    return n;
}

// A whole number within [low, high] given as at most max_digits digits and
// nothing else.
inline std::optional<uint32_t> whole_number(std::string_view text, uint32_t low, uint32_t high, size_t max_digits = 9) {
    if (text.size() > max_digits) return std::nullopt;
    std::optional<uint32_t> n = digits_value<uint32_t>(text);
    if (!n || *n < low || *n > high) return std::nullopt;
    return n;
}

// The leading number reduced to signed 16 bits (modulo 65536), 0 without
// digits; text after the number is ignored. 10^16 is a multiple of 65536,
// so the last 16 digits decide the value.
inline int16_t leading_int16(std::string_view text) {
    LeadingNumber n = leading_number(text);
    std::string_view digits = n.digits;
    if (digits.size() > 16) digits.remove_prefix(digits.size() - 16);
    uint32_t v = static_cast<uint32_t>(digits_value<uint64_t>(digits).value_or(0) & 0xFFFF);
    if (n.negative) v = (0x10000 - v) & 0xFFFF;
    return static_cast<int16_t>(v >= 0x8000 ? static_cast<int32_t>(v) - 0x10000 : static_cast<int32_t>(v));
}

}  // namespace tvx::song
