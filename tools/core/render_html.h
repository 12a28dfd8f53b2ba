// SPDX-License-Identifier: Apache-2.0
// --to html: its style sheet, shared with the hosts that show fragments;
// the attributes of its runs come from kCharAttributes (char_attributes.h),
// the table the word-processor documents read too.
#ifndef SPT_HOST_RENDER_HTML_H
#define SPT_HOST_RENDER_HTML_H

#include <cstdint>
#include <string>

#include "char_attributes.h"

namespace sc {

struct RenderOptions;
// The style sheet of the page for these options: what the page's <style>
// holds, and what a page that shows fragments (RenderOptions::fragment)
// links.
std::string html_style_sheet(const RenderOptions &options);
// The style that widens that sheet for a document whose widest line ends
// at widest (twips from the left end of the text line; sheet_width in
// page.h): what a page whose lines are wider than Letter's holds after its
// text, and what a host that shows fragments adds, from the widest of the
// chunk index's entries (ChunkEntry::widest).  Empty for Letter.
std::string html_sheet_style(int64_t widest);

}  // namespace sc

#endif
