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

std::string ParametersText(const std::vector<std::string>& labels, const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += labels[i] + "= " + values[i] + "\n";
    return text;
}

const std::vector<std::string> kValues = {"20",  "50",  "10",  "5.0", "10.0", "0.5",
                                          "3.0", "1.5", "100", "0",   "0.5"};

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
    std::string text = ParametersText(labels, kValues) + "Anything after the eleventh value = 7\n";
    ReprocessParameters p{};
    EXPECT_EQ(ParseReprocessParametersText(text.data(), text.size(), p), 11);
    ExpectExampleValues(p);
}

TEST(ReprocessParameters, LabelsOf128CharactersOrMoreKeepTheirValueInPlace) {
    std::vector<std::string> labels(11, "Parameter");
    labels[2] = std::string(127, 'a');
    labels[3] = "\n" + std::string(300, 'b');
    std::string text = ParametersText(labels, kValues);
    ReprocessParameters p{};
    EXPECT_EQ(ParseReprocessParametersText(text.data(), text.size(), p), 11);
    ExpectExampleValues(p);
}

TEST(ReprocessParameters, FileEndingEarlyLeavesLaterFields) {
    std::vector<std::string> labels(11, "Parameter");
    std::string text = ParametersText(labels, std::vector<std::string>(kValues.begin(), kValues.begin() + 4));
    ReprocessParameters p{};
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
    EXPECT_EQ(detect::ParseReprocessParameters(f, p), 11);
    std::fclose(f);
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

} // namespace
