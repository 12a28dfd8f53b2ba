// --to html: the attribute table and the escaping, shared with the tests.
#ifndef SPT_HOST_RENDER_HTML_H
#define SPT_HOST_RENDER_HTML_H

#include <cstddef>
#include <string>
#include <string_view>

namespace sc {

// How each character attribute code that the filter reports is written:
// the element that wraps a run of characters with the attribute on, and
// what the page's style sheet makes of it.  The order of the rows is the
// order in which the elements nest in every run (first row outermost).
struct HtmlAttribute {
    int code;                 // SOCharAttrSet attribute code
    const char *open;         // start tag
    const char *close;        // end tag
    const char *rendering;    // what a reader sees
};

inline constexpr HtmlAttribute kHtmlAttributes[] = {
    {2, "<b>", "</b>", "bold"},
    {3, "<i>", "</i>", "italic"},
    {4, "<u>", "</u>", "underline"},
    {13, "<u class=\"u2\">", "</u>", "double underline"},
    {12, "<s>", "</s>", "strike-out (line through)"},
    {10, "<sub>", "</sub>", "subscript"},
    {11, "<sup>", "</sup>", "superscript"},
};
inline constexpr size_t kHtmlAttributeCount = sizeof kHtmlAttributes / sizeof kHtmlAttributes[0];

// Appends UTF-8 text as HTML character data that is also safe inside a
// quoted attribute value: & < > " ' become character references; a byte
// outside well-formed UTF-8, a control character (C0, DEL, C1) and a
// noncharacter become U+FFFD, so no input can end an element, start one,
// or put a character the HTML parser rejects into the page.
void html_escape(std::string_view utf8, std::string &out);

struct RenderOptions;
// The style sheet of the page for these options: what the page's <style>
// holds, and what a page that shows fragments (RenderOptions::fragment)
// links.
std::string html_style_sheet(const RenderOptions &options);

}  // namespace sc

#endif
