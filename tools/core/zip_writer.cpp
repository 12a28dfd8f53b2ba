// SPDX-License-Identifier: Apache-2.0
#include "zip_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <zip.h>

#include "block_deflate.h"
#include "output_file.h"
#include "threads.h"

namespace sc {

namespace {

// 1980-01-01 00:00:00, the earliest time a zip entry can carry.
constexpr uLong kEntryDosDate = (0u << 25) | (1u << 21) | (1u << 16);
constexpr size_t kMaxWaiting = 8;  // blocks handed over and not yet written
constexpr unsigned kMaxCompressors = 4;
constexpr size_t kWindow = 32 * 1024;  // deflate's window: a block's dictionary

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

// The processors this process may run on.
unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

// Whether bytes written to fd can be overwritten at their position.
bool patchable(int fd) {
    // An output that discards everything, or one in memory (patched in its
    // buffer).  The outputs of an Encoder or a Consumer have no file
    // either, but a binary format is never written through one.
    if (fd < 0) return true;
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
    // Without a writing thread the renderer's thread compresses and writes
    // each block as it comes (a thread refused, see threads.h).
    if (!start_thread(&writer_, [this] { work(); })) alone_ = compress_here_ = true;
    const unsigned cores = usable_cores();
    // At least two, so that on two processors the compressing takes
    // whatever time the renderer leaves.
    max_compressors_ = cores <= 3 ? 2 : cores - 1 < kMaxCompressors ? cores - 1 : kMaxCompressors;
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
    // Where no compressing thread could be started, the block is
    // compressed here before it is handed over.
    if (compress_here_ && task.block != nullptr && !task.block->done) compress_alone(*task.block);
    if (alone_) {
        run(task);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return tasks_.size() < kMaxWaiting; });
    if (task.block != nullptr && !task.block->done) {
        to_compress_.push_back(task.block);
        // A compressing thread more while every one is busy: a small
        // document gets one, a large one as many as the processors allow.
        if (idle_ < to_compress_.size() && compressors_.size() < max_compressors_) {
            ++idle_;  // it counts as idle from now, so as not to start two for one block
            std::thread compressor;
            if (start_thread(&compressor, [this] { compress(); })) {
                compressors_.push_back(std::move(compressor));
            } else {
                // No more of them: those there are do the work, or none.
                --idle_;
                max_compressors_ = unsigned(compressors_.size());
                if (compressors_.empty()) {
                    compress_here_ = true;
                    to_compress_.pop_back();
                    compress_alone(*task.block);
                }
            }
        }
    }
    tasks_.push_back(std::move(task));
    changed_.notify_all();
}

void ZipWriter::begin_entry(const char *name, bool stored, bool large) noexcept {
    stored_ = stored;
    tail_.clear();
    Task task;
    task.name = name;
    task.stored = stored;
    task.large = large;
    push(std::move(task));
}

void ZipWriter::write(std::string_view data) noexcept {
    if (!data.empty()) write_block(std::string(data));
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
    std::string data;
    data.swap(block);
    block.swap(spare);
    block.clear();
    write_block(std::move(data));
}

void ZipWriter::write_block(std::string &&data) noexcept {
    auto b = std::make_shared<Block>();
    b->dictionary = tail_;
    // The dictionary of the next block: the last 32 KiB of the entry.
    if (data.size() >= kWindow) {
        tail_.assign(data, data.size() - kWindow, kWindow);
    } else {
        tail_ += data;
        if (tail_.size() > kWindow) tail_.erase(0, tail_.size() - kWindow);
    }
    b->input = std::move(data);
    b->done = stored_;  // a stored entry's data goes as it is
    Task task;
    task.kind = Task::data;
    task.block = std::move(b);
    push(std::move(task));
}

void ZipWriter::finish() noexcept {
    if (finished_) return;
    finished_ = true;
    Task end;
    end.kind = Task::end;
    push(std::move(end));
    if (writer_.joinable()) writer_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    for (std::thread &t : compressors_) t.join();
}

// --- the compressing threads -----------------------------------------------

// A block compressed on the renderer's thread, not yet handed over (or
// waiting with the lock held, unseen by the writing thread).
void ZipWriter::compress_alone(Block &b) noexcept {
    // One deflater per thread, made at its first block and used again for
    // each: making one costs more than compressing a small block.
    static thread_local BlockDeflater deflater;
    std::string out;
    const bool ok = deflater.deflate(b.dictionary, b.input, out);
    b.crc = block_crc32(0, b.input);
    if (ok) b.output = std::move(out);
    else b.input.clear();  // the writing reports the failure
    b.done = true;
}

void ZipWriter::compress() noexcept {
    BlockDeflater deflater;
    for (;;) {
        std::shared_ptr<Block> b;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !to_compress_.empty(); });
            if (to_compress_.empty()) break;
            --idle_;
            b = std::move(to_compress_.front());
            to_compress_.pop_front();
        }
        std::string out;
        const bool ok = deflater.deflate(b->dictionary, b->input, out);
        const uint32_t crc = block_crc32(0, b->input);
        std::lock_guard<std::mutex> lock(mutex_);
        b->crc = crc;
        if (ok) b->output = std::move(out);
        else b->input.clear();  // the writing thread reports the failure
        b->done = true;
        ++idle_;
        changed_.notify_all();
    }
}

// --- the writing thread ----------------------------------------------------

void ZipWriter::work() noexcept {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] {
                return !tasks_.empty() &&
                       (tasks_.front().block == nullptr || tasks_.front().block->done);
            });
            task = std::move(tasks_.front());
            tasks_.pop_front();
            changed_.notify_all();
        }
        run(task);
        if (task.kind == Task::end) return;
        if (task.block != nullptr) {
            task.block->input.clear();
            std::lock_guard<std::mutex> lock(mutex_);
            if (spare_.size() < kMaxWaiting) spare_.push_back(std::move(task.block->input));
        }
    }
}

void ZipWriter::run(Task &task) noexcept {
    switch (task.kind) {
    case Task::entry: open_entry(task); break;
    case Task::data: {
        if (!in_entry_ || failed_) return;
        const Block &b = *task.block;
        const std::string &bytes = entry_stored_ ? b.input : b.output;
        if (!entry_stored_ && bytes.empty()) return fail(ENOMEM);  // deflate failed
        if (zipWriteInFileInZip(zip_, bytes.data(), unsigned(bytes.size())) != ZIP_OK)
            return fail(EIO);
        entry_crc_ = uint32_t(crc32_combine(entry_crc_, b.crc, z_off_t(b.input.size())));
        entry_size_ += b.input.size();
        break;
    }
    case Task::end: close_archive(); break;
    }
}

void ZipWriter::open_entry(const Task &task) noexcept {
    close_entry();
    if (zip_ == nullptr || failed_) return;
    zip_fileinfo info{};
    info.dosDate = kEntryDosDate;
    // The entry's data comes compressed already (raw), except a stored one.
    int r = zipOpenNewFileInZip4_64(
        zip_, task.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
        task.stored ? 0 : Z_DEFLATED, task.stored ? 0 : BlockDeflater::level, task.stored ? 0 : 1,
        -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, task.large ? 1 : 0);
    if (r != ZIP_OK) return fail(EIO);
    in_entry_ = true;
    entry_stored_ = task.stored;
    entry_size_ = 0;
    entry_crc_ = 0;
}

void ZipWriter::close_entry() noexcept {
    if (!in_entry_) return;
    in_entry_ = false;
    if (failed_) return;
    if (entry_stored_) {
        if (zipCloseFileInZip(zip_) != ZIP_OK) fail(EFBIG);
        return;
    }
    // The final block of the deflate stream: empty, fixed codes.
    static const unsigned char kFinalBlock[] = {0x03, 0x00};
    if (zipWriteInFileInZip(zip_, kFinalBlock, sizeof kFinalBlock) != ZIP_OK) return fail(EIO);
    // An entry past 4 GiB without the zip64 fields cannot be closed.
    if (zipCloseFileInZipRaw64(zip_, entry_size_, entry_crc_) != ZIP_OK) fail(EFBIG);
}

void ZipWriter::close_archive() noexcept {
    if (zip_ == nullptr) return;
    close_entry();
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
