// A soundtrack file's TOML (read with toml++) as the values it takes, with
// the line of every value so a mistake can be shown where it is: tables,
// arrays of tables, strings, whole numbers, booleans and arrays, a table's
// keys in the file's order. Anything else (floats, dates, inline tables)
// is refused by name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::soundtrack {

struct TomlEntry;

struct TomlValue {
    enum class Kind { String, Integer, Boolean, Array, Table };
    Kind kind = Kind::Table;
    std::string text;
    int64_t integer = 0;
    bool boolean = false;
    std::vector<TomlValue> items;    // an array's
    std::vector<TomlEntry> entries;  // a table's, in the file's order
    int line = 0;
    bool defined = false;  // a table made by its own [header], not only on the way to another

    const TomlValue* find(std::string_view key) const;
    TomlValue* find(std::string_view key);
};

struct TomlEntry {
    std::string key;
    TomlValue value;
};

// "a string", "a whole number"...: the kind as a message names it.
const char* kind_name(TomlValue::Kind kind);

struct TomlDocument {
    TomlValue root;
    std::string error;  // empty when read; else what is wrong, at error_line
    int error_line = 0;
    bool ok() const { return error.empty(); }
};

TomlDocument read_toml(std::string_view text);

}  // namespace tvx::soundtrack
