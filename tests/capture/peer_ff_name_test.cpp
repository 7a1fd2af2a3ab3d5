// The peer network's FF names, the camera numbers its stations are given, and the refusal of a peer
// file whose station has none.
#include "capture/peer_ff_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "capture/fits_ff_file.h"
#include "capture_test_util.h"
#include "fits_writer.h"

namespace {

// The rejected rows each break the accepted form in one place: a wrong extension, a missing frame
// number, an empty station code, month 13, hour 25, a station code of sixteen characters, a
// two-digit millisecond field and a trailing .gz. The last row is a station's own name, which this
// parser must leave to the other one. A leading folder is allowed.
TEST(PeerFFName, ParsesStationTimeAndFrameOrRefusesTheName) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"FF_UK0006_20230421_212224_982_0115712.fits", true},
        {"/data/night/FF_UK0006_20230421_212224_982_0115712.fits", true},
        {"FF_UK0006_20230421_212224_982_0115712.bin", false},
        {"FF_UK0006_20230421_212224_982.fits", false},
        {"FF__20230421_212224_982_0115712.fits", false},
        {"FF_UK0006_20231321_212224_982_0115712.fits", false},
        {"FF_UK0006_20230421_252224_982_0115712.fits", false},
        {"FF_UK0006ABCDEFGHIJ_20230421_212224_982_0115712.fits", false},
        {"FF_UK0006_20230421_212224_98_0115712.fits", false},
        {"FF_UK0006_20230421_212224_982_0115712.fits.gz", false},
        {"FF006_20230421_212224_982_0115712.bin", false},
    };
    for (const Case& c : cases) {
        // The preset text shows whether a refused name leaves the caller's station untouched.
        char station[capture::kStationCodeSize] = "none";
        capture::TimeStamp ts{};
        int32_t frame = -1;
        EXPECT_EQ(capture::ParsePeerFFname(c.name, station, &ts, &frame), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_STREQ(station, "none") << c.name;
            continue;
        }
        // Both accepted rows carry the same station, time and frame, so one set of expectations
        // serves them. An accepted row with other fields would need its expected values in Case.
        EXPECT_STREQ(station, "UK0006");
        EXPECT_EQ(ts.year, 2023);
        EXPECT_EQ(ts.month, 4);
        EXPECT_EQ(ts.day, 21);
        EXPECT_EQ(ts.hour, 21);
        EXPECT_EQ(ts.minute, 22);
        EXPECT_EQ(ts.second, 24);
        EXPECT_EQ(ts.millisecond, 982);
        // The leading zero must not turn the field into an octal number: 0115712 read that way
        // would be 39882.
        EXPECT_EQ(frame, 115712);
    }
}

// The stem leaves out the folder, the station part and the extension, so the same block named by
// either scheme gives equal text and can be matched.
TEST(PeerFFName, BlockStemOfThePeersAndTheStationsNameAgree) {
    EXPECT_EQ(capture::FFBlockStem("FF_UK0006_20230421_212224_982_0115712.fits"),
              "20230421_212224_982_0115712");
    EXPECT_EQ(capture::FFBlockStem("/x/FF006_20230421_212224_982_0115712.bin"),
              "20230421_212224_982_0115712");
    // With the date field gone there is no partial stem, only an empty string.
    EXPECT_EQ(capture::FFBlockStem("FF006_212224_982_0115712.bin"), "");
}

std::string WriteText(const std::string& path, const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the path goes to a reader. Opening also truncates, which lets the loop
    // below reuse bad.txt.
    std::ofstream(path) << text;
    return path;
}

TEST(CameraMap, ReadsStationLinesAndRefusesOthersNamingFileAndLine) {
    const std::string folder = capture_test::NewScratchFolder();
    capture::CameraMap map;
    std::string message;
    // The good text mixes what a map may hold: a comment, an empty line, leading blanks, a tab as
    // separator, and a station repeated with the same number.
    ASSERT_TRUE(capture::ReadCameraMap(
        WriteText(folder + "good.txt", "# peer stations\nUK0006 6\n\n  UK0045\t45\nUK0006 6\n"), &map,
        &message))
        << message;
    EXPECT_EQ(capture::MappedCamera(map, "UK0006"), 6);
    EXPECT_EQ(capture::MappedCamera(map, "UK0045"), 45);
    // Without a fixed camera, -1 means that the station has no number.
    EXPECT_EQ(capture::MappedCamera(map, "UK0001"), -1);
    map.fixedCamera = 2;
    EXPECT_EQ(capture::MappedCamera(map, "UK0001"), 2);
    EXPECT_EQ(capture::MappedCamera(map, "UK0006"), 6); // the table wins over the fixed number

    // One broken rule in each text: no number, a word, 1000, a negative number, a third field, a
    // hyphen in the station code, and one station given both 6 and 7. Only the differing number
    // makes that last repeat an error.
    const char* bad[] = {"UK0006\n",     "UK0006 six\n", "UK0006 1000\n",       "UK0006 -1\n",
                         "UK0006 6 7\n", "UK-0006 6\n",  "UK0006 6\nUK0006 7\n"};
    for (const char* text : bad) {
        capture::CameraMap m;
        // The path is the same in every round, so an old message left here could satisfy the
        // checks below.
        message.clear();
        const std::string path = WriteText(folder + "bad.txt", text);
        EXPECT_FALSE(capture::ReadCameraMap(path, &m, &message)) << text;
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find("line"), std::string::npos) << message;
    }
    message.clear();
    EXPECT_FALSE(capture::ReadCameraMap(folder + "absent.txt", &map, &message));
    EXPECT_NE(message.find("absent.txt"), std::string::npos);
}

TEST(CameraMap, PeerFileWithoutACameraNumberIsRefusedNotGuessed) {
    const std::string folder = capture_test::NewScratchFolder();
    const std::string path = folder + "FF_UK0006_20230421_212224_982_0115712.fits";
    // A real file has to be there, so that the refusal can only come from the missing camera
    // number and not from a failed open.
    ASSERT_TRUE(fits_test::WriteFITS(path, fits_test::PatternPlanes(6, 10)));
    capture::FFReader reader;
    reader.readPeer = capture::FourProduct_ReadFITSChecked;
    // 77 is a marker: a refused name must not change the caller's camera number.
    int32_t camera = 77, frame = 0;
    capture::TimeStamp ts{};
    EXPECT_FALSE(capture::ParseAnyFFname(&reader, path.c_str(), &camera, &ts, &frame));
    EXPECT_EQ(camera, 77);
    auto fp = capture_test::NewFourProduct();
    EXPECT_EQ(capture::ReadAnyFF(&reader, path.c_str(), fp.get()), capture::kFFReadNoCamera);
    // The message has to be enough to act on: it names the file, both options, and a map line
    // already holding this file's station.
    const std::string message = capture::NoCameraMessage(path.c_str());
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("--camera N"), std::string::npos) << message;
    EXPECT_NE(message.find("--camera-map"), std::string::npos) << message;
    EXPECT_NE(message.find("UK0006 N"), std::string::npos) << message;

    // The table is filled by hand: count says how many entries are in use, and station and camera
    // at the same index belong together. The same reader and file are then accepted.
    reader.cameras.count = 1;
    std::snprintf(reader.cameras.station[0], capture::kStationCodeSize, "UK0006");
    reader.cameras.camera[0] = 6;
    EXPECT_TRUE(capture::ParseAnyFFname(&reader, path.c_str(), &camera, &ts, &frame));
    EXPECT_EQ(camera, 6);
    EXPECT_EQ(frame, 115712);
    ASSERT_EQ(capture::ReadAnyFF(&reader, path.c_str(), fp.get()), capture::kFFReadOk);
    EXPECT_EQ(fp->cameraNumber, 6);
}

TEST(CameraMap, StationNamesAreParsedAsBeforeWithOrWithoutAPeerReader) {
    capture::FFReader reader;
    reader.readPeer = capture::FourProduct_ReadFITSChecked;
    // 9 differs from the 003 and 012 in the names, so a fixed camera wrongly applied to a
    // station's own file would show.
    reader.cameras.fixedCamera = 9;
    const char* names[] = {"FF003_20110812_223015_123_0000256.bin",
                           "/a/b/FF012_20200101_000000_000_5000512.bin", "notanffname.bin"};
    for (const char* name : names) {
        // Equal starting values make an output that both parsers leave unwritten compare equal as
        // well.
        int32_t c1 = -5, c2 = -5, f1 = -5, f2 = -5;
        capture::TimeStamp t1{}, t2{};
        capture::ParseFFname(name, &c1, &t1, &f1);
        // True is expected even for notanffname.bin, so with such names the result does not prove
        // that the name was well formed.
        EXPECT_TRUE(capture::ParseAnyFFname(&reader, name, &c2, &t2, &f2));
        EXPECT_EQ(c1, c2) << name;
        EXPECT_EQ(f1, f2) << name;
        EXPECT_EQ(capture::JulianDate(t1), capture::JulianDate(t2)) << name;
    }
}

} // namespace
