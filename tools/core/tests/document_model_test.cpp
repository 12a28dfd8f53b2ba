// SPDX-License-Identifier: Apache-2.0
// The paragraph model's lists of tab stops: the stops of an aligned field
// merged into a paragraph's list in one pass (merge_stops) give what adding
// them one by one gives (add_stop), also where the list is full.
#include <gtest/gtest.h>

#if SC_HAVE_ZIP

#include <random>

#include "document_model.h"

namespace sc {
namespace {

// A list in order of position, one stop a position: count stops at
// positions drawn from a small range, so that lists share many.
ParagraphFormat random_list(std::mt19937 &random, uint32_t count) {
    ParagraphFormat f;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t position = int32_t(random() % 100) * 72;
        add_stop(f, TabStop{position, random() % 4 == 0 ? int32_t(random() % 256) : -1});
    }
    return f;
}

TEST(DocumentModel, MergedStopsAreThoseAddedOneByOne) {
    std::mt19937 random(2512);
    for (int round = 0; round < 2000; ++round) {
        // Short lists, and lists that fill kMaxTabStops between them.
        const uint32_t most = round % 2 == 0 ? 8 : 100;
        const ParagraphFormat into = random_list(random, random() % (most + 1));
        const ParagraphFormat from = random_list(random, random() % (most + 1));
        ParagraphFormat one_by_one = into, merged = into;
        for (uint32_t i = 0; i < from.stop_count; ++i) add_stop(one_by_one, from.stops[i]);
        merge_stops(merged, from);
        ASSERT_TRUE(merged == one_by_one) << "round " << round;
        ASSERT_LE(merged.stop_count, kMaxTabStops);
    }
}

}  // namespace
}  // namespace sc

#endif
