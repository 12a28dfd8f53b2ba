#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "escape.h"

namespace sc {

void usage_error(const char *program, const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                 message.c_str(), program);
    std::exit(2);
}

bool parse_unsigned(std::string_view text, unsigned long long max, unsigned long long *out) {
    if (text.empty() || text.size() > 20) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const unsigned digit = unsigned(c - '0');
        if (digit > max || v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

std::string shown(const std::string &value) { return message_name(value); }

std::string quoted(const std::string &value) {
    std::string s = shown(value);
    return s == value ? "'" + s + "'" : s;
}

std::string option_name(const option *options, int val) {
    for (const option *o = options; o->name != nullptr; ++o)
        if (o->val == val) return std::string("--") + o->name;
    return std::string("-") + char(val);
}

void refused_option(const char *program, const option *options, int answer, const char *word,
                    int optopt_value) {
    if (answer == ':')
        usage_error(program,
                    "option '" + option_name(options, optopt_value) + "' requires an argument");
    std::string arg = word != nullptr ? word : "";
    if (arg.compare(0, 2, "--") == 0) {
        std::string name = arg.substr(2, arg.find('=') - 2);
        if (optopt_value != 0)
            usage_error(program, "option '" + option_name(options, optopt_value) +
                                     "' doesn't allow an argument");
        std::string matches;
        for (const option *o = options; o->name != nullptr; ++o)
            if (std::strncmp(o->name, name.c_str(), name.size()) == 0)
                matches += std::string(" '--") + o->name + "'";
        if (!name.empty() && std::count(matches.begin(), matches.end(), ' ') > 1)
            usage_error(program, "option " + quoted("--" + name) +
                                     " is ambiguous; possibilities:" + matches);
        usage_error(program, "unrecognized option " + quoted("--" + name));
    }
    usage_error(program, "invalid option -- " + quoted(std::string(1, char(optopt_value))));
}

}  // namespace sc
