// --to html: the attributes of its runs come from kCharAttributes
// (char_attributes.h), the table the word-processor documents read too.
#ifndef SPT_HOST_RENDER_HTML_H
#define SPT_HOST_RENDER_HTML_H

#include "char_attributes.h"

#endif
