// SPDX-License-Identifier: Apache-2.0
// The document generator: see document.h for the content it produces.
#include "document.h"

#include <iterator>

namespace spt_bench {

namespace {

// Text codes of the format that the generator writes.
constexpr char kBold = 0x02;
constexpr char kItalic = 0x05;
constexpr char kAlignedField = 0x06;
constexpr char kTab = 0x09;
constexpr char kRuler = 0x0B;
constexpr char kPageBreak = 0x0C;
constexpr char kEndAttribute = 0x0E;
constexpr char kHiddenText = 0x0F;
constexpr char kUnderline = 0x15;
constexpr char kBlank = 0x1F;  // a space written as a code

// clang-format off
constexpr const char *kWords[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was",
    "with", "be", "by", "on", "not", "he", "this", "are", "or", "his", "from",
    "at", "which", "but", "have", "an", "had", "they", "you", "were", "their",
    "one", "all", "we", "can", "her", "has", "there", "been", "if", "more",
    "when", "will", "would", "who", "so", "no", "report", "meeting", "office",
    "letter", "document", "committee", "account", "budget", "quarter", "order",
    "customer", "delivery", "invoice", "schedule", "minutes", "proposal",
    "department", "agreement", "following", "question", "answer", "section",
    "printer", "manuscript", "chapter", "paragraph", "margin", "editor",
    "translation", "received", "confirmed", "approved", "discussed", "regarding",
    "attached", "enclosed", "sincerely", "important", "available", "necessary",
    "however", "therefore", "meanwhile", "afterwards", "November", "Tuesday",
    // code page 437: a few words with letters above 0x7F
    "caf\x82", "na\x8Bve", "M\x81ller", "se\xA4or", "\x9C" "20", "Stra\xE1" "e",
    "r\x82sum\x82", "fa\x87" "ade", "G\x94tz", "\x85" " la",
};
// clang-format on
constexpr size_t kWordCount = std::size(kWords);

// Ruler record bodies, each ended by CR LF (the line feed ends the record).
constexpr const char *kRulers[] = {
    "L0,R65,I0,T5 10 15 20 25 30\r\n", "L5,R60,I3,T8\r\n",
    "L10,R55,I0,J,T10 20 30\r\n",      "L0,R65,I5,Spacing 2\r\n",
    "L0,R70,I0,J C,T12 24 36 48\r\n",  "L8,R62,I0,spacing 12pt,T6 12\r\n",
};
constexpr size_t kRulerCount = std::size(kRulers);

}  // namespace

DocumentWriter::DocumentWriter(uint64_t seed, DocumentShape shape) : state_(seed), shape_(shape) {
    untilRuler_ = 20 + below(21);
    untilTable_ = 10 + below(11);
}

// splitmix64: fixed arithmetic, so the bytes do not depend on the library.
uint64_t DocumentWriter::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void DocumentWriter::word(std::string &out, bool attributes) {
    const char *w = kWords[below(kWordCount)];
    const uint32_t roll = below(1000);
    if (attributes && roll < 30) {
        static constexpr char kCodes[3] = {kBold, kItalic, kUnderline};
        out += kCodes[roll % 3];
        out += w;
        out += kEndAttribute;
    } else {
        out += w;
    }
}

void DocumentWriter::prose(std::string &out, size_t length, bool attributes) {
    const size_t start = out.size();
    bool sentenceStart = true;
    while (out.size() - start < length) {
        const size_t at = out.size();
        word(out, attributes);
        if (sentenceStart && out[at] >= 'a' && out[at] <= 'z') out[at] = char(out[at] - 32);
        sentenceStart = false;
        const uint32_t roll = below(100);
        if (roll < 8) {
            out += ". ";
            sentenceStart = true;
        } else if (roll < 13) {
            out += ", ";
        } else if (roll < 14) {
            out += kBlank;
        } else {
            out += ' ';
        }
    }
    out.resize(start + length);
    // A word cut short must not leave its attribute open: the opening code
    // becomes a letter.
    for (size_t i = out.size(); i-- > start;) {
        if (out[i] == kEndAttribute) break;
        if (out[i] == kBold || out[i] == kItalic || out[i] == kUnderline) {
            out[i] = 'x';
            break;
        }
    }
}

void DocumentWriter::ruler(std::string &out) {
    out += kRuler;
    out += kRulers[below(kRulerCount)];
}

// A small table: each row a label and one to three aligned tab fields.
// The byte after a field's tab is its alignment character; here it is the
// first digit of the amount.
void DocumentWriter::table(std::string &out) {
    const uint32_t rows = 3 + below(4);
    const uint32_t fields = 1 + below(3);
    for (uint32_t r = 0; r < rows; ++r) {
        prose(out, 6 + below(18));
        for (uint32_t f = 0; f < fields; ++f) {
            out += kAlignedField;
            out += kTab;
            out += std::to_string(1 + below(9999));
            out += '.';
            out += char('0' + below(10));
            out += char('0' + below(10));
        }
        out += "\r\n";
    }
}

void DocumentWriter::next_block(std::string &out) {
    if (blocks_++ == 0) {
        ruler(out);
        return;
    }
    if (--untilRuler_ == 0) {
        untilRuler_ = 20 + below(21);
        ruler(out);
        return;
    }
    if (shape_.alignedFields && --untilTable_ == 0) {
        untilTable_ = 10 + below(11);
        table(out);
        return;
    }
    const uint32_t roll = below(1000);
    if (roll < 10) {
        out += kPageBreak;
        out += "\r\n";
        return;
    }
    if (roll < 110) out += kTab;
    const size_t length = 60 + below(541);
    if (roll >= 110 && roll < 130) {
        // A paragraph with a hidden note in it.
        prose(out, length / 2);
        out += kHiddenText;
        out += "note: ";
        prose(out, 20 + below(40), false);  // 0x0E would end the hidden text
        out += kEndAttribute;
        out += ' ';
        prose(out, length - length / 2);
    } else {
        prose(out, length);
    }
    out += ".\r\n";
}

void DocumentWriter::last_paragraph(std::string &out, size_t length) {
    if (length > 2) prose(out, length - 2);
    out.append("\r\n", length < 2 ? length : 2);
}

namespace {

// The one decision of where the document stops, for both outputs: whole
// blocks while they fit, then a last paragraph that makes up the size.
template <class Emit>
void generate(uint64_t size, uint64_t seed, DocumentShape shape, Emit emit) {
    DocumentWriter writer(seed, shape);
    std::string block;
    uint64_t written = 0;
    for (;;) {
        block.clear();
        writer.next_block(block);
        if (written + block.size() > size) break;
        written += block.size();
        if (!emit(block)) return;
    }
    block.clear();
    writer.last_paragraph(block, size_t(size - written));
    emit(block);
}

}  // namespace

std::vector<uint8_t> make_document(size_t size, uint64_t seed, DocumentShape shape) {
    std::vector<uint8_t> doc;
    doc.reserve(size);
    generate(size, seed, shape, [&](const std::string &block) {
        doc.insert(doc.end(), block.begin(), block.end());
        return true;
    });
    return doc;
}

bool write_document(std::FILE *out, uint64_t size, uint64_t seed, DocumentShape shape) {
    std::string pending;
    bool ok = true;
    generate(size, seed, shape, [&](const std::string &block) {
        pending += block;
        if (pending.size() >= (1u << 20)) {
            ok = std::fwrite(pending.data(), 1, pending.size(), out) == pending.size();
            pending.clear();
        }
        return ok;
    });
    if (ok && !pending.empty())
        ok = std::fwrite(pending.data(), 1, pending.size(), out) == pending.size();
    return ok;
}

}  // namespace spt_bench
