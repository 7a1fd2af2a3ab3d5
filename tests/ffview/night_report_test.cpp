// The night's page: every text from a file escaped, links that name their files whatever the names
// hold, and the lines of the capture log it quotes.
#include "night_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;

// The last argument of each check is the raw input, so a failure names its row. An input of
// "&amp;" must come out as "&amp;amp;": existing entities get no special treatment. NUL and escape
// become the three bytes EF BF BD (U+FFFD), while tab, newline and UTF-8 bytes pass unchanged. The
// NUL row gives its length, 8, because a plain literal would end at the NUL.
TEST(NightReport, EscapesEveryMarkupCharacterAndControlCodes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text 123", "plain text 123"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
        {"&amp;", "&amp;amp;"},
        {std::string("nul\0here", 8), "nul\xEF\xBF\xBDhere"},
        {"esc\x1b[31m", "esc\xEF\xBF\xBD[31m"},
        {"tab\tand\nnewline", "tab\tand\nnewline"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(ffview::HtmlEscape(c.in), c.out) << c.in;
}

// Slashes and dots stay, so relative paths still resolve. The percent sign is itself encoded,
// "d%e" to "d%25e", or decoding would not give the name back. Non-ASCII text is encoded byte by
// byte.
TEST(NightReport, UrlPathsKeepFoldersAndEncodeEverythingElse) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"pictures/FF001_x_meteor01.gif", "pictures/FF001_x_meteor01.gif"},
        {"../night/KVRdetectinfo.txt", "../night/KVRdetectinfo.txt"},
        {"a b#c?d%e\"f'g<h>", "a%20b%23c%3Fd%25e%22f%27g%3Ch%3E"},
        {"x:y", "x%3Ay"}, // a colon would turn the name into a URL scheme
        {"\xC3\xA9", "%C3%A9"},
    };
    for (const Case& c : cases) EXPECT_EQ(ffview::UrlPath(c.in), c.out) << c.in;
}

// The block and finishing lines belong to neither list, and the health lines are expected in log
// order.
TEST(NightReport, PicksTheCalibrationAndHealthLinesOfTheCaptureLog) {
    std::string log =
        " Block 1 written in 12 ms\n"
        " Night calibration: camera 1, 41 stars, residual 0.6 pixels, new CAL file CAL_0001.txt\n"
        "\n Camera 1 Number of dropped frames = 3   equivalent to 0.10 drop/minute\n"
        " ====> No frame grab complete signal on camera 2 for 2 minutes\n"
        " Housekeeping removed /data/ORVE/CapturedFiles/2025_01_01_00_00_00/ (oldest night)\n"
        " Finishing Detection Processing \n";
    ffview::NightLogLines l = ffview::PickNightLogLines(log);
    // ASSERT rather than EXPECT: with an empty list the index below would be out of bounds.
    ASSERT_EQ(l.calibration.size(), 1u);
    // A result of 0 means the line starts with this text, so the blank that leads it in the log
    // must be gone.
    EXPECT_EQ(l.calibration[0].rfind("Night calibration", 0), 0u);
    ASSERT_EQ(l.health.size(), 3u);
    EXPECT_NE(l.health[0].find("dropped frames = 3"), std::string::npos);
    EXPECT_NE(l.health[1].find("camera 2"), std::string::npos);
    EXPECT_NE(l.health[2].find("Housekeeping"), std::string::npos);
}

// A night folder whose files carry markup in their names and lines: the page holds none of it as
// markup, and every link names an existing file.
TEST(NightReport, TextFromFilesCannotInjectMarkupAndLinksNameExistingFiles) {
    std::string night = testing::TempDir() + "kvr_report_" + std::to_string(getpid()) + "/ni<b>ght/";
    // The first parent_path only drops the trailing slash, the second drops the night folder, so
    // the whole per-process folder is cleared of leftovers.
    fs::remove_all(fs::path(night).parent_path().parent_path());
    fs::create_directories(night + "pictures/");
    const std::string hostile = "<img src=x onerror=alert(1)>";
    std::ofstream(night + "NightSummary.txt") << "Night summary " << hostile << "\n";
    std::ofstream(night + "CaptureStats.log") << " ====> camera 1 lost " << hostile << "\n";
    std::string log = night + "KVRdetectinfo_00010002_2025_12_16.txt";
    std::ofstream(log) << "Meteor Count = 000001\n";
    // Placed raw in an attribute, the quote and bracket in this name would end it and open a tag.
    std::string crop = night + "pictures/FF\"><b>x_meteor01_crop.png";
    std::ofstream(crop) << "png";
    ffview::NightReport r;
    r.logPath = log;
    r.nightFolder = night;
    r.cameras = {1, 2};
    r.stations = {{1, "<i>"}};
    ffview::ReportMeteor m;
    m.camera = 1;
    m.number = 1;
    m.station = "<i>";
    m.ff = "FF\"><b>x.bin";
    m.entry = "-----\n" + hostile + "\n";
    m.crop = crop;
    m.gif = night + "pictures/gone.gif"; // not written: no link to it
    r.meteors.push_back(m);
    r.warnings.push_back("meteor 2 of " + hostile + " skipped");
    std::string page = ffview::NightReportHtml(r, night);
    // This also keeps the page's own markup from using plain b or i tags.
    for (const char* tag : {"<img src=x", "<b>", "<i>"})
        EXPECT_EQ(page.find(tag), std::string::npos) << tag << "\n" << page;
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_EQ(page.find("gone.gif"), std::string::npos);
    std::regex attr("(src|href)=\"([^\"]*)\"");
    int links = 0;
    for (std::sregex_iterator it(page.begin(), page.end(), attr), end; it != end; ++it) {
        std::string url = (*it)[2].str(), path;
        for (size_t i = 0; i < url.size(); ++i)
            if (url[i] == '%' && i + 2 < url.size()) {
                // "%3C" gives "3C", 60, the character '<'; the two digits are then skipped.
                path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                path += url[i];
            }
        // Links are resolved against the night folder, which was passed as the page's folder.
        EXPECT_TRUE(fs::exists(night + path)) << url;
        ++links;
    }
    // Without a minimum, a page with no links would pass the loop unchecked.
    EXPECT_GE(links, 2); // the crop and the log
    fs::remove_all(fs::path(night).parent_path().parent_path());
}

} // namespace
