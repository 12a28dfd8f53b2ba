// Reading the command line of a host, the same way in every host: words
// are taken one at a time; an option is "--name=value", "--name value",
// "-x value" or "-xvalue"; "--" ends the options; "-" and every word that
// does not start with "-" is an operand.  Usage errors go to standard
// error as "PROGRAM: message" with a pointer to --help, and exit 2.
#ifndef SPT_HOST_ARGUMENTS_H
#define SPT_HOST_ARGUMENTS_H

#include <string>
#include <string_view>

namespace sc {

[[noreturn]] void usage_error(const char *program, const std::string &message);

// A decimal number from 0 to max, digits only.
bool parse_unsigned(std::string_view text, unsigned long long max, unsigned long long *out);

class Arguments {
public:
    Arguments(const char *program, int argc, char **argv) : program_(program), argc_(argc), argv_(argv) {}

    // Takes the next word; false after the last.
    bool next();
    bool option() const { return option_; }
    const std::string &word() const { return word_; }   // as given
    const std::string &name() const { return name_; }   // of an option: "--to", "-o"

    // The option's value: its own part of the word, else the next word.
    std::string takes_value();
    // A usage error if the option came with a value.
    void no_value() const;
    [[noreturn]] void usage_error(const std::string &message) const { sc::usage_error(program_, message); }

private:
    const char *program_;
    int argc_;
    char **argv_;
    int next_ = 1;
    bool options_end_ = false;
    bool option_ = false;
    bool has_value_ = false;
    std::string word_, name_, value_;
};

}  // namespace sc

#endif
