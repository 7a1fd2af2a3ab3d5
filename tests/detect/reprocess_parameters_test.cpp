// Reading ReprocessParameters.txt: the eleven items in order, sentence-like labels, long labels, a
// file that ends early, the shipped file, and the stop when the file cannot be opened.
#include "detect/reprocess_parameters.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using detect::ParseReprocessParametersText;
using detect::ReprocessParameters;

namespace {

// The loop runs over values, not labels, so a shorter values list gives a file that ends early;
// labels must have at least as many entries. Label "Parameter" with value "20" becomes the line
// "Parameter= 20".
std::string ParametersText(const std::vector<std::string>& labels, const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += labels[i] + "= " + values[i] + "\n";
    return text;
}

// Item n of the file is at index n - 1. The values stay text so that a test can put a word or
// "nan" in place of a number.
const std::vector<std::string> kValues = {"20",  "50",  "10",  "5.0", "10.0", "0.5",
                                          "3.0", "1.5", "100", "0",   "0.5"};

// Neighbouring values in kValues differ, so a parser that slips by one item fails here.
void ExpectExampleValues(const ReprocessParameters& p) {
    EXPECT_EQ(p.maxsegments, 20);
    EXPECT_EQ(p.maxmeteors, 50);
    EXPECT_EQ(p.maxpeaks, 10);
    EXPECT_DOUBLE_EQ(p.phitolerance, 5.0);
    EXPECT_DOUBLE_EQ(p.rhotolerance, 10.0);
    EXPECT_DOUBLE_EQ(p.timetolerance, 0.5);
    EXPECT_DOUBLE_EQ(p.pixeltolerance, 3.0);
    EXPECT_DOUBLE_EQ(p.stdfactor, 1.5);
    EXPECT_EQ(p.minintensity, 100);
    EXPECT_EQ(p.interlace, 0);
    EXPECT_DOUBLE_EQ(p.moonthreshold, 0.5);
}

TEST(ReprocessParameters, ExampleFileGivesItsValuesInOrder) {
    std::vector<std::string> labels(11, "Parameter");
    std::string text = ParametersText(labels, kValues);
    ReprocessParameters p{};
    EXPECT_EQ(ParseReprocessParametersText(text.data(), text.size(), p), 11);
    ExpectExampleValues(p);
}

TEST(ReprocessParameters, LabelsLikeSentencesAreSkipped) {
    // No label holds an equals sign, but several hold digits, commas, colons or blank lines. The 4
    // in "4 at a time" must not be taken for the value 10 that follows the equals sign.
    std::vector<std::string> labels = {
        "Most segments (on each side), per detection: count ",
        "  Detections kept per FF file, later ones dropped (see: notes) ",
        "\n\n  Hough peaks, per accumulation; 4 at a time ",
        "Phi tolerance, degrees (line duplicates) ",
        "Rho tolerance, pixels ",
        "Time tolerance, seconds (x fps) ",
        "Pixel tolerance, 'pixels' ",
        "Std factor: x median std ",
        "Min intensity, 0..255 ",
        "Interlace: 0, 1 or 2 ",
        "Moon threshold, fraction lit (0 .. 1) ",
    };
    // The extra line has the form of a twelfth item; the count must stay 11 and the eleventh value
    // 0.5.
    std::string text = ParametersText(labels, kValues) + "Anything after the eleventh value = 7\n";
    ReprocessParameters p{};
    EXPECT_EQ(ParseReprocessParametersText(text.data(), text.size(), p), 11);
    ExpectExampleValues(p);
}

TEST(ReprocessParameters, LabelsOf128CharactersOrMoreKeepTheirValueInPlace) {
    std::vector<std::string> labels(11, "Parameter");
    // ParametersText adds the equals sign, so this label fills exactly 128 characters with it; the
    // next one is far past that. Their values, 10 and 5.0, must still land in maxpeaks and
    // phitolerance.
    labels[2] = std::string(127, 'a');
    labels[3] = "\n" + std::string(300, 'b');
    std::string text = ParametersText(labels, kValues);
    ReprocessParameters p{};
    EXPECT_EQ(ParseReprocessParametersText(text.data(), text.size(), p), 11);
    ExpectExampleValues(p);
}

TEST(ReprocessParameters, FileEndingEarlyLeavesLaterFields) {
    std::vector<std::string> labels(11, "Parameter");
    // Four values end the text after phitolerance, so rhotolerance, item 5, is the first field not
    // read.
    std::string text = ParametersText(labels, std::vector<std::string>(kValues.begin(), kValues.begin() + 4));
    ReprocessParameters p{};
    // Marks set before the parse show that unread fields keep what the caller put there; 0.75 also
    // differs from the example's 0.5.
    p.rhotolerance = -1.0;
    p.moonthreshold = 0.75;
    EXPECT_EQ(ParseReprocessParametersText(text.data(), text.size(), p), 4);
    EXPECT_DOUBLE_EQ(p.phitolerance, 5.0);
    EXPECT_DOUBLE_EQ(p.rhotolerance, -1.0);
    EXPECT_DOUBLE_EQ(p.moonthreshold, 0.75);
}

TEST(ReprocessParameters, ShippedFileReadsAllItems) {
    std::string path = std::string(KVR_SOURCE_DIR) + "/config/program/ReprocessParameters.txt";
    ReprocessParameters p{};
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // This form reads from an open stream and leaves closing it to the caller.
    EXPECT_EQ(detect::ParseReprocessParameters(f, p), 11);
    std::fclose(f);
    // These values pin the shipped file: changing one of them there means changing it here too.
    EXPECT_EQ(p.maxsegments, 20);
    EXPECT_EQ(p.maxpeaks, 10);
    EXPECT_EQ(p.interlace, 0);
    EXPECT_DOUBLE_EQ(p.moonthreshold, 0.5);
    // The copy beside the binaries is the same file.
    ReprocessParameters q{};
    detect::ReadReprocessParameters(std::string(KVR_BIN_DIR) + "/ReprocessParameters.txt", q);
    EXPECT_EQ(q.maxmeteors, p.maxmeteors);
    EXPECT_DOUBLE_EQ(q.stdfactor, p.stdfactor);
}

TEST(ReprocessParametersDeath, MissingFileStopsAfterTheOperatorsAnswer) {
    std::string path = ::testing::TempDir() + "no_such_dir/ReprocessParameters.txt";
    // The statement runs in a child process, and only its stderr is matched. Stdout is flushed and
    // then pointed at stderr so that the prompt is seen too, and stdin gives end of file at once,
    // so the prompt cannot wait for an operator. A failed freopen aborts, which is not exit code 1
    // and so fails the test.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            if (!std::freopen("/dev/null", "r", stdin)) std::abort();
            ReprocessParameters p{};
            detect::ReadReprocessParameters(path, p);
        },
        ::testing::ExitedWithCode(1),
        "^ Cannot open reprocess parameter file .*no_such_dir/ReprocessParameters.txt for reading \n"
        "\n Enter any number and CR to exit program \n$");
}

TEST(ReprocessParameters, FilesThatCannotBeUsedAreRefusedNamingTheItem) {
    std::vector<std::string> labels(11, "Parameter");
    // Only item 10 has a label of its own. Its leading line break and spaces and its trailing
    // space must be gone when the message quotes it.
    labels[9] = "\n  Interlace: 0 progressive, 1 odd rows first, 2 even rows first ";
    // item counts from 1 as the messages do: withValue(10, "3") replaces kValues[9] in a fresh
    // copy.
    auto withValue = [&](int item, const std::string& value) {
        std::vector<std::string> values = kValues;
        values[item - 1] = value;
        return ParametersText(labels, values);
    };
    // message is the part after the file name; empty means the file must be accepted.
    struct Case {
        std::string what, text, message;
    };
    // An item whose label was read is named by that label, otherwise by its field: "half" gives
    // item 6 (Parameter), an empty file gives item 1 (maxsegments). A count too large for 32 bits
    // is reported as 2147483647, not wrapped round to a value that might pass.
    const Case cases[] = {
        {"the shipped example", ParametersText(labels, kValues), ""},
        {"no segments measured", withValue(1, "0"), ""},
        {"empty file", "", "no value can be read for item 1 (maxsegments)"},
        {"no labels at all", "garbage without any equals sign\n",
         "no value can be read for item 1 (maxsegments)"},
        {"file cut after ten items",
         ParametersText(labels, std::vector<std::string>(kValues.begin(), kValues.end() - 1)),
         "no value can be read for item 11 (moonthreshold)"},
        {"a word for a number", withValue(6, "half"), "no value can be read for item 6 (Parameter)"},
        {"negative segment count", withValue(1, "-5"), "item 1 (Parameter) = -5 must be 0 to 256"},
        {"meteor count beyond 32 bits", withValue(2, "99999999999"),
         "item 2 (Parameter) = 2147483647 must be 0 to 1000"},
        {"negative peak count", withValue(3, "-1"), "item 3 (Parameter) = -1 must be 0 to 1000"},
        {"tolerance not a number", withValue(4, "nan"),
         "item 4 (Parameter) = nan must be a number, 0 or more"},
        {"negative tolerance", withValue(7, "-3"), "item 7 (Parameter) = -3 must be a number, 0 or more"},
        {"infinite factor", withValue(8, "inf"), "item 8 (Parameter) = inf must be a number, 0 or more"},
        {"interlace 3", withValue(10, "3"),
         "item 10 (Interlace: 0 progressive, 1 odd rows first, 2 even rows first) = 3 must be 0, 1 or 2"},
        {"moon threshold not a number", withValue(11, "-nan"),
         "item 11 (Parameter) = -nan must be a number, 0 or more"},
    };
    for (const Case& c : cases) {
        ReprocessParameters p{};
        // Carries what the parse saw of each item over to the check, which needs more than the
        // values in p to name a label or an unread item.
        detect::ReprocessItems items;
        ParseReprocessParametersText(c.text.data(), c.text.size(), p, &items);
        char message[512] = "";
        // "P.txt" serves only as the name in the message; the text was parsed from memory.
        bool ok = detect::CheckReprocessParameters("P.txt", p, items, message, sizeof message);
        EXPECT_EQ(ok, c.message.empty()) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(std::string(message), " Reprocess parameter file P.txt: " + c.message + " \n")
                << c.what;
        }
    }
}

TEST(ReprocessParametersDeath, EmptyFileStopsNamingTheFile) {
    // The process id keeps test processes running at the same time from sharing the file.
    std::string path = ::testing::TempDir() + "kvr_empty_params_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path).close();
    // The dots around maxsegments match the message's parentheses, which would form a group in the
    // pattern if written plainly.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            if (!std::freopen("/dev/null", "r", stdin)) std::abort();
            ReprocessParameters p{};
            detect::ReadReprocessParameters(path, p);
        },
        ::testing::ExitedWithCode(1),
        "^ Reprocess parameter file .*kvr_empty_params_[0-9]+.txt: no value can be read for item 1 "
        ".maxsegments. \n"
        "\n Enter any number and CR to exit program \n$");
    // EXPECT_EXIT does not return on failure, so the file is removed either way.
    std::remove(path.c_str());
}

} // namespace
