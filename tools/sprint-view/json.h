// SPDX-License-Identifier: Apache-2.0
// The viewer's answers to the page's script are small JSON objects, built
// by appending to a string: members are written by these helpers, every
// string through the JSON escape of the host core.
#ifndef SPT_VIEW_JSON_H
#define SPT_VIEW_JSON_H

#include <cstdint>
#include <string>
#include <string_view>

#include "escape.h"

namespace sv {

struct AppendSink {
    std::string &text;
    void put(char c) { text.push_back(c); }
    void write(const char *data, size_t size) { text.append(data, size); }
};

// "name": before a value; a comma first unless the object or array has
// just been opened.
inline void json_key(std::string &out, std::string_view name) {
    if (out.back() != '{' && out.back() != '[') out += ',';
    out += '"';
    out += name;
    out += "\":";
}

inline void json_string(std::string &out, std::string_view name, std::string_view value) {
    json_key(out, name);
    out += '"';
    AppendSink sink{out};
    sc::json_escape(value, sink);
    out += '"';
}

inline void json_number(std::string &out, std::string_view name, uint64_t value) {
    json_key(out, name);
    out += std::to_string(value);
}

inline void json_bool(std::string &out, std::string_view name, bool value) {
    json_key(out, name);
    out += value ? "true" : "false";
}

}  // namespace sv

#endif
