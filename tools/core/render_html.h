// --to html: the escaping, shared with the tests; the attributes are in
// char_attributes.h.
#ifndef SPT_HOST_RENDER_HTML_H
#define SPT_HOST_RENDER_HTML_H

#include <string>
#include <string_view>

#include "char_attributes.h"

namespace sc {

// Appends UTF-8 text as HTML character data that is also safe inside a
// quoted attribute value: & < > " ' become character references; a byte
// outside well-formed UTF-8, a control character (C0, DEL, C1) and a
// noncharacter become U+FFFD, so no input can end an element, start one,
// or put a character the HTML parser rejects into the page.
void html_escape(std::string_view utf8, std::string &out);

}  // namespace sc

#endif
