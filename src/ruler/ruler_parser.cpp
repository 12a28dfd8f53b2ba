// SPDX-License-Identifier: Apache-2.0
// The ruler parser: one ruler record, a line of letter commands that sets
// the margins, first-line indent, alignment, line spacing and tab stops of
// the paragraphs that follow.
//
// The record runs from the byte after the ruler code to the first line feed
// that the main loop reads, or to the end of the file.  The main loop echoes
// each printable byte it reads as a hidden character and acts on command
// letters; a command then reads its own value, and no letter inside a value
// is ever a command.  Inside the value of "L", "R", "I" and "T" every byte
// before the terminator is echoed, control bytes and line feeds included;
// "J" and the spacing command echo nothing.  The parser never fails: bad
// values are taken as far as they go, and every buffer below is bounded by
// its own size whatever the record holds.
#include <cstring>
#include <type_traits>

#include "host/output_table.h"
#include "io/char_stream.h"
#include "ruler/ruler_parser.h"
#include "ruler/tab_stops.h"
#include "text/control_codes.h"

namespace spt {

namespace {

constexpr int kCR = 13;
constexpr int kLF = 10;
constexpr int kValueDigits = 3;    // digits that count in a column value
constexpr int kSpacingBytes = 23;  // bytes kept of the spacing number and unit

inline bool is_digit(int b) { return b >= '0' && b <= '9'; }

// The reporting parse takes every byte through the handle, so that the
// handle is exact at each routine it calls.
class HandleBytes {
public:
    explicit HandleBytes(VwCharFile *file) : file_(file) {}
    int take() { return get_char(file_); }
    void store() {}

private:
    VwCharFile *file_;
};

// The working state of one call.  The silent parse calls no routine, so
// nothing can look at the handle before it ends: it keeps the stream's
// moving fields in registers and writes them back at the end.
template <bool Report>
struct RulerParse {
    using Bytes = std::conditional_t<Report, HandleBytes, ByteCursor>;
    Bytes bytes;
    SptProc *proc;
    bool haveL = false, haveR = false, haveI = false, haveT = false, haveJ = false;
    int stopCount = 0;  // stops stored by "T" commands in this call, 0 to 30

    int next() { return int(bytes.take()); }
    void echo(int b) {
        if constexpr (Report) so_char_out_ex(proc, b, SO_CHARTYPE_HIDDEN);
    }

    // "L", "R" and "I": up to three digits of a column number, ended by a
    // comma, a carriage return or the end of the file.
    int32_t column_value(bool *anyDigit) {
        int32_t value = 0;
        int digits = 0;
        int b;
        while ((b = next()) != ',' && b != kCR && b != kEndOfData) {
            echo(b);
            if (is_digit(b) && digits < kValueDigits) {
                value = value * 10 + (b - '0');
                ++digits;
            }
        }
        if (b == ',') echo(b);
        *anyDigit = digits > 0;
        return value;
    }

    void margin(int32_t *field) {
        bool anyDigit;
        const int32_t value = column_value(&anyDigit);
        // Without a digit the margin keeps what it had.
        if (anyDigit) *field = value * VW_TWIPS_PER_COLUMN;
    }

    void first_indent() {
        bool anyDigit;
        SptData &d = proc->data;
        d.save.firstIndent = column_value(&anyDigit) * VW_TWIPS_PER_COLUMN;
        // Reported with the margins as they stand at this point of the record.
        if constexpr (Report)
            so_para_indents_set(proc, d.leftMargin, VW_LINE_TWIPS - d.rightMargin,
                                d.save.firstIndent);
    }

    // "T": stops separated by spaces.  A comma ends the list only where a
    // new stop could begin; inside a stop it is echoed and ignored.
    void tab_stops() {
        SptData &d = proc->data;
        for (;;) {
            int b = next();
            if (b == ',' || b == kCR || b == kEndOfData || stopCount == VW_TAB_STOP_COUNT)
                break;  // consumed without echo
            int32_t value = 0;
            int digits = 0;
            do {
                echo(b);
                if (is_digit(b) && digits < kValueDigits) {
                    value = value * 10 + (b - '0');
                    ++digits;
                }
                b = next();
            } while (b != ' ' && b != kCR && b != kEndOfData);
            if (b == ' ') echo(b);
            d.tabStops[stopCount++] = value;
            if (b == kCR) break;
        }
        // The interval that extends the list to 30 stops.
        if (stopCount >= 2)
            d.tabInterval = int16_t(d.tabStops[stopCount - 1] - d.tabStops[stopCount - 2]);
        else d.tabInterval = int16_t(d.tabStops[0]);  // the stop stored, or the one kept
        // Wrapping arithmetic: a first stop that a host left as it pleased
        // must not make the sum undefined.
        for (int j = stopCount > 0 ? stopCount : 1; j < VW_TAB_STOP_COUNT; ++j)
            d.tabStops[j] = int32_t(uint32_t(d.tabStops[j - 1]) + uint32_t(d.tabInterval));
    }

    // "J": a space and "R" or "C" select right or centred, reported only
    // when they change; any other byte after the letter is justified, which
    // is reported every time.  The "R" here is never a right margin.
    void alignment() {
        SptSave &s = proc->data.save;
        const int b = next();
        if (b == ' ') {
            const int c = next();
            const int code = c == 'R' ? SO_ALIGN_RIGHT : c == 'C' ? SO_ALIGN_CENTRED : 0;
            if (code != 0 && code != s.paraAlign) {
                s.paraAlign = uint8_t(code);
                if constexpr (Report) so_para_align_set(proc, code);
            }
        } else {
            s.paraAlign = SO_ALIGN_JUSTIFIED;
            if constexpr (Report) so_para_align_set(proc, SO_ALIGN_JUSTIFIED);
        }
    }

    // "S"/"s": the rest of "Spacing", optional spaces, a number and a unit.
    // A byte that breaks the keyword cancels the command and is lost.
    void spacing() {
        static constexpr char kRest[] = "pacing";
        for (int i = 0; i < 6; ++i)
            if (next() != kRest[i]) return;

        int b;
        do b = next();
        while (b == ' ');

        char number[kSpacingBytes + 1];
        int n = 0;
        while (n < kSpacingBytes && is_digit(b)) {
            number[n++] = char(b);
            b = next();
        }
        number[n] = '\0';

        unsigned char unit[kSpacingBytes + 1];
        int u = 0;
        while (u < kSpacingBytes && b != kCR && b != ',' && b != ' ') {
            unit[u++] = static_cast<unsigned char>(b);
            b = next();
        }
        unit[u] = '\0';  // the byte that ended the unit is consumed

        const uint32_t h = uint32_t(uint16_t(ascii2dec(number, proc)));
        proc->data.save.lineSpacing = uint16_t(spacing_twips(h, unit, u));
    }

    static uint32_t spacing_twips(uint32_t h, const unsigned char *unit, int length) {
        if (length == 0) return h * 24 / 10;  // no unit: lines
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        const int a = lower(unit[0]), b = length > 1 ? lower(unit[1]) : 0;
        if (a == 'c' && b == 'm') return h * 720 / 127;
        if (a == 'i' && b == 'n') return h * 144 / 10;
        if (a == 'm' && b == 'm') return h * 720 / 1270;
        if (a == 'l' && b == 'i') return h * 24 / 10;
        if (a == 'p' && (b == 'o' || b == 't')) return h * 2 / 10;
        if (a == 'p' && b == 'i') return h * 24 / 10;
        return VW_SINGLE_SPACING;  // a unit not known
    }

    // After the line feed, or the end of the file when the host did not ask
    // to stop.  The margins reach the host only through an indents report.
    void end_steps() {
        SptData &d = proc->data;
        if (!haveR) d.rightMargin = VW_LINE_TWIPS;
        if (!haveL) d.leftMargin = 0;
        if constexpr (Report) so_para_spacing_set(proc, d.save.lineSpacing);
        if (!haveI && d.save.firstIndent != 0) {
            d.save.firstIndent = 0;
            if constexpr (Report)
                so_para_indents_set(proc, d.leftMargin, VW_LINE_TWIPS - d.rightMargin, 0);
        }
        if (!haveT) set_default_tab_stops(d);
        std::memset(d.tabAlignMask, 0, sizeof d.tabAlignMask);
        if constexpr (Report) report_tab_stops(proc, VW_TAB_FILL_RULER, nullptr);
        if (!haveJ && d.save.paraAlign != SO_ALIGN_LEFT) {
            d.save.paraAlign = SO_ALIGN_LEFT;
            if constexpr (Report) so_para_align_set(proc, SO_ALIGN_LEFT);
        }
    }

    int run() {
        SptData &d = proc->data;
        for (;;) {
            const int b = next();
            if (b >= kFirstCharacter) echo(b);
            switch (b) {
            // clang-format off
            case 'L': haveL = true; margin(&d.leftMargin); break;
            case 'R': haveR = true; margin(&d.rightMargin); break;
            case 'I': haveI = true; first_indent(); break;
            case 'T': haveT = true; tab_stops(); break;
            case 'J': haveJ = true; alignment(); break;
            // clang-format on
            case 'S':
            case 's': spacing(); break;
            case kBlank:  // not echoed: a blank of its own type
                if constexpr (Report) so_char_out_ex(proc, ' ', SO_CHARTYPE_BLANK);
                break;
            case kLF: end_steps(); return 1;
            case kEndOfData:
                if constexpr (Report)
                    if (so_break_out_says_stop(proc, SO_BREAK_EOF)) return 0;
                end_steps();
                return 1;
            default: break;  // echoed when printable, dropped otherwise
            }
        }
    }
};

}  // namespace

template <bool Report>
int parse_ruler(VwCharFile *file, SptProc *proc) {
    using Parse = RulerParse<Report>;
    Parse parse{typename Parse::Bytes(file), proc};
    const int result = parse.run();
    parse.bytes.store();
    return result;
}

template int parse_ruler<true>(VwCharFile *, SptProc *);
template int parse_ruler<false>(VwCharFile *, SptProc *);

}  // namespace spt

extern "C" {

VwWord get_ruler_info(VwCharFile *file, SptProc *proc) {
    return spt::parse_ruler<true>(file, proc);
}

// The number of a spacing command as hundredths, all in unsigned 16-bit
// arithmetic that wraps.  Any byte counts as its code minus '0'; the fraction is cut to two
// places.
VwWord ascii2dec(const char *text, SptProc *) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    uint16_t whole = 0;
    for (; *p != '\0' && *p != '.'; ++p) whole = uint16_t(whole * 10 + (*p - '0'));
    if (*p == '\0') return VwWord(uint16_t(whole * 100));

    ++p;  // past the point
    uint16_t fraction = 0;
    int places = 0;
    for (; *p != '\0' && places < 2; ++p, ++places) fraction = uint16_t(fraction * 10 + (*p - '0'));
    if (places == 1) fraction = uint16_t(fraction * 10);
    return VwWord(uint16_t(whole * 100 + fraction));
}

}  // extern "C"
