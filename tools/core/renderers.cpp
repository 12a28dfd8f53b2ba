// The output formats that --to knows.
#include "renderer.h"

namespace sc {

namespace {
const Format kFormats[] = {
    {"text", "txt", &make_text_renderer},     {"trace", "trace", &make_trace_renderer},
    {"json", "jsonl", &make_json_renderer},   {"html", "html", &make_html_renderer},
#if SC_HAVE_ZIP
    {"odt", "odt", &make_odt_renderer, true}, {"docx", "docx", &make_docx_renderer, true},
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
