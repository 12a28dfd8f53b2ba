// SPDX-License-Identifier: Apache-2.0
// --to html: escaping and well-formed pages, the attributes on every
// character whatever the document's nesting, paragraph format, tab cells,
// hidden text and page breaks.  Every page is read back by a strict checker
// (PageReader) that accepts only well-formed markup: matched tags, quoted
// attributes, text with no '<' or '>' and '&' only in the references the
// renderer writes, valid UTF-8 without control characters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "convert.h"
#include "escape.h"
#include "filter.h"
#include "input.h"
#include "render_html.h"
#include "renderer.h"
#include "test_document.h"
#include "test_output.h"

namespace sc {
namespace {

// One character of the page's text with the elements around it.
struct PageChar {
    // References are stored decoded, so "&lt;" is kept as "<" and "&nbsp;" as the two bytes C2 A0.
    std::string text;                   // the character, UTF-8
    // A copy of the whole stack of open elements, so "main" and whatever encloses it stand before
    // "p".
    std::vector<std::string> elements;  // "p", "b", "u.u2", "span.h" ..., outermost first
};

// What PageReader found. When ok is false, the lists hold what was read before the error, so tests
// assert ok before they compare anything else.
struct Page {
    bool ok = false;
    std::string error;
    std::string title;
    // Copied as it stands, with no references decoded.
    std::string style;                    // contents of <style>
    std::vector<PageChar> chars;          // inside <main>
    std::vector<std::string> paragraphs;  // style attribute of each <p> ("" if none)

    // The text inside <main>.
    std::string text() const {
        // Paragraphs join without a separator: the reader records neither the line ends between
        // blocks nor <br>. Expected strings therefore run one paragraph straight into the next.
        std::string t;
        for (const auto &c : chars) t += c.text;
        return t;
    }
    // Each character followed by its attribute elements, outermost first:
    // "a{}b{b,u}".
    std::string runs() const {
        // Names are compared whole, class included. Layout elements such as "p", "span.c" and
        // "span.r" are left out, so a run shows character attributes alone. An attribute element
        // with a class not listed here would drop out of the run too.
        static const char *const kRun[] = {"b", "i", "u", "u.u2", "s", "sub", "sup", "span.h"};
        std::string t;
        for (const auto &c : chars) {
            t += c.text + "{";
            bool first = true;
            // The order is that of the page's nesting: a "b" inside main, p, b, u gives "b{b,u}".
            // The expected strings thus check which element encloses which, and not just which are
            // present.
            for (const auto &e : c.elements)
                for (const char *r : kRun)
                    if (e == r) {
                        if (!first) t += ',';
                        t += e;
                        first = false;
                    }
            t += "}";
        }
        return t;
    }
};

// Reads a page as the renderer writes it; anything outside that strict
// subset of HTML (which is also well-formed XML) is an error.
class PageReader {
public:
    // Keeps a reference, so the string must outlive the reader.
    explicit PageReader(const std::string &html) : s_(html) {}

    // Good for one call per reader: the position and the stacks are not reset. page_ points to the
    // local page while the parse runs, so tag() and text() can fill it in.
    Page read() {
        Page page;
        page_ = &page;
        // Must come first: text() relies on utf8_sequence finding a whole character at each
        // position, and a length of 0 there would stop it from advancing.
        if (!check_utf8()) return page;
        // The comma makes fail() record the message before page is copied out as the result.
        if (!take("<!DOCTYPE html>")) return fail("no doctype"), page;
        while (at_ < s_.size()) {
            if (s_[at_] == '<') {
                if (!tag()) return page;
            } else if (!text()) {
                return page;
            }
        }
        // End tags are checked as they come; this catches elements that were opened and not closed
        // by the end of the page.
        if (!stack_.empty()) return fail("unclosed <" + stack_.back() + ">"), page;
        if (!seen_main_) return fail("no <main>"), page;
        // Reached after all checks have passed; the early returns leave ok false.
        page.ok = true;
        return page;
    }

private:
    // Elements without an end tag. They must not go on the stack, or the next end tag would not
    // match.
    static bool is_void(const std::string &name) { return name == "meta" || name == "br"; }

    // Keeps the first message, since later ones may just follow from it. The result is false so
    // that callers can report and leave in one statement.
    bool fail(const std::string &why) {
        if (page_->error.empty()) page_->error = why + " at byte " + std::to_string(at_);
        return false;
    }
    // Moves at_ past the literal on a full match and leaves it alone otherwise, so callers can try
    // one literal after another.
    bool take(const char *literal) {
        size_t n = std::char_traits<char>::length(literal);
        if (s_.compare(at_, n, literal) != 0) return false;
        at_ += n;
        return true;
    }
    // Line feed is the one control character let through; tab, carriage return, DEL and U+0080 to
    // U+009F are errors even though they are valid UTF-8.
    bool check_utf8() {
        std::string_view v(s_);
        while (!v.empty()) {
            char32_t cp;
            size_t len = utf8_sequence(v, &cp);
            if (len == 0) return fail("malformed UTF-8");
            if ((cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp < 0xA0))
                return fail("control character");
            v.remove_prefix(len);
        }
        return true;
    }
    // Reads one tag with at_ on its '<'. Start tags push on both stacks and end tags pop them,
    // while <style> and <title> are consumed here up to their end tags.
    bool tag() {
        ++at_;
        bool closing = at_ < s_.size() && s_[at_] == '/';
        if (closing) ++at_;
        std::string name;
        while (at_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[at_])))
            name += s_[at_++];
        // Comments and any second declaration end here, because '!' is not part of a name.
        if (name.empty()) return fail("'<' that starts no tag");
        std::string cls, style;
        // One space before each attribute: a second space would leave the attribute name empty and
        // fail. End tags skip the loop, so they can carry no attributes.
        while (!closing && at_ < s_.size() && s_[at_] == ' ') {
            ++at_;
            std::string attr;
            while (at_ < s_.size() &&
                   (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '-'))
                attr += s_[at_++];
            if (attr.empty() || !take("=\"")) return fail("attribute without a quoted value");
            std::string value;
            while (at_ < s_.size() && s_[at_] != '"') {
                if (s_[at_] == '<' || s_[at_] == '>')
                    return fail("'<' or '>' in an attribute value");
                if (s_[at_] == '&' && !reference(value)) return false;
                if (s_[at_] != '&') value += s_[at_++];
            }
            if (!take("\"")) return fail("unterminated attribute value");
            // Other attributes must be well formed too, but their values are then dropped.
            if (attr == "class") cls = value;
            if (attr == "style") style = value;
        }
        // Also turns down the self-closing form: "<br/>" stops at the slash.
        if (!take(">")) return fail("malformed tag <" + name + ">");
        if (closing) {
            // An end tag must name the innermost open element, so "<b><u></b></u>" fails at
            // "</b>".
            if (stack_.empty() || stack_.back() != name)
                return fail("</" + name + "> closes " +
                            (stack_.empty() ? "nothing" : "<" + stack_.back() + ">"));
            // Both stacks are pushed and popped together; text() takes its snapshot from
            // elements_, so the two must stay in step.
            stack_.pop_back();
            elements_.pop_back();
            return true;
        }
        if (name == "main") seen_main_ = true;
        if (name == "p") page_->paragraphs.push_back(style);
        // The style sheet is not markup, so a '>' in a selector is no error here. The element is
        // not pushed, because its end tag is consumed on the spot.
        if (name == "style") {
            size_t end = s_.find("</style>", at_);
            if (end == std::string::npos) return fail("unclosed <style>");
            page_->style = s_.substr(at_, end - at_);
            // 8 is the length of "</style>"; "</title>" below has the same length.
            at_ = end + 8;
            return true;
        }
        // Like <style>, consumed whole, but its text is decoded and a bare '<' or '>' is an error,
        // so a document name that was not escaped shows up here.
        if (name == "title") {
            size_t end = s_.find("</title>", at_);
            if (end == std::string::npos) return fail("unclosed <title>");
            std::string t;
            while (at_ < end)
                if (s_[at_] == '&') {
                    if (!reference(t)) return false;
                } else if (s_[at_] == '<' || s_[at_] == '>') {
                    return fail("markup in the title");
                } else {
                    t += s_[at_++];
                }
            page_->title = t;
            at_ = end + 8;
            return true;
        }
        if (is_void(name)) return true;
        stack_.push_back(name);
        // elements_ adds the class, as in "span.h", while stack_ holds the bare name that an end
        // tag has to match.
        elements_.push_back(cls.empty() ? name : name + "." + cls);
        return true;
    }
    // A character reference at at_, appended to out as its character.
    bool reference(std::string &out) {
        // Exact spellings: another valid form of the same character, such as "&#x27;", is turned
        // down.
        static const struct {
            const char *ref;
            const char *text;
        } kRefs[] = {{"&amp;", "&"},   {"&lt;", "<"},  {"&gt;", ">"},
                     {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"}};
        for (const auto &r : kRefs)
            if (take(r.ref)) {
                out += r.text;
                return true;
            }
        return fail("'&' that starts no known reference");
    }
    // Reads up to the next '<' or the end. No element opens or closes on the way, so in_main is
    // worked out once for the whole stretch.
    bool text() {
        bool in_main = false;
        for (const auto &e : elements_) in_main |= e == "main";
        while (at_ < s_.size() && s_[at_] != '<') {
            std::string ch;
            if (s_[at_] == '>') return fail("'>' in text");
            if (s_[at_] == '&') {
                if (!reference(ch)) return false;
            } else {
                char32_t cp;
                // The length is not 0 here, because check_utf8() has already been through the
                // whole page.
                size_t len = utf8_sequence(std::string_view(s_).substr(at_), &cp);
                ch = s_.substr(at_, len);
                at_ += len;
            }
            // This stands before the <main> check because line ends are also allowed in the head
            // and between the outer elements.
            if (ch == "\n") {
                // Line ends stand between blocks only.
                for (const auto &e : elements_)
                    if (e == "p") return fail("newline in a paragraph");
                continue;
            }
            if (!in_main) return fail("text outside <main>");
            // Copies the stack, as it changes with the next tag.
            page_->chars.push_back(PageChar{ch, elements_});
        }
        return true;
    }

    const std::string &s_;
    // Byte offset of the next character to read, at most s_.size(); fail() reports it.
    size_t at_ = 0;
    // Set by read() to its own local, so it is meaningful during that call alone.
    Page *page_ = nullptr;
    std::vector<std::string> stack_;
    std::vector<std::string> elements_;
    bool seen_main_ = false;
};

Page read_page(const std::string &html) { return PageReader(html).read(); }

using Calls = std::function<void(Renderer &)>;

// Drives the HTML renderer directly, with no filter or input. A test can therefore make sequences
// of calls of its own choosing between begin_document and end_document.
std::string render(const Calls &calls, bool hidden = false) {
    TestOutput out;
    Decoder decoder(Encoding::cp437());
    RenderOptions options;
    options.hidden = hidden;
    auto r = find_format("html")->make(RenderContext{out.out, decoder, options});
    r->begin_document(DocumentInfo{"doc.spt", "doc.spt", 0, false});
    calls(*r);
    r->end_document();
    return out.text();
}

// The two differ in their last field: kRulerEnd marks the end of a ruler record. On an empty line
// kStop yields an empty paragraph and kRulerEnd yields nothing; after text both end the paragraph.
const BreakInfo kStop{1, true, false};
const BreakInfo kRulerEnd{1, true, true};

void text(Renderer &r, const char *s) {
    // The cast keeps bytes from 0x80 up positive where char is signed.
    for (; *s; ++s) r.char_out(static_cast<unsigned char>(*s));
}
void attr(Renderer &r, int code, int state) { r.char_attr_set(code, state); }

// The whole path from a file on disk through the filter to the page. The input is opened under its
// real path, but the conversion is told a path in the same directory ending in name, so a test can
// choose the title. Failures use EXPECT because ASSERT needs a function that returns void.
std::string convert(const std::string &bytes, const std::string &encoding = "CP437",
                    const std::string &name = "doc.spt") {
    TempDocument file(bytes);
    const std::string &path = file.path;
    std::string error;
    Job job;
    job.filter = &test_filter();
    job.format = find_format("html");
    job.encoding = Encoding::open(encoding, &error);
    EXPECT_NE(job.encoding, nullptr) << error;
    Input input;
    EXPECT_TRUE(input.open(path, &error)) << error;
    TestOutput out;
    EXPECT_TRUE(
        convert_document(job, input, path.substr(0, path.rfind('/') + 1) + name, out.out, &error))
        << error;
    return out.text();
}

TEST(HtmlEscape, EveryCharacterBecomesText) {
    const struct {
        const char *in;
        const char *out;
    } rows[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b \"c\" 'd'", "a &amp; b &quot;c&quot; &#39;d&#39;"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},                          // not UTF-8
        {"a\x01\x7F\xC2\x85z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},  // C0, DEL, C1
        {"\xEF\xBF\xBE\xEF\xB7\x90", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // noncharacters
    };
    // Each row starts with an empty string. Bad input is replaced by U+FFFD per character or stray
    // byte: 01, 7F and the pair C2 85 make three replacements, not four.
    for (const auto &row : rows) {
        std::string out;
        html_escape(row.in, out);
        EXPECT_EQ(out, row.out) << row.in;
    }
}

// Markup, references and every byte 0x20 to 0xFF of a document, through
// the filter: the page is well formed and its text is the document's.
TEST(HtmlPage, DocumentBytesCannotInjectMarkup) {
    // The end tags matter as much as the script: unescaped, "</p></main>" would close the
    // renderer's own elements.
    std::string doc = "<script>alert('x')</script> & \"quoted\" </p></main><!-- -->\r\n";
    // The counter is an int because an 8-bit one could not pass 0xFF to end the loop.
    for (int b = 0x20; b <= 0xFF; ++b) doc += char(b);
    // 0x0F and 0x0E enclose hidden text, so this line checks that hidden characters are escaped as
    // well.
    doc += "\r\n\x0f<img src=x onerror=alert(1)>\x0e\r\n";
    std::string html = convert(doc, "CP437", "<b>&\"name\".spt");
    Page page = read_page(html);
    ASSERT_TRUE(page.ok) << page.error << "\n" << html;
    EXPECT_EQ(page.title, "<b>&\"name\".spt");
    std::string expected = "<script>alert('x')</script> & \"quoted\" </p></main><!-- -->";
    for (int b = 0x20; b <= 0xFF; ++b) {
        // The expected text comes from the same CP437 table the conversion uses, so the test
        // checks escaping and not the table itself.
        std::string g(Decoder(Encoding::cp437()).glyph(uint8_t(b)));
        expected += g;
    }
    expected += "<img src=x onerror=alert(1)>";
    EXPECT_EQ(page.text(), expected);
    // Searched in the raw page, since page.text() holds these strings in decoded form.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("Content-Security-Policy\" content=\"default-src 'none'"),
              std::string::npos);
}

// Code pages through iconv: a multi-byte one whose bytes decode to markup
// (UTF-7 "+ADw-" is '<'), and bytes that are not UTF-8 at all.
TEST(HtmlPage, DecodedTextIsEscapedInEveryCodePage) {
    // The input bytes contain no '<', '>' or '&'; these appear after decoding. Escaping the bytes
    // before decoding would let the tag through.
    Page page = read_page(convert("+ADw-script+AD4-x+ACY-\r\n", "UTF-7"));
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.text(), "<script>x&");
    // The stray FF and the cut-off C3 each become one U+FFFD, and the "z" after them is kept.
    page = read_page(convert("a\xFF\xC3z\r\n", "UTF-8"));
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.text(), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
    page = read_page(convert("\x80\x9F\xA4\r\n", "ISO-8859-1"));  // C1 controls
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.text(), "\xEF\xBF\xBD\xEF\xBF\xBD\xC2\xA4");
}

// calls is played through render(); runs is the expected result in the form of Page::runs().
struct RunRow {
    const char *name;
    Calls calls;
    const char *runs;
};

// The attributes in force on every character, whatever order the calls
// open and close them in.
const RunRow kRunRows[] = {
    {"each code its element",
     [](Renderer &r) {
         for (int code : {SO_ATTR_BOLD, SO_ATTR_ITALIC, SO_ATTR_UNDERLINE, SO_ATTR_DOUBLE_UNDERLINE,
                          SO_ATTR_STRIKE_OUT, SO_ATTR_SUBSCRIPT, SO_ATTR_SUPERSCRIPT}) {
             attr(r, code, 1);
             text(r, "x");
             attr(r, code, 0);
         }
     },
     "x{b}x{i}x{u}x{u.u2}x{s}x{sub}x{sup}"},
    {"closed out of order",
     [](Renderer &r) {
         // Bold opened first and closes first, so the renderer has to close the underline with it
         // and open it again for "c". At "d" italic stands outside underline although it was
         // opened later: nesting does not follow the order of opening.
         attr(r, SO_ATTR_BOLD, 1);
         text(r, "a");
         attr(r, SO_ATTR_UNDERLINE, 1);
         text(r, "b");
         attr(r, SO_ATTR_BOLD, 0);
         text(r, "c");
         attr(r, SO_ATTR_ITALIC, 1);
         text(r, "d");
         attr(r, SO_ATTR_UNDERLINE, 0);
         text(r, "e");
         attr(r, SO_ATTR_ITALIC, 0);
         text(r, "f");
     },
     "a{b}b{b,u}c{u}d{i,u}e{i}f{}"},
    {"open across a paragraph end",
     [](Renderer &r) {
         // No call restates bold after the break, yet "b" is bold: the renderer closes the element
         // before </p> and opens it again in the next paragraph.
         attr(r, SO_ATTR_BOLD, 1);
         text(r, "a");
         r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
         text(r, "b");
         attr(r, SO_ATTR_BOLD, 0);
         text(r, "c");
     },
     "a{b}b{b}c{}"},
    {"a chunk starts with the attributes the filter restates",
     [](Renderer &r) {
         // Bold and italic are both on at the break, but just italic is restated between
         // begin_chunk and chunk_text. "b" is then italic alone, so a chunk start drops the
         // attributes held before it.
         attr(r, SO_ATTR_BOLD, 1);
         attr(r, SO_ATTR_ITALIC, 1);
         text(r, "a");
         r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
         SptSave save{};
         save.paraAlign = 1;
         save.lineSpacing = 240;
         r.begin_chunk(ChunkInfo{1, 5, save});
         attr(r, SO_ATTR_ITALIC, 1);
         r.chunk_text();
         text(r, "b");
     },
     "a{b,i}b{i}"},
    {"an unnamed close takes off the first on in the filter's order",
     [](Renderer &r) {
         // The three closes name no attribute: they take off italic, then underline, then
         // subscript, which leaves "d" bare.
         attr(r, SO_ATTR_SUBSCRIPT, 1);
         attr(r, SO_ATTR_UNDERLINE, 1);
         attr(r, SO_ATTR_ITALIC, 1);
         text(r, "a");
         attr(r, SO_ATTR_CLEARED, 0);
         text(r, "b");
         attr(r, SO_ATTR_CLEARED, 0);
         text(r, "c");
         attr(r, SO_ATTR_CLEARED, 0);
         text(r, "d");
     },
     "a{i,u,sub}b{u,sub}c{sub}d{}"},
    {"unknown codes change nothing",
     [](Renderer &r) {
         // Besides the two unknown codes, this closes bold while it is not on, which must not
         // produce an end tag either.
         attr(r, 5, 1);
         attr(r, 99, 1);
         text(r, "a");
         attr(r, SO_ATTR_BOLD, 0);
         text(r, "b");
     },
     "a{}b{}"},
    {"hidden text keeps its attributes",
     [](Renderer &r) {
         // The hidden span encloses the attribute elements, so bold can end between "h" and "i"
         // while the text stays hidden.
         attr(r, SO_ATTR_BOLD, 1);
         text(r, "a");
         r.char_out_ex('h', SO_CHARTYPE_HIDDEN);
         attr(r, SO_ATTR_BOLD, 0);
         r.char_out_ex('i', SO_CHARTYPE_HIDDEN);
         text(r, "b");
     },
     "a{b}h{span.h,b}i{span.h}b{}"},
};

TEST(HtmlPage, AttributesOnEveryCharacter) {
    for (const auto &row : kRunRows) {
        std::string html = render(row.calls);
        Page page = read_page(html);
        // A malformed page ends the test, as its runs would mean nothing; a wrong run lets the
        // remaining rows go on.
        ASSERT_TRUE(page.ok) << row.name << ": " << page.error << "\n" << html;
        EXPECT_EQ(page.runs(), row.runs) << row.name;
    }
}

// Attributes nested badly in a real document, through the filter: 0x0E
// closes the latest opened, the script pair moves between sub- and
// superscript, a close comes in the chunk after its opening.
TEST(HtmlPage, DocumentNestingGivesWellFormedRuns) {
    // The literal is split after the control codes because a hex escape takes in all hex digits
    // that follow: "\x02a" would be a single character. From plain text 0x11 gives subscript, two
    // 0x13 lead through plain to superscript, and 0x11 returns to plain, so "g" is italic alone.
    Page page = read_page(
        convert("\x02"
                "a\x15"
                "b\x0e"
                "c\x0e"
                "d\x11"
                "e\x13\x13"
                "f\x11\r\n"
                "\x05g\r\nh\x0e"
                "i"));
    ASSERT_TRUE(page.ok) << page.error;
    // The filter reports the latest opened as closed (4 after 2, 4).
    EXPECT_EQ(page.runs(), "a{b}b{b,u}c{b}d{}e{sub}f{sup}g{i}h{i}i{}");
}

// styles has one entry per <p> in page order; an empty string means no style attribute.
struct FormatRow {
    const char *name;
    Calls calls;
    std::vector<std::string> styles;  // of each <p>
};

const FormatRow kFormatRows[] = {
    {"alignments",
     [](Renderer &r) {
         // Left is the default and writes no style, and the unknown value 7 is treated the same
         // way, hence the two empty entries.
         for (int a : {SO_ALIGN_RIGHT, SO_ALIGN_CENTRED, SO_ALIGN_JUSTIFIED, SO_ALIGN_LEFT, 7}) {
             r.para_align_set(a);
             text(r, "x");
             r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
         }
     },
     {"text-align:right", "text-align:center", "text-align:justify", "", ""}},
    {"indents and spacing in points",
     [](Renderer &r) {
         // Units are twentieths of a point: 1440 gives 72pt, -144 gives -7.2pt and a spacing of
         // 480 gives 24pt.
         r.para_indents_set(1440, 720, -144);
         r.para_spacing_set(3, 480, 0, 0);
         text(r, "x");
         r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
         // New margins replace both side indents, but the first-line indent of -7.2pt stays. The
         // spacing 1133 gives 56.65pt, so fractions are kept.
         r.para_margins_set(0, 9360);
         r.para_spacing_set(3, 1133, 0, 0);
         text(r, "y");
         r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
         // Out-of-range values are limited: 1000000 would be 50000pt and comes out as 720pt, its
         // negative as -720pt, and a spacing of 0 as 10pt.
         r.para_indents_set(1000000, -1000000, 0);
         r.para_spacing_set(3, 0, 0, 0);
         text(r, "z");
     },
     {"margin-left:72pt;margin-right:36pt;text-indent:-7.2pt;line-height:24pt",
      "text-indent:-7.2pt;line-height:56.65pt",
      "margin-left:720pt;margin-right:-720pt;line-height:10pt"}},
    {"the format at the paragraph's first character",
     [](Renderer &r) {
         // Centring arrives after "a" has begun the paragraph, so it first shows on the next one.
         text(r, "a");
         r.para_align_set(SO_ALIGN_CENTRED);
         text(r, "b");
         r.break_out(SO_BREAK_PARAGRAPH, 0, kRulerEnd);
         text(r, "c");
     },
     {"", "text-align:center"}},
    {"a chunk takes alignment, first-line indent and spacing from the save area, the "
     "indents from what the core carries into it",
     [](Renderer &r) {
         // These indents must not survive the chunk start. The carried 720 and 0 give a left
         // margin of 36pt and no right one; the save area gives right alignment, 144 as 7.2pt and
         // 360 as 18pt.
         r.para_indents_set(1440, 288, 0);
         SptSave save{};
         save.paraAlign = 2;
         save.firstIndent = 144;
         save.lineSpacing = 360;
         r.begin_chunk(ChunkInfo{4, 40, save, CarriedFormat{720, 0}});
         r.chunk_text();
         text(r, "a");
     },
     {"text-align:right;margin-left:36pt;text-indent:7.2pt;line-height:18pt"}},
};

TEST(HtmlPage, ParagraphFormat) {
    for (const auto &row : kFormatRows) {
        Page page = read_page(render(row.calls));
        ASSERT_TRUE(page.ok) << row.name << ": " << page.error;
        // Compares the whole list, so a missing or extra paragraph fails as well as a wrong style.
        EXPECT_EQ(page.paragraphs, row.styles) << row.name;
    }
}

// Replaces the stops with pairs of position, in twentieths of a point, and alignment character; a
// character of 0 makes a plain stop.
void stops(Renderer &r, std::initializer_list<std::pair<int, int>> list) {
    r.tab_stops_begin();
    for (auto [position, character] : list) {
        TabStopRec s{};
        s.type = character != 0 ? VW_TAB_ALIGNED : VW_TAB_PLAIN;
        s.character = int16_t(character);
        s.position = position;
        r.tab_stop_add(s);
    }
    r.tab_stops_end();
}
void tab(Renderer &r) { r.special_char_out(SO_SPECIAL_TAB, 1); }

struct CellRow {
    const char *name;
    Calls calls;
    const char *html;  // the paragraph's contents
};

const CellRow kCellRows[] = {
    {"left stops: the text after a tab starts at the next stop",
     [](Renderer &r) {
         // A cell is as wide as the distance it covers: 2880 gives 144pt, then 5040 - 2880 = 2160
         // gives 108pt. Text after the last tab needs no cell.
         stops(r, {{2880, 0}, {5040, 0}});
         text(r, "ab");
         tab(r);
         text(r, "c");
         tab(r);
         text(r, "d");
     },
     "<span class=\"c\" style=\"min-width:144pt\"><span>ab</span></span>"
     "<span class=\"c\" style=\"min-width:108pt\"><span>c</span></span>d"},
    {"a stop behind the text is passed over, one column per character",
     [](Renderer &r) {
         // Six columns already use up the room before 720, so the tab goes to 1440, and the cell
         // is 72pt wide.
         stops(r, {{720, 0}, {1440, 0}});
         text(r, "abcdef");
         tab(r);
         text(r, "x");
     },
     "<span class=\"c\" style=\"min-width:72pt\"><span>abcdef</span></span>x"},
    {"stops counted from the first line's start",
     [](Renderer &r) {
         // The first line starts at 720 + 720 = 1440. The stop at 720 is behind it, and the one at
         // 2880 is 1440 away, which gives 72pt.
         r.para_indents_set(720, 0, 720);
         stops(r, {{720, 0}, {2880, 0}});
         tab(r);
         text(r, "x");
     },
     "<span class=\"c\" style=\"min-width:72pt\"></span>x"},
    {"aligned stops: the text before the character against the stop",
     [](Renderer &r) {
         // "12" ends at the stop at 2880, and ".5" begins the next cell, so the character itself
         // stands just after the stop. Bold has to be closed and opened again where the cell ends
         // between "150" and ".00".
         stops(r, {{2880, '.'}, {5040, '.'}});
         text(r, "Item");
         tab(r);
         text(r, "12.5");
         tab(r);
         attr(r, SO_ATTR_BOLD, 1);
         text(r, "150.00");
     },
     "<span class=\"c\" style=\"min-width:144pt\"><span>Item</span><span class=\"r\">12</span></span>"
     "<span class=\"c\" style=\"min-width:108pt\"><span>.5</span><span class=\"r\"><b>150</b></span></span>"
     "<b>.00</b>"},
    {"a field without its character stands right-aligned at the stop",
     [](Renderer &r) {
         // No comma comes before the next tab, so all of "12" is set against the stop at 1440. The
         // second cell is left empty, since its text already stands in the first.
         stops(r, {{1440, ','}, {2880, 0}});
         tab(r);
         text(r, "12");
         tab(r);
         text(r, "x");
     },
     "<span class=\"c\" style=\"min-width:72pt\"><span class=\"r\">12</span></span>"
     "<span class=\"c\" style=\"min-width:72pt\"></span>x"},
    {"no stop to the right: a gap",
     [](Renderer &r) {
         // With no stop left, the width is unknown and the tab becomes an empty span without a
         // cell.
         stops(r, {{720, 0}});
         text(r, "abcdef");
         tab(r);
         text(r, "x");
     },
     "abcdef<span class=\"tab\"></span>x"},
    {"hidden text takes no room unless shown",
     [](Renderer &r) {
         // Three visible columns leave the stop at 720 ahead, giving 36pt. If the twelve hidden
         // characters counted, that stop would be passed over.
         stops(r, {{720, 0}, {1440, 0}});
         text(r, "abc");
         for (const char *h = "hiddenhidden"; *h; ++h) r.char_out_ex(*h, SO_CHARTYPE_HIDDEN);
         tab(r);
         text(r, "x");
     },
     "<span class=\"c\" style=\"min-width:36pt\"><span>abc<span class=\"h\">hiddenhidden</span></span></span>x"},
};

TEST(HtmlPage, TabCells) {
    for (const auto &row : kCellRows) {
        std::string html = render(row.calls);
        Page page = read_page(html);
        ASSERT_TRUE(page.ok) << row.name << ": " << page.error << "\n" << html;
        // Adding 7 skips "<main>" and the line end to reach the '<' of the first paragraph. The
        // next '>' then ends its tag whether or not it has a style attribute.
        size_t start = html.find('>', html.find("<main>\n<p") + 7) + 1,
               end = html.find("</p>", start);
        EXPECT_EQ(html.substr(start, end - start), row.html) << row.name;
    }
}

// A paragraph far longer than a cell can wait for: written as it comes,
// tabs after it are gaps; the page stays well formed and whole.
TEST(HtmlPage, LongParagraphIsWrittenAsItComes) {
    // Bold stays on throughout, so the page must remain well formed with an attribute open while
    // the paragraph is written in pieces.
    std::string long_text(200000, 'w');
    std::string html = render([&](Renderer &r) {
        attr(r, SO_ATTR_BOLD, 1);
        text(r, long_text.c_str());
        tab(r);
        text(r, "x");
        tab(r);
        for (int i = 0; i < 100000; ++i) text(r, "1");
    });
    Page page = read_page(html);
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.text(), long_text + "x" + std::string(100000, '1'));
    // No cell may appear, not even for the short "x" between the two tabs: once text has been
    // written out, it can no longer be enclosed in one.
    EXPECT_EQ(html.find("class=\"c\""), std::string::npos);
}

TEST(HtmlPage, HiddenTextAndRulerEcho) {
    auto calls = [](Renderer &r) {
        SptSave save{};
        save.paraAlign = 1;
        r.begin_chunk(ChunkInfo{0, 0, save});
        r.char_out_ex('R', SO_CHARTYPE_HIDDEN);  // a ruler restated at the chunk start: not again
        r.chunk_text();
        r.char_out_ex('L', SO_CHARTYPE_HIDDEN);  // the ruler record where it stands
        // The blank inside the ruler record comes out as an ordinary space in the hidden span,
        // like the characters around it.
        r.char_out_ex(32, SO_CHARTYPE_BLANK);
        r.char_out_ex('5', SO_CHARTYPE_HIDDEN);
        r.break_out(SO_BREAK_PARAGRAPH, 0, kRulerEnd);
        text(r, "a");
        r.char_out_ex('h', SO_CHARTYPE_HIDDEN);
        r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
    };
    // The markup is the same for both settings, so hidden text is in the page either way; the
    // style rule alone decides whether it shows.
    for (bool hidden : {false, true}) {
        std::string html = render(calls, hidden);
        Page page = read_page(html);
        ASSERT_TRUE(page.ok) << page.error;
        EXPECT_EQ(page.runs(), "L{span.h} {span.h}5{span.h}a{}h{span.h}");
        EXPECT_NE(page.style.find(hidden ? ".h{color:" : ".h{display:none}"), std::string::npos);
    }
}

TEST(HtmlPage, EmptyLinesAndPageBreaks) {
    std::string html = render([](Renderer &r) {
        r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);      // an empty paragraph: an empty line
        r.break_out(SO_BREAK_PARAGRAPH, 0, kRulerEnd);  // after a ruler: nothing
        // The 36pt first-line indent shows on "a" and "c" but not on "b", which continues the same
        // paragraph after the page break.
        r.para_indents_set(0, 0, 720);
        text(r, "a");
        r.special_char_out(SO_SPECIAL_PAGE_BREAK, 1);
        text(r, "b");
        r.special_char_out(SO_SPECIAL_HARD_HYPHEN, 1);
        r.special_char_out(SO_SPECIAL_HARD_SPACE, 1);
        r.special_char_out(9, 1);  // no such kind: nothing
        r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
        text(r, "c");
        // The break already closes the paragraph of "c", so neither the paragraph end nor the end
        // of the document after it may add an empty <p>.
        r.special_char_out(SO_SPECIAL_PAGE_BREAK, 1);
        r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);  // nothing after the page break
        r.break_out(SO_BREAK_EOF, 0, kStop);
    });
    Page page = read_page(html);
    ASSERT_TRUE(page.ok) << page.error;
    // The expected string runs from <main> to </main>, so anything extra in the body fails. The
    // hard hyphen is U+2011, written as UTF-8, and the hard space is a reference.
    EXPECT_NE(html.find("<main>\n<p><br></p>\n<p style=\"text-indent:36pt\">a</p>\n"
                        "<div class=\"pb\"></div>\n<p>b\xE2\x80\x91&nbsp;</p>\n"
                        "<p style=\"text-indent:36pt\">c</p>\n<div class=\"pb\"></div>\n</main>"),
              std::string::npos)
        << html;
}

}  // namespace
}  // namespace sc
