// SPDX-License-Identifier: Apache-2.0
// Strict checkers of the host's output formats, for the renderer target:
// UTF-8, JSON Lines, well-formed HTML and well-formed XML.  Each answers true, or false
// with the reason and the byte offset in *why.
#ifndef VS_SPT_FUZZ_FORMATS_H
#define VS_SPT_FUZZ_FORMATS_H

#include <string>
#include <string_view>
#include <vector>

namespace spt_fuzz {

// Well-formed UTF-8: no overlong form, no surrogate, nothing above
// U+10FFFF, no sequence cut short.
bool valid_utf8(std::string_view text, std::string *why);

// JSON Lines: valid UTF-8; every line, ended by "\n", holds exactly one
// JSON value (RFC 8259, strings without raw control characters and
// without unpaired surrogate escapes); no empty line.
bool valid_json_lines(std::string_view text, std::string *why);

// Well-formed HTML: valid UTF-8; an optional doctype, comments, elements
// that nest and are all closed (void elements excepted), attribute values
// quoted or plain, and in text and attribute values no "<" that starts no
// tag and no "&" that starts no character reference.  The element names
// in order of their tags ("<p", "</p", ...) go to *skeleton when given.
bool wellformed_html(std::string_view text, std::string *why, std::vector<std::string> *skeleton);

// Well-formed XML 1.0 (a document entity): valid UTF-8 of characters XML
// allows; the XML declaration first; one root element; elements that nest
// and are all closed, names of name characters, every attribute value
// quoted, no attribute twice on one element; in text and values no "<",
// and no "&" but the five predefined entities and character references.
// The element names in order of their tags go to *skeleton when given.
bool wellformed_xml(std::string_view text, std::string *why, std::vector<std::string> *skeleton);

}  // namespace spt_fuzz

#endif
