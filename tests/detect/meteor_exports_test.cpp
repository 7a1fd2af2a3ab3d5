// The CSV and JSON Lines exports written beside the detection log: every measured frame of every logged
// meteor, with its UTC time to the millisecond, the station and the values of the log's own rows; and
// the log unchanged by them.
#include "detect/meteor_exports.h"

#include "detect/detection_log.h"
#include "platform/exit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Opened in binary, so the text is the file's bytes unchanged and can be compared byte for byte. A
// file that cannot be opened gives an empty string, which then shows as a wrong line count or a
// failed find, not as an error here.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Empty items between two separators are kept, but a separator at the very end adds none: "a\nb\n"
// gives two lines, so line counts need no correction. For the same reason "a,b," gives two fields
// and a trailing empty field is lost, unless the caller appends one more separator.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, sep)) out.push_back(item);
    return out;
}

TEST(MeteorExports, FrameTimesCountFromTheFilesStartToTheMillisecond) {
    struct Case {
        const char* ff;
        double frame, fps;
        const char* utc;
    } cases[] = {
        {"FF001_20261215_020606_121_0002304.bin", 0, 29.97, "2026-12-15T02:06:06.121Z"},
        {"FF001_20261215_020606_121_0002304.bin", 10, 25, "2026-12-15T02:06:06.521Z"},
        // 100.5 frames at 29.97 fps: 3353.353... ms, rounded to 3353.
        {"FF002_20261215_020606_121_0002304.bin", 100.5, 29.97, "2026-12-15T02:06:09.474Z"},
        // Across midnight and the year's end.
        {"FF001_20261231_235959_900_0000256.bin", 3, 25, "2027-01-01T00:00:00.020Z"},
        {"/some/folder/FF001_20260228_235959_999_0000000.bin", 255, 30, "2026-03-01T00:00:08.499Z"},
    };
    // The later cases carry into larger units: 3 frames at 25 fps are 120 ms, which takes
    // 23:59:59.900 on 31 December to 00:00:00.020 on 1 January. 255 frames at 30 fps are 8.5 s,
    // from 28 February straight to 1 March as 2026 is no leap year; that case also has a folder
    // before the name.
    for (const Case& c : cases) {
        char utc[40];
        ASSERT_TRUE(detect::FrameTimeText(c.ff, c.frame, c.fps, utc, sizeof utc)) << c.ff;
        EXPECT_STREQ(utc, c.utc) << c.ff << " frame " << c.frame;
    }
    char utc[40];
    // A name that holds no start time is refused, and so is a frame rate of zero below, which
    // would divide by zero. The return value tells this, so callers must test it before using the
    // text.
    EXPECT_FALSE(detect::FrameTimeText("notanffname.bin", 1, 25, utc, sizeof utc));
    EXPECT_FALSE(detect::FrameTimeText("FF001_20261215_020606_121_0002304.bin", 1, 0, utc, sizeof utc));
}

TEST(MeteorExports, RowsMatchTheDetectionLogAndTheLogStaysAsItWas) {
    // The process id keeps two test runs at the same time out of each other's files. The closing
    // slash matters: file names are joined on by plain concatenation further down.
    std::string folder =
        (fs::temp_directory_path() / ("kvr_exports_" + std::to_string(getpid()))).string() + "/";
    fs::create_directories(folder);
    // A failed ASSERT returns from the test at once; the destructor still removes the folder then.
    struct Cleanup {
        std::string f;
        ~Cleanup() { fs::remove_all(f); }
    } cleanup{folder};

    auto m = std::make_unique<detect::MeteorDetection>();
    // With all bytes zero, the entries past the measured segments and the fields not set below
    // have known values in both logs.
    std::memset(m.get(), 0, sizeof *m);
    std::snprintf(m->ffName, sizeof m->ffName, "FF001_20261215_020606_121_0002304.bin");
    std::snprintf(m->calName, sizeof m->calName, "CAL001_20191201_030000_000.txt");
    m->camera = 1;
    m->meteor = 2;
    m->segments = 4;
    m->fps = 29.97;
    m->hnr = 12.3;
    m->mle = 8.5;
    m->bin = 3.2;
    m->pixelsPerFrame = 4.5;
    m->rho = -123.4;
    m->phi = 45;
    // Half-frame steps give frames 40, 40.5, 41 and 41.5. Each is exact at the log's one decimal,
    // which the time comparison further down relies on.
    for (int k = 0; k < 4; ++k) {
        m->frame[k] = 40 + 0.5 * k;
        m->column[k] = 321.25 + 3.1 * k;
        m->row[k] = 87.5 + 2.2 * k;
        m->ra[k] = 283.12 + 0.1 * k;
        m->dec[k] = 45.67 - 0.1 * k;
        m->azimuth[k] = 310.5 + k;
        m->elevation[k] = 52.25 - k;
        m->intensity[k] = 1234 + 10 * k;
    }
    // A copy, so its two entries are the first two of the meteor above: frames 40 and 40.5. From a
    // start at 23:59:59.990 they fall about 1.3 s later, on the next day.
    auto other = std::make_unique<detect::MeteorDetection>(*m);
    other->camera = 7; // no station known for it
    std::snprintf(other->ffName, sizeof other->ffName, "FF007_20261215_235959_990_0000256.bin");
    other->segments = 2;

    // The same meteors logged with and without exports: the logs are the same.
    std::string plain = folder + "plain.txt", logged = folder + "KVRdetectinfo_00010007_2026_12_15.txt";
    detect::DetectionLog a, b;
    ASSERT_TRUE(detect::OpenDetectionLogChecked(&a, plain.c_str(), "/ff/", "/cal/"));
    ASSERT_TRUE(detect::OpenDetectionLogChecked(&b, logged.c_str(), "/ff/", "/cal/"));
    detect::MeteorExports exports;
    detect::ExportStation st;
    st.camera = 1;
    std::snprintf(st.code, sizeof st.code, "ORV");
    st.latitude = 45.25;
    st.longitudeWest = -13.5;
    st.height = 312;
    detect::AddExportStation(&exports, st);
    // The export names come from the log's path: the same stem with .csv and .jsonl in place of
    // .txt.
    ASSERT_TRUE(detect::OpenMeteorExports(&exports, logged));
    // This pointer is the whole link between log and exports: from here on WriteDetection on b
    // fills the export files too, while a has none and serves as the plain log to compare with.
    // The exports object must outlive its use by the log.
    b.exports = &exports;
    for (detect::DetectionLog* log : {&a, &b}) {
        detect::WriteDetection(log, *m);
        detect::WriteDetection(log, *other);
    }
    // Written as the meteors are logged: both files hold them before the log is closed.
    std::string csvPath = folder + "KVRdetectinfo_00010007_2026_12_15.csv";
    std::string jsonPath = folder + "KVRdetectinfo_00010007_2026_12_15.jsonl";
    EXPECT_EQ(Split(ReadAll(csvPath), '\n').size(), 1u + 4 + 2);
    EXPECT_EQ(Split(ReadAll(jsonPath), '\n').size(), 2u);
    detect::CloseDetectionLog(&a);
    detect::CloseDetectionLog(&b);
    // Closing the log also lets go of the exports, so the log keeps no pointer to an object that
    // may end before it.
    EXPECT_EQ(b.exports, nullptr);
    std::string plainText = ReadAll(plain), loggedText = ReadAll(logged);
    // Only the creation line's clock may differ between the two logs.
    plainText.erase(plainText.find("Processed with"), plainText.find('\n', plainText.find("Processed with")) -
                                                          plainText.find("Processed with"));
    loggedText.erase(loggedText.find("Processed with"),
                     loggedText.find('\n', loggedText.find("Processed with")) -
                         loggedText.find("Processed with"));
    EXPECT_EQ(plainText, loggedText);

    // Every CSV row against the log's row of that frame (the log's precision), and its time.
    std::vector<std::string> logLines = Split(ReadAll(logged), '\n');
    std::vector<std::vector<double>> logRows;
    // The rows are picked out by their shape, not their position, so header lines, names and rules
    // drop out by themselves. They stay in the order logged: four of the first meteor, then two of
    // the other.
    for (const std::string& l : logLines) {
        double v[8];
        // Segment rows have eight values; the meteor line above them has ten.
        if (Split(l, ' ').size() == 8 && std::sscanf(l.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &v[0],
                                                     &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 8)
            logRows.emplace_back(v, v + 8);
    }
    std::vector<std::string> csv = Split(ReadAll(csvPath), '\n');
    // The rows below are paired by index, so the counts must agree before the loop starts.
    ASSERT_EQ(csv.size(), 1u + logRows.size());
    std::vector<std::string> header = Split(csv[0], ',');
    // Fields are looked up by header name, so this test does not depend on the column order. An
    // unknown name marks the test as failed and gives column 0, which lets the other checks run
    // on. Both returns must have the same type for the lambda, hence size_t(0).
    auto col = [&header](const std::string& name) {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return size_t(0);
    };
    const char* names[8] = {"frame",   "column",      "row",           "ra_deg",
                            "dec_deg", "azimuth_deg", "elevation_deg", "intensity"};
    // Half a unit of the last digit the log prints: one decimal for the frame, two for places and
    // angles, none for the intensity. The CSV holds more digits, so a closer match cannot be asked
    // for.
    const double tolerance[8] = {0.05, 0.005, 0.005, 0.005, 0.005, 0.005, 0.005, 0.5};
    for (size_t r = 0; r < logRows.size(); ++r) {
        std::vector<std::string> f = Split(csv[r + 1], ',');
        // Guards the indexing by header position below.
        ASSERT_EQ(f.size(), header.size()) << csv[r + 1];
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(std::stod(f[col(names[k])]), logRows[r][k], tolerance[k]) << names[k] << " row " << r;
        const detect::MeteorDetection& d = r < 4 ? *m : *other;
        EXPECT_EQ(f[col("ff_file")], d.ffName);
        char utc[40];
        // The expected time is worked out from the frame as the log prints it. That agrees to the
        // millisecond because the frames are whole or half; a frame 40.25 printed as 40.2 would be
        // more than 1 ms off at 29.97 fps.
        ASSERT_TRUE(detect::FrameTimeText(d.ffName, logRows[r][0], 29.97, utc, sizeof utc));
        EXPECT_EQ(f[col("utc")], utc);
        // The meteor's own values, such as this score, are repeated on each of its rows, so a row
        // can be read without the others.
        EXPECT_NEAR(std::stod(f[col("hnr")]), 12.3, 1e-9);
        if (r < 4) {
            EXPECT_EQ(f[col("station_code")], "ORV");
            EXPECT_NEAR(std::stod(f[col("station_latitude_deg")]), 45.25, 1e-9);
            EXPECT_NEAR(std::stod(f[col("station_longitude_west_deg")]), -13.5, 1e-9);
            EXPECT_NEAR(std::stod(f[col("station_height")]), 312, 1e-9);
        } else {
            // Without a known station the row is still written with its full number of fields; the
            // code is left blank.
            EXPECT_EQ(f[col("station_code")], "");
        }
    }
    // The second meteor's frames cross midnight.
    EXPECT_NE(csv.back().find("2026-12-16T00:00:01."), std::string::npos) << csv.back();

    // JSON Lines: one object per meteor with its frames in order.
    std::vector<std::string> json = Split(ReadAll(jsonPath), '\n');
    ASSERT_EQ(json.size(), 2u);
    // Calling rfind with position 0 and expecting 0 tests that the line starts with this text.
    EXPECT_EQ(json[0].rfind("{\"station\":{\"code\":\"ORV\",\"latitude_deg\":45.250000,", 0), 0u) << json[0];
    EXPECT_NE(json[0].find("\"ff_file\":\"FF001_20261215_020606_121_0002304.bin\""), std::string::npos);
    EXPECT_NE(json[0].find("\"scores\":{\"hnr\":12.300,\"mle\":8.500,\"bin\":3.200}"), std::string::npos);
    // The last entry: 41.5 / 29.97 = 1.385 s after 02:06:06.121 is 02:06:07.506, and the column is
    // 321.25 + 3 * 3.1 = 330.55.
    EXPECT_NE(json[0].find("{\"frame\":41.5,\"utc\":\"2026-12-15T02:06:07.506Z\",\"column\":330.5500,"),
              std::string::npos)
        << json[0];
    EXPECT_EQ(json[1].rfind("{\"station\":null,", 0), 0u) << json[1];
}

// A camera without calibration has no sky positions: its sky fields are empty (CSV) and null (JSON),
// not the placeholder plate's 0/90/360. Every meteor also gets one summary row.
TEST(MeteorExports, UncalibratedSkyFieldsAreEmptyAndEachMeteorHasASummaryRow) {
    std::string folder =
        (fs::temp_directory_path() / ("kvr_exports_uncal_" + std::to_string(getpid()))).string() + "/";
    fs::create_directories(folder);
    struct Cleanup {
        std::string f;
        ~Cleanup() { fs::remove_all(f); }
    } cleanup{folder};
    auto cal = std::make_unique<detect::MeteorDetection>();
    std::memset(cal.get(), 0, sizeof *cal);
    std::snprintf(cal->ffName, sizeof cal->ffName, "FF001_20261215_020606_121_0002304.bin");
    std::snprintf(cal->calName, sizeof cal->calName, "CAL001_20191201_030000_000.txt");
    cal->camera = 1;
    cal->meteor = 1;
    cal->segments = 3;
    cal->fps = 25;
    // Entries in the order measured (from the seed outwards), not in frame order.
    const double frames[3] = {20, 19.5, 24};
    const int32_t intensity[3] = {500, 200, 900};
    // Places and sky angles are all straight functions of the frame number, so a value in the
    // output tells which frame it was taken from: column 295 can only be frame 19.5, as 100 + 10 *
    // 19.5. The first entry is frame 20, so a summary starting from entry 0 would show column 300.
    for (int k = 0; k < 3; ++k) {
        cal->frame[k] = frames[k];
        cal->column[k] = 100 + 10 * frames[k];
        cal->row[k] = 50 + 5 * frames[k];
        cal->ra[k] = 200 + frames[k];
        cal->dec[k] = 30 + frames[k];
        cal->azimuth[k] = 90 + frames[k];
        cal->elevation[k] = 40 + frames[k];
        cal->intensity[k] = intensity[k];
    }
    auto uncal = std::make_unique<detect::MeteorDetection>(*cal);
    uncal->camera = 2;
    std::snprintf(uncal->ffName, sizeof uncal->ffName, "FF002_20261215_020606_121_0002304.bin");
    std::snprintf(uncal->calName, sizeof uncal->calName, "Uncalibrated");
    for (int k = 0; k < 3; ++k) { // what the placeholder plate gives
        uncal->ra[k] = 0;
        uncal->dec[k] = 90;
        uncal->azimuth[k] = 360;
        uncal->elevation[k] = 0;
    }
    std::string logged = folder + "KVRdetectinfo_00010002_2026_12_15.txt";
    detect::DetectionLog log;
    ASSERT_TRUE(detect::OpenDetectionLogChecked(&log, logged.c_str(), "/ff/", "/cal/"));
    detect::MeteorExports exports;
    // No station is added in this test, so the summary rows expected below begin with an empty
    // station code.
    ASSERT_TRUE(detect::OpenMeteorExports(&exports, logged));
    log.exports = &exports;
    detect::WriteDetection(&log, *cal);
    detect::WriteDetection(&log, *uncal);
    detect::CloseDetectionLog(&log);

    std::vector<std::string> csv = Split(ReadAll(folder + "KVRdetectinfo_00010002_2026_12_15.csv"), '\n');
    ASSERT_EQ(csv.size(), 1u + 3 + 3);
    std::vector<std::string> header = Split(csv[0], ',');
    for (size_t r = 1; r < csv.size(); ++r) {
        // The extra comma keeps a last field that is empty, which Split would drop, and adds
        // nothing when the last field has text.
        std::vector<std::string> f = Split(csv[r] + ",", ',');
        ASSERT_EQ(f.size(), header.size()) << csv[r];
        for (size_t c = 0; c < header.size(); ++c) {
            bool skyField = header[c] == "ra_deg" || header[c] == "dec_deg" || header[c] == "azimuth_deg" ||
                            header[c] == "elevation_deg";
            if (!skyField) continue;
            // Rows 1 to 3 are the calibrated meteor's and 4 to 6 the other's. One comparison
            // checks both ways: sky fields must be filled in the first three and empty in the
            // rest.
            EXPECT_EQ(f[c].empty(), r > 3) << header[c] << " row " << r << ": " << csv[r];
        }
    }
    std::vector<std::string> json = Split(ReadAll(folder + "KVRdetectinfo_00010002_2026_12_15.jsonl"), '\n');
    ASSERT_EQ(json.size(), 2u);
    EXPECT_NE(json[0].find("\"ra_deg\":220.000000,\"dec_deg\":50.000000,"), std::string::npos) << json[0];
    EXPECT_NE(json[1].find("\"ra_deg\":null,\"dec_deg\":null,\"azimuth_deg\":null,\"elevation_deg\":null,"),
              std::string::npos)
        << json[1];
    EXPECT_EQ(json[1].find("\"dec_deg\":90"), std::string::npos) << json[1];

    // The summary: first and last frame by frame number, the brightest frame, the places.
    std::vector<std::string> sum =
        Split(ReadAll(folder + "KVRdetectinfo_00010002_2026_12_15_meteors.csv"), '\n');
    ASSERT_EQ(sum.size(), 3u);
    // Compared whole, so a renamed, added or moved column fails here.
    EXPECT_EQ(
        sum[0],
        "station_code,camera,meteor,ff_file,cal_file,fps,frames,start_utc,end_utc,duration_s,peak_utc,"
        "peak_intensity,start_column,start_row,end_column,end_row,start_ra_deg,start_dec_deg,end_ra_deg,"
        "end_dec_deg,start_azimuth_deg,start_elevation_deg,end_azimuth_deg,end_elevation_deg");
    // 19.5 / 25 = 0.780 s and 24 / 25 = 0.960 s after 02:06:06.121; 4.5 frames last 0.180 s.
    EXPECT_EQ(sum[1],
              ",1,1,FF001_20261215_020606_121_0002304.bin,CAL001_20191201_030000_000.txt,25.0000,3,"
              "2026-12-15T02:06:06.901Z,2026-12-15T02:06:07.081Z,0.180,2026-12-15T02:06:07.081Z,900,"
              "295.0000,147.5000,340.0000,170.0000,219.500000,49.500000,224.000000,54.000000,109.500000,"
              "59.500000,114.000000,64.000000");
    // The eight sky columns at the end are empty, while times, peak and pixel places are the same
    // as the calibrated meteor's: they need no calibration.
    EXPECT_EQ(sum[2], ",2,1,FF002_20261215_020606_121_0002304.bin,Uncalibrated,25.0000,3,"
                      "2026-12-15T02:06:06.901Z,2026-12-15T02:06:07.081Z,0.180,2026-12-15T02:06:07.081Z,900,"
                      "295.0000,147.5000,340.0000,170.0000,,,,,,,,");
}

} // namespace

namespace {

// A disk that cannot take a meteor (/dev/full in place of one of the three files): the write is
// counted as failed, and the other files still get the meteor whole.
TEST(MeteorExports, AFullDiskIsCountedForTheFileThatCannotTakeTheMeteor) {
    std::string folder =
        (fs::temp_directory_path() / ("kvr_exports_full_" + std::to_string(getpid()))).string() + "/";
    fs::create_directories(folder);
    struct Cleanup {
        std::string f;
        ~Cleanup() { fs::remove_all(f); }
    } cleanup{folder};
    auto m = std::make_unique<detect::MeteorDetection>();
    std::memset(m.get(), 0, sizeof *m);
    std::snprintf(m->ffName, sizeof m->ffName, "FF001_20261215_020606_121_0002304.bin");
    std::snprintf(m->calName, sizeof m->calName, "CAL001_20191201_030000_000.txt");
    m->camera = 1;
    m->meteor = 1;
    m->segments = 3;
    m->fps = 25;
    // Each round spoils one of the three streams. /dev/full is a Linux device that opens normally
    // and fails writes with "no space left", so the failure comes while the meteor is written and
    // not at the opening.
    for (const char* full : {"log", "csv", "jsonl"}) {
        std::string log = folder + "KVRdetectinfo_00010002_2026_12_15_" + full + ".txt";
        std::string base = log.substr(0, log.size() - 4);
        detect::DetectionLog d;
        detect::MeteorExports e;
        ASSERT_TRUE(detect::OpenDetectionLogChecked(&d, log.c_str(), "/ff/", "/cal/"));
        ASSERT_TRUE(detect::OpenMeteorExports(&e, log));
        d.exports = &e;
        // A pointer to the struct's own stream pointer, so that the open file can be closed and
        // replaced in place.
        std::FILE** target = std::string(full) == "log"   ? &d.file
                             : std::string(full) == "csv" ? &e.csv
                                                          : &e.jsonl;
        // This has to come before fclose: the exit handling would otherwise be left with a pointer
        // to a closed stream.
        if (target == &d.file) platform::ExitForgetFile(d.file); // registered by the log's opening
        std::fclose(*target);
        *target = std::fopen("/dev/full", "w");
        ASSERT_NE(*target, nullptr);
        detect::WriteDetection(&d, *m);
        // A failed log write counts in the log and a failed export write in the exports. The count
        // is per meteor, not per row: the three CSV rows that cannot be written make one failure.
        EXPECT_EQ(d.failedWrites, std::string(full) == "log" ? 1 : 0) << full;
        EXPECT_EQ(e.failedWrites, std::string(full) == "log" ? 0 : 1) << full;
        const std::string which = full;
        if (which != "log") {
            EXPECT_NE(ReadAll(log).find(m->ffName), std::string::npos) << full;
        }
        if (which != "csv") {
            EXPECT_EQ(Split(ReadAll(base + ".csv"), '\n').size(), 1u + 3) << full;
        }
        if (which != "jsonl") {
            EXPECT_EQ(Split(ReadAll(base + ".jsonl"), '\n').size(), 1u) << full;
        }
        detect::CloseDetectionLog(&d);
    }
}

} // namespace

namespace {

// A run restarted into its night's folder continues both exports (one CSV header); a file in their place
// that this station did not write whole is left as it is and the night goes on without exports.
TEST(MeteorExports, ARestartContinuesTheExportsAndRefusesFilesNotWrittenWhole) {
    std::string folder =
        (fs::temp_directory_path() / ("kvr_exports_restart_" + std::to_string(getpid()))).string() + "/";
    // Exports left in this folder by an earlier process with the same id would be continued and
    // add rows, so the test starts from an empty one.
    fs::remove_all(folder);
    fs::create_directories(folder);
    struct Cleanup {
        std::string f;
        ~Cleanup() { fs::remove_all(f); }
    } cleanup{folder};
    auto m = std::make_unique<detect::MeteorDetection>();
    std::memset(m.get(), 0, sizeof *m);
    std::snprintf(m->ffName, sizeof m->ffName, "FF001_20261215_020606_121_0002304.bin");
    std::snprintf(m->calName, sizeof m->calName, "Uncalibrated");
    m->camera = 1;
    m->meteor = 1;
    m->segments = 3;
    m->fps = 25;
    for (int k = 0; k < 3; ++k) m->frame[k] = 10 + k;
    // No log is opened in this test; the path serves to name the exports.
    const std::string logPath = folder + "KVRdetectinfo_00010002_2026_12_15.txt";
    const std::string csvPath = folder + "KVRdetectinfo_00010002_2026_12_15.csv";
    const std::string jsonPath = folder + "KVRdetectinfo_00010002_2026_12_15.jsonl";
    // Each round stands for one run of the program, with an exports object of its own. It is
    // closed before the next opening, so the second run finds complete files, and the meteor
    // number tells the two runs' lines apart.
    for (int run = 0; run < 2; ++run) {
        detect::MeteorExports e;
        ASSERT_TRUE(detect::OpenMeteorExports(&e, logPath)) << run;
        m->meteor = run + 1;
        detect::WriteMeteorExports(&e, *m);
        detect::CloseMeteorExports(&e);
    }
    std::vector<std::string> csv = Split(ReadAll(csvPath), '\n');
    // A second header written by the restart would make eight lines in place of seven.
    ASSERT_EQ(csv.size(), 1u + 3 + 3);
    EXPECT_EQ(csv[0].rfind("station_code,", 0), 0u);
    EXPECT_EQ(csv[1].find("station_code"), std::string::npos);
    std::vector<std::string> json = Split(ReadAll(jsonPath), '\n');
    ASSERT_EQ(json.size(), 2u);
    EXPECT_NE(json[0].find("\"meteor\":1"), std::string::npos) << json[0];
    EXPECT_NE(json[1].find("\"meteor\":2"), std::string::npos) << json[1];

    const std::string csvText = ReadAll(csvPath), jsonText = ReadAll(jsonPath);
    struct Case {
        const char* what;
        std::string csv, json;
    } cases[] = {
        {"csv of someone else", "a,b,c\n1,2,3\n", jsonText},
        {"csv cut inside a row", csvText.substr(0, csvText.size() - 5), jsonText},
        {"json lines cut inside an object", csvText, jsonText.substr(0, jsonText.size() - 5)},
        {"json lines of someone else", csvText, "[1,2,3]\n"},
    };
    // Each case spoils one file and puts the good text in the other, so the refusal must come from
    // the spoilt one. The cut cases lose the last five characters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The unnamed stream is closed at the end of its statement, so the text is on file before
        // the exports are opened.
        std::ofstream(csvPath, std::ios::binary) << c.csv;
        std::ofstream(jsonPath, std::ios::binary) << c.json;
        detect::MeteorExports e;
        EXPECT_FALSE(detect::OpenMeteorExports(&e, logPath));
        // Both or none: the good file is not kept open when its partner is refused.
        EXPECT_EQ(e.csv, nullptr);
        EXPECT_EQ(e.jsonl, nullptr);
        // Neither file may be shortened or added to by the refused opening, the good one included.
        EXPECT_EQ(ReadAll(csvPath), c.csv);
        EXPECT_EQ(ReadAll(jsonPath), c.json);
    }
}

} // namespace
