// A network camera as a whole program sees it: an FFmpeg process serves an MPEG-TS stream over TCP as
// camera 1; it is stopped mid-run and started again. The run says so in one line each, in the capture
// log too, goes on with the stream once it is back, and says at start-up that the stream's 25 frames
// per second are not the 30 of FrameGrabConfig.txt.
#include "e2e/run_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

namespace {

// A free TCP port on the loopback address (the kernel's choice).
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// An FFmpeg process serving a 640x480 test picture at 25 frames per second in real time to the first
// client that connects to the port.
struct StreamServer {
    pid_t pid = -1;
    explicit StreamServer(int port) {
        std::string url = "tcp://127.0.0.1:" + std::to_string(port) + "?listen=1";
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("ffmpeg", "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                   "-i", "testsrc=size=640x480:rate=25", "-c:v", "mpeg2video", "-q:v", "5", "-f", "mpegts",
                   url.c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    ~StreamServer() { Stop(); }
};

// Removes the test's station folder however the test ends.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(StreamCameraE2E, StreamLostAndBackGivesOneLineEachAndTheNightGoesOn) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg (scripts/setup)";
    int port = FreePort();
    ASSERT_GT(port, 0);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    auto server = std::make_unique<StreamServer>(port);
    std::string root = e2e::StationRoot("stream");
    RemovedAtEnd cleanup{root};
    // The server listens once it runs; the station's open time-out covers its start.
    e2e::Program p =
        e2e::Start(e2e::Bin("KVR_CaptureTwoAndDetect"), {"-1", "1", "2", "1", root},
                   {"KVR_VIDEO_DEVICES=" + url + "|open_timeout=30,read_timeout=2,max_backoff=2;sim",
                    "KVR_DISPLAY=none"},
                   false);
    ASSERT_TRUE(e2e::WaitFor(p, " CAPTURE STARTED ", 120000)) << p.output;
    EXPECT_NE(p.output.find(" ====> WARNING: Video device 1 streams 2"), std::string::npos) << p.output;
    EXPECT_NE(
        p.output.find(" frames per second, FrameGrabConfig.txt says 30: dropped frames are counted at 30 "
                      "per second \n"),
        std::string::npos)
        << p.output;

    server->Stop();
    ASSERT_TRUE(e2e::WaitFor(p, "Video kit: stream " + url + " lost at ", 60000)) << p.output;
    server = std::make_unique<StreamServer>(port);
    ASSERT_TRUE(e2e::WaitFor(p, "Video kit: stream " + url + " reconnected at ", 60000)) << p.output;
    // The night goes on: camera 1 folds frames of the stream again.
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    auto afterReconnection = [&] {
        std::string log = e2e::ReadFile(night + "CaptureStats.log");
        size_t at = log.find(" reconnected at ");
        return at != std::string::npos && log.find(" Cap1 frame ", at) != std::string::npos;
    };
    for (int i = 0; i < 1200 && !afterReconnection(); ++i) e2e::Pump(p, 100);
    EXPECT_TRUE(afterReconnection());
    kill(p.pid, SIGTERM);
    EXPECT_EQ(e2e::Finish(p, 120000), 0) << p.output;
    server->Stop();

    std::string log = e2e::ReadFile(night + "CaptureStats.log");
    EXPECT_EQ(Count(log, "Video kit: stream " + url + " lost at "), 1) << log;
    EXPECT_EQ(Count(log, "Video kit: stream " + url + " reconnected at "), 1) << log;
    EXPECT_EQ(Count(log, " ====> WARNING: Video device 1 streams "), 1) << log;
    // Frames missed while the stream was away are dropped frames.
    EXPECT_NE(log.find("\n Camera 1 Number of dropped frames = "), std::string::npos) << log;
}

// A network camera that is down when the night starts is waited for (it used to be given up after its
// open_timeout, exit 25, and the night was lost), and the credentials of its URL, in the user part and
// in the query, are never shown: not on the console, not in the capture log.
TEST(StreamCameraE2E, ACameraDownAtStartUpIsWaitedForAndItsSecretsNeverShown) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg (scripts/setup)";
    int port = FreePort();
    ASSERT_GT(port, 0);
    const std::string url =
        "tcp://admin:s3cr3tpw@127.0.0.1:" + std::to_string(port) + "?user=admin&pwd=hunter2";
    const std::string shown = "tcp://admin:***@127.0.0.1:" + std::to_string(port) + "?user=***&pwd=***";
    std::string root = e2e::StationRoot("stream_down");
    RemovedAtEnd cleanup{root};
    e2e::Program p = e2e::Start(
        e2e::Bin("KVR_CaptureTwoAndDetect"), {"-1", "1", "2", "0.05", root},
        {"KVR_VIDEO_DEVICES=" + url + "|open_timeout=1,read_timeout=2,max_backoff=1;sim", "KVR_DISPLAY=none"},
        false);
    ASSERT_TRUE(e2e::WaitFor(p, "Video kit: stream " + shown + " cannot be reached at start-up (", 60000))
        << p.output;
    auto server = std::make_unique<StreamServer>(port);
    ASSERT_TRUE(e2e::WaitFor(p, " CAPTURE STARTED ", 120000)) << p.output;
    kill(p.pid, SIGTERM);
    EXPECT_EQ(e2e::Finish(p, 120000), 0) << p.output;
    server->Stop();
    std::string log = e2e::ReadFile(e2e::NightFolder(root, "CapturedFiles") + "CaptureStats.log");
    EXPECT_NE(log.find("Video kit: stream " + shown + " cannot be reached at start-up ("), std::string::npos)
        << log;
    EXPECT_NE(log.find("Video kit: stream " + shown + " reached at "), std::string::npos) << log;
    for (const char* secret : {"s3cr3tpw", "hunter2"}) {
        EXPECT_EQ(p.output.find(secret), std::string::npos) << p.output;
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
}

// A stream option that does not parse is named, not reported as a computer without cameras.
TEST(StreamCameraE2E, ABadStreamOptionIsNamed) {
    std::string root = e2e::StationRoot("stream_badoption");
    RemovedAtEnd cleanup{root};
    e2e::Program p = e2e::RunPiped(
        e2e::Bin("KVR_CaptureTwoAndDetect"), {"-1", "1", "2", "1", root},
        {"KVR_VIDEO_DEVICES=rtsp://admin:pw0rd@cam/x|open_timeout=soon;sim", "KVR_DISPLAY=none"}, "", 60000);
    SCOPED_TRACE(p.output);
    EXPECT_EQ(p.exitCode, 23);
    EXPECT_NE(p.output.find(" ====> ERROR: KVR_VIDEO_DEVICES item \"rtsp://admin:***@cam/x\": stream option "
                            "open_timeout=soon is not a number of seconds"),
              std::string::npos);
    EXPECT_EQ(p.output.find("No video digitizer"), std::string::npos);
    EXPECT_EQ(p.output.find("pw0rd"), std::string::npos);
}

} // namespace
