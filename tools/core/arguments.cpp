/*
 * Splits argv into operands and options, one word per next() call. After an option, the caller
 * settles its value with takes_value() or no_value() before calling next() again, because a
 * separate value would otherwise be taken as a word of its own.
 */
#include "arguments.h"

#include <cstdio>
#include <cstdlib>

namespace sc {

void usage_error(const char *program, const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
                 program);
    std::exit(2);
}

bool parse_unsigned(std::string_view text, unsigned long long max, unsigned long long *out) {
    if (text.empty() || text.size() > 20) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const unsigned digit = unsigned(c - '0');
        // Tested before multiplying, so v never passes max or wraps; digit > max goes first to
        // keep the subtraction from wrapping. With max 255 and v 25, a 5 passes (25 <= 25) but a 6
        // fails (25 > 24).
        if (digit > max || v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

bool Arguments::next() {
    while (next_ < argc_) {
        word_ = argv_[next_++];
        option_ = !options_end_ && word_.size() > 1 && word_[0] == '-';
        if (!option_) return true;
        if (word_ == "--") {
            options_end_ = true;
            continue;
        }
        name_ = word_;
        value_.clear();
        has_value_ = false;
        if (word_.compare(0, 2, "--") == 0) {
            size_t eq = word_.find('=');
            if (eq != std::string::npos) {
                name_ = word_.substr(0, eq);
                value_ = word_.substr(eq + 1);
                // Set even for "--name=", so an empty value still counts as given.
                has_value_ = true;
            }
        } else if (word_.size() > 2) {
            name_ = word_.substr(0, 2);
            value_ = word_.substr(2);
            has_value_ = true;
        }
        return true;
    }
    return false;
}

std::string Arguments::takes_value() {
    if (has_value_) return value_;
    if (next_ >= argc_) usage_error("option '" + name_ + "' needs a value");
    // Consumes the word whatever it looks like, even "--" or another option.
    return argv_[next_++];
}

void Arguments::no_value() const {
    if (has_value_) usage_error("option '" + name_ + "' takes no value");
}

}  // namespace sc
