// SPDX-License-Identifier: Apache-2.0
// Reading the command line of a host, the same way in every host: options
// through getopt_long (long options abbreviated while unambiguous,
// "--name=value" or "--name value", bundled short options, "--" ending the
// options), with getopt's own messages turned off so that every usage
// error has one form, "PROGRAM: message" with a pointer to --help, and
// exit status 2.
#ifndef SPT_HOST_COMMAND_LINE_H
#define SPT_HOST_COMMAND_LINE_H

#include <getopt.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "page.h"

namespace sc {

// The options that every host reads, read the same way by each: their
// rows of getopt's table and what they set.  A host's own options come
// first in its table (option_table), and the values getopt_long gives for
// these lie above any of a host's own (which count up from 256).
enum CommonOption : int {
    kOptionFont = 0x1000,  // --font NAME
    kOptionEncoding,       // --encoding NAME
    kOptionFilter,         // --filter PATH
};
// The short options of the common ones, for a host's getopt string.
inline constexpr const char kCommonShortOptions[] = "hV";  // --help, --version

struct CommonOptions {
    FontChoice font = FontChoice::columns;  // --font
    bool font_given = false;
    std::string encoding = "CP437";  // --encoding: the documents' code page
    std::string filter;              // --filter; empty: found as usual
    bool version = false;            // -V, --version
};

// A host's own rows followed by the common ones and the final empty row:
// the table for getopt_long (the vector must outlive the reading).
std::vector<option> option_table(std::initializer_list<option> own);

// Reads option c, as getopt_long gave it, if it is one of the common
// ones: true when it was.  -h, --help prints usage (the host's text) and
// exits; a bad value is a usage error.
bool read_common_option(const char *program, const char *usage, int c, const std::string &value,
                        CommonOptions *options);

// Ends a run whose whole output is standard output (--help, --version,
// --list-encodings): 0, or 1 with "PROGRAM: write error: reason" on
// standard error when it could not all be written.
int finish_standard_output(const char *program);

// The notice of --version after the program's own line: copyright, the
// licence, no warranty.
void print_licence_notice();

[[noreturn]] void usage_error(const char *program, const std::string &message);

// A decimal number from 0 to max, digits only.
bool parse_unsigned(std::string_view text, unsigned long long max, unsigned long long *out);

// A value of the command line in a message: no control character of it
// reaches the terminal raw (message_name).
std::string shown(const std::string &value);
// The same in quotes: 'text', or the $'...' form alone.
std::string quoted(const std::string &value);

// The long name of the option whose getopt value is val, with its dashes
// ("--output"), or its short one ("-o") when it has no long name.
std::string option_name(const option *options, int val);

// The usage error for what getopt_long answered with ':' or '?' for word
// (the argument of the command line that holds the option): a missing
// value, an unknown or ambiguous long option, a value given to an option
// that takes none, an unknown short option.
[[noreturn]] void refused_option(const char *program, const option *options, int answer,
                                 const char *word, int optopt_value);

// The word of argv that holds the option getopt_long has just read, given
// optind before the call (optind has moved past it and any value).
inline const char *option_word(char **argv, int previous_optind) {
    return argv[optind > previous_optind ? optind - 1 : previous_optind];
}

}  // namespace sc

#endif
