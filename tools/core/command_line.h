// Reading the command line of a host, the same way in every host: options
// through getopt_long (long options abbreviated while unambiguous,
// "--name=value" or "--name value", bundled short options, "--" ending the
// options), with getopt's own messages turned off so that every usage
// error has one form, "PROGRAM: message" with a pointer to --help, and
// exit status 2.
#ifndef SPT_HOST_COMMAND_LINE_H
#define SPT_HOST_COMMAND_LINE_H

#include <getopt.h>

#include <string>
#include <string_view>

namespace sc {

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
