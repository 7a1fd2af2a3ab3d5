// The video kit's device list (KVR_VIDEO_DEVICES), its listing, the frame copy with swap and flip, the
// standards, and V4L2 devices that cannot be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/video_kit.h"

using namespace platform;

TEST(VideoDeviceList, ParsesItemsInOrder) {
    std::vector<VideoDeviceEntry> list;
    std::string error;
    ASSERT_TRUE(
        ParseVideoDeviceList("/dev/video2; sim ;sim:seed=3,speed=4;file:/tmp/night.mkv;", &list, &error))
        << error;
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].backend, VideoBackend::V4L2);
    EXPECT_EQ(list[0].arg, "/dev/video2");
    EXPECT_EQ(list[1].backend, VideoBackend::Sim);
    EXPECT_EQ(list[1].name, "sim");
    EXPECT_EQ(list[1].arg, "");
    EXPECT_EQ(list[2].backend, VideoBackend::Sim);
    EXPECT_EQ(list[2].arg, "seed=3,speed=4");
    EXPECT_EQ(list[3].backend, VideoBackend::File);
    EXPECT_EQ(list[3].arg, "/tmp/night.mkv");
    ASSERT_TRUE(ParseVideoDeviceList("", &list, &error));
    EXPECT_TRUE(list.empty());
}

TEST(VideoDeviceList, RefusesBadItemsNamingThem) {
    struct Case {
        const char* text;
        const char* named;
    } cases[] = {
        {"sim;;sim", "empty item"},
        {"camera0", "camera0"},
        {"file:", "file:"},
        {"sim:seed=x", "seed=x"},
        {"simulator", "simulator"},
        {"sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim;sim",
         "more than 20"},
    };
    for (const Case& c : cases) {
        std::vector<VideoDeviceEntry> list;
        std::string error;
        EXPECT_FALSE(ParseVideoDeviceList(c.text, &list, &error)) << c.text;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << ": " << error;
    }
}

TEST(VideoDeviceList, CountAndListingFromTheEnvironment) {
    setenv("KVR_VIDEO_DEVICES", "sim:seed=1;file:/tmp/a.mp4;/dev/video7", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(countDevices(true), 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  0 sim sim:seed=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  1 file file:/tmp/a.mp4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  2 v4l2 /dev/video7\n"), std::string::npos) << out;
    EXPECT_EQ(deviceName(2), "/dev/video7");
    EXPECT_EQ(deviceName(3), "");
    // A bad list is reported and gives no devices.
    setenv("KVR_VIDEO_DEVICES", "sim;bogus", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(countDevices(false), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("bogus"), std::string::npos) << out;
    unsetenv("KVR_VIDEO_DEVICES");
}

TEST(VideoKit, OperationsOnDevicesNotListedOrNotOpenFailQuietly) {
    setenv("KVR_VIDEO_DEVICES", "sim", 1);
    ASSERT_EQ(countDevices(false), 1);
    std::vector<uint8_t> buf(16);
    EXPECT_FALSE(hasNewFrame(0));
    EXPECT_FALSE(GetPixels(0, buf.data(), false, false));
    EXPECT_FALSE(selectVideoStandard(0, 0));
    EXPECT_EQ(frameWidth(5), 0);
    EXPECT_FALSE(hasNewFrame(-1));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(openDevice(4));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no device 4"), std::string::npos);
    closeDevice(0);
    unsetenv("KVR_VIDEO_DEVICES");
}

TEST(VideoKit, V4L2DevicesThatCannotOpenSayWhy) {
    struct Case {
        const char* path;
        const char* why;
    } cases[] = {
        {"/dev/video-kvr-missing", "cannot be opened"},
        {"/dev/null", "not a V4L2 device"},
    };
    for (const Case& c : cases) {
        setenv("KVR_VIDEO_DEVICES", c.path, 1);
        ASSERT_EQ(countDevices(false), 1);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(openDevice(0, 640, 480, 1));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.path), std::string::npos) << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << out;
        EXPECT_EQ(frameWidth(0), 0);
    }
    unsetenv("KVR_VIDEO_DEVICES");
}

TEST(VideoKit, CopyFrameSwapsBlueRedAndFlipsRows) {
    // 2 x 2 pixels, bytes numbered so every position is distinct.
    const uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        bool swap, flip;
        uint8_t want[12];
    } cases[] = {
        {false, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {true, false, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
        {false, true, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {true, true, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        uint8_t dst[12] = {0};
        CopyFrameBGR(src, dst, 2, 2, c.swap, c.flip);
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 12), std::vector<uint8_t>(c.want, c.want + 12))
            << "swap " << c.swap << " flip " << c.flip;
    }
}

TEST(VideoKit, EighteenStandardsInOrder) {
    EXPECT_STREQ(VideoStandardName(0), "NTSC_M");
    EXPECT_STREQ(VideoStandardName(8), "PAL_N_COMBO");
    EXPECT_STREQ(VideoStandardName(14), "SECAM_K1");
    EXPECT_STREQ(VideoStandardName(17), "NTSC_433");
    EXPECT_STREQ(VideoStandardName(18), "");
    EXPECT_STREQ(VideoStandardName(-1), "");
}

TEST(VideoDeviceList, StreamUrlsWithTheirOptionsAndWithoutTheirPasswords) {
    std::vector<VideoDeviceEntry> list;
    std::string error;
    ASSERT_TRUE(ParseVideoDeviceList("rtsp://admin:s3cret@10.0.0.7:554/Streaming/101|rtsp_transport=tcp,"
                                     "open_timeout=20,read_timeout=2.5;http://cam.local/video.ts;"
                                     "rtsps://cam/a;https://cam/b;tcp://127.0.0.1:9000;udp://239.0.0.1:1234",
                                     &list, &error))
        << error;
    ASSERT_EQ(list.size(), 6u);
    for (const VideoDeviceEntry& e : list) EXPECT_EQ(e.backend, VideoBackend::Stream) << e.name;
    EXPECT_EQ(list[0].arg, "rtsp://admin:s3cret@10.0.0.7:554/Streaming/101");
    EXPECT_EQ(list[0].name, "rtsp://admin:***@10.0.0.7:554/Streaming/101");
    EXPECT_EQ(list[0].options, "rtsp_transport=tcp,open_timeout=20,read_timeout=2.5");
    EXPECT_EQ(list[1].name, "http://cam.local/video.ts");
    EXPECT_EQ(list[1].options, "");

    StreamOptions o;
    ASSERT_TRUE(ParseStreamOptions(list[0].options, &o, &error)) << error;
    EXPECT_EQ(o.openTimeoutMs, 20000);
    EXPECT_EQ(o.readTimeoutMs, 2500);
    EXPECT_EQ(o.maxBackoffMs, 30000);
    ASSERT_EQ(o.ffmpeg.size(), 1u);
    EXPECT_EQ(o.ffmpeg[0].first, "rtsp_transport");
    EXPECT_EQ(o.ffmpeg[0].second, "tcp");

    // Bad options are refused naming the item, and never show the password.
    struct Case {
        const char* text;
        const char* named;
    } cases[] = {
        {"rtsp://u:pw@cam/x|read_timeout=0", "read_timeout=0"},
        {"rtsp://u:pw@cam/x|open_timeout=soon", "open_timeout=soon"},
        {"rtsp://u:pw@cam/x|transport", "\"transport\" is not key=value"},
        {"rtsp://u:pw@cam/x|Bad=1", "\"Bad\" is not a lower-case name"},
        {"ftp://cam/x", "ftp://cam/x"},
        {"rtsp://", "rtsp://"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseVideoDeviceList(c.text, &list, &error)) << c.text;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(error.find("pw@"), std::string::npos) << error;
    }
}

TEST(VideoKit, RedactedUrlsAndGrowingBackOff) {
    EXPECT_EQ(RedactUrl("rtsp://user:pass@host/path"), "rtsp://user:***@host/path");
    EXPECT_EQ(RedactUrl("rtsp://user@host/path"), "rtsp://user@host/path");
    EXPECT_EQ(RedactUrl("http://host/a@b:c"), "http://host/a@b:c"); // '@' in the path is no user part
    EXPECT_EQ(RedactUrl("tcp://127.0.0.1:9000"), "tcp://127.0.0.1:9000");
    const int64_t waits[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (int n = 1; n <= 7; ++n) EXPECT_EQ(StreamBackoffMs(n, 30000), waits[n - 1]) << n;
    EXPECT_EQ(StreamBackoffMs(5, 3000), 3000);
}

// Every credential form a camera URL can carry is hidden, wherever its text puts a '/', '?', '#' or
// '@'; what carries no secret is shown as it is, so the operator can still tell the cameras apart.
TEST(VideoKit, RedactUrlHidesEveryCredentialForm) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        // user info: the password ends at the last '@' before the host, whatever it holds
        {"tcp://admin:se/cret@10.0.0.5:9000", "tcp://admin:***@10.0.0.5:9000"},
        {"rtsp://admin:p#ss@cam:554/Streaming/Channels/101",
         "rtsp://admin:***@cam:554/Streaming/Channels/101"},
        {"rtsp://admin:p?ss@cam/live", "rtsp://admin:***@cam/live"},
        {"rtsp://admin:p@ss@cam/live", "rtsp://admin:***@cam/live"},
        {"rtsp://admin:a/b?c#d@e@cam:554/x?y=1", "rtsp://admin:***@cam:554/x?y=1"},
        {"rtsps://op:pw@[fe80::1]:322/s", "rtsps://op:***@[fe80::1]:322/s"},
        // secrets in the query, by key (any case), each value up to the next '&'
        {"http://cam/video.cgi?user=admin&pwd=secret", "http://cam/video.cgi?user=***&pwd=***"},
        {"http://cam/v.cgi?resolution=640&PASSWORD=x&rate=25",
         "http://cam/v.cgi?resolution=640&PASSWORD=***&rate=25"},
        {"https://cam/s?token=abc.def&ch=1", "https://cam/s?token=***&ch=1"},
        {"http://cam/s?username=u&passwd=p&key=k&auth=a",
         "http://cam/s?username=***&passwd=***&key=***&auth=***"},
        {"http://cam/s?api_key=1&access_token=2&secret=3&pass=4",
         "http://cam/s?api_key=***&access_token=***&secret=***&pass=***"},
        {"http://u:p@cam/s?pwd=x#frag", "http://u:***@cam/s?pwd=***"},
        // both at once
        {"http://admin:x@cam/video.cgi?user=admin&pwd=x", "http://admin:***@cam/video.cgi?user=***&pwd=***"},
        // nothing secret: unchanged
        {"rtsp://user@host/path", "rtsp://user@host/path"},
        {"tcp://127.0.0.1:9000", "tcp://127.0.0.1:9000"},
        {"http://cam/video.cgi?resolution=640&channel=2", "http://cam/video.cgi?resolution=640&channel=2"},
        {"http://host:8080/live", "http://host:8080/live"},
        {"udp://239.0.0.1:1234", "udp://239.0.0.1:1234"},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactUrl(c.url), c.shown) << c.url;
}

// A KVR_VIDEO_DEVICES item that is refused is named without its secrets, whatever form it has.
TEST(VideoKit, RefusedDeviceItemsAreNamedWithoutSecrets) {
    std::vector<VideoDeviceEntry> list;
    std::string error;
    for (const char* text : {"rstp://admin:hunter2@cam/live", "rtsp://admin:hunter2@cam/live|transport",
                             "http://cam/v.cgi?user=admin&pwd=hunter2|bad key=1"}) {
        EXPECT_FALSE(ParseVideoDeviceList(text, &list, &error)) << text;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
}
