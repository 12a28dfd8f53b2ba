// Target "renderers": sprint-convert's outputs of any document.
//
// Input: flags, a chunk number, the name shown for the document, then the
// document.
//   flags & 0x01   --hidden (hidden text and ruler echoes shown)
//   flags & 0x02   --chunk N as well, with N the chunk number byte
//   flags & 0x0C   the code page: 0 CP437 (built in), 4 UTF-8 and 8
//                  SHIFT_JIS (decoded as streams), 12 CP1253 (a table with
//                  undefined bytes), the last three through iconv
//   byte           chunk number
//   byte           length of the name (& 0x3F), then the name: the path
//                  shown in the outputs (the document itself is read from
//                  a memory file)
//
// The document is converted with the host core as the program does it
// (sc::convert_document), with the filter linked in: --to text and
// --to trace must give valid UTF-8, the text with no control character
// but tab, newline and form feed, and --output-encoding UTF-16LE the same
// text, --to json and --chunks --to json valid
// JSON Lines, and --to html, once sprint-convert has it, well-formed HTML
// whose element structure is the same when every "<", ">", "&", '"' and
// "'" of the document is an "x" instead: no character of the document
// becomes markup.  Every conversion of a readable document succeeds.
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "encoding.h"
#include "escape.h"
#include "filter.h"
#include "formats.h"
#include "fuzz_host.h"
#include "input.h"
#include "output.h"
#include "renderer.h"
#include "targets.h"

namespace spt_fuzz {

namespace {

// The host core's binding, filled from the filter linked into this
// program instead of one opened with dlopen.
const sc::Filter &linked_filter() {
    static const std::unique_ptr<sc::Filter> filter = [] {
        auto f = std::make_unique<sc::Filter>();
        f->stream_open = &VwStreamOpen;
        f->stream_section = &VwStreamSection;
        f->stream_read = &VwStreamRead;
        f->stream_tell = &VwStreamTell;
        f->stream_seek = &VwStreamSeek;
        f->get_info = &VwGetInfo;
        f->get_data = &VwGetData;
        f->set_data = &VwSetData;
        f->local_up = &VwLocalUp;
        f->local_down = &VwLocalDown;
        f->alloc_proc = &VwAllocProc;
        f->free_proc = &VwFreeProc;
        f->set_user = &VwSetUser;
        f->set_so_rtn = &VwSetSoRtn;
        f->path = "(linked)";
        return f;
    }();
    return *filter;
}

std::shared_ptr<const sc::Encoding> encoding(int choice) {
    static const char *const kNames[4] = {"CP437", "UTF-8", "SHIFT_JIS", "CP1253"};
    static std::shared_ptr<const sc::Encoding> opened[4];
    if (!opened[choice]) {
        std::string error;
        opened[choice] = sc::Encoding::open(kNames[choice], &error);
        if (!opened[choice]) opened[choice] = sc::Encoding::cp437();  // iconv lacks it
    }
    return opened[choice];
}

// A memory file holding `bytes`, reopened by name as a regular file.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("spt-fuzz", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
    }
    ~MemoryFile() { close(fd_); }
    int fd() const { return fd_; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    void set(const std::string &bytes) {
        FUZZ_CHECK(ftruncate(fd_, 0) == 0 && pwrite(fd_, bytes.data(), bytes.size(), 0) ==
                                                 ssize_t(bytes.size()),
                   "cannot write a memory file");
    }
    void clear() { FUZZ_CHECK(ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0, "truncate"); }
    std::string contents() const {
        const off_t size = lseek(fd_, 0, SEEK_END);
        std::string out(size_t(size), '\0');
        FUZZ_CHECK(size >= 0 && pread(fd_, out.data(), out.size(), 0) == ssize_t(size),
                   "cannot read a memory file back");
        return out;
    }

private:
    int fd_;
};

// UTF-16LE (as the encoder writes it: surrogate pairs above U+FFFF) back
// to UTF-8; what is not UTF-16LE gives "?".
std::string utf16le_to_utf8(const std::string &in) {
    std::string out;
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
        char32_t unit = char32_t(uint8_t(in[i])) | char32_t(uint8_t(in[i + 1])) << 8;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < in.size()) {
            const char32_t low = char32_t(uint8_t(in[i + 2])) | char32_t(uint8_t(in[i + 3])) << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        char bytes[4];
        out.append(bytes, sc::utf8_encode(unit, bytes));
    }
    if (in.size() % 2 != 0) out += '?';
    return out;
}

struct Conversion {
    const char *format;
    sc::Mode mode;
};

std::string convert(const sc::Job &job, const MemoryFile &document, const std::string &shown,
                    MemoryFile &output, bool *ok) {
    output.clear();
    {
        sc::Input input;
        std::string error;
        FUZZ_CHECK(input.open(document.path(), &error), "cannot open the document: %s",
                   error.c_str());
        sc::Output out(output.fd());
        *ok = sc::convert_document(job, input, shown, out, &error);
        FUZZ_CHECK(out.flush(), "writing the output failed");
    }
    return output.contents();
}

void check(const char *format, sc::Mode mode, const std::string &text) {
    std::string why;
    const std::string_view name = format;
    bool valid;
    const char *what;
    if (name == "json") {
        valid = valid_json_lines(text, &why);
        what = "valid JSON Lines";
    } else if (name == "html" && mode != sc::Mode::list_chunks) {
        valid = wellformed_html(text, &why, nullptr);
        what = "well-formed HTML";
    } else {
        valid = valid_utf8(text, &why);
        what = "valid UTF-8";
        if (valid && name == "text" && mode != sc::Mode::list_chunks) {
            // No control sequence of a code page reaches a terminal.
            char32_t cp;
            for (std::string_view rest = text; !rest.empty() && valid;) {
                const size_t len = sc::utf8_sequence(rest, &cp);
                valid = !sc::is_control(cp) || cp == '\t' || cp == '\n' || cp == '\f';
                rest.remove_prefix(len);
            }
            if (!valid) {
                why = "control character U+" + std::to_string(unsigned(cp));
                what = "text without control characters";
            }
        }
    }
    FUZZ_CHECK(valid, "--to %s%s is not %s: %s", format,
               mode == sc::Mode::list_chunks ? " --chunks"
               : mode == sc::Mode::one_chunk ? " --chunk N" : "",
               what, why.c_str());
}

}  // namespace

int renderers_target(const uint8_t *data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    const uint8_t chunk = in.byte();
    const Input name = in.take(in.byte() & 0x3F);
    if (in.size() == 0) return 0;  // sprint-convert refuses an empty file

    static MemoryFile document, output;
    const std::string bytes(reinterpret_cast<const char *>(in.data()), in.size());
    document.set(bytes);
    const std::string shown(reinterpret_cast<const char *>(name.data()), name.size());

    sc::Job job;
    job.filter = &linked_filter();
    job.encoding = encoding((flags >> 2) & 3);
    job.options.hidden = (flags & 1) != 0;

    std::vector<Conversion> conversions = {{"text", sc::Mode::convert},
                                           {"trace", sc::Mode::convert},
                                           {"json", sc::Mode::convert},
                                           {"json", sc::Mode::list_chunks}};
    const bool html = sc::find_format("html") != nullptr;
    if (html) conversions.push_back({"html", sc::Mode::convert});
    if (flags & 2) {
        conversions.push_back({"json", sc::Mode::one_chunk});
        if (html) conversions.push_back({"html", sc::Mode::one_chunk});
    }

    std::string htmlText;
    for (const Conversion &c : conversions) {
        job.format = sc::find_format(c.format);
        FUZZ_CHECK(job.format != nullptr, "no format %s", c.format);
        job.mode = c.mode;
        job.chunk = chunk;
        bool ok = false;
        const std::string text = convert(job, document, shown, output, &ok);
        // Only a chunk number past the last chunk may fail.
        FUZZ_CHECK(ok || c.mode == sc::Mode::one_chunk, "--to %s failed", c.format);
        check(c.format, c.mode, text);
        if (std::string_view(c.format) == "html" && c.mode == sc::Mode::convert) htmlText = text;
        if (std::string_view(c.format) == "text" && c.mode == sc::Mode::convert) {
            // The same text through the encoder, read back.
            static const auto utf16 = [] {
                std::string error;
                return sc::OutputEncoding::open("UTF-16LE", &error);
            }();
            FUZZ_CHECK(utf16 != nullptr, "iconv has no UTF-16LE");
            job.output_encoding = utf16;
            bool encoded_ok = false;
            const std::string encoded = convert(job, document, shown, output, &encoded_ok);
            job.output_encoding = nullptr;
            FUZZ_CHECK(encoded_ok, "--to text --output-encoding UTF-16LE failed");
            FUZZ_CHECK(utf16le_to_utf8(encoded) == text,
                       "--output-encoding UTF-16LE is not the text in UTF-16LE");
        }
    }

    if (html) {
        // The same document with every character that could be markup
        // replaced: the elements must not change.
        std::string plain = bytes;
        for (char &b : plain)
            if (b == '<' || b == '>' || b == '&' || b == '"' || b == '\'') b = 'x';
        document.set(plain);
        job.format = sc::find_format("html");
        job.mode = sc::Mode::convert;
        bool ok = false;
        const std::string other = convert(job, document, shown, output, &ok);
        std::vector<std::string> a, b;
        std::string why;
        wellformed_html(htmlText, &why, &a);
        FUZZ_CHECK(wellformed_html(other, &why, &b), "--to html is not well-formed HTML: %s",
                   why.c_str());
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        FUZZ_CHECK(a == b, "--to html: tag %zu is %s, but %s when the document's markup "
                   "characters are letters", i, i < a.size() ? a[i].c_str() : "(none)",
                   i < b.size() ? b[i].c_str() : "(none)");
    }
    return 0;
}

const Target kRenderersTarget = {"renderers", &renderers_target};

}  // namespace spt_fuzz
