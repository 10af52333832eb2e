/*
 * Parses TOML text with toml++ and copies its node tree into TomlValue objects that no longer
 * depend on the parser. read_toml starts at the root table; table_of and value_of then call each
 * other down through nested tables and arrays. A value of a refused kind throws a Mistake from
 * whatever depth it is at, and read_toml turns that, or a parse error, into the document's error
 * text and line.
 */
#include "tvxtoml.h"

#include <algorithm>

#include <toml++/toml.h>

namespace tvx::soundtrack {

// Scans in order and returns the first match, or null when no key matches. The pointer leads into
// entries, so adding or removing entries can leave it dangling.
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

// A value the soundtrack file does not take, thrown to the top with its line.
struct Mistake {
    std::string what;
    int line;
};

int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

TomlValue value_of(const toml::node& n, const std::string& key);

TomlValue table_of(const toml::table& t) {
    TomlValue v;
    v.kind = Kind::Table;
    v.line = line_of(t);
    v.defined = !t.is_inline();
    if (t.is_inline()) throw Mistake{"inline tables are not taken here; write the table with its own [header]", v.line};
    for (const auto& [key, node] : t)
        v.entries.push_back({std::string(key.str()), value_of(node, std::string(key.str()))});
    // toml++ keeps a table's keys sorted; the file's order is what a reader expects.
    std::stable_sort(v.entries.begin(), v.entries.end(),
                     [](const TomlEntry& a, const TomlEntry& b) { return a.value.line < b.value.line; });
    return v;
}

// The key serves only to name the value in a refusal. Array items inherit their array's key, so
// the 2.5 in gain = [1, 2.5] is reported as "gain is a float".
TomlValue value_of(const toml::node& n, const std::string& key) {
    TomlValue v;
    v.line = line_of(n);
    if (const toml::table* t = n.as_table()) return table_of(*t);
    if (const toml::array* a = n.as_array()) {
        v.kind = Kind::Array;
        for (const toml::node& item : *a) v.items.push_back(value_of(item, key));
    } else if (const auto* s = n.as_string()) {
        v.kind = Kind::String;
        v.text = s->get();
    } else if (const auto* i = n.as_integer()) {
        v.kind = Kind::Integer;
        v.integer = i->get();
    } else if (const auto* b = n.as_boolean()) {
        v.kind = Kind::Boolean;
        v.boolean = b->get();
    } else {
        // Tables, arrays, strings, integers and booleans are handled above, so a node that is not
        // a float here must be a date, a time or both.
        const char* what = n.is_floating_point() ? "a float" : "a date or time";
        throw Mistake{key + " is " + what + ", not a value taken here (a \"string\", a whole number, true, false or " +
                          "[an array])",
                      v.line};
    }
    return v;
}

}  // namespace

TomlDocument read_toml(std::string_view text) {
    TomlDocument d;
    try {
        const toml::table root = toml::parse(text);
        // Assigned only once the whole tree is built: after a refusal the root is still the empty
        // default table, never a partial one.
        d.root = table_of(root);
        d.root.line = 0;
    } catch (const toml::parse_error& e) {
        d.error = std::string(e.description());
        // Most often a string written without its quotes: say the way forward.
        if (d.error.find("could not determine value type") != std::string::npos)
            d.error += "; a string is written in \"quotes\"";
        d.error_line = static_cast<int>(e.source().begin.line);
    } catch (const Mistake& m) {
        d.error = m.what;
        d.error_line = m.line;
    }
    return d;
}

}  // namespace tvx::soundtrack
