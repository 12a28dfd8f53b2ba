// SPDX-License-Identifier: Apache-2.0
// --to odt: the document as an OpenDocument text (ODF 1.2), from the
// paragraph and run model (document_model.h).
//
// The package: "mimetype" first and stored, as the standard requires, then
// content.xml (the text, written as it goes), styles.xml (written after the
// text, once the paragraph styles and the runs in use are known: the text
// names common styles, which may stand in styles.xml), meta.xml and the
// manifest.  A paragraph is a <text:p> naming the style of its format,
// "P1" onwards (shown by the name style_names() gives it); one after a
// page break names that style's child that adds only the break ("P1-break");
// a run with attributes a <text:span> naming the text style of its set,
// "T" and the set's number.  The default style carries the font, the
// language (--lang), the default stops and the line of exactly 12pt; the
// page layout the page's width (page.h).
//
// Tab stop positions in ODF count from the paragraph's left indent, the
// format's from the left end of the line: the indent is taken off.  The
// stops that the default ones (every half inch from the indent) give are
// left out (written_stops).  A stop
// with an alignment character is a stop of type "char" on that character.
// Runs of spaces are written as <text:s/>, as ODF collapses white space.
// Hidden text has text:display="none", the word processor's hidden text.
#include "document_model.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "renderer.h"

namespace sc {
namespace {

using namespace std::string_view_literals;

constexpr char kNamespaces[] =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " office:version=\"1.2\"";
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr char kMimeType[] = "application/vnd.oasis.opendocument.text";

class OdtRenderer final : public WordDocumentRenderer {
public:
    explicit OdtRenderer(const RenderContext &c) : WordDocumentRenderer(c) {}

private:
    void open_document(const DocumentInfo &d) override {
        zip_.begin_entry("mimetype", true);
        zip_.write(kMimeType);
        std::string meta = kXmlDeclaration;
        meta +=
            "<office:document-meta"
            " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
            " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
            " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" office:version=\"1.2\">"
            "<office:meta><meta:generator>sprint-convert</meta:generator><dc:title>";
        html_escape(d.name, meta);
        meta += "</dc:title></office:meta></office:document-meta>\n";
        zip_.begin_entry("meta.xml");
        zip_.write(meta);
        zip_.begin_entry("META-INF/manifest.xml");
        zip_.write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<manifest:manifest"
            " xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
            " manifest:version=\"1.2\">\n"
            " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\""
            " manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>\n"
            " <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
            " <manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>\n"
            " <manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>\n"
            "</manifest:manifest>\n");
        zip_.begin_entry("content.xml", false, text_part_bound(d));
        xml_ += kXmlDeclaration;
        xml_ += "<office:document-content";
        xml_ += kNamespaces;
        xml_ += "><office:body><office:text>\n";
    }

    // A paragraph after a page break names its style's child that adds
    // the break (ODF has no page break within the text).
    void open_paragraph(int style, bool, bool page_break, std::string &out) override {
        out += kParagraphStart;
        append_style_name(style, out);
        if (page_break) out += kBreakSuffix;
        out += kAttributeEnd;
    }
    bool start_has_fields() const override { return false; }
    void paragraph_opened(int style, bool page_break) override {
        if (!page_break) return;
        if (broken_.size() <= size_t(style + 1)) broken_.resize(size_t(style + 2));
        broken_[size_t(style + 1)] = true;
    }
    static std::string style_name(int style) {
        std::string name;
        append_style_name(style, name);
        return name;
    }
    // Without a string made for it: once a paragraph.
    static void append_style_name(int style, std::string &out) {
        if (style < 0) {
            out += kDefaultStyle;
            return;
        }
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, style + 1).ptr;
        out += 'P';
        out.append(digits, size_t(end - digits));
    }
    void close_paragraph() override {
        set_span(0);
        xml_ += kParagraphEnd;
        at_boundary_ = true;
        after_space_ = false;
    }

    void text(std::string_view s, unsigned run) override {
        set_span(run);
        while (!s.empty()) {
            // Up to the first space that needs markup, the text goes as it
            // is: a single space between other characters stays a space.
            size_t n = (at_boundary_ || after_space_) && s[0] == ' ' ? 0 : first_double_space(s);
            if (n > 0) {
                xml_.append(s.data(), n);
                at_boundary_ = false;
                after_space_ = s[n - 1] == ' ';
                s.remove_prefix(n);
            }
            size_t spaces = 0;
            while (spaces < s.size() && s[spaces] == ' ') ++spaces;
            if (spaces == 0) continue;
            s.remove_prefix(spaces);
            // One space stays a space, but not at the start of a paragraph,
            // after an element or after a space (the run's text before,
            // which came in a piece of its own); the rest are <text:s/>.
            if (!at_boundary_ && !after_space_) {
                xml_ += ' ';
                --spaces;
            }
            after_space_ = false;
            if (spaces == 1) {
                xml_ += kSpace;
            } else if (spaces > 1) {
                xml_ += kSpacesStart;
                xml_ += std::to_string(spaces);
                xml_ += kSpacesEnd;
            }
            at_boundary_ = spaces > 0;
        }
    }
    // Where the first two spaces in a row begin in s, or its size: eight
    // bytes at a time, as a run's text is mostly words between single
    // spaces.
    static size_t first_double_space(std::string_view s) noexcept {
        constexpr uint64_t kOnes = 0x0101010101010101u, kLow7 = 0x7F7F7F7F7F7F7F7Fu;
        const char *p = s.data();
        size_t i = 0;
        uint64_t last = 0;  // the high bit of the byte before, a space
#if defined(__SSE2__)
        // Sixteen bytes at a time where the processor has SSE2: a bit per
        // byte that is a space.
        const __m128i spaces = _mm_set1_epi8(' ');
        uint32_t before = 0;  // bit 0: the byte before, a space
        for (; i + 16 <= s.size(); i += 16) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const uint32_t space = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(w, spaces)));
            const uint32_t second = space & ((space << 1) | before);
            if (second != 0) return i + size_t(std::countr_zero(second)) - 1;
            before = space >> 15;
        }
        // The rest, fewer than sixteen bytes, in one load of the last
        // sixteen: the byte before the rest is among them, and the pairs
        // that end before the rest were looked at already.
        if (i < s.size() && s.size() >= 16) {
            const size_t at = s.size() - 16;
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
            const uint32_t space = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(w, spaces)));
            const uint32_t second = space & (space << 1) & (~0u << (i - at));
            return second != 0 ? at + size_t(std::countr_zero(second)) - 1 : s.size();
        }
        last = uint64_t(before) << 7;
#endif
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            // The high bit of each byte that is a space, exactly.
            const uint64_t x = w ^ (kOnes * ' ');
            const uint64_t space = ~(((x & kLow7) + kLow7) | x | kLow7);
            const uint64_t second = space & ((space << 8) | last);
            if (second != 0) return i + size_t(std::countr_zero(second)) / 8 - 1;
            last = space >> 56;
        }
        for (; i < s.size(); ++i)
            if (s[i] == ' ' && i > 0 && s[i - 1] == ' ') return i - 1;
        return s.size();
    }
    void tab(unsigned run) override {
        set_span(run);
        xml_ += kTab;
        at_boundary_ = true;
        after_space_ = false;
    }
    void no_break_hyphen(unsigned run) override {
        set_span(run);
        xml_ += kNoBreakHyphen;
        at_boundary_ = false;
        after_space_ = false;
    }

    void set_span(unsigned run) {
        if (run == span_) return;
        if (span_ != 0) xml_ += kSpanEnd;
        span_ = run;
        if (run != 0) {
            xml_ += kSpanStart;
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, run).ptr;
            xml_.append(digits, size_t(end - digits));
            xml_ += kAttributeEnd;
        }
        at_boundary_ = true;
        after_space_ = false;
    }

    void close_document() override {
        xml_ += "</office:text></office:body></office:document-content>\n";
        drain();
        zip_.begin_entry("styles.xml");
        write_styles();
        drain();
    }

    void write_styles() {
        const PageFont &f = font();
        xml_ += kXmlDeclaration;
        xml_ += "<office:document-styles";
        xml_ += kNamespaces;
        xml_ += ">\n<office:font-face-decls><style:font-face style:name=\"";
        xml_ += f.family;
        xml_ += "\" svg:font-family=\"&apos;";
        xml_ += f.family;
        xml_ += "&apos;\" style:font-family-generic=\"";
        xml_ += f.monospaced ? "modern\" style:font-pitch=\"fixed\""
                             : "roman\" style:font-pitch=\"variable\"";
        xml_ += "/></office:font-face-decls>\n<office:styles>\n";
        std::string size;
        append_pt(int64_t(f.half_points) * 10, size);
        xml_ += "<style:default-style style:family=\"paragraph\"><style:paragraph-properties";
        length_attribute(" style:tab-stop-distance", kDefaultTabTwips);
        length_attribute(" fo:line-height", VW_SINGLE_SPACING);
        xml_ += "/><style:text-properties style:font-name=\"";
        xml_ += f.family;
        xml_ += "\" fo:font-size=\"" + size + "\" style:font-size-asian=\"" + size +
                "\" style:font-size-complex=\"" + size + "\"";
        language_attributes();
        xml_ += "/></style:default-style>\n";
        xml_ +=
            "<style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\"/>\n";
        const auto &formats = styles();
        const std::vector<std::string> names = style_names();
        for (size_t i = 0; i < formats.size(); ++i) {
            paragraph_style(i, formats[i], names[i]);
            if (xml_.size() >= ZipWriter::kBlockSize) drain();
        }
        for (size_t i = 0; i < broken_.size(); ++i) {
            if (!broken_[i]) continue;
            const int style = int(i) - 1;
            xml_ += "<style:style style:name=\"" + style_name(style) + std::string(kBreakSuffix) +
                    "\" style:display-name=\"";
            html_escape(style < 0 ? kDefaultStyle : std::string_view(names[i - 1]), xml_);
            xml_ += ", page break before\" style:family=\"paragraph\" style:parent-style-name=\"" +
                    style_name(style) +
                    "\"><style:paragraph-properties fo:break-before=\"page\"/></style:style>\n";
        }
        for (unsigned run = 1; run < kRunSets; ++run)
            if (run_used(run)) text_style(run);
        xml_ +=
            "</office:styles>\n<office:automatic-styles><style:page-layout style:name=\"pm1\">"
            "<style:page-layout-properties";
        length_attribute(" fo:page-width", page_width());
        length_attribute(" fo:page-height", kPageHeightTwips);
        length_attribute(" fo:margin-top", kPageMarginTwips);
        length_attribute(" fo:margin-bottom", kPageMarginTwips);
        length_attribute(" fo:margin-left", kPageMarginTwips);
        length_attribute(" fo:margin-right", kPageMarginTwips);
        xml_ +=
            " style:print-orientation=\"portrait\"/></style:page-layout></office:automatic-styles>\n"
            "<office:master-styles><style:master-page style:name=\"Standard\""
            " style:page-layout-name=\"pm1\"/></office:master-styles>\n"
            "</office:document-styles>\n";
    }

    void length_attribute(std::string_view name, int64_t twips) {
        xml_ += name;
        xml_ += "=\""sv;
        append_pt(twips, xml_);
        xml_ += '"';
    }

    // The document's language tag, as a language and a country.
    void language_attributes() {
        const std::string &tag = options().lang;
        const size_t dash = tag.find('-');
        xml_ += " fo:language=\"";
        html_escape(std::string_view(tag).substr(0, dash), xml_);
        xml_ += '"';
        if (dash == std::string::npos) return;
        xml_ += " fo:country=\"";
        html_escape(std::string_view(tag).substr(dash + 1), xml_);
        xml_ += '"';
    }

    // Some thousands of these in a long document: no string made for a
    // piece of one.
    void paragraph_style(size_t index, const ParagraphFormat &p, const std::string &name) {
        static constexpr std::string_view kAlign[] = {"", "start", "end", "center", "justify"};
        xml_ += "<style:style style:name=\""sv;
        append_style_name(int(index), xml_);
        xml_ += "\" style:display-name=\""sv;
        html_escape(name, xml_);
        xml_ +=
            "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
            "<style:paragraph-properties"sv;
        length_attribute(" fo:margin-left"sv, p.left);
        length_attribute(" fo:margin-right"sv, page_right(p.right));
        length_attribute(" fo:text-indent"sv, p.first);
        xml_ += " fo:text-align=\""sv;
        xml_ += kAlign[p.align];
        xml_ += '"';
        // The format's own grid: exactly 12pt a line, as on the HTML page.
        if (p.spacing != VW_SINGLE_SPACING) length_attribute(" fo:line-height"sv, p.spacing);
        xml_ += '>';
        const uint32_t stops = written_stops(p, p.left);
        if (stops == 0) {
            xml_ += "</style:paragraph-properties></style:style>\n"sv;
            return;
        }
        xml_ += "<style:tab-stops>"sv;
        for (uint32_t i = 0; i < stops; ++i) {
            const TabStop &s = p.stops[i];
            xml_ += "<style:tab-stop"sv;
            length_attribute(" style:position"sv, int64_t(s.position) - p.left);
            if (s.character >= 0) {
                xml_ += " style:type=\"char\" style:char=\""sv;
                html_escape(glyph(s.character), xml_);
                xml_ += '"';
            }
            xml_ += "/>"sv;
        }
        xml_ += "</style:tab-stops></style:paragraph-properties></style:style>\n"sv;
    }

    void text_style(unsigned run) {
        xml_ += "<style:style style:name=\"T" + std::to_string(run) +
                "\" style:family=\"text\"><style:text-properties";
        KindRows rows = rows_by_kind(run);
        for (int row : rows.row)
            if (row >= 0) {
                xml_ += ' ';
                xml_ += kCharAttributes[row].odt;
            }
        if (run & (1u << kHiddenRun))
            xml_ += hidden_shown() ? " fo:color=\"#666666\" fo:background-color=\"#f0f0ea\""
                                   : " text:display=\"none\"";
        xml_ += "/></style:style>\n";
    }

    // What a call can write (most_xml_per_call): closing the open span and
    // opening another, and the largest item, a paragraph end with the next
    // one's start tag (the longest style name, and the break).
    // A space after markup is "<text:s/>"; two are <text:s text:c="2"/>,
    // 10 bytes each.
    size_t most_xml_per_call() const override {
        const size_t span = kSpanEnd.size() + kSpanStart.size() +
                            std::to_string(kRunSets - 1).size() + kAttributeEnd.size();
        const size_t spaces = (kSpacesStart.size() + 1 + kSpacesEnd.size() + 1) / 2;
        const size_t paragraph = kSpanEnd.size() + kParagraphEnd.size() + kParagraphStart.size() +
                                 std::max(kDefaultStyle.size(),
                                          1 + std::to_string(kMaxParagraphStyles).size()) +
                                 kBreakSuffix.size() + kAttributeEnd.size();
        return span + std::max({kMostCharacterXml, kSpace.size(), spaces, kTab.size(),
                                kNoBreakHyphen.size(), paragraph});
    }

    static constexpr std::string_view kParagraphStart = "<text:p text:style-name=\"";
    static constexpr std::string_view kParagraphEnd = "</text:p>\n";
    static constexpr std::string_view kSpanStart = "<text:span text:style-name=\"T";
    static constexpr std::string_view kSpanEnd = "</text:span>";
    static constexpr std::string_view kAttributeEnd = "\">";
    static constexpr std::string_view kSpace = "<text:s/>";
    static constexpr std::string_view kSpacesStart = "<text:s text:c=\"";  // the count, then
    static constexpr std::string_view kSpacesEnd = "\"/>";
    static constexpr std::string_view kTab = "<text:tab/>";
    static constexpr std::string_view kNoBreakHyphen = "\xE2\x80\x91";  // U+2011
    static constexpr std::string_view kBreakSuffix = "-break";
    static constexpr std::string_view kDefaultStyle = "Standard";
    std::vector<bool> broken_;  // by style + 1: named after a page break
    bool at_boundary_ = true;   // a space here would be dropped
    bool after_space_ = false;  // the text ends in a space: one here would collapse with it
    unsigned span_ = 0;         // run set of the open <text:span>, 0: none
};

}  // namespace

std::unique_ptr<Renderer> make_odt_renderer(const RenderContext &c) {
    return std::make_unique<OdtRenderer>(c);
}

}  // namespace sc
