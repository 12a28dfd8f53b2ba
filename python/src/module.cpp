// SPDX-License-Identifier: Apache-2.0
// vs_spt._core: the host core as a Python extension module.
//
// Everything here is glue: the filter is bound, documents are read and
// rendered by spt_host_core, exactly as sprint-convert does; this file only
// turns Python arguments into a Job, an Input and an Output and the results
// back into Python objects.  The package (vs_spt/__init__.py) wraps these
// functions in the public interface and checks the arguments' types: the
// paths come here as the file system's bytes (os.fsencode), a document's
// contents as a buffer.
//
// The Python lock is released around every reading of a document, so
// threads convert in parallel (interrupt.h: how a conversion is stopped,
// and why the interpreter's exit waits for it).  Nothing in the core throws
// through the filter's calls; a failure comes back as false and a reason,
// and is raised here as one of the package's exceptions
// (vs_spt/_errors.py) or OSError.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "convert.h"
#include "encoding.h"
#include "filter.h"
#include "host.h"
#include "input.h"
#include "interrupt.h"
#include "name_set.h"
#include "output.h"
#include "output_file.h"
#include "page.h"
#include "renderer.h"
#include "str_builder.h"

namespace py = pybind11;

namespace vs_spt_python {

namespace {

// The package's exception classes, looked up once at import.
struct Errors {
    py::object filter;    // FilterError(file, reason)
    py::object document;  // DocumentError(file, reason)
    py::object encoding;  // EncodingError(file, reason)
};
Errors *g_errors = nullptr;

// A name of the file system as Python shows it (os.fsdecode).
py::object file_name(const std::string &name) {
    PyObject *text = PyUnicode_DecodeFSDefaultAndSize(name.data(), Py_ssize_t(name.size()));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

// A signal handler (Ctrl-C) that raised while the lock was out: its
// exception is raised in place of the conversion's failure.
void raise_pending() {
    if (PyErr_Occurred()) throw py::error_already_set();
}

[[noreturn]] void raise(const py::object &type, const std::string &file,
                        const std::string &reason) {
    raise_pending();
    PyErr_SetObject(type.ptr(), py::make_tuple(file_name(file), reason).ptr());
    throw py::error_already_set();
}

// No new conversion once the interpreter is exiting (interrupt.h): a
// daemon thread lets the lock go and waits for the end of the process, the
// thread that runs the exit gets an exception.
void check_running() {
    if (!g_shutdown.load(std::memory_order_acquire)) return;
    if (!on_main_thread()) Unlocked parked;  // parks where it would take the lock back
    throw std::runtime_error("vs_spt: the interpreter is exiting");
}

}  // namespace

// OSError(errno, strerror, filename): Python picks the subclass
// (FileNotFoundError, PermissionError, IsADirectoryError ...).
void raise_os_error(int number, const std::string &file) {
    raise_pending();
    py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(
        PyExc_OSError, "isO", number, std::strerror(number), file_name(file).ptr()));
    if (!error) throw py::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

namespace {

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

std::shared_ptr<FilterHandle> load_filter(const py::bytes &explicit_path,
                                          const std::vector<py::bytes> &candidates) {
    std::string where, error;
    std::vector<std::string> names;
    for (const py::bytes &c : candidates) names.push_back(c);
    auto filter = sc::find_filter(checked_path(explicit_path), names,
                                  "filter library not found beside the module (name it with "
                                  "filter=PATH or VS_SPT_FILTER)",
                                  &where, &error);
    if (filter == nullptr) raise(g_errors->filter, where, error);
    auto handle = std::make_shared<FilterHandle>();
    handle->filter = std::move(filter);
    return handle;
}

// The options of a conversion (--to, --encoding, --hidden,
// --output-encoding, --font, --width; 0: no width), checked once when made: the package makes
// them before any reading, and vs_spt.dask on the client before any task.
struct Options {
    sc::Job job;    // without its filter
    bool as_bytes;  // the result is bytes: a binary format, or an output encoding

    Options(const std::string &to, const std::string &encoding, bool hidden,
            const std::optional<std::string> &output_encoding, const std::string &font,
            unsigned width) {
        job.format = sc::find_format(to);
        if (job.format == nullptr)
            throw py::value_error("unknown format '" + to + "' (known: " + sc::format_names() +
                                  ")");
        std::string error;
        job.encoding = sc::Encoding::open(encoding, &error);
        if (job.encoding == nullptr) raise(g_errors->encoding, encoding, error);
        if (output_encoding && !sc::is_utf8_name(*output_encoding)) {
            if (!job.format->binary && std::string_view(job.format->name) != "text")
                throw py::value_error("output_encoding applies to to='text', not to '" + to + "'");
            if (job.format->binary)
                throw py::value_error("output_encoding applies to to='text'; '" + to +
                                      "' is binary");
            job.output_encoding = sc::OutputEncoding::open(*output_encoding, &error);
            if (job.output_encoding == nullptr) raise(g_errors->encoding, *output_encoding, error);
        }
        const sc::PageFont *page_font = sc::find_page_font(font);
        if (page_font == nullptr)
            throw py::value_error("unknown font '" + font + "' (known: " + sc::page_font_names() +
                                  ")");
        job.options.font = page_font->choice;
        job.options.hidden = hidden;
        if (width != 0) {
            if (std::string_view(job.format->name) != "text")
                throw py::value_error("width fills the lines of to='text'; '" + to + "' has none");
            if (width < sc::kMinWidth || width > sc::kMaxWidth)
                throw py::value_error(
                    "width " + std::to_string(width) + ": not a number of columns from " +
                    std::to_string(sc::kMinWidth) + " to " + std::to_string(sc::kMaxWidth));
            job.options.width = width;
        }
        as_bytes = job.format->binary || job.output_encoding != nullptr;
    }

    sc::Job for_filter(const FilterHandle &filter) const {
        sc::Job j = job;
        j.filter = filter.filter.get();
        return j;
    }
};

// A document as the caller gave it: a path (of a regular file: a FIFO
// would wait for a writer, a device be read without end), or bytes held
// (with the buffer protocol, so a bytearray cannot be resized under the
// reading) as long as the Input that reads them.
struct Source {
    std::string path;                      // as shown in outputs and errors
    std::string file;                      // the file opened (path, or where a worker finds it)
    std::optional<py::buffer_info> bytes;  // set: read from memory
    sc::Input input;
    Stop stop;

    Source() {
        input.should_stop = &Stop::check;
        input.stop_context = &stop;
    }

    // Opens the input; raises on failure.  Called with the lock held.
    void open() {
        std::string error;
        bool ok;
        if (bytes) {
            ok = input.open_memory(bytes->ptr, size_t(bytes->size * bytes->itemsize), &error);
        } else {
            // "-" is standard input to the core; a Python path of that name
            // is a file.
            std::string name = file == "-" ? "./-" : file;
            Unlocked unlocked;
            ok = input.open_regular(name, &error);
        }
        if (!ok) {
            if (input.open_errno() != 0) raise_os_error(input.open_errno(), path);
            raise(g_errors->document, path, error);
        }
    }
};

// path: the file's name (bytes), or None for data (a buffer); either is
// named name in outputs and errors (vs_spt.dask: the input as the client
// gave it, opened by its absolute path).
std::unique_ptr<Source> make_source(const std::optional<py::bytes> &path, const py::object &data,
                                    const py::bytes &name) {
    check_running();
    auto s = std::make_unique<Source>();
    if (path) {
        s->file = checked_path(*path);
        s->path = name;
    } else {
        py::buffer buffer = py::reinterpret_borrow<py::buffer>(data);
        s->bytes = buffer.request();
        if (s->bytes->size != 0 &&
            (s->bytes->ndim != 1 || s->bytes->strides[0] != s->bytes->itemsize))
            throw py::type_error("source: a contiguous buffer of one dimension is needed");
        s->path = name;
    }
    s->open();
    return s;
}

// Runs render(out, &error) with the lock released and gives what it wrote
// as the Python result: a str built as it drains for a text format (the
// core writes UTF-8), bytes for a binary one or when as_bytes.  expected:
// the size the output is likely to have (that of the input for a whole
// document).  Raises DocumentError for path when render fails.
template <class Render>
py::object render_result(bool as_bytes, uint64_t expected, const std::string &path, Render render) {
    std::string error;
    bool ok;
    if (!as_bytes) {
        StrBuilder text(expected);
        sc::Output out(text);
        {
            Unlocked unlocked;
            ok = render(out, &error);
            out.flush();
        }
        if (!ok) raise(g_errors->document, path, error);
        return text.finish(out.memory());
    }
    sc::Output out{sc::Output::InMemory{}};
    {
        Unlocked unlocked;
        ok = render(out, &error);
    }
    if (!ok) raise(g_errors->document, path, error);
    if (out.failed()) raise_os_error(out.error(), "output in memory");
    std::string_view data = out.memory();
    return py::bytes(data.data(), data.size());
}

py::object convert(const FilterHandle &filter, const std::optional<py::bytes> &path,
                   const py::object &data, const py::bytes &name, const Options &options,
                   bool as_bytes) {
    const sc::Job job = options.for_filter(filter);
    auto s = make_source(path, data, name);
    return render_result(as_bytes || options.as_bytes, s->input.size(), s->path,
                         [&](sc::Output &out, std::string *error) {
                             return sc::convert_document(job, s->input, s->path, out, error);
                         });
}

// Outputs written and not yet committed, committed together (the host
// core's commit_outputs: one sync of each file system, then the names,
// then each folder), or without any sync for scratch runs
// (OutputFile::leave_unsynced).
class Batch {
public:
    explicit Batch(bool sync) : sync_(sync) {}

    bool sync() const { return sync_; }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pending_.size();
    }

    // Threads may add to one batch while another commits it.
    void add(const std::string &target, std::unique_ptr<sc::OutputFile> file) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(Pending{target, std::move(file)});
    }

    // Commits every output pending when called; returns the failures as
    // (target, errno, reason).  Called with the lock held; syncs without it.
    py::list commit() {
        struct Failure {
            std::string target, reason;
            int number;
        };
        std::vector<Failure> failed;
        {
            Unlocked unlocked;
            std::vector<Pending> group;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                group.swap(pending_);
            }
            std::vector<sc::OutputFile *> files;
            for (Pending &p : group) files.push_back(p.file.get());
            std::vector<std::string> errors(files.size());
            sc::commit_outputs(files.data(), files.size(), errors.data());
            for (size_t i = 0; i < group.size(); ++i)
                if (!errors[i].empty())
                    failed.push_back({group[i].target, errors[i], group[i].file->open_errno()});
        }
        py::list out;
        for (const Failure &f : failed)
            out.append(py::make_tuple(py::bytes(f.target), f.number, f.reason));
        return out;
    }

    // Gives every pending output up: their targets stay as they were.
    void abandon() {
        Unlocked unlocked;
        std::vector<Pending> group;
        std::lock_guard<std::mutex> lock(mutex_);
        group.swap(pending_);
    }

private:
    struct Pending {
        std::string target;
        std::unique_ptr<sc::OutputFile> file;
    };
    bool sync_;
    std::mutex mutex_;
    std::vector<Pending> pending_;
};

// Converts into the file at target, replaced only once complete: at once,
// synced (batch None), or when the batch commits.  Returns (bytes in,
// bytes out).
py::tuple convert_file(const FilterHandle &filter, const std::optional<py::bytes> &path,
                       const py::object &data, const py::bytes &name, const py::bytes &target_bytes,
                       const Options &options, Batch *batch) {
    const sc::Job job = options.for_filter(filter);
    const std::string target = checked_path(target_bytes);
    auto s = make_source(path, data, name);
    if (s->input.is_file(target))
        raise(g_errors->document, target, "the output would replace its own input");
    auto file = std::make_unique<sc::OutputFile>();
    if (batch != nullptr && !batch->sync()) file->leave_unsynced();
    std::string error;
    bool opened;
    {
        // Opening a FIFO waits for its reader.
        Unlocked unlocked;
        opened = file->open_file(target, &error);
    }
    if (!opened) raise_os_error(file->open_errno(), target);
    const int fd = file->fd();
    bool ok, written, committed = true;
    uint64_t size = 0;
    int failure = 0;
    {
        Unlocked unlocked;
        sc::Output out(fd);
        ok = sc::convert_document(job, s->input, s->path, out, &error);
        written = out.flush();
        size = out.written();
        failure = out.error();
        if (!ok || !written) file->abandon();
        else if (batch == nullptr) committed = file->commit(&error);
    }
    if (!ok) raise(g_errors->document, s->path, error);
    if (!written) raise_os_error(failure, target);
    if (!committed) raise_os_error(file->open_errno(), target);
    if (batch != nullptr) batch->add(target, std::move(file));
    return py::make_tuple(s->input.size(), size);
}

// An output written piece by piece (vs_spt.dask's transfer mode brings an
// output back in pieces), as the core writes every output: through a
// temporary file put in place once complete, at once (batch None) or when
// the batch commits.
class FileWriter {
public:
    FileWriter(const py::bytes &target, Batch *batch) :
        target_(checked_path(target)), batch_(batch) {
        check_running();
        if (batch != nullptr && !batch->sync()) file_->leave_unsynced();
        std::string error;
        bool opened;
        {
            Unlocked unlocked;
            opened = file_->open_file(target_, &error);
        }
        if (!opened) raise_os_error(file_->open_errno(), target_);
        out_ = std::make_unique<sc::Output>(file_->fd());
    }

    void write(const py::buffer &data) {
        if (!out_) throw py::value_error("write to a closed FileWriter");
        py::buffer_info bytes = data.request();
        Unlocked unlocked;
        out_->write(static_cast<const char *>(bytes.ptr), size_t(bytes.size * bytes.itemsize));
    }

    // Completes the file: committed, or handed to the batch.  Returns the
    // bytes written.
    uint64_t close() {
        if (!out_) throw py::value_error("FileWriter closed twice");
        bool written, committed = true;
        int failure;
        uint64_t size;
        std::string error;
        {
            Unlocked unlocked;
            written = out_->flush();
            failure = out_->error();
            size = out_->written();
            out_.reset();
            if (!written) file_->abandon();
            else if (batch_ == nullptr) committed = file_->commit(&error);
        }
        if (!written) raise_os_error(failure, target_);
        if (!committed) raise_os_error(file_->open_errno(), target_);
        if (batch_ != nullptr) batch_->add(target_, std::move(file_));
        return size;
    }

    // Gives the file up: the target stays as it was.
    void abandon() {
        Unlocked unlocked;
        out_.reset();
        if (file_) file_->abandon();
    }

private:
    std::string target_;
    Batch *batch_;
    std::unique_ptr<sc::OutputFile> file_ = std::make_unique<sc::OutputFile>();
    std::unique_ptr<sc::Output> out_;
};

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
               const std::string &file, const std::optional<py::buffer_info> &bytes) :
        filter_(std::move(filter)),
        path_(path), file_(file) {
        check_running();
        // A consumer gone (close) or the interpreter's exit ends the
        // reading at its next read.
        input_.should_stop = &Stop::check;
        input_.stop_context = &stop_;
        stop_.poll_signals = false;  // the reader is no Python thread
        std::string error;
        bool ok = bytes ? input_.open_memory(bytes->ptr, size_t(bytes->size * bytes->itemsize),
                                             &error)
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
        bool failed = false, ready = false;
        while (!ready) {
            {
                Unlocked unlocked;
                std::unique_lock<std::mutex> lock(mutex_);
                // Waits in steps, so that Ctrl-C is acted on meanwhile.
                ready = ready_.wait_for(lock, std::chrono::milliseconds(50),
                                        [this] { return !calls_.empty() || done_; });
                if (ready) {
                    batch.swap(calls_);
                    failed = calls_.empty() && done_ && !error_.empty();
                    taken_.notify_one();
                }
            }
            if (!ready && PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
        if (batch.empty() && failed) raise(g_errors->document, path_, error_);
        py::list out;
        for (const Call &c : batch) {
            switch (c.routine) {
            case SO_TABSTOPSBEGIN:
            case SO_TABSTOPSEND: out.append(py::make_tuple(c.routine, c.chunk)); break;
            case SO_CHAROUT:
            case SO_PARAALIGNSET:
            case SO_SECTIONTYPESET:
                out.append(py::make_tuple(c.routine, c.chunk, c.args[0]));
                break;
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
                out.append(
                    py::make_tuple(c.routine, c.chunk, c.args[0], c.args[1], c.args[2], c.args[3]));
            }
        }
        return out;
    }

    // Stops taking calls: the reading ends at its next read (the rest of
    // the document is not read), and is waited for.
    void close() {
        if (!reader_.joinable()) return;
        Unlocked unlocked;
        stop_.requested = true;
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
    void special_char_out(VwWord kind, VwWord arg) noexcept override {
        add(SO_SPECIALCHAROUT, kind, arg);
    }
    void char_attr_set(VwWord code, VwWord state) noexcept override {
        add(SO_CHARATTRSET, code, state);
    }
    void para_align_set(VwWord code) noexcept override { add(SO_PARAALIGNSET, code); }
    void para_indents_set(VwWord left, VwWord right, VwWord first) noexcept override {
        add(SO_PARAINDENTSSET, left, right, first);
    }
    void tab_stops_begin() noexcept override { add(SO_TABSTOPSBEGIN); }
    void tab_stops_end() noexcept override { add(SO_TABSTOPSEND); }
    void tab_stop_add(const TabStopRec &s) noexcept override {
        add(SO_TABSTOPADD, s.type, s.character, s.fill, s.position);
    }
    void para_margins_set(VwWord left, VwWord right) noexcept override {
        add(SO_PARAMARGINSSET, left, right);
    }
    void break_out(VwWord type, VwWord arg, const sc::BreakInfo &info) noexcept override {
        add(SO_BREAKOUT, type, arg, info.answer);
    }
    void section_type_set(VwWord type) noexcept override { add(SO_SECTIONTYPESET, type); }
    void para_spacing_set(VwWord a, VwWord spacing, VwWord c, VwWord d) noexcept override {
        add(SO_PARASPACINGSET, a, spacing, c, d);
    }

private:
    bool open_path(std::string *error) {
        Unlocked unlocked;
        return input_.open_regular(file_ == "-" ? "./-" : file_, error);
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
    std::string path_;  // as shown
    std::string file_;  // as opened
    sc::Input input_;
    Stop stop_;
    uint32_t chunk_ = 0;
    std::vector<Call> pending_;  // the reader's
    std::mutex mutex_;
    std::condition_variable ready_;  // calls_ filled, or done_
    std::condition_variable taken_;  // calls_ emptied, or closed_
    std::vector<Call> calls_;        // handed over, not yet taken
    bool done_ = false;
    bool closed_ = false;
    std::string error_;
    std::thread reader_;  // last: started once all above is set
};

// One document kept open: the input, the session and the chunk index, for
// reading chunks again in any order.  One reading at a time (a lock of its
// own, taken with the Python lock released).
class Document {
public:
    Document(std::shared_ptr<FilterHandle> filter, const std::optional<py::bytes> &path,
             const py::object &data, const py::bytes &name) :
        filter_(std::move(filter)),
        source_(make_source(path, data, name)), session_(*filter_->filter, source_->input) {
        std::string error;
        if (!session_.open(&error)) raise(g_errors->document, source_->path, error);
    }

    py::object path() const { return file_name(source_->path); }
    uint64_t size() const { return source_->input.size(); }

    // (number, position, save area) of every chunk.
    py::list chunks() {
        index();
        py::list out;
        for (uint32_t n = 0; n < index_.size(); ++n) {
            const sc::ChunkEntry &e = index_[n];
            out.append(
                py::make_tuple(n, e.save.chunkPos,
                               py::bytes(reinterpret_cast<const char *>(&e.save), sizeof e.save)));
        }
        return out;
    }

    py::object read_chunk(uint32_t number, const Options &options) {
        check_running();
        const sc::Job job = options.for_filter(*filter_);
        const sc::ChunkEntry &entry = entry_of(number);
        const std::string name = sc::display_name(source_->path);
        sc::DocumentInfo info{source_->path, name, source_->input.size(), true};
        return render_result(
            options.as_bytes, 0, source_->path, [&](sc::Output &out, std::string *error) {
                std::lock_guard<std::mutex> lock(mutex_);
                source_->stop.poll_signals = on_main_thread();
                return sc::render_chunk(job, session_, entry, number, info, out, error);
            });
    }

    // A reading of the whole document that gives its calls in batches.
    std::unique_ptr<CallStream> calls() {
        return std::make_unique<CallStream>(filter_, source_->path, source_->file, source_->bytes);
    }

private:
    void index() {
        check_running();
        std::string error;
        bool ok = true;
        {
            Unlocked unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            source_->stop.poll_signals = on_main_thread();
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

}  // namespace vs_spt_python

PYBIND11_MODULE(_core, m) {
    using namespace vs_spt_python;
    m.doc() = "The host core of vs_spt (use the package vs_spt)";
    m.attr("__version__") = VS_SPT_VERSION;
    // New outputs get the permission bits the umask allows.
    sc::remember_umask();
    g_main_thread = PyThread_get_thread_ident();
    // The conversions are stopped before the interpreter finalizes
    // (interrupt.h); handlers run last-registered first, so this one runs
    // after those of the modules imported later.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { stop_for_exit(); }));

    py::module_ errors = py::module_::import("vs_spt._errors");
    g_errors = new Errors{errors.attr("FilterError"), errors.attr("DocumentError"),
                          errors.attr("EncodingError")};

    py::class_<FilterHandle, std::shared_ptr<FilterHandle>>(m, "Filter")
        .def_property_readonly("path",
                               [](const FilterHandle &f) { return file_name(f.filter->path); })
        .def_property_readonly("build_date",
                               [](const FilterHandle &f) { return f.filter->build_date; })
        .def_property_readonly("build_time",
                               [](const FilterHandle &f) { return f.filter->build_time; });
    m.def("load_filter", &load_filter, py::arg("path"), py::arg("candidates"));

    m.def("formats", [] {
        py::list out;
        for (const sc::Format &f : sc::formats())
            out.append(py::make_tuple(f.name, f.extension, f.binary));
        return out;
    });
    m.def("fonts", [] {
        py::list out;
        for (const sc::PageFont &f : sc::kPageFonts) out.append(py::str(f.option));
        return out;
    });
    m.def(
        "output_path",
        [](const py::bytes &folder, const py::bytes &input, const std::string &extension) {
            return py::bytes(sc::output_path(folder, input, extension));
        },
        py::arg("folder"), py::arg("input"), py::arg("extension"));

    m.attr("MIN_WIDTH") = sc::kMinWidth;
    m.attr("MAX_WIDTH") = sc::kMaxWidth;
    py::class_<Options>(m, "Options")
        .def(py::init<const std::string &, const std::string &, bool,
                      const std::optional<std::string> &, const std::string &, unsigned>(),
             py::arg("to"), py::arg("encoding"), py::arg("hidden"), py::arg("output_encoding"),
             py::arg("font"), py::arg("width"))
        .def_readonly("as_bytes", &Options::as_bytes);

    m.def("convert", &convert, py::arg("filter"), py::arg("path"), py::arg("data"), py::arg("name"),
          py::arg("options"), py::arg("as_bytes"));
    m.def("convert_file", &convert_file, py::arg("filter"), py::arg("path"), py::arg("data"),
          py::arg("name"), py::arg("target"), py::arg("options"), py::arg("batch"));
    py::class_<FileWriter>(m, "FileWriter")
        .def(py::init<const py::bytes &, Batch *>(), py::arg("target"), py::arg("batch"),
             py::keep_alive<1, 3>())
        .def("write", &FileWriter::write, py::arg("data"))
        .def("close", &FileWriter::close)
        .def("abandon", &FileWriter::abandon);

    py::class_<NameSet>(m, "NameSet")
        .def(py::init<>())
        .def("add",
             [](NameSet &set, const py::bytes &name) { return set.add(std::string_view(name)); })
        .def("__len__", &NameSet::size);

    py::class_<Batch>(m, "Batch")
        .def(py::init<bool>(), py::arg("sync"))
        .def("__len__", &Batch::size)
        .def("commit", &Batch::commit)
        .def("abandon", &Batch::abandon);

    py::class_<Document>(m, "Document")
        .def(py::init<std::shared_ptr<FilterHandle>, const std::optional<py::bytes> &,
                      const py::object &, const py::bytes &>(),
             py::arg("filter"), py::arg("path"), py::arg("data"), py::arg("name"))
        .def_property_readonly("path", &Document::path)
        .def_property_readonly("size", &Document::size)
        .def("chunks", &Document::chunks)
        .def("read_chunk", &Document::read_chunk, py::arg("number"), py::arg("options"))
        .def("calls", &Document::calls, py::keep_alive<0, 1>());

    py::class_<CallStream>(m, "CallStream")
        .def("next_batch", &CallStream::next_batch)
        .def("close", &CallStream::close);

    py::dict routines;
    for (auto [name, id] : {std::pair{"SOCharOut", SO_CHAROUT},
                            {"SOCharOutEx", SO_CHAROUTEX},
                            {"SOSpecialCharOut", SO_SPECIALCHAROUT},
                            {"SOCharAttrSet", SO_CHARATTRSET},
                            {"SOParaAlignSet", SO_PARAALIGNSET},
                            {"SOParaIndentsSet", SO_PARAINDENTSSET},
                            {"SOTabStopsBegin", SO_TABSTOPSBEGIN},
                            {"SOTabStopsEnd", SO_TABSTOPSEND},
                            {"SOTabStopAdd", SO_TABSTOPADD},
                            {"SOParaMarginsSet", SO_PARAMARGINSSET},
                            {"SOBreakOut", SO_BREAKOUT},
                            {"SOSectionTypeSet", SO_SECTIONTYPESET},
                            {"SOParaSpacingSet", SO_PARASPACINGSET}})
        routines[py::str(name)] = int(id);
    m.attr("ROUTINES") = routines;
}
