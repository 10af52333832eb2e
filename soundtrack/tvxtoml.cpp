#include "tvxtoml.h"

#include <limits>

namespace tvx::soundtrack {

const TomlValue* TomlValue::find(std::string_view key) const {
    for (const TomlEntry& e : entries)
        if (e.key == key) return &e.value;
    return nullptr;
}

TomlValue* TomlValue::find(std::string_view key) {
    for (TomlEntry& e : entries)
        if (e.key == key) return &e.value;
    return nullptr;
}

const char* kind_name(TomlValue::Kind kind) {
    switch (kind) {
    case TomlValue::Kind::String: return "a string";
    case TomlValue::Kind::Integer: return "a whole number";
    case TomlValue::Kind::Boolean: return "true or false";
    case TomlValue::Kind::Array: return "an array";
    case TomlValue::Kind::Table: return "a table";
    }
    return "";
}

namespace {

using Kind = TomlValue::Kind;

// A mistake, thrown to the top with its line.
struct Mistake {
    std::string what;
    int line;
};

bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    TomlValue read() {
        TomlValue root;
        root.defined = true;
        TomlValue* table = &root;
        for (;;) {
            skip_blank_lines();
            if (at_end()) break;
            const char c = s_[at_];
            if (c == '[') {
                table = header(root);
            } else {
                key_value(*table);
            }
            end_of_line();
        }
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw Mistake{what, line_}; }
    bool at_end() const { return at_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[at_]; }

    void skip_spaces() {
        while (!at_end() && (s_[at_] == ' ' || s_[at_] == '\t')) at_++;
    }
    void skip_comment() {
        if (peek() == '#')
            while (!at_end() && s_[at_] != '\n') at_++;
    }
    void newline() {
        if (peek() == '\r' && at_ + 1 < s_.size() && s_[at_ + 1] == '\n') at_++;
        if (peek() == '\n') {
            at_++;
            line_++;
        }
    }
    void skip_blank_lines() {
        for (;;) {
            skip_spaces();
            skip_comment();
            if (peek() == '\n' || peek() == '\r') {
                const size_t before = at_;
                newline();
                if (at_ == before) fail("a carriage return not followed by a line feed");
                continue;
            }
            return;
        }
    }
    void end_of_line() {
        skip_spaces();
        skip_comment();
        if (at_end()) return;
        if (peek() != '\n' && peek() != '\r') fail("more after the value on this line: '" + rest_of_line() + "'");
        newline();
    }
    std::string rest_of_line() const {
        size_t end = at_;
        while (end < s_.size() && s_[end] != '\n' && s_[end] != '\r') end++;
        return std::string(s_.substr(at_, end - at_));
    }

    // One key of a dotted key: bare or quoted.
    std::string simple_key() {
        skip_spaces();
        if (peek() == '"' || peek() == '\'') return string_value();
        const size_t start = at_;
        while (!at_end() && bare_key_char(s_[at_])) at_++;
        if (at_ == start)
            fail(at_end() || peek() == '\n' ? "a key is missing"
                                            : "a key cannot start with '" + std::string(1, peek()) + "'");
        return std::string(s_.substr(start, at_ - start));
    }
    std::vector<std::string> dotted_key() {
        std::vector<std::string> keys{simple_key()};
        for (;;) {
            skip_spaces();
            if (peek() != '.') return keys;
            at_++;
            keys.push_back(simple_key());
        }
    }
    static std::string joined(const std::vector<std::string>& keys, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++) s += (i ? "." : "") + keys[i];
        return s;
    }

    // The table a key's path leads to, made on the way; an array of tables
    // leads to its last table.
    TomlValue* walk(TomlValue& from, const std::vector<std::string>& keys, size_t n) {
        TomlValue* t = &from;
        for (size_t i = 0; i < n; i++) {
            TomlValue* next = t->find(keys[i]);
            if (!next) {
                TomlValue fresh;
                fresh.line = line_;
                t->entries.push_back({keys[i], std::move(fresh)});
                next = &t->entries.back().value;
            } else if (next->kind == Kind::Array && !next->items.empty() && next->items.back().kind == Kind::Table) {
                next = &next->items.back();
            } else if (next->kind != Kind::Table) {
                fail(joined(keys, i + 1) + " is " + kind_name(next->kind) + " (line " + std::to_string(next->line) +
                     "), not a table");
            }
            t = next;
        }
        return t;
    }

    TomlValue* header(TomlValue& root) {
        at_++;
        const bool array = peek() == '[';
        if (array) at_++;
        const std::vector<std::string> keys = dotted_key();
        skip_spaces();
        if (peek() != ']' || (array && (at_ + 1 >= s_.size() || s_[at_ + 1] != ']')))
            fail(std::string("the table header needs its closing ") + (array ? "]]" : "]"));
        at_ += array ? 2 : 1;
        TomlValue* parent = walk(root, keys, keys.size() - 1);
        TomlValue* t = parent->find(keys.back());
        if (array) {
            if (!t) {
                TomlValue list;
                list.kind = Kind::Array;
                list.line = line_;
                parent->entries.push_back({keys.back(), std::move(list)});
                t = &parent->entries.back().value;
            } else if (t->kind != Kind::Array) {
                fail(joined(keys, keys.size()) + " is " + kind_name(t->kind) + " (line " + std::to_string(t->line) +
                     "), not an array of tables");
            }
            TomlValue item;
            item.line = line_;
            item.defined = true;
            t->items.push_back(std::move(item));
            return &t->items.back();
        }
        if (!t) {
            TomlValue fresh;
            fresh.line = line_;
            parent->entries.push_back({keys.back(), std::move(fresh)});
            t = &parent->entries.back().value;
        } else if (t->kind != Kind::Table || t->defined) {
            fail("[" + joined(keys, keys.size()) + "] is already defined on line " + std::to_string(t->line));
        }
        t->defined = true;
        t->line = line_;
        return t;
    }

    void key_value(TomlValue& table) {
        const std::vector<std::string> keys = dotted_key();
        skip_spaces();
        if (peek() != '=') fail("'" + joined(keys, keys.size()) + "' needs '=' and a value");
        at_++;
        skip_spaces();
        TomlValue* parent = walk(table, keys, keys.size() - 1);
        if (const TomlValue* old = parent->find(keys.back()))
            fail(joined(keys, keys.size()) + " is already set on line " + std::to_string(old->line));
        TomlValue v = value();
        parent->entries.push_back({keys.back(), std::move(v)});
    }

    TomlValue value() {
        TomlValue v;
        v.line = line_;
        const char c = peek();
        if (c == '"' || c == '\'') {
            v.kind = Kind::String;
            v.text = string_value();
        } else if (c == '[') {
            array_items(v);
        } else if (c == '{') {
            fail("inline tables are not taken here; write the table with its own [header]");
        } else if (word_here("true") || word_here("false")) {
            v.kind = Kind::Boolean;
            v.boolean = s_[at_] == 't';
            at_ += v.boolean ? 4 : 5;
        } else {
            v.kind = Kind::Integer;
            v.integer = integer_value();
        }
        return v;
    }

    // The word at the reading place, whole.
    bool word_here(std::string_view word) const {
        const size_t end = at_ + word.size();
        return s_.substr(at_, word.size()) == word && !bare_key_char(end < s_.size() ? s_[end] : ' ');
    }

    // [a, b, ...] over lines, comments and a last comma allowed.
    void array_items(TomlValue& v) {
        v.kind = Kind::Array;
        at_++;
        for (;;) {
            skip_blank_lines();
            if (at_end()) fail("the array of line " + std::to_string(v.line) + " needs its closing ]");
            if (peek() == ']') break;
            v.items.push_back(value());
            skip_blank_lines();
            if (peek() == ',') {
                at_++;
                continue;
            }
            if (peek() != ']') fail("the array needs ',' or ']' before '" + rest_of_line() + "'");
        }
        at_++;
    }

    int64_t integer_value() {
        const size_t start = at_;
        while (!at_end() && s_[at_] != ',' && s_[at_] != ']' && s_[at_] != ' ' && s_[at_] != '\t' && s_[at_] != '#' &&
               s_[at_] != '\n' && s_[at_] != '\r')
            at_++;
        const std::string word(s_.substr(start, at_ - start));
        if (word.empty()) fail("a value is missing");
        size_t i = 0;
        bool negative = false;
        if (word[0] == '+' || word[0] == '-') {
            negative = word[0] == '-';
            i = 1;
        }
        uint64_t n = 0;
        bool digit_before = false;
        for (; i < word.size(); i++) {
            const char d = word[i];
            if (d == '_' && digit_before && i + 1 < word.size() && word[i + 1] >= '0' && word[i + 1] <= '9') {
                digit_before = false;
                continue;
            }
            if (d < '0' || d > '9')
                fail("'" + word +
                     "' is not a value taken here (a \"string\", a whole number, true, false or [an array])");
            if (n > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - static_cast<uint64_t>(d - '0')) / 10)
                fail("'" + word + "' is too large a number");
            n = n * 10 + static_cast<uint64_t>(d - '0');
            digit_before = true;
        }
        if (!digit_before) fail("'" + word + "' is not a number");
        return negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
    }

    std::string string_value() {
        const char quote = s_[at_++];
        if (s_.substr(at_, 2) == std::string(2, quote)) fail("multi-line strings are not taken here");
        std::string out;
        for (;;) {
            if (at_end() || peek() == '\n' || peek() == '\r')
                fail("the string needs its closing " + std::string(1, quote));
            const char c = s_[at_++];
            if (c == quote) return out;
            if (c != '\\' || quote == '\'') {
                out += c;
                continue;
            }
            if (at_end()) fail("the string needs its closing \"");
            const char e = s_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u':
            case 'U': out += unicode(e == 'u' ? 4 : 8); break;
            default: fail(std::string("\\") + e + " is no escape in a string; write \\\\ for a backslash");
            }
        }
    }

    std::string unicode(size_t digits) {
        if (at_ + digits > s_.size()) fail("\\u needs its hex digits");
        uint32_t cp = 0;
        for (size_t i = 0; i < digits; i++) {
            const char h = s_[at_++];
            const int d = h >= '0' && h <= '9'   ? h - '0'
                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                 : -1;
            if (d < 0) fail("\\u needs its hex digits");
            cp = cp << 4 | static_cast<uint32_t>(d);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("the escape names no character");
        std::string u;
        if (cp < 0x80) {
            u += static_cast<char>(cp);
        } else if (cp < 0x800) {
            u += static_cast<char>(0xC0 | cp >> 6);
            u += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            u += static_cast<char>(0xE0 | cp >> 12);
            u += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            u += static_cast<char>(0xF0 | cp >> 18);
            u += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            u += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return u;
    }

    std::string_view s_;
    size_t at_ = 0;
    int line_ = 1;
};

}  // namespace

TomlDocument read_toml(std::string_view text) {
    TomlDocument d;
    try {
        d.root = Reader(text).read();
    } catch (const Mistake& m) {
        d.error = m.what;
        d.error_line = m.line;
    }
    return d;
}

}  // namespace tvx::soundtrack
