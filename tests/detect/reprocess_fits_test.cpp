// KVR_Reprocess over the peer network's FITS FF files: the same blocks written as the station's .bin
// files and as FITS files give the same meteors, logged under the FITS names with the camera number
// the mapping gives; a FITS file without a camera number is refused before anything is written; and
// --compare of the two logs finds every meteor and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "capture/four_product.h"
#include "detect/detection_log_reader.h"
#include "ff_fixture.h"
#include "fits_writer.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"
#include "sim_night.h"

namespace {

int RunTool(const std::string& command, std::string* output) {
    std::FILE* p = popen((command + " </dev/null 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kTool = std::string(KVR_BIN_DIR) + "/KVR_Reprocess";

// Two blocks of a simulated night of camera 6 as .bin files, and the same planes as FITS files of a
// peer station "XX0006" beside them in a folder of their own.
struct TwoForms {
    std::string root, binFolder, fitsFolder;
    std::vector<std::string> fitsNames;
    TwoForms() {
        root = fixture::TempFolder() + "fits_forms/";
        binFolder = root + "bin/";
        fitsFolder = root + "fits/";
        platform::MakeFolders(binFolder);
        platform::MakeFolders(fitsFolder);
        platform::SimSky sky;
        platform::SimSkyOptions o;
        o.seed = 23;
        o.width = 320;
        o.height = 240;
        o.rate = 25.0;
        o.meteorsPerHour = 2000.0;
        o.satellitesPerHour = 0.0;
        platform::SimSkyInit(sky, o);
        fixture::WriteSimNight(sky, 6, 8, 2, binFolder, 1313188200LL * 1000000); // 2011-08-12 22:30 UTC
        for (const std::string& name : platform::ListFiles(binFolder, "FF", ".bin")) {
            auto r = fixture::ReadBack(binFolder + name);
            if (!r) continue;
            fits_test::Planes p;
            p.rows = r->fp.nrows;
            p.cols = r->fp.ncols;
            const size_t n = (size_t)p.rows * p.cols;
            const uint8_t* planes[4] = {r->fp.maxPixel[0], r->fp.maxFrame[0], r->fp.avePixel[0],
                                        r->fp.stdPixel[0]};
            for (int k = 0; k < 4; ++k) p.plane[k].assign(planes[k], planes[k] + n);
            // FF006_<stem>.bin -> FF_XX0006_<stem>.fits
            const std::string fitsName = "FF_XX0006_" + name.substr(6, name.size() - 6 - 4) + ".fits";
            fits_test::Layout l;
            l.first = r->fp.firstFrame + 256;
            if (fits_test::WriteFITS(fitsFolder + fitsName, p, l)) fitsNames.push_back(fitsName);
        }
        std::ofstream(root + "cameras.txt") << "# peer stations\nXX0006 6\n";
    }
};

const TwoForms& Forms() {
    static TwoForms* forms = new TwoForms;
    return *forms;
}

TEST(ReprocessFits, FitsFileWithoutACameraNumberIsRefusedBeforeAnythingIsWritten) {
    const TwoForms& f = Forms();
    ASSERT_EQ(f.fitsNames.size(), 2u);
    const std::string log = f.root + "refused.txt";
    std::string output;
    EXPECT_EQ(RunTool(kTool + " --fps 25 --out " + log + " " + f.fitsFolder, &output), 2);
    EXPECT_NE(output.find(f.fitsFolder + f.fitsNames[0]), std::string::npos) << output;
    EXPECT_NE(output.find("--camera N"), std::string::npos) << output;
    EXPECT_NE(output.find("\"XX0006 N\""), std::string::npos) << output;
    EXPECT_FALSE(platform::FileExists(log));
    // A mapping that names another station does not number this one.
    std::ofstream(f.root + "others.txt") << "UK0006 6\n";
    output.clear();
    EXPECT_EQ(
        RunTool(kTool + " --fps 25 --camera-map " + f.root + "others.txt --out " + log + " " + f.fitsFolder,
                &output),
        2);
    EXPECT_FALSE(platform::FileExists(log));
    // A mapping file that is not one is a bad command line, named.
    std::ofstream(f.root + "broken.txt") << "XX0006 six\n";
    output.clear();
    EXPECT_EQ(
        RunTool(kTool + " --camera-map " + f.root + "broken.txt --out " + log + " " + f.fitsFolder, &output),
        2);
    EXPECT_NE(output.find("broken.txt line 1"), std::string::npos) << output;
}

TEST(ReprocessFits, FitsAndBinFormsOfABlockGiveTheSameMeteorsUnderTheFitsName) {
    const TwoForms& f = Forms();
    ASSERT_EQ(f.fitsNames.size(), 2u);
    const std::string binLog = f.root + "bin_log.txt", fitsLog = f.root + "fits_log.txt";
    std::string output;
    ASSERT_EQ(RunTool(kTool + " --fps 25 --force --out " + binLog + " " + f.binFolder, &output), 0) << output;
    ASSERT_EQ(RunTool(kTool + " --fps 25 --force --camera-map " + f.root + "cameras.txt --out " + fitsLog +
                          " " + f.fitsFolder,
                      &output),
              0)
        << output;
    std::vector<detect::LoggedMeteor> bin, fits;
    std::string message;
    ASSERT_TRUE(detect::ReadDetectionLog(binLog, &bin, &message)) << message;
    ASSERT_TRUE(detect::ReadDetectionLog(fitsLog, &fits, &message)) << message;
    ASSERT_GT(bin.size(), 0u);
    ASSERT_EQ(fits.size(), bin.size());
    for (size_t i = 0; i < bin.size(); ++i) {
        EXPECT_EQ(fits[i].ffName,
                  "FF_XX0006_" + bin[i].ffName.substr(6, bin[i].ffName.size() - 10) + ".fits");
        EXPECT_EQ(fits[i].camera, "0006");
        EXPECT_EQ(fits[i].frame, bin[i].frame);
        EXPECT_EQ(fits[i].column, bin[i].column);
        EXPECT_EQ(fits[i].row, bin[i].row);
    }
    // --compare of the two logs: every meteor of one found in the other, nothing else, exit 0.
    output.clear();
    ASSERT_EQ(RunTool(kTool + " --compare " + binLog + " " + fitsLog, &output), 0) << output;
    char summary[128];
    std::snprintf(summary, sizeof summary, "%zu reference meteors, %zu found (100.0%%), 0 missed, 0 other",
                  bin.size(), bin.size());
    EXPECT_NE(output.find(summary), std::string::npos) << output;
    // A log that cannot be read: exit 1, named.
    output.clear();
    EXPECT_EQ(RunTool(kTool + " --compare " + binLog + " " + f.root + "absent.txt", &output), 1);
    EXPECT_NE(output.find("absent.txt"), std::string::npos) << output;
}

} // namespace
