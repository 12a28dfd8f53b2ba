// SPDX-License-Identifier: Apache-2.0
// The chunk reader: the chunk start (default ruler and its spacing, the
// ruler in force read again, attributes reported again, stack entries 0 to
// 5 cleared), the three exits and the answer that ends a chunk, and the
// file position an output routine sees from inside a call.
#include <gtest/gtest.h>

#include <cstring>

#include "reader_cases.h"

using namespace spt_test;

namespace {

const Recorder::BreakPolicy kLikeDummy = Recorder::answer_like_dummy;  // 1 ends a paragraph
const Recorder::BreakPolicy kNever = Recorder::never_stop;
const Recorder::BreakPolicy kAlways = always_stop;  // 1 also at the end

// The ruler L10,R60,I5 as it is reported, where it stands and at a chunk start.
const std::string kRuler1060 =
    "echo'L10,R60,I5'; ParaIndentsSet(1440,720,720); ParaSpacingSet(3,240,0,0); @stops";

const Case kChunkCases[] = {
    {"empty file", "", kLikeDummy, "@start; BreakOut(2,0)"},
    {"paragraph end answered 1 ends the chunk", "'A' 0d 'B'", kLikeDummy,
     "@start; 'A'; BreakOut(1,0); --@2; @start; 'B'; BreakOut(2,0)"},
    {"paragraph end answered 0 reads on", "'A' 0d 'B'", kNever,
     "@start; 'A'; BreakOut(1,0); 'B'; BreakOut(2,0)"},
    {"CR LF: the LF starts the next chunk and is ignored", "'A' 0d 0a 'B' 0d 0a", kLikeDummy,
     "@start; 'A'; BreakOut(1,0); --@2; @start; 'B'; BreakOut(1,0); --@5; @start; BreakOut(2,0)"},
    {"a ruler ends the chunk and every later chunk reads it again",
     "'A' 0b 'L10,R60,I5' 0d 0a 'B' 0d 'C'", kLikeDummy,
     "@start; 'A';" + kRuler1060 + "; BreakOut(1,0); --@14;" + kRuler1060 +
         "; 'B'; BreakOut(1,0); --@16;" + kRuler1060 + "; 'C'; BreakOut(2,0)"},
    {"a ruler answered 0 reads on after its line feed", "0b 'L5,' 0a 'x'", kNever,
     "@start; echo'L5,'; ParaSpacingSet(3,240,0,0); @stops; BreakOut(1,0); 'x'; BreakOut(2,0)"},
    {"ruler cut by the end of the file, end answered 2", "'A' 0b 'L5'", kLikeDummy,
     "@start; 'A'; echo'L5'; BreakOut(2,0); ParaSpacingSet(3,240,0,0); @stops; BreakOut(1,0);"
     "--@6; echo'L5'; BreakOut(2,0); ParaSpacingSet(3,240,0,0); @stops; BreakOut(2,0)"},
    {"ruler cut by the end of the file, end answered 1", "'A' 0b 'L5'", kAlways,
     "@start; 'A'; echo'L5'; BreakOut(2,0); BreakOut(1,0);"
     "--@6; echo'L5'; BreakOut(2,0); BreakOut(2,0)"},
    {"attributes on are reported again in the order 2 4 13 12 11 3", "05 13 18 17 15 02 0d 'x'",
     kLikeDummy,
     "@start; CharAttrSet(3,1); CharAttrSet(11,1); CharAttrSet(12,1); CharAttrSet(13,1);"
     "CharAttrSet(4,1); CharAttrSet(2,1); BreakOut(1,0); --@7; @start; CharAttrSet(2,1);"
     "CharAttrSet(4,1); CharAttrSet(13,1); CharAttrSet(12,1); CharAttrSet(11,1);"
     "CharAttrSet(3,1); 'x'; BreakOut(2,0)"},
    {"code 10 is reported again before 3", "05 11 0d", kLikeDummy,
     "@start; CharAttrSet(3,1); CharAttrSet(10,1); BreakOut(1,0); --@3; @start;"
     "CharAttrSet(10,1); CharAttrSet(3,1); BreakOut(2,0)"},
    {"a close that reaches a cleared stack entry reports code 0", "02 0d 'A' 0e", kLikeDummy,
     "@start; CharAttrSet(2,1); BreakOut(1,0); --@2; @start; CharAttrSet(2,1); 'A';"
     "CharAttrSet(0,0); BreakOut(2,0)"},
    {"stack entry 6 survives the chunk start, entry 5 does not", "02 15 17 18 05 11 02 0d 0e 0e",
     kLikeDummy,
     "@start; CharAttrSet(2,1); CharAttrSet(4,1); CharAttrSet(13,1); CharAttrSet(12,1);"
     "CharAttrSet(3,1); CharAttrSet(10,1); BreakOut(1,0); --@8; @start; CharAttrSet(2,1);"
     "CharAttrSet(4,1); CharAttrSet(13,1); CharAttrSet(12,1); CharAttrSet(10,1);"
     "CharAttrSet(3,1); CharAttrSet(2,0); CharAttrSet(0,0); BreakOut(2,0)"},
    {"hidden text goes on in the next chunk without a report", "0f 'a' 0d 'b' 0e 'c'", kLikeDummy,
     "@start; hidden'a'; BreakOut(1,0); --@3; @start; hidden'b'; 'c'; BreakOut(2,0)"},
    // A ruler whose L, R and T carry no value: where it stands it keeps the
    // margins and first stop of the ruler before it (L20,R50,T8); at a chunk
    // start it is taken over the default ruler's values, whatever chunk the
    // instance read before.
    {"a ruler without values is read again over the default ruler",
     "0b 'L20,R50,T8' 0d 0a 'a' 0d 0b 'L,R,I,T,' 0a 'b' 0d 'c'", kLikeDummy,
     "@start; echo'L20,R50,T8'; ParaSpacingSet(3,240,0,0); @stops8; BreakOut(1,0); --@13;"
     "echo'L20,R50,T8'; ParaSpacingSet(3,240,0,0); @stops8; 'a'; BreakOut(1,0); --@15;"
     "echo'L20,R50,T8'; ParaSpacingSet(3,240,0,0); @stops8;"
     "echo'L,R,I,'; ParaIndentsSet(2880,2160,0); echo'T'; ParaSpacingSet(3,240,0,0); @stops8;"
     "BreakOut(1,0); --@25;"
     "echo'L,R,I,'; ParaIndentsSet(0,0,0); echo'T'; ParaSpacingSet(3,240,0,0); @stops;"
     "'b'; BreakOut(1,0); --@27;"
     "echo'L,R,I,'; ParaIndentsSet(0,0,0); echo'T'; ParaSpacingSet(3,240,0,0); @stops;"
     "'c'; BreakOut(2,0)"},
    // An "I" before the record's "L": where it stands it reports the margin
    // of the ruler before; read again, the margin the record itself sets,
    // as a reading front to back would have it.
    {"a ruler read again reports the margins of its own parse", "0b 'I5,L10,' 0a 'a' 0d 'b'",
     kLikeDummy,
     "@start; echo'I5,'; ParaIndentsSet(0,0,720); echo'L10,'; ParaSpacingSet(3,240,0,0); @stops;"
     "BreakOut(1,0); --@9; echo'I5,'; ParaIndentsSet(1440,0,720); echo'L10,';"
     "ParaSpacingSet(3,240,0,0); @stops; 'a'; BreakOut(1,0); --@11; echo'I5,';"
     "ParaIndentsSet(1440,0,720); echo'L10,'; ParaSpacingSet(3,240,0,0); @stops; 'b'; BreakOut(2,0)"},
};

// "@stops8": the stops of T8, every 8 columns (1152 twips).
Case with_stops8(Case c) {
    std::string stops = "TabStopsBegin();";
    for (int j = 1; j <= 30; ++j) stops += stop_text(1, 0, 0, 1152L * j) + ";";
    stops += "TabStopsEnd()";
    for (size_t at; (at = c.expected.find("@stops8")) != std::string::npos;)
        c.expected.replace(at, 7, stops);
    return c;
}

TEST(ChunkReader, Cases) {
    for (const Case &c : kChunkCases) run_case(with_stops8(c));
}

// Only an answer of exactly 1, compared as a whole word, ends a chunk at
// a paragraph end or a ruler.
TEST(ChunkReader, OnlyAnAnswerOfExactlyOneEndsTheChunk) {
    const Bytes contents = doc("'A' 0d 'B' 0b 'L5,' 0a 'C'");
    const std::string ruler = "echo'L5,'; ParaSpacingSet(3,240,0,0); @stops";
    const Texts oneChunk = expand("@start; 'A'; BreakOut(1,0); 'B';" + ruler +
                                  "; BreakOut(1,0); 'C'; BreakOut(2,0)");
    const Texts threeChunks = expand("@start; 'A'; BreakOut(1,0); --@2; @start; 'B';" + ruler +
                                     "; BreakOut(1,0); --@8;" + ruler + "; 'C'; BreakOut(2,0)");

    EXPECT_EQ(reading(read_document(contents, kAlways)), threeChunks);
    std::vector<VwWord> goOn = {0, 2, -1, 0x101, 0x10001, full_word(0)};
    if (sizeof(VwWord) == 8) {
        goOn.push_back(VwWord(int64_t(0x100000001)));  // low 32 bits alone would say 1
        goOn.push_back(full_word(1));
    }
    for (VwWord answer : goOn) {
        SCOPED_TRACE(testing::Message() << "answer 0x" << std::hex << uintptr_t(answer));
        EXPECT_EQ(reading(read_document(contents, [answer](VwWord, size_t) { return answer; })),
                  oneChunk);
    }
}

// A ruler cut by the end of the file whose parse the host stopped at the
// end (answer 1), under a ruler that set an indent and right alignment.
// The next chunk's start parses it silently to its end first; the save
// area it then reports from is the one the chunk started with, so the
// end steps report the indent and the alignment going back.
TEST(ChunkReader, SilentParseLeavesTheSaveAreaAsItWas) {
    Document d(doc("0b 'I5,J R' 0a 0b 'L5'"));
    size_t ends = 0;
    d.out.breakPolicy = [&ends](VwWord type, size_t) -> VwWord {
        return type == SO_BREAK_EOF && ends++ > 0 ? 2 : 1;
    };
    d.open();
    EXPECT_CALLS(expand("@start; echo'I5,'; ParaIndentsSet(0,0,720); echo'J'; ParaAlignSet(2);"
                        "ParaSpacingSet(3,240,0,0); @stops; BreakOut(1,0); --@8;"
                        "echo'I5,'; ParaIndentsSet(0,0,720); echo'J'; ParaSpacingSet(3,240,0,0);"
                        "@stops; echo'L5'; BreakOut(2,0); BreakOut(1,0); --@13;"
                        "echo'L5'; BreakOut(2,0); ParaSpacingSet(3,240,0,0);"
                        "ParaIndentsSet(720,0,0); @stops; ParaAlignSet(1); BreakOut(2,0)"),
                 reading(d.read_all()));
}

// A save area with all seven attribute flags on (a host may keep any area
// the reader gave it; this one reaches the full order): the chunk start
// reports them in the order 2, 4, 13, 12, 11, 10, 3; hidden text has no
// report of its own.
TEST(ChunkReader, ChunkStartReportsEveryAttributeInItsOrder) {
    Document d(doc("'x'"));
    d.open();
    SptSave save{};
    VwGetData(&save, d.proc);
    std::memset(save.attrOn, 1, sizeof save.attrOn);
    save.attrDepth = 7;
    VwSetData(&save, d.proc);
    EXPECT_EQ(d.read_chunk().texts(),
              expand("@start; CharAttrSet(2,1); CharAttrSet(4,1); CharAttrSet(13,1);"
                     "CharAttrSet(12,1); CharAttrSet(11,1); CharAttrSet(10,1);"
                     "CharAttrSet(3,1); hidden'x'; BreakOut(2,0)"));
    // Entries 0 to 5 are cleared, the depth and entries 6 and 7 kept.
    SptSave after{};
    VwGetData(&after, d.proc);
    EXPECT_EQ(after.attrDepth, 7);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(after.attrStack[j], 0) << j;
}

// A host that reads on at the end of the file gets the chunk start and the
// end again.
TEST(ChunkReader, ReadingOnAtTheEndGivesTheEndAgain) {
    Document d(doc("'A'"));
    d.open();
    std::vector<Chunk> chunks = d.read_all();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(d.read_chunk().texts(), expand("@start; BreakOut(2,0)"));
    EXPECT_EQ(d.read_chunk().texts(), expand("@start; BreakOut(2,0)"));
}

// The ruler without values of the table, read out of order: after the
// chunk that parsed it where it stands (which leaves the margins 2880 and
// 7200 and stops every 8 columns in the instance), after a chunk under the
// first ruler, and as the first read of a freshly opened instance whose
// stops hold garbage: always the calls of its first reading.
TEST(ChunkReader, RulerWithoutValuesReadsTheSameInAnyOrder) {
    const Bytes contents = doc("0b 'L20,R50,T8' 0d 0a 'a' 0d 0b 'L,R,I,T,' 0a 'b' 0d 'c'");
    Document d(contents);
    d.open();
    std::vector<Chunk> chunks = d.read_all();
    ASSERT_EQ(chunks.size(), 5u);
    const Texts want = chunks[3].texts();
    ASSERT_EQ(chunks[3].pos(), 25u);
    // rulerPos holds the position just after each ruler's 0x0B.
    EXPECT_EQ(chunks[1].save.rulerPos, 1);
    EXPECT_EQ(chunks[3].save.rulerPos, 16);
    for (size_t before : {2, 1, 4, 0, 3}) {
        d.reread(chunks[before]);
        EXPECT_EQ(d.reread(chunks[3]).texts(), want) << "after chunk " << before;
    }
    Document fresh(contents);
    fresh.open();
    for (int32_t &stop : fresh.proc->data.tabStops) stop = 0x01234567;  // uninitialised memory
    fresh.proc->data.leftMargin = 777;
    EXPECT_EQ(fresh.reread(chunks[3]).texts(), want);
}

// An output routine may ask VwCharTell from inside the call: it finds the
// file just after the byte that caused the call (at a chunk start, at the
// chunk's first byte; inside a ruler read again, after the byte echoed;
// after an aligned field's look-ahead, back after its 0x06).  Asking
// changes nothing in what the reader reports.
TEST(ChunkReader, OutputRoutinesSeeThePositionAfterTheirByte) {
    const Bytes contents = doc("'a' 02 'b' 0e 09 0c 0d 06 'x' 09 '.' 0d 0b 'L5,' 0a 'z'");
    Document d(contents);
    Texts seen;
    d.out.hook = [&](const Call &call) {
        seen.push_back(call.text() + " @" + std::to_string(uint32_t(VwCharTell(d.handle))));
    };
    d.open();
    seen.clear();
    std::vector<Chunk> chunks = d.read_all();

    Texts want;
    auto at = [&](const std::string &notation, uint32_t pos) {
        for (const std::string &text : expand(notation))
            want.push_back(text + " @" + std::to_string(pos));
    };
    at("@start", 0);
    at("'a'", 1);
    at("CharAttrSet(2,1)", 2);
    at("'b'", 3);
    at("CharAttrSet(2,0)", 4);
    at("SpecialCharOut(1,1)", 5);
    at("SpecialCharOut(4,1)", 6);
    at("BreakOut(1,0)", 7);
    at("@start", 7);
    at("@aligned 0=2e; SpecialCharOut(1,1)", 8);
    at("'x'", 9);
    at("'.'", 11);
    at("BreakOut(1,0)", 12);
    at("@start", 12);
    at("echo'L'", 14);
    at("echo'5'", 15);
    at("echo','", 16);
    at("ParaSpacingSet(3,240,0,0); @stops; BreakOut(1,0)", 17);
    // The next chunk reads the ruler again.
    at("echo'L'", 14);
    at("echo'5'", 15);
    at("echo','", 16);
    at("ParaSpacingSet(3,240,0,0); @stops", 17);
    at("'z'", 18);
    ASSERT_FALSE(seen.empty());
    seen.pop_back();  // the end of the file, where the position has no byte
    EXPECT_EQ(seen, want);

    Document quiet(contents);
    quiet.open();
    EXPECT_EQ(reading(quiet.read_all()), reading(chunks));
}

}  // namespace
