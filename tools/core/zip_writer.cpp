#include "zip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <zip.h>

#include "output_file.h"

namespace sc {

namespace {

// 1980-01-01 00:00:00, the earliest time a zip entry can carry.
constexpr uLong kEntryDosDate = (0u << 25) | (1u << 21) | (1u << 16);
constexpr int kLevel = 1;             // the fastest deflate: text XML compresses well anyway
constexpr size_t kMaxWaiting = 4;     // blocks handed over and not yet compressed

ZipWriter *writer(voidpf stream) { return static_cast<ZipWriter *>(stream); }

voidpf ZCALLBACK open_sink(voidpf opaque, const void *, int) { return opaque; }
uLong ZCALLBACK read_sink(voidpf, voidpf, void *, uLong) { return 0; }
uLong ZCALLBACK write_sink(voidpf, voidpf stream, const void *data, uLong size) {
    writer(stream)->put(data, size);
    return size;
}
ZPOS64_T ZCALLBACK tell_sink(voidpf, voidpf stream) { return writer(stream)->position(); }
long ZCALLBACK seek_sink(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    ZipWriter *w = writer(stream);
    uint64_t to = offset;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) to += w->position();
    else if (origin == ZLIB_FILEFUNC_SEEK_END) return offset == 0 ? 0 : -1;
    return w->seek(to) ? 0 : -1;
}
int ZCALLBACK close_sink(voidpf, voidpf) { return 0; }
int ZCALLBACK error_sink(voidpf, voidpf) { return 0; }

// Whether bytes written to fd can be overwritten at their position.
bool patchable(int fd) {
    if (fd < 0) return true;   // an output that discards everything
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return false;
    return lseek(fd, 0, SEEK_CUR) >= 0;
}

}  // namespace

ZipWriter::ZipWriter(Output &out) : out_(out), sink_(&out) {
    if (!patchable(out.fd())) {
        spool_file_ = std::make_unique<OutputFile>();
        std::string error;
        if (!spool_file_->open_spool(&error)) {
            fail(errno != 0 ? errno : EIO);
        } else {
            spool_ = std::make_unique<Output>(spool_file_->fd());
            sink_ = spool_.get();
        }
    }
    base_ = sink_->written();
    if (!failed_) {
        zlib_filefunc64_def functions{};
        functions.zopen64_file = open_sink;
        functions.zread_file = read_sink;
        functions.zwrite_file = write_sink;
        functions.ztell64_file = tell_sink;
        functions.zseek64_file = seek_sink;
        functions.zclose_file = close_sink;
        functions.zerror_file = error_sink;
        functions.opaque = this;
        zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
        if (zip_ == nullptr) fail(ENOMEM);
    }
    thread_ = std::thread([this] { work(); });
}

ZipWriter::~ZipWriter() { finish(); }

void ZipWriter::fail(int error) noexcept {
    if (!failed_) out_.fail(error);
    failed_ = true;
}

bool ZipWriter::seek(uint64_t position) noexcept {
    if (position > end_) return false;
    position_ = position;
    return true;
}

void ZipWriter::put(const void *data, size_t size) noexcept {
    const char *bytes = static_cast<const char *>(data);
    if (position_ < end_) {
        // Only the header fields that minizip fills in afterwards.
        size_t inside = end_ - position_ < size ? size_t(end_ - position_) : size;
        sink_->patch(base_ + position_, bytes, inside);
        position_ += inside;
        bytes += inside;
        size -= inside;
    }
    if (size == 0) return;
    sink_->write(bytes, size);
    position_ += size;
    end_ = position_;
}

// --- the renderer's side ---------------------------------------------------

void ZipWriter::push(Task &&task) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return tasks_.size() < kMaxWaiting; });
    tasks_.push_back(std::move(task));
    changed_.notify_all();
}

void ZipWriter::begin_entry(const char *name, bool stored, bool large) noexcept {
    push(Task{Task::entry, name, stored, large});
}

void ZipWriter::write(std::string_view data) noexcept {
    if (!data.empty()) push(Task{Task::data, std::string(data)});
}

void ZipWriter::write(std::string &block) noexcept {
    if (block.empty()) return;
    std::string spare;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            spare = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    Task task{Task::data, {}};
    task.bytes.swap(block);
    block.swap(spare);
    block.clear();
    push(std::move(task));
}

void ZipWriter::finish() noexcept {
    if (finished_) return;
    finished_ = true;
    push(Task{Task::end, {}});
    thread_.join();
}

// --- the compressing thread ------------------------------------------------

void ZipWriter::work() noexcept {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
            changed_.notify_all();
        }
        run(task);
        if (task.kind == Task::end) return;
        if (task.kind == Task::data) {
            task.bytes.clear();
            std::lock_guard<std::mutex> lock(mutex_);
            if (spare_.size() < kMaxWaiting) spare_.push_back(std::move(task.bytes));
        }
    }
}

void ZipWriter::run(Task &task) noexcept {
    switch (task.kind) {
    case Task::entry: open_entry(task); break;
    case Task::data: {
        if (!in_entry_ || failed_) return;
        std::string_view data = task.bytes;
        while (!data.empty()) {
            unsigned n = data.size() > (1u << 30) ? 1u << 30 : unsigned(data.size());
            if (zipWriteInFileInZip(zip_, data.data(), n) != ZIP_OK) return fail(EIO);
            data.remove_prefix(n);
        }
        break;
    }
    case Task::end: close_archive(); break;
    }
}

void ZipWriter::open_entry(const Task &task) noexcept {
    if (zip_ == nullptr || failed_) return;
    if (in_entry_ && zipCloseFileInZip(zip_) != ZIP_OK) return fail(EFBIG);
    in_entry_ = false;
    zip_fileinfo info{};
    info.dosDate = kEntryDosDate;
    int r = zipOpenNewFileInZip4_64(zip_, task.bytes.c_str(), &info, nullptr, 0, nullptr, 0,
                                    nullptr, task.stored ? 0 : Z_DEFLATED,
                                    task.stored ? 0 : kLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, task.large ? 1 : 0);
    if (r != ZIP_OK) return fail(EIO);
    in_entry_ = true;
}

void ZipWriter::close_archive() noexcept {
    if (zip_ == nullptr) return;
    // An entry past 4 GiB without the zip64 fields cannot be closed.
    if (in_entry_ && !failed_ && zipCloseFileInZip(zip_) != ZIP_OK) fail(EFBIG);
    in_entry_ = false;
    if (zipClose(zip_, nullptr) != ZIP_OK) fail(EIO);
    zip_ = nullptr;
    if (spool_ == nullptr || failed_) return;
    // Copy the archive from the spool to the output.
    if (!spool_->flush() || !spool_file_->rewind_for_reading()) {
        fail(spool_->error() != 0 ? spool_->error() : EIO);
        return;
    }
    static thread_local char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(spool_file_->fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        out_.write(buffer, size_t(n));
    }
    spool_file_->abandon();
}

}  // namespace sc
