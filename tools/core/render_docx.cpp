// SPDX-License-Identifier: Apache-2.0
// --to docx: the document as an Office Open XML word-processing document
// (transitional), from the paragraph and run model (document_model.h).
//
// The package: [Content_Types].xml and the relationships first, then
// word/document.xml (the text, written as it goes, its section with the
// page at the end), word/styles.xml (written after the text, once the
// paragraph styles are known: named by style_names(), the language of
// --lang, the line of exactly 12pt), the settings, the font table (the
// page's face and one of the same metrics) and the document properties.
// A paragraph is a <w:p> naming the style of its format, "P1" onwards,
// with a page break at its start where one comes before it; a run a <w:r>
// with the properties of its set (kCharAttributes, in the order the schema
// gives <w:rPr>).
//
// Tab stop positions count from the left end of the text line, as the
// format's do.  This format aligns a stop on the reader's decimal
// separator only: a paragraph ends each aligned field at a right stop of
// its own where the field's last character ends (field_stops); the style
// keeps a decimal stop for '.' and ',' and a right stop for any other
// character, for a paragraph too long to be held whole.
// Hidden text has <w:vanish/>, the word processor's hidden text.
#include "document_model.h"

#include <algorithm>
#include <charconv>

#include "renderer.h"

namespace sc {
namespace {

using namespace std::string_view_literals;

constexpr char kXmlDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char kNoBreakSpace[] = "\xC2\xA0";
constexpr char kMain[] = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

class DocxRenderer final : public WordDocumentRenderer {
public:
    explicit DocxRenderer(const RenderContext &c) : WordDocumentRenderer(c) {}

private:
    void part(const char *name, const std::string &xml) {
        zip_.begin_entry(name);
        zip_.write(kXmlDeclaration);
        zip_.write(xml);
    }

    void open_document(const DocumentInfo &d) override {
        part(
            "[Content_Types].xml",
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
            "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
            "<Override PartName=\"/word/settings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
            "<Override PartName=\"/word/fontTable.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml\"/>"
            "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
            "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
            "</Types>\n");
        part(
            "_rels/.rels",
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
            "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
            "</Relationships>\n");
        part(
            "word/_rels/document.xml.rels",
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings\" Target=\"settings.xml\"/>"
            "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable\" Target=\"fontTable.xml\"/>"
            "</Relationships>\n");
        std::string core =
            "<cp:coreProperties"
            " xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
            " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>";
        html_escape(d.name, core);
        core += "</dc:title></cp:coreProperties>\n";
        part("docProps/core.xml", core);
        part(
            "docProps/app.xml",
            "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
            "<Application>sprint-convert</Application></Properties>\n");
        part("word/settings.xml", std::string("<w:settings ") + kMain +
                                      "><w:defaultTabStop w:val=\"" +
                                      std::to_string(kDefaultTabTwips) + "\"/></w:settings>\n");
        // The page's face, and one of the same metrics for a reader who
        // lacks it.
        const PageFont &f = font();
        part("word/fontTable.xml",
             std::string("<w:fonts ") + kMain + "><w:font w:name=\"" + f.family +
                 "\"><w:altName w:val=\"" + f.alternative + "\"/><w:family w:val=\"" +
                 (f.monospaced ? "modern" : "roman") + "\"/><w:pitch w:val=\"" +
                 (f.monospaced ? "fixed" : "variable") + "\"/></w:font></w:fonts>\n");
        zip_.begin_entry("word/document.xml", false, text_part_bound(d));
        xml_ += kXmlDeclaration;
        xml_ += "<w:document ";
        xml_ += kMain;
        xml_ += "><w:body>\n";
    }

    void open_paragraph(int style, bool hidden_mark, bool page_break, std::string &out) override {
        out += kParagraphStart;
        if (style >= 0 || hidden_mark || !fields().empty()) {
            out += kPropertiesStart;
            if (style >= 0) {
                out += kStyleStart;
                append_number(out, int64_t(style) + 1);
                out += kAttributeEnd;
            }
            field_stops(out);
            if (hidden_mark) out += kHiddenMark;
            out += kPropertiesEnd;
        }
        if (page_break) out += kPageBreak;
    }
    bool start_has_fields() const override { return true; }
    void paragraph_opened(int style, bool) override {
        align_ = style < 0 ? SO_ALIGN_LEFT : styles()[size_t(style)].align;
    }
    // An aligned field ends at a right stop where its last character
    // ends: on the columns font, every character one column wide, its
    // alignment character stands exactly at the field's stop, whatever
    // the reader's decimal separator (this format aligns on that alone).
    // The proportional font gets the same stops: the field ends there, and
    // fields line up on their characters as far as the text after them
    // is as wide (the face's figures are).
    void field_stops(std::string &out) {
        const auto &fields = this->fields();
        if (fields.empty()) return;
        out += kStopsStart;
        for (size_t i = 0; i < fields.size(); ++i) {
            bool again = false;
            for (size_t j = 0; j < i; ++j) again |= fields[j].stop == fields[i].stop;
            if (again) continue;
            out += kClearStop;
            append_number(out, fields[i].stop);
            out += kAttributeEnd;
        }
        for (size_t i = 0; i < fields.size(); ++i) {
            bool again = false;
            for (size_t j = 0; j < i; ++j) again |= fields[j].end == fields[i].end;
            if (again) continue;
            out += kRightStop;
            append_number(out, fields[i].end);
            out += kAttributeEnd;
        }
        out += kStopsEnd;
    }
    void close_paragraph() override {
        if (align_ == SO_ALIGN_RIGHT || align_ == SO_ALIGN_CENTRED) keep_trailing_spaces();
        close_run();
        xml_ += kParagraphEnd;
    }
    // A word processor lays a right or centred line out without its
    // trailing spaces, which the other outputs keep: at the end of such a
    // paragraph they are no-break spaces, which it keeps.
    // Only in the content not passed on yet.
    void keep_trailing_spaces() {
        if (xml_.size() - body_at_ < kTextEnd.size() || !std::string_view(xml_).ends_with(kTextEnd))
            return;
        size_t end = xml_.size() - kTextEnd.size(), start = end;
        while (start > body_at_ && xml_[start - 1] == ' ') --start;
        if (start == end) return;
        std::string spaces;
        for (size_t i = start; i < end; ++i) spaces += kNoBreakSpace;
        xml_.replace(start, end - start, spaces);
    }

    void text(std::string_view s, unsigned run) override {
        open_run(run);
        xml_ += kTextStart;
        xml_ += s;
        xml_ += kTextEnd;
    }
    void tab(unsigned run) override {
        open_run(run);
        xml_ += kTab;
    }
    void no_break_hyphen(unsigned run) override {
        open_run(run);
        xml_ += kNoBreakHyphen;
    }

    void open_run(unsigned run) {
        if (run_open_ && run == run_) return;
        close_run();
        run_open_ = true;
        run_ = run;
        xml_ += kRunStart;
        // Each set's properties made once, at its first run.
        if (run >= run_xml_.size()) run_xml_.resize(size_t(run) + 1);
        std::string &properties = run_xml_[run];
        if (properties.empty()) run_properties(run, properties);
        xml_ += properties;
    }
    // The <w:rPr> of a run set, none for the plain one.
    void run_properties(unsigned run, std::string &out) const {
        if (run == 0) return;
        // In the order of the schema: b, i, strike, vanish, color, u, shd, vertAlign.
        KindRows rows = rows_by_kind(run);
        const bool hidden = (run & (1u << kHiddenRun)) != 0;
        out += "<w:rPr>";
        for (AttributeKind k :
             {AttributeKind::weight, AttributeKind::posture, AttributeKind::line_through})
            if (rows.row[int(k)] >= 0) out += kCharAttributes[rows.row[int(k)]].docx;
        if (hidden) out += hidden_shown() ? "<w:color w:val=\"666666\"/>" : "<w:vanish/>";
        if (rows.row[int(AttributeKind::underline)] >= 0)
            out += kCharAttributes[rows.row[int(AttributeKind::underline)]].docx;
        if (hidden && hidden_shown())
            out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F0F0EA\"/>";
        if (rows.row[int(AttributeKind::position)] >= 0)
            out += kCharAttributes[rows.row[int(AttributeKind::position)]].docx;
        out += "</w:rPr>";
    }
    void close_run() {
        if (!run_open_) return;
        xml_ += kRunEnd;
        run_open_ = false;
    }

    // What a call can write (most_xml_per_call): the end of the open text
    // and run, a run with the longest properties of any set, and the
    // largest item.  A character opens and closes its text (and a space
    // that a right-aligned or centred paragraph keeps becomes two bytes); a
    // tab brings two stops of an aligned field; a paragraph end closes the
    // paragraph and writes the next one's start with everything it can
    // hold but the field stops (those go with the tabs).
    size_t most_xml_per_call() const override {
        size_t properties = 0;
        for (unsigned run = 0; run < kRunSets; ++run) {
            std::string p;
            run_properties(run, p);
            properties = std::max(properties, p.size());
        }
        const size_t run = kTextEnd.size() + kRunEnd.size() + kRunStart.size() + properties;
        const size_t text = kTextStart.size() + kMostCharacterXml + 1 + kTextEnd.size();
        const size_t tab = kTab.size() + kClearStop.size() + kRightStop.size() +
                           2 * (kMostNumber + kAttributeEnd.size());
        const size_t style = std::to_string(kMaxParagraphStyles).size();
        const size_t paragraph = kRunEnd.size() + kParagraphEnd.size() + kParagraphStart.size() +
                                 kStyleStart.size() + style + kAttributeEnd.size() +
                                 kStopsStart.size() + kStopsEnd.size() + kHiddenMark.size() +
                                 kPropertiesEnd.size() + kPageBreak.size();
        return run + std::max({text, tab, kNoBreakHyphen.size(), paragraph});
    }

    static constexpr std::string_view kParagraphStart = "<w:p>";
    static constexpr std::string_view kParagraphEnd = "</w:p>\n";
    static constexpr std::string_view kPropertiesStart = "<w:pPr>";
    static constexpr std::string_view kPropertiesEnd = "</w:pPr>";
    static constexpr std::string_view kStyleStart = "<w:pStyle w:val=\"P";  // the number, then
    static constexpr std::string_view kAttributeEnd = "\"/>";
    static constexpr std::string_view kStopsStart = "<w:tabs>";
    static constexpr std::string_view kStopsEnd = "</w:tabs>";
    static constexpr std::string_view kClearStop = "<w:tab w:val=\"clear\" w:pos=\"";
    static constexpr std::string_view kRightStop = "<w:tab w:val=\"right\" w:pos=\"";
    static constexpr std::string_view kHiddenMark = "<w:rPr><w:vanish/></w:rPr>";
    static constexpr std::string_view kPageBreak = "<w:r><w:br w:type=\"page\"/></w:r>";
    static constexpr std::string_view kRunStart = "<w:r>";
    static constexpr std::string_view kRunEnd = "</w:r>";
    static constexpr std::string_view kTextStart = "<w:t xml:space=\"preserve\">";
    static constexpr std::string_view kTextEnd = "</w:t>";
    static constexpr std::string_view kTab = "<w:tab/>";
    static constexpr std::string_view kNoBreakHyphen = "<w:noBreakHyphen/>";

    // Appends ' name="value"'.
    void number_attribute(std::string_view name, int64_t value) {
        xml_ += ' ';
        xml_ += name;
        xml_ += "=\""sv;
        append_number(xml_, value);
        xml_ += '"';
    }
    static void append_number(std::string &out, int64_t value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.append(digits, size_t(end - digits));
    }

    void close_document() override {
        xml_ += "<w:sectPr><w:pgSz";
        number_attribute("w:w", page_width());
        number_attribute("w:h", kPageHeightTwips);
        xml_ += "/><w:pgMar";
        for (const char *side : {"w:top", "w:right", "w:bottom", "w:left"})
            number_attribute(side, kPageMarginTwips);
        xml_ +=
            " w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>\n"
            "</w:body></w:document>\n";
        drain();
        zip_.begin_entry("word/styles.xml");
        write_styles();
        drain();
    }

    void write_styles() {
        const PageFont &f = font();
        const std::string family = f.family;
        const std::string size = std::to_string(f.half_points);
        xml_ += kXmlDeclaration;
        xml_ += "<w:styles ";
        xml_ += kMain;
        xml_ += "><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"" + family +
                "\" w:hAnsi=\"" + family + "\" w:eastAsia=\"" + family + "\" w:cs=\"" + family +
                "\"/><w:sz w:val=\"" + size + "\"/><w:szCs w:val=\"" + size +
                "\"/><w:lang w:val=\"";
        html_escape(options().lang, xml_);
        xml_ +=
            "\"/></w:rPr></w:rPrDefault>"
            "<w:pPrDefault><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"" +
            std::to_string(VW_SINGLE_SPACING) +
            "\" w:lineRule=\"exact\"/></w:pPr></w:pPrDefault></w:docDefaults>\n"
            "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
            "<w:name w:val=\"Normal\"/><w:qFormat/></w:style>\n";
        const auto &formats = styles();
        const std::vector<std::string> names = style_names();
        for (size_t i = 0; i < formats.size(); ++i) {
            paragraph_style(i, formats[i], names[i]);
            if (xml_.size() >= ZipWriter::kBlockSize) drain();
        }
        xml_ += "</w:styles>\n";
    }

    // Some thousands of these in a long document: no string made for a
    // piece of one.
    void paragraph_style(size_t index, const ParagraphFormat &p, const std::string &name) {
        static constexpr std::string_view kJustification[] = {"", "left", "right", "center",
                                                              "both"};
        xml_ += "<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"P"sv;
        append_number(xml_, int64_t(index) + 1);
        xml_ += "\"><w:name w:val=\""sv;
        html_escape(name, xml_);
        xml_ += "\"/><w:basedOn w:val=\"Normal\"/><w:pPr>"sv;
        const uint32_t stops = written_stops(p, 0);
        if (stops > 0) {
            xml_ += kStopsStart;
            for (uint32_t i = 0; i < stops; ++i) {
                const TabStop &s = p.stops[i];
                std::string_view c = s.character >= 0 ? glyph(s.character) : std::string_view();
                xml_ += "<w:tab w:val=\""sv;
                xml_ += s.character < 0            ? "left"sv
                        : c == "."sv || c == ","sv ? "decimal"sv
                                                   : "right"sv;
                xml_ += '"';
                number_attribute("w:pos"sv, s.position);
                xml_ += "/>"sv;
            }
            xml_ += kStopsEnd;
        }
        // The format's own grid: exactly 12pt a line, as on the HTML page.
        xml_ += "<w:spacing"sv;
        number_attribute("w:line"sv, p.spacing);
        xml_ += " w:lineRule=\"exact\"/><w:ind"sv;
        number_attribute("w:left"sv, p.left);
        number_attribute("w:right"sv, page_right(p.right));
        if (p.first >= 0) number_attribute("w:firstLine"sv, p.first);
        else number_attribute("w:hanging"sv, -int64_t(p.first));
        xml_ += "/><w:jc w:val=\""sv;
        xml_ += kJustification[p.align];
        xml_ += "\"/></w:pPr></w:style>\n"sv;
    }

    bool run_open_ = false;
    unsigned run_ = 0;
    std::vector<std::string> run_xml_;  // the <w:rPr> of each run set, by set
    int align_ = SO_ALIGN_LEFT;         // of the paragraph being written
};

}  // namespace

std::unique_ptr<Renderer> make_docx_renderer(const RenderContext &c) {
    return std::make_unique<DocxRenderer>(c);
}

}  // namespace sc
