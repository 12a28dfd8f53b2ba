// --to html: the attribute table, shared with the tests.
#ifndef SPT_HOST_RENDER_HTML_H
#define SPT_HOST_RENDER_HTML_H

#include <cstddef>
#include <string>

#include "vs_spt.h"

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
    {SO_ATTR_BOLD, "<b>", "</b>", "bold"},
    {SO_ATTR_ITALIC, "<i>", "</i>", "italic"},
    {SO_ATTR_UNDERLINE, "<u>", "</u>", "underline"},
    {SO_ATTR_DOUBLE_UNDERLINE, "<u class=\"u2\">", "</u>", "double underline"},
    {SO_ATTR_STRIKE_OUT, "<s>", "</s>", "strike-out (line through)"},
    {SO_ATTR_SUBSCRIPT, "<sub>", "</sub>", "subscript"},
    {SO_ATTR_SUPERSCRIPT, "<sup>", "</sup>", "superscript"},
};
inline constexpr size_t kHtmlAttributeCount = sizeof kHtmlAttributes / sizeof kHtmlAttributes[0];

struct RenderOptions;
// The style sheet of the page for these options: what the page's <style>
// holds, and what a page that shows fragments (RenderOptions::fragment)
// links.
std::string html_style_sheet(const RenderOptions &options);

}  // namespace sc

#endif
