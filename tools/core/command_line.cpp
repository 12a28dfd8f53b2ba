// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "escape.h"

namespace sc {

namespace {

// The values 'h' and 'V' are the short options' own letters, so -h and --help reach the same case
// of read_common_option(). The other three have no short form and use values too large to be a
// character.
const option kCommonOptions[] = {
    {"font", required_argument, nullptr, kOptionFont},
    {"encoding", required_argument, nullptr, kOptionEncoding},
    {"filter", required_argument, nullptr, kOptionFilter},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
};

}  // namespace

std::vector<option> option_table(std::initializer_list<option> own) {
    std::vector<option> table(own);
    table.insert(table.end(), std::begin(kCommonOptions), std::end(kCommonOptions));
    // The row without a name ends the table for getopt_long and also for the loops in
    // option_name() and refused_option(), which run until name is null.
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

bool read_common_option(const char *program, const char *usage, int c, const std::string &value,
                        CommonOptions *o) {
    // Any other value gives false and leaves *o as it was, so that the host can try c against its
    // own options.
    switch (c) {
    // The exit status is 1 when the help text could not be written in full. --version only sets a
    // flag here and leaves the printing to the host.
    case 'h': std::fputs(usage, stdout); std::exit(finish_standard_output(program));
    case 'V': o->version = true; return true;
    case kOptionFont: {
        const PageFont *font = find_page_font(value);
        if (font == nullptr)
            usage_error(program, "--font " + shown(value) +
                                     ": unknown font (known: " + page_font_names() + ")");
        o->font = font->choice;
        o->font_given = true;
        return true;
    }
    case kOptionEncoding:
        if (value.empty()) usage_error(program, "--encoding: the name is empty");
        o->encoding = value;
        return true;
    case kOptionFilter:
        if (value.empty()) usage_error(program, "--filter: the path is empty");
        o->filter = value;
        return true;
    default: return false;
    }
}

int finish_standard_output(const char *program) {
    // The reason is told when the last write gave it; an earlier failed
    // write leaves only the stream's error flag.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = flushed ? 0 : errno;
    if (flushed && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "%s: write error%s%s\n", program, error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    return 1;
}

void print_licence_notice() {
    std::fputs(
        "Copyright 2026 the vs_spt authors.\n"
        "License Apache-2.0: Apache License, Version 2.0\n"
        "<https://www.apache.org/licenses/LICENSE-2.0>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n",
        stdout);
}

void usage_error(const char *program, const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                 message.c_str(), program);
    std::exit(2);
}

bool parse_unsigned(std::string_view text, unsigned long long max, unsigned long long *out) {
    // The largest 64-bit value has 20 digits. Leading zeros count too, so a longer row of zeros is
    // refused.
    if (text.empty() || text.size() > 20) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const unsigned digit = unsigned(c - '0');
        // Tested before the multiplication, so v never passes max or wraps round. With max 255 and
        // v 25, a 5 is taken (250 / 10 = 25) but a 6 is refused (249 / 10 = 24). A digit above max
        // is refused first, as max - digit would wrap.
        if (digit > max || v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

std::string shown(const std::string &value) { return message_name(value); }

std::string quoted(const std::string &value) {
    std::string s = shown(value);
    // A value that shown() had to alter comes back in a form with its own quotes, so only an
    // unaltered one is quoted here.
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
        // For "--out=x" the '=' is at 5, so 3 characters are taken: "out". Without '=', npos - 2
        // is still longer than any word and the rest is taken.
        std::string name = arg.substr(2, arg.find('=') - 2);
        // getopt_long leaves the option's value here when a known long option was given a value it
        // does not take, and 0 when the name is unknown or ambiguous.
        if (optopt_value != 0)
            usage_error(program, "option '" + option_name(options, optopt_value) +
                                     "' doesn't allow an argument");
        std::string matches;
        for (const option *o = options; o->name != nullptr; ++o)
            if (std::strncmp(o->name, name.c_str(), name.size()) == 0)
                matches += std::string(" '--") + o->name + "'";
        // Each match adds exactly one space, so the spaces count the matches. An empty name, as in
        // "--=x", is a prefix of every option and is reported as unrecognized instead.
        if (!name.empty() && std::count(matches.begin(), matches.end(), ' ') > 1)
            usage_error(program, "option " + quoted("--" + name) +
                                     " is ambiguous; possibilities:" + matches);
        usage_error(program, "unrecognized option " + quoted("--" + name));
    }
    // Short options may be bundled in one word, so the letter comes from optopt_value and not from
    // the word.
    usage_error(program, "invalid option -- " + quoted(std::string(1, char(optopt_value))));
}

}  // namespace sc
