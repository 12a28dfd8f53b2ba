// SPDX-License-Identifier: Apache-2.0
// The library exports exactly the names of its binary interface: its
// dynamic symbol table is compared with the checked-in list.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> listed_exports() {
    std::ifstream in(VS_SPT_EXPORTS_LIST);
    EXPECT_TRUE(in) << "cannot read " << VS_SPT_EXPORTS_LIST;
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') names.insert(line);
    return names;
}

// Defined dynamic symbols of the library: name and nm's type letter.
std::set<std::pair<std::string, char>> defined_symbols() {
    std::string command = std::string(VS_SPT_NM) + " -D --defined-only '" + VS_SPT_LIBRARY +
                          "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    std::set<std::pair<std::string, char>> symbols;
    if (!pipe) return symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name) || type.size() != 1) {
            ADD_FAILURE() << "unexpected nm output: " << line;
            continue;
        }
        // A version definition is not an export of its own.
        if (type == "A") continue;
        symbols.insert({name.substr(0, name.find('@')), type[0]});
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

TEST(Exports, ExactlyTheListedNames) {
    std::set<std::string> listed = listed_exports();
    ASSERT_FALSE(listed.empty());
    std::set<std::string> exported;
    for (const auto &[name, type] : defined_symbols()) {
        exported.insert(name);
        // The identity record is constant data; everything else is code.
        if (name == "VwSptOverlayId") EXPECT_EQ(type, 'R') << name;
        else EXPECT_EQ(type, 'T') << name;
    }
    for (const std::string &name : listed)
        EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
    for (const std::string &name : exported)
        EXPECT_TRUE(listed.count(name)) << "exported but not listed: " << name;
}

}  // namespace
