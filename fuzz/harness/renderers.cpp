// SPDX-License-Identifier: Apache-2.0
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
// becomes markup.  --to odt and --to docx, where the build has them, must
// give a zip archive of exactly their entries (the ODF mimetype first and
// stored), each XML part well-formed XML, and a text part whose elements
// stay the same in the document with its markup characters replaced.
// HTML and ODT read the same whether the whole-file reading reads on
// across paragraph ends or ends a chunk at each, as a viewer does.
// Every conversion of a readable document succeeds.
//
// Speed: the outputs are kept in memory, and the host starts no thread
// (threads.h): the archives' bytes do not depend on the threads that
// compress them, and a thread's start and every hand-over to it cost more
// under the sanitizers than the conversion itself.  The threads are the
// concern of the ThreadSanitizer run and of the tests.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#if SC_HAVE_ZIP
#include <unzip.h>
#endif

#include "convert.h"
#include "encoding.h"
#include "escape.h"
#include "filter.h"
#include "formats.h"
#include "fuzz_host.h"
#include "host.h"
#include "input.h"
#include "output.h"
#include "renderer.h"
#include "threads.h"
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
        FUZZ_CHECK(ftruncate(fd_, 0) == 0 &&
                       pwrite(fd_, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()),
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
                    bool *ok) {
    sc::Input input;
    std::string error;
    FUZZ_CHECK(input.open(document.path(), &error), "cannot open the document: %s", error.c_str());
    sc::Output out{sc::Output::InMemory{}};
    *ok = sc::convert_document(job, input, shown, out, &error);
    FUZZ_CHECK(out.flush(), "writing the output failed");
    return std::string(out.memory());
}

// A whole-file reading of the document into format, ending its chunks as a
// viewer does or as a conversion of the whole file does: where a chunk
// start would restate only what is in force, or what the core restates
// itself, the conversion reads on (Session::on_break), and it must write
// what the viewer's chunks give.
std::string read_whole(const sc::Job &job, const MemoryFile &document, const char *format,
                       bool viewer_chunks) {
    sc::Input input;
    std::string error;
    FUZZ_CHECK(input.open(document.path(), &error), "cannot open the document: %s", error.c_str());
    sc::Session session(*job.filter, input);
    FUZZ_CHECK(session.open(&error), "cannot open a session: %s", error.c_str());
    session.use_viewer_chunks(viewer_chunks);
    sc::Output out{sc::Output::InMemory{}};
    sc::Decoder decoder(job.encoding);
    std::unique_ptr<sc::Renderer> r = sc::find_format(format)->make({out, decoder, job.options});
    r->begin_document(sc::DocumentInfo{"doc", "doc", input.size(), false});
    FUZZ_CHECK(session.read_document(r.get(), {}, &error), "--to %s: %s", format, error.c_str());
    r->end_document();
    FUZZ_CHECK(out.flush(), "writing the output failed");
    return std::string(out.memory());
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
               : mode == sc::Mode::one_chunk ? " --chunk N"
                                             : "",
               what, why.c_str());
}

#if SC_HAVE_ZIP
// The entries of a zip archive in memory, in their order, read with
// minizip's reader; false with the reason when it is no readable archive.
struct MemoryZip {
    std::string_view bytes;
    uint64_t at = 0;
};

voidpf ZCALLBACK zip_open(voidpf opaque, const void *, int) { return opaque; }
uLong ZCALLBACK zip_read(voidpf, voidpf stream, void *buf, uLong size) {
    auto *z = static_cast<MemoryZip *>(stream);
    const uint64_t left = z->at < z->bytes.size() ? z->bytes.size() - z->at : 0;
    const uLong n = uLong(size < left ? size : left);
    std::memcpy(buf, z->bytes.data() + z->at, n);
    z->at += n;
    return n;
}
uLong ZCALLBACK zip_write(voidpf, voidpf, const void *, uLong) { return 0; }
ZPOS64_T ZCALLBACK zip_tell(voidpf, voidpf stream) { return static_cast<MemoryZip *>(stream)->at; }
long ZCALLBACK zip_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto *z = static_cast<MemoryZip *>(stream);
    const uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? z->at
                          : origin == ZLIB_FILEFUNC_SEEK_END ? z->bytes.size()
                                                             : 0;
    z->at = base + offset;
    return 0;
}
int ZCALLBACK zip_close(voidpf, voidpf) { return 0; }
int ZCALLBACK zip_error(voidpf, voidpf) { return 0; }

struct Entry {
    std::string name;
    bool stored;
    std::string data;
};

bool read_zip(std::string_view bytes, std::vector<Entry> *entries, std::string *why) {
    MemoryZip z{bytes};
    zlib_filefunc64_def functions{zip_open, zip_read,  zip_write, zip_tell,
                                  zip_seek, zip_close, zip_error, &z};
    unzFile f = unzOpen2_64("", &functions);
    if (f == nullptr) {
        *why = "not a zip archive";
        return false;
    }
    bool ok = true;
    for (int r = unzGoToFirstFile(f); ok && r == UNZ_OK; r = unzGoToNextFile(f)) {
        unz_file_info64 info;
        char name[256];
        Entry e;
        if (unzGetCurrentFileInfo64(f, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            unzOpenCurrentFile(f) != UNZ_OK) {
            *why = "an entry that cannot be read";
            ok = false;
            break;
        }
        e.name = name;
        e.stored = info.compression_method == 0 && info.size_file_extra == 0;
        e.data.resize(size_t(info.uncompressed_size));
        const int n = unzReadCurrentFile(f, e.data.data(), unsigned(e.data.size()));
        // Closing checks the CRC of what was read.
        if (n != int(e.data.size()) || unzCloseCurrentFile(f) != UNZ_OK) {
            *why = "entry " + e.name + " is damaged";
            ok = false;
        }
        entries->push_back(std::move(e));
    }
    unzClose(f);
    return ok;
}

// The entries each format's archive has, in their order; its text part.
struct Package {
    const char *format;
    std::vector<std::string> entries;
    const char *text_part;
};
const Package kPackages[] = {
    {"odt",
     {"mimetype", "meta.xml", "META-INF/manifest.xml", "content.xml", "styles.xml"},
     "content.xml"},
    {"docx",
     {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "docProps/core.xml",
      "docProps/app.xml", "word/settings.xml", "word/fontTable.xml", "word/document.xml",
      "word/styles.xml"},
     "word/document.xml"},
};

// The XML parts found well-formed so far, by their bytes' hash: most parts
// (the manifest, the relationships, the settings, often the styles) are the
// same for most documents, and are checked once, not in every archive.
// Kept to a bound, then started again.
bool checked_before(std::string_view part) {
    static std::unordered_set<size_t> seen;
    constexpr size_t kKept = 1 << 14;
    if (seen.size() >= kKept) seen.clear();
    return !seen.insert(std::hash<std::string_view>{}(part)).second;
}

// Checks an archive of the package; the elements of its text part go to
// *skeleton.
void check_package(const Package &p, const std::string &archive,
                   std::vector<std::string> *skeleton) {
    std::vector<Entry> entries;
    std::string why;
    FUZZ_CHECK(read_zip(archive, &entries, &why), "--to %s: %s", p.format, why.c_str());
    FUZZ_CHECK(entries.size() == p.entries.size(), "--to %s: %zu entries, not %zu", p.format,
               entries.size(), p.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        FUZZ_CHECK(e.name == p.entries[i], "--to %s: entry %zu is %s, not %s", p.format, i,
                   e.name.c_str(), p.entries[i].c_str());
        if (e.name == "mimetype") {
            FUZZ_CHECK(e.stored && e.data == "application/vnd.oasis.opendocument.text",
                       "--to odt: the mimetype entry is not stored as it must be");
            continue;
        }
        const bool text_part = e.name == p.text_part;
        if (!text_part && checked_before(e.data)) continue;
        std::vector<std::string> elements;
        FUZZ_CHECK(wellformed_xml(e.data, &why, text_part ? &elements : nullptr),
                   "--to %s: %s is not well-formed: %s", p.format, e.name.c_str(), why.c_str());
        if (text_part) *skeleton = std::move(elements);
    }
}
#endif

}  // namespace

int renderers_target(const uint8_t *data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    const uint8_t chunk = in.byte();
    const Input name = in.take(in.byte() & 0x3F);
    if (in.size() == 0) return 0;  // sprint-convert refuses an empty file

    static MemoryFile document;
    sc::set_single_threaded(true);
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

#if SC_HAVE_ZIP
    for (const Package &p : kPackages) {
        conversions.push_back({p.format, sc::Mode::convert});
        if (flags & 2) conversions.push_back({p.format, sc::Mode::one_chunk});
    }
#endif

    std::string htmlText;
    std::vector<std::string> packageSkeletons[2];
    for (const Conversion &c : conversions) {
        job.format = sc::find_format(c.format);
        FUZZ_CHECK(job.format != nullptr, "no format %s", c.format);
        job.mode = c.mode;
        job.chunk = chunk;
        bool ok = false;
        const std::string text = convert(job, document, shown, &ok);
        // Only a chunk number past the last chunk may fail.
        FUZZ_CHECK(ok || c.mode == sc::Mode::one_chunk, "--to %s failed", c.format);
#if SC_HAVE_ZIP
        // A chunk that the document lacks gives no archive at all.
        bool package = false;
        for (size_t i = 0; i < 2; ++i)
            if (std::string_view(c.format) == kPackages[i].format && (ok || !text.empty())) {
                std::vector<std::string> skeleton;
                check_package(kPackages[i], text, &skeleton);
                if (c.mode == sc::Mode::convert) packageSkeletons[i] = std::move(skeleton);
                package = true;
            } else if (std::string_view(c.format) == kPackages[i].format) {
                package = true;
            }
        if (package) continue;
#endif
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
            const std::string encoded = convert(job, document, shown, &encoded_ok);
            job.output_encoding = nullptr;
            FUZZ_CHECK(encoded_ok, "--to text --output-encoding UTF-16LE failed");
            FUZZ_CHECK(utf16le_to_utf8(encoded) == text,
                       "--output-encoding UTF-16LE is not the text in UTF-16LE");
        }
    }

    // DOCX takes the same calls as ODT (one document model).
    for (const char *format : {"html", "odt"}) {
        if (sc::find_format(format) == nullptr) continue;
        FUZZ_CHECK(
            read_whole(job, document, format, false) == read_whole(job, document, format, true),
            "--to %s: reading on across paragraph ends writes other than a chunk at each", format);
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
        const std::string other = convert(job, document, shown, &ok);
        std::vector<std::string> a, b;
        std::string why;
        wellformed_html(htmlText, &why, &a);
        FUZZ_CHECK(wellformed_html(other, &why, &b), "--to html is not well-formed HTML: %s",
                   why.c_str());
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        FUZZ_CHECK(a == b,
                   "--to html: tag %zu is %s, but %s when the document's markup "
                   "characters are letters",
                   i, i < a.size() ? a[i].c_str() : "(none)",
                   i < b.size() ? b[i].c_str() : "(none)");
    }
#if SC_HAVE_ZIP
    // The text parts of the same document with its markup characters
    // replaced: the same elements.
    std::string plain = bytes;
    for (char &b : plain)
        if (b == '<' || b == '>' || b == '&' || b == '"' || b == '\'') b = 'x';
    document.set(plain);
    for (size_t i = 0; i < 2; ++i) {
        job.format = sc::find_format(kPackages[i].format);
        job.mode = sc::Mode::convert;
        bool ok = false;
        std::vector<std::string> other;
        check_package(kPackages[i], convert(job, document, shown, &ok), &other);
        FUZZ_CHECK(other == packageSkeletons[i],
                   "--to %s: the elements of %s change when the "
                   "document's markup characters are letters",
                   kPackages[i].format, kPackages[i].text_part);
    }
#endif
    return 0;
}

const Target kRenderersTarget = {"renderers", &renderers_target};

}  // namespace spt_fuzz
