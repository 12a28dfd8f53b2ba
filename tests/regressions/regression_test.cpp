// Saved fuzz inputs, replayed through the fuzz harness in every build of
// the suite (native, 32-bit, sanitizers): each crash the fuzzers ever found,
// kept as a tiny file in tests/regressions/<target>/, and the seed corpus
// fuzz/corpus/<target>/.  One test per file; a broken property prints what
// broke and aborts the test (fuzz/harness/ has the checks, and the layout
// of each target's input).  The renderer target's inputs are replayed where
// sprint-convert is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "targets.h"

namespace {

namespace fs = std::filesystem;

struct SavedInput {
    const spt_fuzz::Target *target;
    std::string kind;  // "crash" or "seed"
    fs::path path;
};

// How gtest shows a case: its file.
void PrintTo(const SavedInput &input, std::ostream *out) { *out << input.path.string(); }

void collect(const spt_fuzz::Target &target, const char *root, const char *kind,
             std::vector<SavedInput> *out) {
    const fs::path dir = fs::path(root) / target.name;
    std::error_code error;
    if (!fs::is_directory(dir, error)) return;
    std::vector<fs::path> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) out->push_back({&target, kind, file});
}

std::vector<SavedInput> saved_inputs() {
    std::vector<SavedInput> out;
    std::vector<const spt_fuzz::Target *> targets;
    for (size_t i = 0; i < spt_fuzz::kTargetCount; ++i) targets.push_back(&spt_fuzz::kTargets[i]);
#if defined(VS_SPT_REPLAY_RENDERERS)
    targets.push_back(&spt_fuzz::kRenderersTarget);  // built with sprint-convert
#endif
    for (const spt_fuzz::Target *target : targets) {
        collect(*target, VS_SPT_REGRESSIONS_DIR, "crash", &out);
        collect(*target, VS_SPT_CORPUS_DIR, "seed", &out);
    }
    return out;
}

std::string test_name(const ::testing::TestParamInfo<SavedInput> &info) {
    std::string name = std::string(info.param.target->name) + "_" + info.param.kind + "_" +
                       info.param.path.filename().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class FuzzReplay : public ::testing::TestWithParam<SavedInput> {};

TEST_P(FuzzReplay, RunsClean) {
    const SavedInput &input = GetParam();
    std::ifstream file(input.path, std::ios::binary);
    ASSERT_TRUE(file) << "cannot read " << input.path;
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    EXPECT_EQ(input.target->run(data.data(), data.size()), 0) << input.path;
}

INSTANTIATE_TEST_SUITE_P(Saved, FuzzReplay, ::testing::ValuesIn(saved_inputs()), test_name);

}  // namespace
