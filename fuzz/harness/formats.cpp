// SPDX-License-Identifier: Apache-2.0
#include "formats.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace spt_fuzz {

namespace {

// Checks JSON Lines, HTML and XML by scanning forward, without building a tree, after a UTF-8
// check that the later steps rely on. The two markup checkers keep a stack of open element names
// whose top an end tag must match; the JSON checker recurses through a cursor class, one object
// for each line. A failing check answers false at once and its callers pass that up, so *why holds
// the first fault found, with its offset in the whole text. *why is written on failure alone, and
// why must not be null.
bool fail_at(std::string *why, size_t offset, const char *reason) {
    char line[160];
    std::snprintf(line, sizeof line, "%s at byte %zu", reason, offset);
    *why = line;
    return false;
}

// Length of the UTF-8 sequence at p (1 to 4), or 0 when it is malformed.
size_t sequence(const unsigned char *p, size_t n) {
    // Reads a byte before looking at n, so callers must have at least one left.
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    size_t len;
    uint32_t cp, min;
    // C0 and C1 are left out because they could only start overlong forms, F5 and above because
    // they lie past U+10FFFF. min is the smallest code point that needs the length: E0 80 80
    // decodes to 0, below 0x800, and is refused.
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1Fu, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0Fu, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07u, min = 0x10000;
    else return 0;
    // Must come before the loop, which reads up to p[len - 1].
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = cp << 6 | (p[i] & 0x3Fu);
    }
    // The lead byte alone does not settle the range: ED A0 80 gives 0xD800, a surrogate, and F4 90
    // 80 80 gives 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// ------------------------------------------------------------------------
// JSON
// ------------------------------------------------------------------------

class Json {
public:
    // base is where the line starts in the whole text; a fault at byte 1 of a line that starts at
    // 2 is reported as byte 3. The text is held as a view and must outlive the object.
    Json(std::string_view text, size_t base) : s_(text), base_(base) {}

    bool document(std::string *why) {
        // Set before any parsing, since error() writes through it.
        why_ = why;
        space();
        if (!value(0)) return false;
        space();
        if (i_ != s_.size()) return error("text after the value");
        return true;
    }

private:
    std::string_view s_;
    size_t base_;
    size_t i_ = 0;
    std::string *why_ = nullptr;

    bool error(const char *reason) { return fail_at(why_, base_ + i_, reason); }
    bool at_end() const { return i_ >= s_.size(); }
    // The '\0' at the end lets callers test the next byte without a bounds check. A real NUL byte
    // looks the same, but no caller accepts one, so it ends in an error too.
    char peek() const { return at_end() ? '\0' : s_[i_]; }
    // JSON also counts the newline as a blank, but the text was split at newlines, so none can
    // occur here.
    void space() {
        while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    // Looks at the word alone: "trueish" passes here and fails in the caller, at the byte after
    // the word.
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return error("not a JSON value");
        i_ += word.size();
        return true;
    }
    // Reports nothing itself when there is no digit; number() gives the reason that fits the
    // place.
    bool digits() {
        const size_t start = i_;
        while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }
    bool number() {
        if (peek() == '-') ++i_;
        // A leading zero stands alone: in "01" the number ends after the 0, and document() then
        // reports the 1 as text after the value.
        if (peek() == '0') {
            ++i_;
        } else if (!digits()) {
            return error("a number without digits");
        }
        if (peek() == '.') {
            ++i_;
            if (!digits()) return error("no digit after a decimal point");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (!digits()) return error("no digit in an exponent");
        }
        return true;
    }
    bool hex4(uint32_t *value) {
        // This one check covers the four reads below.
        if (i_ + 4 > s_.size()) return error("a \\u escape cut short");
        *value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return error("a \\u escape with a non-hex digit");
            *value = *value << 4 | uint32_t(d);
        }
        return true;
    }
    // Expects i_ on the opening quote and leaves it after the closing one. Nothing is decoded or
    // kept; the content is only checked.
    bool string() {
        ++i_;  // the opening quote
        for (;;) {
            if (at_end()) return error("a string without its closing quote");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return error("a raw control character in a string");
            if (c != '\\') {
                // Steps over one whole character. The text has passed valid_utf8() and lines are
                // cut at newlines, not inside a sequence.
                const size_t n = sequence(reinterpret_cast<const unsigned char *>(s_.data()) + i_,
                                          s_.size() - i_);
                if (n == 0) return error("malformed UTF-8 in a string");
                i_ += n;
                continue;
            }
            ++i_;
            // When the backslash is the last byte, this gives '\0' and the switch ends in its
            // default error. i_ then stands one past the end, but goes only into the reported
            // offset.
            const char e = peek();
            ++i_;
            switch (e) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': break;
            case 'u': {
                uint32_t u;
                if (!hex4(&u)) return false;
                // Surrogates must come as a high half and then a low one, so D83D followed by DE00
                // passes. A low half met here has no high half before it, since the branch below
                // would have consumed it.
                if (u >= 0xDC00 && u <= 0xDFFF) return error("a lone low surrogate escape");
                if (u >= 0xD800 && u <= 0xDBFF) {
                    uint32_t low;
                    if (s_.substr(i_, 2) != "\\u") return error("a high surrogate escape alone");
                    i_ += 2;
                    if (!hex4(&low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return error("a high surrogate escape without its low half");
                }
                break;
            }
            default: return error("an unknown escape in a string");
            }
        }
    }
    // Chooses by the first byte and calls itself for members and elements; callers skip blanks
    // first. The line's own value has depth 0, so 65 nested arrays pass and a 66th fails. The
    // limit bounds the recursion and with it the stack.
    bool value(int depth) {
        if (depth > 64) return error("values nested too deep");
        switch (peek()) {
        case '{': {
            ++i_;
            space();
            // The empty object is settled before the loop because the loop insists on a key. For
            // the same reason a comma right before the closing brace fails.
            if (peek() == '}') {
                ++i_;
                return true;
            }
            for (;;) {
                space();
                if (peek() != '"') return error("an object key that is no string");
                // The key's text is not kept, so equal keys in one object are not noticed.
                if (!string()) return false;
                space();
                if (peek() != ':') return error("no colon after an object key");
                ++i_;
                space();
                if (!value(depth + 1)) return false;
                space();
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                if (peek() == '}') {
                    ++i_;
                    return true;
                }
                return error("no comma or closing brace in an object");
            }
        }
        case '[': {
            ++i_;
            space();
            // Only here may the bracket come without a value: after a comma, value() meets it and
            // answers that it is no JSON value.
            if (peek() == ']') {
                ++i_;
                return true;
            }
            for (;;) {
                space();
                if (!value(depth + 1)) return false;
                space();
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                if (peek() == ']') {
                    ++i_;
                    return true;
                }
                return error("no comma or closing bracket in an array");
            }
        }
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
            return error("not a JSON value");
        }
    }
};

// ------------------------------------------------------------------------
// HTML
// ------------------------------------------------------------------------

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Plain comparisons, unlike the <cctype> functions, do not depend on the locale and can take a
// negative char.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Void elements have no end tag and so must stay off the stack. The name has to be in lower case
// already.
bool is_void(const std::string &name) {
    static const char *const kVoid[] = {"area",  "base", "br",   "col",    "embed", "hr", "img",
                                        "input", "link", "meta", "source", "track", "wbr"};
    for (const char *v : kVoid)
        if (name == v) return true;
    return false;
}

// A character reference starting at text[i] == '&': its length, or 0.
size_t reference(std::string_view s, size_t i) {
    size_t j = i + 1;
    // A numeric reference needs 1 to 8 digits, whose value is not looked at; a named one needs a
    // letter first and is not looked up in a list. In "&#x41;" the digits start at i + 3 and the
    // length is 6.
    if (j < s.size() && s[j] == '#') {
        ++j;
        const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        const size_t start = j;
        while (j < s.size() && (is_digit(s[j]) || (hex && is_alpha(s[j]) && lower(s[j]) <= 'f')))
            ++j;
        if (j == start || j - start > 8) return 0;
    } else {
        const size_t start = j;
        while (j < s.size() && (is_alpha(s[j]) || is_digit(s[j]))) ++j;
        if (j == start || !is_alpha(s[start])) return 0;
    }
    return j < s.size() && s[j] == ';' ? j + 1 - i : 0;
}

// Text or an attribute value from i up to (not including) end: every "&"
// a reference, no "<".
bool check_text(std::string_view s, size_t i, size_t end, std::string *why) {
    for (; i < end; ++i) {
        if (s[i] == '<') return fail_at(why, i, "a \"<\" that starts no tag");
        if (s[i] == '&') {
            // reference() sees all of s, yet a match cannot run past end: the bytes that end a
            // text or value here cannot be part of a reference.
            const size_t n = reference(s, i);
            if (n == 0) return fail_at(why, i, "an \"&\" that starts no character reference");
            // The loop adds the last 1: for "&lt;" at 10, n is 4, i becomes 13 and the scan goes
            // on at 14.
            i += n - 1;
        }
    }
    return true;
}

}  // namespace

bool valid_utf8(std::string_view text, std::string *why) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequence(p + i, text.size() - i);
        if (n == 0) return fail_at(why, i, "malformed UTF-8");
        // A sequence is no longer than what is left, so i ends exactly at the size; an empty text
        // passes.
        i += n;
    }
    return true;
}

bool valid_json_lines(std::string_view text, std::string *why) {
    if (!valid_utf8(text, why)) return false;
    // Once the last byte is known to be a newline, the find() below has a match on every turn. An
    // empty text has no lines and passes.
    if (!text.empty() && text.back() != '\n')
        return fail_at(why, text.size(), "no newline after the last line");
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        if (line.empty()) return fail_at(why, start, "an empty line");
        Json json(line, start);
        if (!json.document(why)) return false;
        start = end + 1;
    }
    return true;
}

// Each turn takes the text before the next "<" and then the comment, doctype or tag that starts
// there; lt keeps that place for reports while i moves on. The skeleton is appended to, not
// cleared, and after a failure it holds the tags read so far.
bool wellformed_html(std::string_view s, std::string *why, std::vector<std::string> *skeleton) {
    if (!valid_utf8(s, why)) return false;
    std::vector<std::string> open;
    size_t i = 0;
    while (i < s.size()) {
        const size_t lt = s.find('<', i);
        const size_t textEnd = lt == std::string_view::npos ? s.size() : lt;
        if (!check_text(s, i, textEnd, why)) return false;
        if (lt == std::string_view::npos) break;
        i = lt + 1;
        if (s.substr(i, 3) == "!--") {
            // Starting behind the opening dashes keeps them from counting as the closing ones, so
            // "<!-->" is not a whole comment.
            const size_t end = s.find("-->", i + 3);
            if (end == std::string_view::npos) return fail_at(why, lt, "a comment without its end");
            i = end + 3;
            continue;
        }
        if (i < s.size() && s[i] == '!') {
            std::string word;
            for (size_t k = i + 1; k < s.size() && is_alpha(s[k]); ++k) word += lower(s[k]);
            // Only blanks may come before the doctype, so a second one, or one after a comment,
            // fails.
            if (word != "doctype" || lt != s.find_first_not_of(" \t\r\n"))
                return fail_at(why, lt, "a declaration other than the leading doctype");
            const size_t end = s.find('>', i);
            if (end == std::string_view::npos) return fail_at(why, lt, "a doctype without its end");
            i = end + 1;
            continue;
        }
        const bool closing = i < s.size() && s[i] == '/';
        if (closing) ++i;
        std::string name;
        if (i >= s.size() || !is_alpha(s[i])) return fail_at(why, lt, "a \"<\" that starts no tag");
        // Names are put in lower case so that "<P>" and "</p>" match.
        while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '-'))
            name += lower(s[i++]);
        // A void or self-closed element leaves just this one entry.
        if (skeleton != nullptr) skeleton->push_back((closing ? "</" : "<") + name);

        // Attributes, then ">" or "/>".
        bool selfClosed = false;
        for (;;) {
            while (i < s.size() && is_space(s[i])) ++i;
            if (i >= s.size()) return fail_at(why, lt, "a tag without its end");
            if (s[i] == '>') {
                ++i;
                break;
            }
            if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>') {
                selfClosed = true;
                i += 2;
                break;
            }
            // Blanks and the tag's end were handled above, so "</p >" does not get here.
            if (closing) return fail_at(why, i, "attributes in a closing tag");
            const size_t nameStart = i;
            while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '-' ||
                                    s[i] == '_' || s[i] == ':' || s[i] == '.'))
                ++i;
            // Also keeps the loop moving: a stray quote would otherwise be met again on every
            // turn.
            if (i == nameStart) return fail_at(why, i, "a byte that starts no attribute");
            while (i < s.size() && is_space(s[i])) ++i;
            // Without "=" the attribute simply has no value, as in "<input disabled>".
            if (i < s.size() && s[i] == '=') {
                ++i;
                while (i < s.size() && is_space(s[i])) ++i;
                if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                    const char quote = s[i];
                    // The value runs to the same kind of quote, so a ">" inside it does not end
                    // the tag.
                    const size_t end = s.find(quote, i + 1);
                    if (end == std::string_view::npos)
                        return fail_at(why, i, "an attribute value without its closing quote");
                    if (!check_text(s, i + 1, end, why)) return false;
                    i = end + 1;
                } else {
                    const size_t start = i;
                    // "/" does not stop a plain value: in "<a href=x/>" the value is "x/" and the
                    // element stays open.
                    while (i < s.size() && !is_space(s[i]) && s[i] != '>' && s[i] != '"' &&
                           s[i] != '\'' && s[i] != '=' && s[i] != '<' && s[i] != '`')
                        ++i;
                    if (i == start) return fail_at(why, i, "an attribute without its value");
                    if (!check_text(s, start, i, why)) return false;
                }
            }
        }

        if (closing) {
            // Only the innermost element may be closed: "<b><i></b>" fails because "i" is on top.
            // Void elements are not on the stack, so "</br>" fails too.
            if (open.empty() || open.back() != name)
                return fail_at(why, lt,
                               open.empty() ? "a closing tag with no element open"
                                            : "a closing tag of another element");
            open.pop_back();
            continue;
        }
        if (is_void(name) || selfClosed) continue;
        if (name == "script" || name == "style") {
            // Raw text up to the element's own end tag.
            const std::string end = "</" + name;
            size_t k = i;
            for (;; ++k) {
                k = s.find("</", k);
                if (k == std::string_view::npos)
                    return fail_at(why, lt, "a script or style without its end");
                std::string tag;
                // Compared in lower case, as end is. Any other "</" is part of the raw text, and
                // the loop's ++k moves past it.
                for (size_t m = k; m < s.size() && m < k + end.size(); ++m) tag += lower(s[m]);
                if (tag == end) break;
            }
            // i is left in front of the end tag, so the main loop reads it like any other and pops
            // the name pushed here.
            i = k;
            open.push_back(name);
            continue;
        }
        open.push_back(name);
    }
    if (!open.empty()) return fail_at(why, s.size(), "elements left open at the end");
    return true;
}

// ------------------------------------------------------------------------
// XML
// ------------------------------------------------------------------------

namespace {

// The ASCII name characters (names here are ASCII: the writers' own).
bool xml_name_start(char c) { return is_alpha(c) || c == '_' || c == ':'; }
// A digit, "-" or "." may continue a name but not start it: "h1" is a name, "1h" is not.
bool xml_name_char(char c) { return xml_name_start(c) || is_digit(c) || c == '-' || c == '.'; }
// Unlike is_space(), this leaves out the form feed, which is no blank in XML.
bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A reference at s[i] == '&' as XML allows it: its length, or 0.
size_t xml_reference(std::string_view s, size_t i) {
    // Any other name, such as "&nbsp;", gives 0, where reference() would accept it.
    static const char *const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char *e : kEntities)
        if (s.substr(i, std::strlen(e)) == e) return std::strlen(e);
    if (s.substr(i, 2) != "&#") return 0;
    size_t j = i + 2;
    // XML marks hex with a lower-case x alone.
    const bool hex = j < s.size() && s[j] == 'x';
    if (hex) ++j;
    uint32_t cp = 0;
    const size_t start = j;
    // Eight digits cannot overflow cp: the largest values are 0xFFFFFFFF and 99999999. A ninth
    // digit stands where the ";" must be, so the result is 0.
    while (j < s.size() && j - start < 8 &&
           (is_digit(s[j]) || (hex && is_alpha(s[j]) && lower(s[j]) <= 'f'))) {
        cp = cp * (hex ? 16 : 10) + uint32_t(is_digit(s[j]) ? s[j] - '0' : lower(s[j]) - 'a' + 10);
        ++j;
    }
    // The number must itself name a character XML allows: "&#0;" and "&#xD800;" are refused
    // although their form is right.
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    return j > start && j < s.size() && s[j] == ';' && allowed ? j + 1 - i : 0;
}

// The same walk as check_text(), but with XML's narrower set of references.
bool xml_text(std::string_view s, size_t i, size_t end, std::string *why) {
    for (; i < end; ++i) {
        if (s[i] == '<') return fail_at(why, i, "a \"<\" in text");
        if (s[i] == '&') {
            const size_t n = xml_reference(s, i);
            if (n == 0) return fail_at(why, i, "an \"&\" that starts no reference XML knows");
            i += n - 1;
        }
    }
    return true;
}

// Characters that XML 1.0 does not allow, in valid UTF-8.
bool xml_characters(std::string_view text, std::string *why) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        // Needs text that has passed valid_utf8(): n is then at least 1, so the loop moves on, and
        // the bytes read below exist.
        const size_t n = sequence(p + i, text.size() - i);
        // With four bytes cp stays the lead byte, 0xF0 or more, and passes, which is right because
        // XML allows all of U+10000 to U+10FFFF. EF BF BE gives 0xFFFE and fails.
        uint32_t cp = p[i];
        if (n == 2) cp = (p[i] & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
        if (n == 3) cp = (p[i] & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
        if ((cp < 0x20 && cp != 0x9 && cp != 0xA && cp != 0xD) || cp == 0xFFFE || cp == 0xFFFF)
            return fail_at(why, i, "a character that XML does not allow");
        i += n;
    }
    return true;
}

}  // namespace

bool wellformed_xml(std::string_view s, std::string *why, std::vector<std::string> *skeleton) {
    // The order matters, since xml_characters() decodes without checking.
    if (!valid_utf8(s, why) || !xml_characters(s, why)) return false;
    // Not even a blank may come before the declaration. Its content, such as the version, is not
    // examined.
    if (s.substr(0, 6) != "<?xml ") return fail_at(why, 0, "no XML declaration first");
    size_t i = s.find("?>");
    if (i == std::string_view::npos) return fail_at(why, 0, "an XML declaration without its end");
    i += 2;
    // Views into s: no allocation per element or attribute.
    std::vector<std::string_view> open;
    std::vector<std::string_view> attributes;
    bool root_seen = false;
    while (i < s.size()) {
        const size_t lt = s.find('<', i);
        const size_t text_end = lt == std::string_view::npos ? s.size() : lt;
        // Outside the root only blanks pass, so even a valid reference fails there.
        if (open.empty()) {
            for (size_t j = i; j < text_end; ++j)
                if (!xml_space(s[j])) return fail_at(why, j, "text outside the root element");
        } else if (!xml_text(s, i, text_end, why)) {
            return false;
        }
        if (lt == std::string_view::npos) break;
        i = lt + 1;
        const bool closing = i < s.size() && s[i] == '/';
        if (closing) ++i;
        const size_t name_start = i;
        // After the declaration only start and end tags are accepted: a comment, CDATA section or
        // processing instruction fails here, because "!" and "?" start no name.
        if (i >= s.size() || !xml_name_start(s[i])) return fail_at(why, lt, "a tag without a name");
        while (i < s.size() && xml_name_char(s[i])) ++i;
        const std::string_view name = s.substr(name_start, i - name_start);
        if (skeleton != nullptr) skeleton->push_back((closing ? "</" : "<") + std::string(name));
        if (closing) {
            while (i < s.size() && xml_space(s[i])) ++i;
            if (i >= s.size() || s[i] != '>')
                return fail_at(why, i, "an end tag not closed by \">\"");
            // Names keep their case here, so "<A></a>" fails.
            if (open.empty() || open.back() != name)
                return fail_at(why, lt, "an end tag that closes no open element of its name");
            open.pop_back();
            ++i;
            continue;
        }
        // The stack is empty both before and after the root, so the flag is needed to tell the two
        // apart.
        if (open.empty() && root_seen) return fail_at(why, lt, "a second root element");
        root_seen = true;
        attributes.clear();
        for (;;) {
            const size_t before = i;
            while (i < s.size() && xml_space(s[i])) ++i;
            if (i >= s.size()) return fail_at(why, lt, "a start tag without its end");
            if (s[i] == '>' || s.substr(i, 2) == "/>") break;
            // Tested after the tag's end, so "<a>" and "<a/>" need no blank, while a second
            // attribute right behind a closing quote fails.
            if (i == before) return fail_at(why, i, "no space before an attribute");
            const size_t a = i;
            if (!xml_name_start(s[i])) return fail_at(why, i, "an attribute without a name");
            while (i < s.size() && xml_name_char(s[i])) ++i;
            const std::string_view attribute = s.substr(a, i - a);
            for (const std::string_view seen : attributes)
                if (seen == attribute) return fail_at(why, a, "an attribute twice on one element");
            attributes.push_back(attribute);
            if (i >= s.size() || s[i] != '=')
                return fail_at(why, i, "an attribute without a value");
            ++i;
            if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
                return fail_at(why, i, "an unquoted value");
            // i now stands on the first byte of the value; for an empty value end equals i, which
            // passes.
            const char quote = s[i++];
            const size_t end = s.find(quote, i);
            if (end == std::string_view::npos) return fail_at(why, i, "a value without its end");
            if (!xml_text(s, i, end, why)) return false;
            i = end + 1;
        }
        // The loop is left only on ">" or "/>", so s[i] exists and one byte tells them apart. An
        // empty element gets both skeleton entries, so "<a/>" and "<a></a>" look the same there.
        if (s[i] == '/') {
            i += 2;
            if (skeleton != nullptr) skeleton->push_back("</" + std::string(name));
        } else {
            ++i;
            open.push_back(name);
        }
    }
    if (!open.empty()) return fail_at(why, s.size(), "an element is not closed");
    // Reached with a declaration followed by nothing or by blanks.
    if (!root_seen) return fail_at(why, s.size(), "no root element");
    return true;
}

}  // namespace spt_fuzz
