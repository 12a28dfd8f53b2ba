// SPDX-License-Identifier: Apache-2.0
// The str that vs_spt.convert returns, built as the conversion's output
// drains.
#ifndef VS_SPT_PYTHON_STR_BUILDER_H
#define VS_SPT_PYTHON_STR_BUILDER_H

#include <pybind11/pybind11.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "interrupt.h"
#include "output.h"

namespace vs_spt_python {

namespace py = pybind11;

// Raises OSError(number) for file (a name in the file system's bytes).
[[noreturn]] void raise_os_error(int number, const std::string &file);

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
    static constexpr size_t kLeast = 4096;            // characters of room at the start
    static constexpr size_t kFaultedAhead = 4 << 20;  // less room is faulted in as it is written
    static constexpr size_t kFaultStep = 2 << 20;     // bytes faulted in per system call
    static constexpr size_t kFaultWindow = 64
                                           << 20;  // bytes faulted in ahead of the decoding at most

    // Called with the lock held.
    explicit StrBuilder(uint64_t expected) :
        capacity_(expected < kLeast ? kLeast : size_t(expected)) {
        str_ = PyUnicode_New(Py_ssize_t(capacity_), maxchar_);
        if (str_ == nullptr) throw py::error_already_set();
        data_ = PyUnicode_DATA(str_);
        start_faulting();
    }
    ~StrBuilder() {  // the lock is held where it ends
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
            if (n == 0) return size_t(p - begin);  // its last bytes come with what follows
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
            PyObject *text = PyUnicode_DecodeUTF8(utf8_.data(), Py_ssize_t(utf8_.size()),
                                                  "surrogateescape");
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
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                                     _mm_unpacklo_epi8(bytes, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8),
                                     _mm_unpackhi_epi8(bytes, zero));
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
                                  : std::endian::native == std::endian::little
                                      ? std::countr_zero(high) / 8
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

    template <class From, class To>
    void copy_into(void *to) const noexcept {
        const From *from = static_cast<const From *>(data_);
        To *into = static_cast<To *>(to);
        for (size_t i = 0; i < length_; ++i) into[i] = from[i];
    }

    // What came before into a str of the same room that holds characters
    // up to maxchar (0xFF or 0xFFFF).
    bool widen(char32_t maxchar) noexcept {
        stop_faulting();
        if (!lock_allowed()) return stopped();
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
        if (!lock_allowed()) return stopped();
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
        if (!lock_allowed()) return stopped();
        PyGILState_STATE lock = PyGILState_Ensure();
        Py_CLEAR(str_);
        PyGILState_Release(lock);
        data_ = nullptr;
        return error_ == 0;
    }

    // The interpreter is exiting: the conversion is stopped (its reading
    // ends at the next read), and the str is left for the end.
    bool stopped() noexcept {
        error_ = ECANCELED;
        return false;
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
                    const uintptr_t written = uintptr_t(
                        data + decoded_.load(std::memory_order_relaxed) * width);
                    if (at >= written + kFaultWindow) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    const size_t step = to - at < kFaultStep ? to - at : kFaultStep;
                    if (madvise(reinterpret_cast<void *>(at), step, MADV_POPULATE_WRITE) != 0)
                        return;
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

    PyObject *str_ = nullptr;  // the str being filled; null once decoding is left to Python
    void *data_ = nullptr;     // its characters
    Py_UCS4 maxchar_ = 0x7F;   // the widest it can hold: 0x7F (ASCII), 0xFF or 0xFFFF
    size_t capacity_;
    size_t length_ = 0;
    std::string utf8_;  // the text as UTF-8, once the direct build has ended
    int error_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> decoded_{0};  // length_, for the faulting thread
    std::thread faulter_;
};

}  // namespace vs_spt_python

#endif
