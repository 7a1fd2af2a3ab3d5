// Settings files for the engine set-up tests: a LASTSETTINGS.txt built item by item (any item can be
// replaced), written to a temporary file, and a helper that runs a fatal path with its console output
// on stderr so a death test can match it.
#pragma once
#include <filesystem>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "temp_cleanup.h"

namespace setup_test {

// Item forms in file order: v version, h heading, r real, i integer, p pair, d date, t text.
inline const char* ItemForms() {
    return "vhrrrhdpprrrrrrrrrhrrhiiiiirhiiiirrrrhiiiiiiiiiiihiiiihiiiihiihiiihitttttiiiiii";
}

// The default value of each item: engine values that pass every check for 480 x 640 (the shipped
// first guesses), and distinct values for the items without effect.
inline std::string DefaultValue(int item) {
    static const std::map<int, std::string> named = {{1, "3.2"},        {7, "3/15/1998 15:45:7"},
                                                     {8, "12.5 30.25"}, {9, "-45.5 10.75"},
                                                     {24, "10"},        {25, "3"},
                                                     {26, "6"},         {27, "7"},
                                                     {28, "12.5"},      {30, "50"},
                                                     {31, "5"},         {32, "1"},
                                                     {33, "21"},        {34, "10.0"},
                                                     {39, "2"},         {40, "1"},
                                                     {44, "1"},         {45, "0"},
                                                     {46, "2"},         {48, "8"},
                                                     {51, "2"},         {52, "9999"},
                                                     {53, "3"},         {54, "9998"},
                                                     {56, "-1"},        {57, "-2"},
                                                     {58, "-3"},        {59, "-4"},
                                                     {64, "5"},         {65, "4"},
                                                     {66, "6"},         {71, "no_such_output_prefix"}};
    auto it = named.find(item);
    if (it != named.end()) return it->second;
    char form = ItemForms()[item - 1];
    if (form == 'r') return std::to_string(item) + ".25";
    if (form == 't') return "text value " + std::to_string(item);
    return std::to_string(100 + item);
}

// A sentence-like label for an item, with spaces, commas, parentheses and colons (no '=').
inline std::string Label(int item) {
    char form = ItemForms()[item - 1];
    if (form == 'v') return "KVR engine settings (test), version";
    if (form == 'h') return "Heading number " + std::to_string(item) + ", with words (and more)";
    return "  Item " + std::to_string(item) + ", a value (units: none; see notes) ";
}

// The settings text, with replaced values (item -> value) or replaced labels.
inline std::string SettingsText(const std::map<int, std::string>& values = {},
                                const std::map<int, std::string>& labels = {}) {
    std::string text;
    for (int item = 1; item <= 79; ++item) {
        char form = ItemForms()[item - 1];
        auto l = labels.find(item);
        std::string label = l != labels.end() ? l->second : Label(item);
        if (form == 'h') {
            text += label + ":\n";
            continue;
        }
        auto v = values.find(item);
        text += label + "= " + (v != values.end() ? v->second : DefaultValue(item)) + "\n";
    }
    return text;
}

// A folder of this test process's own: the tests of one program run as parallel processes, and files
// of the same name must not be shared between them. Fixed when the program starts, so that a death
// test's child (a fork) sees its parent's folder.
inline const std::string& TestDir() {
    static const std::string dir = [] {
        std::string d = ::testing::TempDir() + "kvr_engine_" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(d);
        temp_cleanup::RemoveAtExit(d);
        return d;
    }();
    return dir;
}
inline const std::string& kTestDirAtStart = TestDir();

inline std::string WriteTempFile(const std::string& name, const std::string& text) {
    std::string path = TestDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// For the statement of a death test: console output goes to stderr (which the death test matches)
// and the console input is empty, so the operator prompt of a stop returns at once.
inline void ConsoleToStderr() {
    std::fflush(stdout);
    dup2(2, 1);
    if (!std::freopen("/dev/null", "r", stdin)) std::abort();
}

} // namespace setup_test

#include "engine/engine_state.h"
#include "engine/scan_settings.h"

namespace setup_test {

// The engine as the per-file start leaves it just before the dimension checks: settings read (with
// replaced items), image size set, windows inside the image, console output off.
inline void PrepareEngine(int nrow, int ncol, const std::map<int, std::string>& values = {}) {
    engine::EngineState& e = engine::state;
    std::string text = SettingsText(values);
    e.settings = engine::ScanSettings{};
    ASSERT_TRUE(engine::ParseScanSettingsText(text.data(), text.size(), e.settings));
    e.verbose = 0;
    e.nrow = (int16_t)nrow;
    e.ncol = (int16_t)ncol;
    e.nframe = 8;
    e.nhough = 8;
    e.noverlap = 2;
    if (!values.count(51)) e.settings.limittop = 0;
    if (!values.count(52)) e.settings.limitbottom = (int16_t)(nrow - 1);
    if (!values.count(53)) e.settings.limitleft = 0;
    if (!values.count(54)) e.settings.limitright = (int16_t)(ncol - 1);
}

} // namespace setup_test
