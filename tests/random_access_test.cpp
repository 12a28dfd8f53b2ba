// SPDX-License-Identifier: Apache-2.0
// Random access: for any document and any host, re-reading a chunk from
// the position and save area recorded before it, in any order, on the same
// instance or on a freshly opened one, gives exactly the calls of its first
// reading; and how many bytes the host file delivers per read changes
// nothing.  Checked over generated documents built from the format's own
// codes (rulers valid and broken, nested attributes, hidden text, aligned
// fields with and without tabs, CR LF, the end of the file inside records)
// and several ways of answering SOBreakOut.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "test_host.h"

using namespace spt_test;

namespace {

// splitmix64: the same documents on every platform and build.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return size_t(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T>
    const T &pick(const std::vector<T> &items) {
        return items[below(items.size())];
    }

private:
    uint64_t state_;
};

// ------------------------------------------------------------------------
// Documents
// ------------------------------------------------------------------------

class Writer {
public:
    explicit Writer(Random &r) : r_(r) {}
    Bytes out;

    void put(const std::string &s) { out.insert(out.end(), s.begin(), s.end()); }
    void put(uint8_t b) { out.push_back(b); }

    void digits(size_t most) {
        for (size_t n = r_.below(most + 1); n > 0; --n) put(uint8_t('0' + r_.below(10)));
    }
    void text(size_t most) {
        for (size_t n = 1 + r_.below(most); n > 0; --n) {
            if (r_.chance(80)) put(uint8_t(r_.chance(85) ? 'a' + r_.below(26) : ' '));
            else put(uint8_t(0x20 + r_.below(0xE0)));  // 0x7F and 0x80 to 0xFF too
        }
    }

    // A ruler record: commands with odd values, junk between them, and an
    // end that may be missing (the record then runs into the text).
    void ruler() {
        put(0x0B);
        for (size_t n = r_.below(7); n > 0; --n) {
            switch (r_.below(9)) {
            case 0:
            case 1:
            case 2:  // L, R, I with 0 to 5 digits, maybe blanks
                put(r_.pick(std::vector<std::string>{"L", "R", "I"}));
                if (r_.chance(20)) put(" ");
                digits(5);
                if (r_.chance(10)) put("x");
                put(r_.pick(std::vector<std::string>{",", ",", "\r", ""}));
                break;
            case 3:
            case 4: {  // T with up to 35 stops, odd blanks and commas
                put("T");
                for (size_t s = r_.below(r_.chance(20) ? 36 : 6); s > 0; --s) {
                    digits(4);
                    if (r_.chance(10)) put(",");
                    put(std::string(1 + (r_.chance(10) ? r_.below(3) : 0), ' '));
                }
                put(r_.pick(std::vector<std::string>{",", "\r", "", "\r\n"}));
                break;
            }
            case 5:  // J
                put(r_.pick(std::vector<std::string>{"J ", "J R", "J C", "J x", "JR", "J\r", "J"}));
                break;
            case 6: {  // the spacing command, spelt right or not
                put(r_.pick(std::vector<std::string>{"Spacing", "spacing", "Spacing ", "Spaxing",
                                                     "Spac", "S"}));
                digits(r_.chance(10) ? 30 : 3);
                if (r_.chance(15)) put(".5");
                put(r_.pick(std::vector<std::string>{"", "in", "cm", "mm", "pt", "pi", "li", "Inch",
                                                     "xx", " pt", "\n"}));
                put(r_.pick(std::vector<std::string>{"\r", ",", " ", ""}));
                break;
            }
            case 7:  // junk: letters, blanks, 0x1F, control bytes
                put(r_.pick(std::vector<std::string>{"x", " ", "\x1f", "\r", "\x02", "\t", "3"}));
                break;
            default: put(","); break;
            }
        }
        switch (r_.below(10)) {
        case 0: break;  // no end: the record runs on
        case 1: put("\n"); break;
        default: put("\r\n"); break;
        }
    }

    void attributes() {
        static const uint8_t codes[] = {0x02, 0x05, 0x15, 0x17, 0x18, 0x11,
                                        0x13, 0x0E, 0x0E, 0x0E, 0x0E};
        for (size_t n = 1 + r_.below(12); n > 0; --n) {
            put(codes[r_.below(sizeof codes)]);
            if (r_.chance(40)) text(6);
        }
    }

    void field() {
        put(0x06);
        if (r_.chance(30)) text(5);
        if (r_.chance(75)) {
            put(0x09);
            if (r_.chance(90))
                put(r_.pick(std::vector<std::string>{".", ",", "x", "\x06", "\r", "\t"}));
        }
        if (r_.chance(50)) text(8);
    }

    void piece() {
        // clang-format off
        switch (r_.below(16)) {
        case 0: case 1: case 2: case 3: text(40); break;
        case 4: case 5: put(r_.pick(std::vector<std::string>{"\r", "\r\n", "\r\n", "\n"})); break;
        case 6: ruler(); break;
        case 7: case 8: attributes(); break;
        case 9: put(0x0F); text(10); if (r_.chance(70)) put(0x0E); break;
        case 10: case 11: field(); break;
        case 12:  // past 30 stops, and a ruler that carries the count on
            for (size_t n = 20 + r_.below(20); n > 0; --n) {
                put(r_.chance(80) ? "\x06\t." : "\x06\tx");
                if (r_.chance(20)) field();
            }
            if (r_.chance(50)) ruler();
            break;
        case 13: put(uint8_t(r_.below(0x20))); break;                      // any control code
        case 14: put(r_.pick(std::vector<std::string>{"\t", "\x0c", "\x1c", "\x1e", "\x1f"})); break;
        default: text(10); put("\r"); break;
            // clang-format on
        }
    }

private:
    Random &r_;
};

// Seeds from kLongSeeds on give documents past 64 KiB, where a position
// kept in 16 bits anywhere would show.
constexpr uint64_t kLongSeeds = 1000000;

Bytes generate(uint64_t seed) {
    Random r(seed);
    Writer w(r);
    // Mostly short documents; every fifth one crosses the 2048-byte buffer.
    const size_t size = seed >= kLongSeeds ? 66000 + r.below(10000)
                        : r.chance(20)     ? 2048 + r.below(3000)
                                           : r.below(900);
    while (w.out.size() < size) w.piece();
    // The end of the file anywhere, inside records too.
    if (r.chance(30) && !w.out.empty()) {
        const size_t keep = seed >= kLongSeeds ? size : 0;
        w.out.resize(keep + r.below(w.out.size() - keep + 1));
    }
    return w.out;
}

// ------------------------------------------------------------------------
// Hosts
// ------------------------------------------------------------------------

// How a host answers SOBreakOut: from the break type and the number of
// breaks answered before in the reading.
struct Policy {
    const char *name;
    std::function<VwWord(VwWord type, size_t n)> answer;
};

VwWord scrambled(size_t n) {
    uint64_t z = (uint64_t(n) + 1) * 0x9E3779B97F4A7C15ull;
    z ^= z >> 29;
    const VwWord answers[] = {1, 1, 0, 2, -1, full_word(1), 0x10001, 1};
    return answers[z % 8];
}

const std::vector<Policy> kPolicies = {
    {"always 1", [](VwWord, size_t) -> VwWord { return 1; }},
    {"never 1", [](VwWord, size_t) -> VwWord { return 0; }},
    {"like SODummy", [](VwWord type, size_t) { return type; }},
    {"alternating", [](VwWord, size_t n) -> VwWord { return n % 2 ? 1 : 0; }},
    {"pseudo-random", [](VwWord, size_t n) { return scrambled(n); }},
    {"high bits",
     [](VwWord, size_t) -> VwWord {
         // 0x100000001 on 64-bit: not 1.  The 32-bit word has no upper half.
         return sizeof(VwWord) == 8 ? VwWord(int64_t(0x100000001)) : VwWord(0x80000001u);
     }},
};

// The answers of a first reading are kept per chunk, so that a chunk read
// again is answered exactly as the first time (a host answers from what
// it wants, and wants the same of the same chunk).
class Answers {
public:
    explicit Answers(const Policy &policy) : policy_(policy) {}

    void first_reading_of(size_t chunk) {
        replay_ = false;
        chunk_ = chunk;
        if (perChunk_.size() <= chunk) perChunk_.resize(chunk + 1);
    }
    void again(size_t chunk) {
        replay_ = true;
        chunk_ = chunk;
        at_ = 0;
    }
    VwWord operator()(VwWord type) {
        if (!replay_) {
            VwWord a = policy_.answer(type, n_++);
            perChunk_[chunk_].push_back(a);
            return a;
        }
        const std::vector<VwWord> &given = perChunk_[chunk_];
        if (at_ < given.size()) return given[at_++];
        ++extra;  // more breaks than the first time: the calls differ anyway
        return 1;
    }
    size_t extra = 0;

private:
    const Policy &policy_;
    std::vector<std::vector<VwWord>> perChunk_;
    bool replay_ = false;
    size_t chunk_ = 0, at_ = 0, n_ = 0;
};

// A reader that loops would never return: every reading is bounded by a
// number of calls far above what any document of its size can give (a
// ruler re-read, an aligned field list or one call per byte).
void bound_calls(Document &d, const Bytes &contents, const std::string &what) {
    const size_t limit = 4096 + 64 * contents.size();
    d.out.hook = [&d, limit, what](const Call &) {
        if (d.out.calls.size() > limit) {
            std::fprintf(stderr, "%s: more than %zu output calls, the reader loops\n", what.c_str(),
                         limit);
            std::abort();
        }
    };
}

// A Document answering through `answers`, its calls bounded.
void prepare(Document &d, const Bytes &contents, Answers &answers, const std::string &what,
             std::vector<size_t> readSizes = {}) {
    d.file.readSizes = std::move(readSizes);
    d.out.breakPolicy = [&answers](VwWord type, size_t) { return answers(type); };
    bound_calls(d, contents, what);
    d.open();
}

// Front to back, chunk by chunk.
std::vector<Chunk> first_reading(Document &d, Answers &answers) {
    std::vector<Chunk> chunks;
    for (size_t k = 0; k < d.file.contents.size() + 8; ++k) {
        answers.first_reading_of(k);
        d.out.calls.clear();
        chunks.push_back(d.read_chunk());
        const std::vector<Call> &calls = chunks.back().calls;
        if (!calls.empty() && calls.back().id == SO_BREAKOUT &&
            calls.back().args[0] == SO_BREAK_EOF)
            return chunks;
    }
    ADD_FAILURE() << "the document did not end within " << chunks.size() << " chunks";
    return chunks;
}

std::string show_difference(const std::vector<Call> &want, const std::vector<Call> &got) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    std::string out = "first difference at call " + std::to_string(i) + " of " +
                      std::to_string(want.size()) + "/" + std::to_string(got.size()) + ":";
    for (size_t j = i >= 3 ? i - 3 : 0; j < i + 3; ++j) {
        out += "\n  want " + (j < want.size() ? want[j].text() : std::string("-"));
        out += "   got " + (j < got.size() ? got[j].text() : std::string("-"));
    }
    return out;
}

bool same_reading(const std::vector<Chunk> &a, const std::vector<Chunk> &b, std::string *why) {
    if (a.size() != b.size()) {
        *why = std::to_string(a.size()) + " chunks against " + std::to_string(b.size());
        return false;
    }
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].pos() != b[k].pos() || a[k].calls != b[k].calls) {
            *why = "chunk " + std::to_string(k) + " at " + std::to_string(a[k].pos()) + "/" +
                   std::to_string(b[k].pos()) + ": " + show_difference(a[k].calls, b[k].calls);
            return false;
        }
    }
    return true;
}

void shuffle(std::vector<size_t> &order, Random &r) {
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[r.below(i)]);
}

// One document under one policy: the whole property.  The readings with
// short host reads (one call on the host file per byte at worst) are made
// under one of the policies only, `withPieces`.
void check_document(uint64_t seed, const Policy &policy, bool withPieces) {
    const Bytes contents = generate(seed);
    const std::string what = "document " + std::to_string(seed) + " (" +
                             std::to_string(contents.size()) + " bytes), " + policy.name;
    SCOPED_TRACE(what);

    Answers answers(policy);
    Document d(contents);
    prepare(d, contents, answers, what);
    const std::vector<Chunk> chunks = first_reading(d, answers);
    ASSERT_FALSE(chunks.empty());
    for (size_t k = 0; k < chunks.size(); ++k) {
        ASSERT_EQ(chunks[k].result, 0) << "chunk " << k;
        if (k > 0) {
            ASSERT_GT(chunks[k].pos(), chunks[k - 1].pos())
                << "chunk " << k << " makes no progress";
        }
    }

    Random r(seed ^ 0x5EEDull);
    std::vector<size_t> order(chunks.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;

    // Every chunk again, shuffled, on the same instance.
    shuffle(order, r);
    for (size_t k : order) {
        answers.again(k);
        d.out.calls.clear();
        const Chunk again = d.reread(chunks[k]);
        ASSERT_EQ(again.seekResult, 0);
        ASSERT_EQ(again.result, 0);
        ASSERT_TRUE(again.calls == chunks[k].calls)
            << "chunk " << k << " at " << chunks[k].pos() << " read again on the same instance: "
            << show_difference(chunks[k].calls, again.calls);
    }

    // Every chunk again, shuffled, each as the first read of a freshly
    // opened instance, whose tab stops (which no open sets) hold garbage
    // as fresh memory may.
    shuffle(order, r);
    for (size_t k : order) {
        Document fresh(contents);
        prepare(fresh, contents, answers, what);
        for (int32_t &stop : fresh.proc->data.tabStops) stop = int32_t(r.next());
        answers.again(k);
        const Chunk again = fresh.reread(chunks[k]);
        ASSERT_EQ(again.seekResult, 0);
        ASSERT_TRUE(again.calls == chunks[k].calls)
            << "chunk " << k << " at " << chunks[k].pos()
            << " read again on a fresh instance: " << show_difference(chunks[k].calls, again.calls);
    }
    EXPECT_EQ(answers.extra, 0u) << "a chunk read again asked for more breaks";

    // The host delivering 1, 2, 3, 7, 2047 or 2048 bytes per read.
    if (!withPieces) return;
    for (size_t piece : {1, 2, 3, 7, 2047, 2048}) {
        Answers pieceAnswers(policy);
        Document other(contents);
        prepare(other, contents, pieceAnswers, what, {piece});
        std::string why;
        EXPECT_TRUE(same_reading(chunks, first_reading(other, pieceAnswers), &why))
            << piece << " bytes per read: " << why;
    }
}

constexpr uint64_t kDocuments = 300;

TEST(RandomAccess, EveryChunkReadsTheSameAgainInAnyOrder) {
    for (uint64_t seed = 1; seed <= kDocuments; ++seed) {
        for (size_t p = 0; p < kPolicies.size(); ++p) {
            check_document(seed, kPolicies[p], p == seed % kPolicies.size());
            if (testing::Test::HasFatalFailure()) return;
        }
    }
    check_document(kLongSeeds, kPolicies[2], true);
}

}  // namespace
