// --to html: its style sheet, shared with the hosts that show fragments;
// the attributes of its runs come from kCharAttributes (char_attributes.h),
// the table the word-processor documents read too.
#ifndef SPT_HOST_RENDER_HTML_H
#define SPT_HOST_RENDER_HTML_H

#include <string>

#include "char_attributes.h"

namespace sc {

struct RenderOptions;
// The style sheet of the page for these options: what the page's <style>
// holds, and what a page that shows fragments (RenderOptions::fragment)
// links.
std::string html_style_sheet(const RenderOptions &options);

}  // namespace sc

#endif
