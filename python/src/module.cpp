// vs_spt._core: the host core as a Python extension module.
//
// Everything here is glue: the filter is bound, documents are read and
// rendered by spt_host_core, exactly as sprint-convert does; this file only
// turns Python arguments into a Job, an Input and an Output and the results
// back into Python objects.  The package (vs_spt/__init__.py) wraps these
// functions in the public interface.
//
// The Python lock is released around every reading of a document, so
// threads convert in parallel.  Nothing in the core throws through the
// filter's calls; a failure comes back as false and a reason, and is raised
// here as one of the package's exceptions (vs_spt/_errors.py) or OSError.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert.h"
#include "encoding.h"
#include "filter.h"
#include "host.h"
#include "input.h"
#include "output.h"
#include "output_file.h"
#include "renderer.h"

namespace py = pybind11;

namespace {

// The package's exception classes, looked up once at import.
struct Errors {
    py::object filter;      // FilterError(file, reason)
    py::object document;    // DocumentError(file, reason)
    py::object encoding;    // EncodingError(file, reason)
};
Errors *g_errors = nullptr;

[[noreturn]] void raise(const py::object &type, const std::string &file, const std::string &reason) {
    PyErr_SetObject(type.ptr(), py::make_tuple(file, reason).ptr());
    throw py::error_already_set();
}

// OSError(errno, strerror, filename): Python picks the subclass
// (FileNotFoundError, PermissionError, IsADirectoryError ...).
[[noreturn]] void raise_os_error(int number, const std::string &file) {
    py::object error = py::reinterpret_steal<py::object>(
        PyObject_CallFunction(PyExc_OSError, "isO", number, std::strerror(number),
                              py::str(file).ptr()));
    if (!error) throw py::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// A path for the system: one with a NUL in it would name another file.
const std::string &checked_path(const std::string &path) {
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in a path");
    return path;
}

// One loaded filter, shared by every call that uses it (the core only
// reads it once loaded).
struct FilterHandle {
    std::unique_ptr<sc::Filter> filter;
};

std::shared_ptr<FilterHandle> load_filter(const std::string &explicit_path,
                                          const std::vector<std::string> &candidates) {
    std::string where, error;
    auto filter = sc::find_filter(checked_path(explicit_path), candidates,
                                  "filter library not found beside the module (name it with "
                                  "filter=PATH or VS_SPT_FILTER)",
                                  &where, &error);
    if (filter == nullptr) raise(g_errors->filter, where, error);
    auto handle = std::make_shared<FilterHandle>();
    handle->filter = std::move(filter);
    return handle;
}

const sc::Format &format_named(const std::string &name) {
    const sc::Format *format = sc::find_format(name);
    if (format == nullptr)
        throw py::value_error("unknown format '" + name + "' (known: " + sc::format_names() + ")");
    return *format;
}

sc::Job make_job(const FilterHandle &filter, const std::string &to, const std::string &encoding,
                 bool hidden) {
    sc::Job job;
    job.filter = filter.filter.get();
    job.format = &format_named(to);
    std::string error;
    job.encoding = sc::Encoding::open(encoding, &error);
    if (job.encoding == nullptr) raise(g_errors->encoding, encoding, error);
    job.options.hidden = hidden;
    return job;
}

// A document as the caller gave it: a path, or bytes held (with the buffer
// protocol, so a bytearray cannot be resized under the reading) as long as
// the Input that reads them.
struct Source {
    std::string path;                       // as shown in outputs and errors
    std::optional<py::buffer_info> bytes;   // set: read from memory
    sc::Input input;

    // Opens the input; raises on failure.  Called with the lock held.
    void open() {
        std::string error;
        bool ok;
        if (bytes) {
            ok = input.open_memory(bytes->ptr, size_t(bytes->size * bytes->itemsize), &error);
        } else {
            // "-" is standard input to the core; a Python path of that name
            // is a file.
            std::string name = path == "-" ? "./-" : path;
            py::gil_scoped_release unlocked;
            ok = input.open(name, &error);
        }
        if (!ok) {
            if (input.open_errno() != 0) raise_os_error(input.open_errno(), path);
            raise(g_errors->document, path, error);
        }
    }
};

std::unique_ptr<Source> make_source(const py::object &source, const std::string &name) {
    auto s = std::make_unique<Source>();
    if (py::isinstance<py::str>(source)) {
        s->path = checked_path(source.cast<std::string>());
    } else if (PyObject_CheckBuffer(source.ptr())) {
        py::buffer buffer = py::reinterpret_borrow<py::buffer>(source);
        s->bytes = buffer.request();
        if (s->bytes->size != 0 &&
            (s->bytes->ndim != 1 || s->bytes->strides[0] != s->bytes->itemsize))
            throw py::type_error("source: a contiguous buffer of one dimension is needed");
        s->path = name;
    } else {
        throw py::type_error("source: a path, bytes or a binary file object is needed");
    }
    s->open();
    return s;
}

// The text of a conversion built straight into the str that is returned,
// as the Output drains (256 KiB at a time, read while still in the cache),
// in place of keeping all of the UTF-8 and decoding it at the end: the
// output's memory is touched once, not twice.  The str is made with room
// for as many characters as the input has bytes (a text is about the size
// of its document), grown when that is short, and cut to its length at the
// end.  A str holds its characters in the narrowest width that fits them
// all: text of ASCII only fills a str of ASCII, and the first character
// beyond what the str can hold (U+0080 to U+00FF: Latin-1, one byte each;
// up to U+FFFF: two bytes each) moves what came before into a str of that
// width, where decoding goes on.  A character beyond U+FFFF, or bytes that
// are not UTF-8, end the direct build: the text so far goes back into
// UTF-8, the rest is kept as it comes, and the whole is decoded at the end
// (PyUnicode_DecodeUTF8, surrogateescape).  The Python lock is taken only
// to make, resize or drop the str, a few times per document.
class StrBuilder final : public sc::Output::Consumer {
public:
    static constexpr size_t kLeast = 4096;             // characters of room at the start
    static constexpr size_t kFaultedAhead = 4 << 20;   // less room is faulted in as it is written
    static constexpr size_t kFaultStep = 2 << 20;      // bytes faulted in per system call
    static constexpr size_t kFaultWindow = 64 << 20;   // bytes faulted in ahead of the decoding at most

    // Called with the lock held.
    explicit StrBuilder(uint64_t expected)
        : capacity_(expected < kLeast ? kLeast : size_t(expected)) {
        str_ = PyUnicode_New(Py_ssize_t(capacity_), maxchar_);
        if (str_ == nullptr) throw py::error_already_set();
        data_ = PyUnicode_DATA(str_);
        start_faulting();
    }
    ~StrBuilder() {   // the lock is held where it ends
        stop_faulting();
        Py_XDECREF(str_);
    }
    StrBuilder(const StrBuilder &) = delete;
    StrBuilder &operator=(const StrBuilder &) = delete;

    size_t take(const char *data, size_t size) noexcept override {
        if (error_ != 0) return size;
        if (str_ == nullptr) return keep(data, size);
        // At most one character per byte.
        if (size > capacity_ - length_ && !grow(length_ + size)) return size;
        const auto *begin = reinterpret_cast<const uint8_t *>(data);
        const uint8_t *end = begin + size;
        for (const uint8_t *p = begin;;) {
            p = maxchar_ > 0xFF ? decode<uint16_t>(p, end) : decode<uint8_t>(p, end);
            if (p == end) return size;
            char32_t c;
            const int n = sequence(p, end, &c);
            if (n == 0) return size_t(p - begin);   // its last bytes come with what follows
            if (n < 0 || c > 0xFFFF) {
                if (!to_utf8()) return size;
                return size_t(p - begin) + keep(reinterpret_cast<const char *>(p), size_t(end - p));
            }
            if (!widen(c > 0xFF ? 0xFFFF : 0xFF)) return size;
        }
    }

    // The str, given the bytes the Output still holds (an unfinished
    // sequence at the very end).  Called with the lock held.
    py::object finish(std::string_view held) {
        if (!held.empty() && error_ == 0) {
            if (str_ != nullptr) to_utf8();
            keep(held.data(), held.size());
        }
        if (error_ != 0) raise_os_error(error_, "output in memory");
        if (str_ == nullptr) {
            PyObject *text = PyUnicode_DecodeUTF8(utf8_.data(), Py_ssize_t(utf8_.size()), "surrogateescape");
            if (text == nullptr) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(text);
        }
        stop_faulting();
        if (length_ == 0) return py::str();
        if (PyUnicode_Resize(&str_, Py_ssize_t(length_)) != 0) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(std::exchange(str_, nullptr));
    }

private:
    // The UTF-8 sequence at p: its length and its character in *c; 0 when
    // end cuts it short, -1 for bytes that are not UTF-8 or a sequence of
    // four bytes (those are left to Python's decoder).
    static int sequence(const uint8_t *p, const uint8_t *end, char32_t *c) noexcept {
        const uint8_t lead = p[0];
        const ptrdiff_t left = end - p;
        auto follows = [](uint8_t b) { return (b & 0xC0) == 0x80; };
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (left < 2) return 0;
            if (!follows(p[1])) return -1;
            *c = char32_t(lead & 0x1F) << 6 | (p[1] & 0x3F);
            return 2;
        }
        if (lead >= 0xE0 && lead <= 0xEF) {
            if (left < 2) return 0;
            // No overlong form (E0 below A0), no surrogate (ED from A0).
            const uint8_t least = lead == 0xE0 ? 0xA0 : 0x80, most = lead == 0xED ? 0x9F : 0xBF;
            if (p[1] < least || p[1] > most) return -1;
            if (left < 3) return 0;
            if (!follows(p[2])) return -1;
            *c = char32_t(lead & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            return 3;
        }
        return -1;
    }

    // Decodes into the str of Chars from p, up to end or the first
    // character the str cannot hold (or that sequence() must look at);
    // returns where it stopped.
    template <class Char>
    const uint8_t *decode(const uint8_t *p, const uint8_t *end) noexcept {
        Char *const start = static_cast<Char *>(data_);
        Char *out = start + length_;
        while (p < end) {
#if defined(__SSE2__)
            if (end - p >= 16) {
                // Sixteen bytes at a time up to the first that is not
                // ASCII; the room holds the sixteen (at most one character
                // per byte taken), and what follows the ASCII ones is
                // overwritten.
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                if constexpr (sizeof(Char) == 1) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
                } else {
                    const __m128i zero = _mm_setzero_si128();
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
                }
                const unsigned high = unsigned(_mm_movemask_epi8(bytes));
                const int ascii = high == 0 ? 16 : std::countr_zero(high);
                p += ascii;
                out += ascii;
                if (ascii == 16) continue;
            }
#else
            if (end - p >= 8) {
                // Eight bytes at a time up to the first that is not ASCII;
                // the room holds the eight (at most one character per byte
                // taken), and what follows the ASCII ones is overwritten.
                uint64_t eight;
                std::memcpy(&eight, p, 8);
                for (int i = 0; i < 8; ++i) out[i] = p[i];
                const uint64_t high = eight & 0x8080808080808080u;
                const int ascii = high == 0 ? 8
                                  : std::endian::native == std::endian::little ? std::countr_zero(high) / 8
                                                                               : std::countl_zero(high) / 8;
                p += ascii;
                out += ascii;
                if (ascii == 8) continue;
            }
#endif
            if (*p < 0x80) {
                *out++ = *p++;
                continue;
            }
            char32_t c;
            const int n = sequence(p, end, &c);
            if (n <= 0 || c > maxchar_) break;
            *out++ = Char(c);
            p += n;
        }
        length_ = size_t(out - start);
        decoded_.store(length_, std::memory_order_relaxed);
        return p;
    }

    template <class From, class To> void copy_into(void *to) const noexcept {
        const From *from = static_cast<const From *>(data_);
        To *into = static_cast<To *>(to);
        for (size_t i = 0; i < length_; ++i) into[i] = from[i];
    }

    // What came before into a str of the same room that holds characters
    // up to maxchar (0xFF or 0xFFFF).
    bool widen(char32_t maxchar) noexcept {
        stop_faulting();
        PyGILState_STATE lock = PyGILState_Ensure();
        PyObject *wider = PyUnicode_New(Py_ssize_t(capacity_), Py_UCS4(maxchar));
        if (wider != nullptr) {
            void *to = PyUnicode_DATA(wider);
            if (maxchar <= 0xFF) copy_into<uint8_t, uint8_t>(to);
            else if (maxchar_ <= 0xFF) copy_into<uint8_t, uint16_t>(to);
            Py_DECREF(str_);
            str_ = wider;
            data_ = to;
            maxchar_ = maxchar;
        } else {
            PyErr_Clear();
            error_ = ENOMEM;
        }
        PyGILState_Release(lock);
        if (wider != nullptr) start_faulting();
        return wider != nullptr;
    }

    // Room for at least wanted characters; false (and ENOMEM) without.
    bool grow(size_t wanted) noexcept {
        size_t capacity = 2 * capacity_ > wanted ? 2 * capacity_ : wanted;
        stop_faulting();
        PyGILState_STATE lock = PyGILState_Ensure();
        const bool ok = PyUnicode_Resize(&str_, Py_ssize_t(capacity)) == 0;
        if (ok) {
            capacity_ = capacity;
            data_ = PyUnicode_DATA(str_);
        } else {
            PyErr_Clear();
            error_ = ENOMEM;
        }
        PyGILState_Release(lock);
        if (ok) start_faulting();
        return ok;
    }

    // The text so far back into UTF-8, for Python to decode at the end.
    bool to_utf8() noexcept {
        stop_faulting();
        try {
            utf8_.reserve(length_ + length_ / 8 + sc::Output::kBufferSize);
            for (size_t i = 0; i < length_; ++i) {
                const char32_t c = maxchar_ > 0xFF ? static_cast<const uint16_t *>(data_)[i]
                                                   : static_cast<const uint8_t *>(data_)[i];
                if (c < 0x80) {
                    utf8_.push_back(char(c));
                } else if (c < 0x800) {
                    utf8_.push_back(char(0xC0 | c >> 6));
                    utf8_.push_back(char(0x80 | (c & 0x3F)));
                } else {
                    utf8_.push_back(char(0xE0 | c >> 12));
                    utf8_.push_back(char(0x80 | (c >> 6 & 0x3F)));
                    utf8_.push_back(char(0x80 | (c & 0x3F)));
                }
            }
        } catch (const std::bad_alloc &) {
            error_ = ENOMEM;
        }
        PyGILState_STATE lock = PyGILState_Ensure();
        Py_CLEAR(str_);
        PyGILState_Release(lock);
        data_ = nullptr;
        return error_ == 0;
    }

    size_t keep(const char *data, size_t size) noexcept {
        try {
            utf8_.append(data, size);
        } catch (const std::bad_alloc &) {
            error_ = ENOMEM;
        }
        return size;
    }

    // The pages of the str's room are faulted in ahead of the decoding, by
    // a thread of their own: the system clears each page of fresh memory
    // at its first touch, and that is most of the cost of building a large
    // str.  It keeps at most kFaultWindow ahead of the characters decoded,
    // so that a text much shorter than its document does not take memory
    // for the whole room.  The faulting leaves the contents as they are,
    // and stops before the str is resized or dropped.
    void start_faulting() noexcept {
        static const long page = sysconf(_SC_PAGESIZE);
        const size_t width = maxchar_ > 0xFF ? 2 : 1;
        char *data = static_cast<char *>(data_);
        const auto from = (uintptr_t(data + length_ * width) + page - 1) & ~uintptr_t(page - 1);
        const auto to = uintptr_t(data + capacity_ * width) & ~uintptr_t(page - 1);
        if (to <= from || to - from < kFaultedAhead) return;
        stop_ = false;
        try {
            faulter_ = std::thread([this, data, width, from, to] {
                for (uintptr_t at = from; at < to && !stop_.load(std::memory_order_relaxed);) {
                    const uintptr_t written = uintptr_t(data + decoded_.load(std::memory_order_relaxed) * width);
                    if (at >= written + kFaultWindow) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    const size_t step = to - at < kFaultStep ? to - at : kFaultStep;
                    if (madvise(reinterpret_cast<void *>(at), step, MADV_POPULATE_WRITE) != 0) return;
                    at += step;
                }
            });
        } catch (const std::system_error &) {
            // No thread: the pages are faulted in as they are written.
        }
    }
    void stop_faulting() noexcept {
        if (!faulter_.joinable()) return;
        stop_ = true;
        faulter_.join();
    }

    PyObject *str_ = nullptr;   // the str being filled; null once decoding is left to Python
    void *data_ = nullptr;      // its characters
    Py_UCS4 maxchar_ = 0x7F;    // the widest it can hold: 0x7F (ASCII), 0xFF or 0xFFFF
    size_t capacity_;
    size_t length_ = 0;
    std::string utf8_;          // the text as UTF-8, once the direct build has ended
    int error_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> decoded_{0};   // length_, for the faulting thread
    std::thread faulter_;
};

// Runs render(out, &error) with the lock released and gives what it wrote
// as the Python result: a str built as it drains for a text format (the
// core writes UTF-8), bytes for a binary one or when as_bytes.  expected:
// the size the output is likely to have (that of the input for a whole
// document).  Raises DocumentError for path when render fails.
template <class Render>
py::object render_result(const sc::Format &format, bool as_bytes, uint64_t expected,
                         const std::string &path, Render render) {
    std::string error;
    bool ok;
    if (!format.binary && !as_bytes) {
        StrBuilder text(expected);
        sc::Output out(text);
        {
            py::gil_scoped_release unlocked;
            ok = render(out, &error);
            out.flush();
        }
        if (!ok) raise(g_errors->document, path, error);
        return text.finish(out.memory());
    }
    sc::Output out{sc::Output::InMemory{}};
    {
        py::gil_scoped_release unlocked;
        ok = render(out, &error);
    }
    if (!ok) raise(g_errors->document, path, error);
    if (out.failed()) raise_os_error(out.error(), "output in memory");
    std::string_view data = out.memory();
    return py::bytes(data.data(), data.size());
}

// Opens the output file with the lock released: opening a FIFO waits for
// its reader.
bool open_output(sc::OutputFile &file, const std::string &target) {
    checked_path(target);
    py::gil_scoped_release unlocked;
    std::string error;
    return file.open_file(target, &error);
}

py::object convert(const FilterHandle &filter, const py::object &source, const std::string &name,
                   const std::string &to, const std::string &encoding, bool hidden,
                   bool as_bytes = false) {
    sc::Job job = make_job(filter, to, encoding, hidden);
    auto s = make_source(source, name);
    return render_result(*job.format, as_bytes, s->input.size(), s->path,
                         [&](sc::Output &out, std::string *error) {
                             return sc::convert_document(job, s->input, s->path, out, error);
                         });
}

// Converts into the file at target, replaced only once complete.  Returns
// (bytes in, bytes out).
py::tuple convert_file(const FilterHandle &filter, const py::object &source,
                       const std::string &name, const std::string &target, const std::string &to,
                       const std::string &encoding, bool hidden) {
    sc::Job job = make_job(filter, to, encoding, hidden);
    auto s = make_source(source, name);
    if (s->input.is_file(target))
        raise(g_errors->document, target, "the output would replace its own input");
    sc::OutputFile file;
    std::string error;
    if (!open_output(file, target)) raise_os_error(file.open_errno(), target);
    bool ok, written, committed = false;
    uint64_t size = 0;
    int failure = 0;
    {
        py::gil_scoped_release unlocked;
        sc::Output out(file.fd());
        ok = sc::convert_document(job, s->input, s->path, out, &error);
        written = out.flush();
        size = out.written();
        failure = out.error();
        if (ok && written) committed = file.commit(&error);
        else file.abandon();
    }
    if (!ok) raise(g_errors->document, s->path, error);
    if (!written) raise_os_error(failure, target);
    if (!committed) raise_os_error(file.open_errno(), target);
    return py::make_tuple(s->input.size(), size);
}

// Writes data to the file at target as the core writes every output:
// through a temporary file renamed over it once complete.
uint64_t write_file(const std::string &target, const py::buffer &data) {
    py::buffer_info bytes = data.request();
    sc::OutputFile file;
    std::string error;
    if (!open_output(file, target)) raise_os_error(file.open_errno(), target);
    bool written, committed = false;
    int failure = 0;
    {
        py::gil_scoped_release unlocked;
        sc::Output out(file.fd());
        out.write(static_cast<const char *>(bytes.ptr), size_t(bytes.size * bytes.itemsize));
        written = out.flush();
        failure = out.error();
        if (written) committed = file.commit(&error);
        else file.abandon();
    }
    if (!written) raise_os_error(failure, target);
    if (!committed) raise_os_error(file.open_errno(), target);
    return uint64_t(bytes.size * bytes.itemsize);
}

// The output routine calls of a reading, kept as numbers: the routine, the
// chunk and up to four arguments (SOTabStopAdd: type, character, fill,
// position; SOBreakOut: type, argument, the core's answer).
struct Call {
    int routine;
    uint32_t chunk;
    int64_t args[4];
};

// One reading of a whole document on a thread of its own, handing its
// calls to Python in batches: the reader waits while kBatch calls are not
// yet taken, so memory stays bounded whatever the size of a chunk.  The
// reading has its own Input and Session, so the Document stays free for
// other readings meanwhile.
class CallStream final : public sc::Renderer {
public:
    static constexpr size_t kBatch = 1 << 16;

    CallStream(std::shared_ptr<FilterHandle> filter, const std::string &path,
               const std::optional<py::buffer_info> &bytes)
        : filter_(std::move(filter)), path_(path) {
        std::string error;
        bool ok = bytes ? input_.open_memory(bytes->ptr, size_t(bytes->size * bytes->itemsize), &error)
                        : open_path(&error);
        if (!ok) {
            if (input_.open_errno() != 0) raise_os_error(input_.open_errno(), path_);
            raise(g_errors->document, path_, error);
        }
        reader_ = std::thread([this] { read(); });
    }
    ~CallStream() override { close(); }

    // The next calls as tuples (routine, chunk, arguments...); an empty
    // list at the end.  Raises what failed in the reading.
    py::list next_batch() {
        std::vector<Call> batch;
        bool failed;
        {
            py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return !calls_.empty() || done_; });
            batch.swap(calls_);
            failed = calls_.empty() && done_ && !error_.empty();
            taken_.notify_one();
        }
        if (batch.empty() && failed) raise(g_errors->document, path_, error_);
        py::list out;
        for (const Call &c : batch) {
            switch (c.routine) {
            case SO_TABSTOPSBEGIN:
            case SO_TABSTOPSEND: out.append(py::make_tuple(c.routine, c.chunk)); break;
            case SO_CHAROUT:
            case SO_PARAALIGNSET:
            case SO_SECTIONTYPESET: out.append(py::make_tuple(c.routine, c.chunk, c.args[0])); break;
            case SO_CHAROUTEX:
            case SO_SPECIALCHAROUT:
            case SO_CHARATTRSET:
            case SO_PARAMARGINSSET:
                out.append(py::make_tuple(c.routine, c.chunk, c.args[0], c.args[1]));
                break;
            case SO_PARAINDENTSSET:
            case SO_BREAKOUT:
                out.append(py::make_tuple(c.routine, c.chunk, c.args[0], c.args[1], c.args[2]));
                break;
            default:
                out.append(py::make_tuple(c.routine, c.chunk, c.args[0], c.args[1], c.args[2], c.args[3]));
            }
        }
        return out;
    }

    // Stops taking calls: the reader runs to the end of the document
    // without keeping them, and is waited for.
    void close() {
        if (!reader_.joinable()) return;
        py::gil_scoped_release unlocked;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            taken_.notify_one();
        }
        reader_.join();
    }

    void begin_chunk(const sc::ChunkInfo &c) noexcept override { chunk_ = c.number; }
    void char_out(VwWord c) noexcept override { add(SO_CHAROUT, c); }
    void char_out_ex(VwWord c, VwWord type) noexcept override { add(SO_CHAROUTEX, c, type); }
    void special_char_out(VwWord kind, VwWord arg) noexcept override { add(SO_SPECIALCHAROUT, kind, arg); }
    void char_attr_set(VwWord code, VwWord state) noexcept override { add(SO_CHARATTRSET, code, state); }
    void para_align_set(VwWord code) noexcept override { add(SO_PARAALIGNSET, code); }
    void para_indents_set(VwWord left, VwWord right, VwWord first) noexcept override {
        add(SO_PARAINDENTSSET, left, right, first);
    }
    void tab_stops_begin() noexcept override { add(SO_TABSTOPSBEGIN); }
    void tab_stops_end() noexcept override { add(SO_TABSTOPSEND); }
    void tab_stop_add(const TabStopRec &s) noexcept override {
        add(SO_TABSTOPADD, s.type, s.character, s.fill, s.position);
    }
    void para_margins_set(VwWord left, VwWord right) noexcept override { add(SO_PARAMARGINSSET, left, right); }
    void break_out(VwWord type, VwWord arg, const sc::BreakInfo &info) noexcept override {
        add(SO_BREAKOUT, type, arg, info.answer);
    }
    void section_type_set(VwWord type) noexcept override { add(SO_SECTIONTYPESET, type); }
    void para_spacing_set(VwWord a, VwWord spacing, VwWord c, VwWord d) noexcept override {
        add(SO_PARASPACINGSET, a, spacing, c, d);
    }

private:
    bool open_path(std::string *error) {
        py::gil_scoped_release unlocked;
        return input_.open(path_ == "-" ? "./-" : path_, error);
    }

    void read() noexcept {
        std::string error;
        bool ok = false;
        {
            sc::Session session(*filter_->filter, input_);
            ok = session.open(&error) && session.read_document(this, {}, &error);
        }
        if (!pending_.empty()) hand_over();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ok) error_ = error.empty() ? "the reading failed" : error;
        done_ = true;
        ready_.notify_one();
    }

    void add(int routine, int64_t a = 0, int64_t b = 0, int64_t c = 0, int64_t d = 0) noexcept {
        if (pending_.size() == pending_.capacity() && pending_.size() < kBatch) {
            // Room for a whole batch at once: one allocation per batch.
            // Out of memory here cannot be unwound through the filter.
            try {
                pending_.reserve(kBatch);
            } catch (...) {
                std::terminate();
            }
        }
        pending_.push_back(Call{routine, chunk_, {a, b, c, d}});
        if (pending_.size() == kBatch) hand_over();
    }

    // Gives the collected calls to the consumer once it has taken the last
    // batch (or drops them once it has closed the stream).
    void hand_over() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        taken_.wait(lock, [this] { return calls_.empty() || closed_; });
        if (closed_) {
            pending_.clear();
            return;
        }
        calls_.swap(pending_);
        pending_.clear();
        ready_.notify_one();
    }

    std::shared_ptr<FilterHandle> filter_;
    std::string path_;
    sc::Input input_;
    uint32_t chunk_ = 0;
    std::vector<Call> pending_;      // the reader's
    std::mutex mutex_;
    std::condition_variable ready_;  // calls_ filled, or done_
    std::condition_variable taken_;  // calls_ emptied, or closed_
    std::vector<Call> calls_;        // handed over, not yet taken
    bool done_ = false;
    bool closed_ = false;
    std::string error_;
    std::thread reader_;             // last: started once all above is set
};

// One document kept open: the input, the session and the chunk index, for
// reading chunks again in any order.  One reading at a time (a lock of its
// own, taken with the Python lock released).
class Document {
public:
    Document(std::shared_ptr<FilterHandle> filter, const py::object &source, const std::string &name)
        : filter_(std::move(filter)), source_(make_source(source, name)),
          session_(*filter_->filter, source_->input) {
        std::string error;
        if (!session_.open(&error)) raise(g_errors->document, source_->path, error);
    }

    const std::string &path() const { return source_->path; }
    uint64_t size() const { return source_->input.size(); }

    // (number, position, save area) of every chunk.
    py::list chunks() {
        index();
        py::list out;
        for (uint32_t n = 0; n < index_.size(); ++n) {
            const sc::ChunkEntry &e = index_[n];
            out.append(py::make_tuple(n, e.save.chunkPos,
                                      py::bytes(reinterpret_cast<const char *>(&e.save), sizeof e.save)));
        }
        return out;
    }

    py::object read_chunk(uint32_t number, const std::string &to, const std::string &encoding,
                          bool hidden) {
        sc::Job job = make_job(*filter_, to, encoding, hidden);
        const sc::ChunkEntry &entry = entry_of(number);
        const std::string name = sc::display_name(source_->path);
        sc::DocumentInfo info{source_->path, name, source_->input.size(), true};
        return render_result(*job.format, false, 0, source_->path,
                             [&](sc::Output &out, std::string *error) {
                                 std::lock_guard<std::mutex> lock(mutex_);
                                 return sc::render_chunk(job, session_, entry, number, info, out, error);
                             });
    }

    // A reading of the whole document that gives its calls in batches.
    std::unique_ptr<CallStream> calls() {
        return std::make_unique<CallStream>(filter_, source_->path, source_->bytes);
    }

private:
    void index() {
        std::string error;
        bool ok = true;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            if (!indexed_) {
                std::vector<sc::ChunkEntry> entries;
                ok = session_.read_document(
                    nullptr,
                    [&](const sc::ChunkEntry &e, uint32_t) {
                        entries.push_back(e);
                        return true;
                    },
                    &error);
                if (ok) {
                    index_ = std::move(entries);
                    indexed_ = true;
                }
            }
        }
        if (!ok) raise(g_errors->document, source_->path, error);
    }

    const sc::ChunkEntry &entry_of(uint32_t number) {
        index();
        if (number >= index_.size())
            throw py::index_error("no chunk " + std::to_string(number) + ": the document has " +
                                  std::to_string(index_.size()) +
                                  (index_.size() == 1 ? " chunk" : " chunks"));
        return index_[number];
    }

    std::shared_ptr<FilterHandle> filter_;
    std::unique_ptr<Source> source_;
    sc::Session session_;
    std::mutex mutex_;
    bool indexed_ = false;
    std::vector<sc::ChunkEntry> index_;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The host core of vs_spt (use the package vs_spt)";
    // New outputs get the permission bits the umask allows.
    sc::remember_umask();

    py::module_ errors = py::module_::import("vs_spt._errors");
    g_errors = new Errors{errors.attr("FilterError"), errors.attr("DocumentError"),
                          errors.attr("EncodingError")};

    py::class_<FilterHandle, std::shared_ptr<FilterHandle>>(m, "Filter")
        .def_property_readonly("path", [](const FilterHandle &f) { return f.filter->path; })
        .def_property_readonly("build_date", [](const FilterHandle &f) { return f.filter->build_date; })
        .def_property_readonly("build_time", [](const FilterHandle &f) { return f.filter->build_time; });
    m.def("load_filter", &load_filter, py::arg("path"), py::arg("candidates"));

    m.def("formats", [] {
        py::list out;
        for (const sc::Format &f : sc::formats()) out.append(py::make_tuple(f.name, f.extension, f.binary));
        return out;
    });
    m.def("output_path", &sc::output_path, py::arg("folder"), py::arg("input"), py::arg("extension"));
    m.def("convert",
          [](const FilterHandle &filter, const py::object &source, const std::string &name,
             const std::string &to, const std::string &encoding, bool hidden) {
              return convert(filter, source, name, to, encoding, hidden);
          },
          py::arg("filter"), py::arg("source"), py::arg("name"), py::arg("to"),
          py::arg("encoding"), py::arg("hidden"));
    // The output as bytes whatever the format (for sending it on).
    m.def("convert_to_bytes",
          [](const FilterHandle &filter, const py::object &source, const std::string &name,
             const std::string &to, const std::string &encoding, bool hidden) {
              return convert(filter, source, name, to, encoding, hidden, true);
          },
          py::arg("filter"), py::arg("source"), py::arg("name"), py::arg("to"), py::arg("encoding"),
          py::arg("hidden"));
    m.def("convert_file", &convert_file, py::arg("filter"), py::arg("source"), py::arg("name"),
          py::arg("target"), py::arg("to"), py::arg("encoding"), py::arg("hidden"));
    m.def("write_file", &write_file, py::arg("target"), py::arg("data"));

    py::class_<Document>(m, "Document")
        .def(py::init<std::shared_ptr<FilterHandle>, const py::object &, const std::string &>(),
             py::arg("filter"), py::arg("source"), py::arg("name"))
        .def_property_readonly("path", &Document::path)
        .def_property_readonly("size", &Document::size)
        .def("chunks", &Document::chunks)
        .def("read_chunk", &Document::read_chunk, py::arg("number"), py::arg("to"), py::arg("encoding"),
             py::arg("hidden"))
        .def("calls", &Document::calls, py::keep_alive<0, 1>());

    py::class_<CallStream>(m, "CallStream")
        .def("next_batch", &CallStream::next_batch)
        .def("close", &CallStream::close);

    py::dict routines;
    for (auto [name, id] : {std::pair{"SOCharOut", SO_CHAROUT}, {"SOCharOutEx", SO_CHAROUTEX},
                            {"SOSpecialCharOut", SO_SPECIALCHAROUT}, {"SOCharAttrSet", SO_CHARATTRSET},
                            {"SOParaAlignSet", SO_PARAALIGNSET}, {"SOParaIndentsSet", SO_PARAINDENTSSET},
                            {"SOTabStopsBegin", SO_TABSTOPSBEGIN}, {"SOTabStopsEnd", SO_TABSTOPSEND},
                            {"SOTabStopAdd", SO_TABSTOPADD}, {"SOParaMarginsSet", SO_PARAMARGINSSET},
                            {"SOBreakOut", SO_BREAKOUT}, {"SOSectionTypeSet", SO_SECTIONTYPESET},
                            {"SOParaSpacingSet", SO_PARASPACINGSET}})
        routines[py::str(name)] = int(id);
    m.attr("ROUTINES") = routines;
}
