// SPDX-License-Identifier: Apache-2.0
// The output formats that --to knows.
#include "renderer.h"

namespace sc {

namespace {

// --to text, filled into lines with --width.
std::unique_ptr<Renderer> make_text(const RenderContext &c) {
    return c.options.width != 0 ? make_wrapped_text_renderer(c) : make_text_renderer(c);
}

const Format kFormats[] = {
    // name, extension, renderer, binary, standalone, index_extension
    {"text", "txt", &make_text, false, false, "chunks"},
    {"trace", "trace", &make_trace_renderer},
    {"json", "jsonl", &make_json_renderer, false, false, "chunks.jsonl"},
    {"html", "html", &make_html_renderer, false, true},
#if SC_HAVE_ZIP
    {"odt", "odt", &make_odt_renderer, true, true},
    {"docx", "docx", &make_docx_renderer, true, true},
#endif
};
}  // namespace

std::span<const Format> formats() { return kFormats; }

const Format *find_format(std::string_view name) {
    for (const Format &f : kFormats)
        if (name == f.name) return &f;
    return nullptr;
}

std::string format_names() {
    std::string names;
    for (const Format &f : kFormats) {
        if (!names.empty()) names += ", ";
        names += f.name;
    }
    return names;
}

}  // namespace sc
