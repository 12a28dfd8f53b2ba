// SPDX-License-Identifier: Apache-2.0
#include "zip_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <zlib.h>

#include "block_deflate.h"
#include "output_file.h"
#include "threads.h"

namespace sc {

namespace {

constexpr size_t kMaxWaiting = 8;  // blocks handed over and not yet written
constexpr unsigned kMaxCompressors = 4;
constexpr size_t kWindow = 32 * 1024;  // deflate's window: a block's dictionary
// The final block of a deflate stream: empty, fixed codes.
constexpr char kFinalBlock[] = {0x03, 0x00};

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
    const unsigned cores = usable_cores();
    // On one processor the renderer's thread compresses and writes each
    // block as it comes: a hand-over to another thread would only add the
    // switches between them.  So it does where no thread can be started
    // (threads.h).
    if (cores <= 1 || !start_thread(&writer_, [this] { work(); })) alone_ = compress_here_ = true;
    // At least two, so that on two processors the compressing takes
    // whatever time the renderer leaves.
    max_compressors_ = cores <= 3 ? 2 : cores - 1 < kMaxCompressors ? cores - 1 : kMaxCompressors;
}

ZipWriter::~ZipWriter() { finish(); }

void ZipWriter::fail(int error) noexcept {
    if (!failed_) out_.fail(error);
    failed_ = true;
}

// A block's deflate data is at most the block, a 1024th of it and 64 bytes
// (data that does not compress goes into stored blocks, 5 bytes of header
// for each 64 KiB or less with igzip, each 16 KiB or so with zlib; then
// the sync flush), for either library (BlockDeflate's test checks it); and
// the stream's final block.  Every block but the last has kBlockSize bytes
// or more.
bool ZipWriter::zip64_needed(uint64_t size) noexcept {
    const uint64_t blocks = size / kBlockSize + 1;
    const uint64_t deflated = size + size / BlockDeflater::kBlockOverheadRatio +
                              blocks * BlockDeflater::kBlockOverhead + sizeof kFinalBlock;
    return zip::needs_zip64(size) || zip::needs_zip64(deflated);
}

void ZipWriter::put(std::string_view bytes) noexcept { sink_->write(bytes.data(), bytes.size()); }

void ZipWriter::recycle(std::string &&buffer) noexcept {
    buffer.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < kMaxWaiting) spare_.push_back(std::move(buffer));
}

// --- the renderer's side ---------------------------------------------------

void ZipWriter::push(Task &&task) noexcept {
    // Where no compressing thread could be started, the block is
    // compressed here before it is handed over.
    if (compress_here_ && task.block != nullptr && !task.block->done)
        compress_alone(*task.block, task.block->dictionary);
    if (alone_) {
        run(task);
        if (task.block != nullptr) recycle(std::move(task.block->input));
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
                    compress_alone(*task.block, task.block->dictionary);
                }
            }
        }
    }
    tasks_.push_back(std::move(task));
    changed_.notify_all();
}

void ZipWriter::begin_entry(const char *name, bool stored, uint64_t most) noexcept {
    hand_over();
    stored_ = stored;
    tail_.clear();
    Task task;
    task.name = name;
    task.stored = stored;
    task.zip64 = stored ? zip::needs_zip64(most) : zip64_needed(most);
    push(std::move(task));
}

void ZipWriter::write(std::string_view data) noexcept {
    if (data.empty()) return;
    pending_.append(data);
    if (pending_.size() >= kBlockSize) hand_over();
}

void ZipWriter::write(std::string &block) noexcept {
    if (block.empty()) return;
    if (!pending_.empty() || block.size() < kBlockSize) {
        write(std::string_view(block));
        block.clear();
        return;
    }
    // The block as it is, and an emptied buffer for the caller.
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

// The data written since the last block, as a block.
void ZipWriter::hand_over() noexcept {
    if (pending_.empty()) return;
    std::string data;
    data.swap(pending_);
    write_block(std::move(data));
}

void ZipWriter::write_block(std::string &&data) noexcept {
    auto b = std::make_shared<Block>();
    b->input = std::move(data);
    if (stored_) {
        // A stored entry's data goes as it is (the ODF mimetype: a few bytes).
        b->crc = block_crc32(0, b->input);
        b->done = true;
    } else if (compress_here_) {
        // Compressed now, with the entry's last 32 KiB as they stand.
        compress_alone(*b, tail_);
    } else {
        b->dictionary = tail_;
    }
    // The dictionary of the next block: the last 32 KiB of the entry.
    const std::string &input = b->input;
    if (input.size() >= kWindow) {
        tail_.assign(input, input.size() - kWindow, kWindow);
    } else {
        tail_ += input;
        if (tail_.size() > kWindow) tail_.erase(0, tail_.size() - kWindow);
    }
    Task task;
    task.kind = Task::data;
    task.block = std::move(b);
    push(std::move(task));
}

void ZipWriter::finish() noexcept {
    if (finished_) return;
    finished_ = true;
    hand_over();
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
// waiting with the lock held, unseen by the writing thread).  Where this
// thread writes it too (alone_), before it compresses another, its
// deflate data stay in the deflater's buffer.
void ZipWriter::compress_alone(Block &b, std::string_view dictionary) noexcept {
    // One deflater per thread, made at its first block and used again for
    // each: making one costs more than compressing a small block.
    static thread_local BlockDeflater deflater;
    bool ok;
    if (alone_) {
        ok = deflater.deflate(dictionary, b.input, &b.deflated);
    } else {
        ok = deflater.deflate(dictionary, b.input, b.output);
        b.deflated = b.output;
    }
    b.crc = block_crc32(0, b.input);
    if (!ok) b.input.clear();  // the writing reports the failure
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
        if (ok) {
            b->output = std::move(out);
            b->deflated = b->output;
        } else {
            b->input.clear();  // the writing thread reports the failure
        }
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
        if (task.block != nullptr) recycle(std::move(task.block->input));
    }
}

void ZipWriter::run(Task &task) noexcept {
    switch (task.kind) {
    case Task::entry: open_entry(task); break;
    case Task::data: {
        if (!in_entry_ || failed_) return;
        const Block &b = *task.block;
        zip::Entry &e = entries_.back();
        const std::string_view bytes = e.method == zip::kMethodStored ? std::string_view(b.input)
                                                                      : b.deflated;
        if (bytes.empty()) return fail(ENOMEM);  // deflate failed
        put(bytes);
        e.crc = uint32_t(crc32_combine(e.crc, b.crc, z_off_t(b.input.size())));
        e.uncompressed += b.input.size();
        e.compressed += bytes.size();
        break;
    }
    case Task::end: close_archive(); break;
    }
}

void ZipWriter::open_entry(const Task &task) noexcept {
    close_entry();
    if (failed_ || closed_) return;
    zip::Entry e;
    e.name = task.name;
    e.method = task.stored ? zip::kMethodStored : zip::kMethodDeflated;
    e.local_zip64 = task.zip64;
    e.offset = sink_->written() - base_;
    if (!zip::local_header(e, header_)) return fail(ENAMETOOLONG);
    entries_.push_back(std::move(e));
    put(header_);
    in_entry_ = true;
}

void ZipWriter::close_entry() noexcept {
    if (!in_entry_) return;
    in_entry_ = false;
    if (failed_) return;
    zip::Entry &e = entries_.back();
    if (e.method == zip::kMethodDeflated) {
        put(std::string_view(kFinalBlock, sizeof kFinalBlock));
        e.compressed += sizeof kFinalBlock;
    }
    // The header again, with the CRC and sizes: the same size as before.
    // An entry past 4 GiB without the zip64 field cannot be described.
    if (!zip::local_header(e, header_)) return fail(EFBIG);
    sink_->patch(base_ + e.offset, header_.data(), header_.size());
}

void ZipWriter::close_archive() noexcept {
    if (closed_) return;
    close_entry();
    closed_ = true;
    if (failed_) return;
    header_.clear();
    zip::central_directory(entries_, sink_->written() - base_, header_);
    put(header_);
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
