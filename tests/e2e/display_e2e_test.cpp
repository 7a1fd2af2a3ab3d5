// The live display of a whole run with two simulated cameras: on a private X server (the windows
// with their titles, sizes and places, the title text while waiting and the start text on the screen),
// and without any display (off-screen windows whose snapshots show the block images with their FF
// names).
#include <algorithm>
#include <cstring>

#include "capture/four_product.h"
#include "e2e/run_harness.h"
#include "e2e/xvfb_session.h"
#include "platform/window_kit.h"
#include "run/live_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

const char* kCameras = "KVR_VIDEO_DEVICES=sim:speed=4;sim:speed=4";
constexpr platform::Colour kBlue{30, 144, 255}, kGold{218, 165, 32};

// Pixels in the rectangle that lean to the text colour (blue or gold) over a dark sky.
int TextPixels(const platform::Image& c, int x0, int y0, int x1, int y1, platform::Colour colour) {
    int n = 0;
    for (int y = y0; y < y1 && y < c.height; ++y)
        for (int x = x0; x < x1 && x < c.width; ++x) {
            const uint8_t* p = &c.pixels[(static_cast<size_t>(y) * c.width + x) * 4];
            int r = p[2], b = p[0];
            if (colour.blue > colour.red ? (b > r + 60 && b > 80) : (r > b + 60 && r > 80)) ++n;
        }
    return n;
}

// Runs its action when the test leaves its scope, also through a failed assertion.
struct AtExit {
    std::function<void()> action;
    ~AtExit() { action(); }
};

void EndIfRunning(e2e::Program& p) {
    if (!p.exited && p.pid > 0) {
        kill(p.pid, SIGKILL);
        e2e::Finish(p, 5000);
    }
}

bool ExactlyGold(const uint8_t* p) {
    return p[2] == kGold.red && p[1] == kGold.green && p[0] == kGold.blue;
}

TEST(DisplayE2E, WindowsOnTheScreenShowTitleAndStartTexts) {
    if (!xvfb::Available()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    xvfb::Session x;
    std::string why;
    ASSERT_TRUE(xvfb::Start(x, 1920, 1080, &why)) << why;
    AtExit stopServer{[&] { xvfb::Stop(x); }};
    std::string root = e2e::StationRoot("display_screen");
    // No set duration: the run shows live frames until the operator's carriage return.
    e2e::Program p = e2e::Start(e2e::Bin("KVR_CaptureTwoAndDetect"), {"-1", "1", "2", "0", root},
                                {kCameras, "KVR_DISPLAY=", "WAYLAND_DISPLAY=", "KVR_SNAPSHOT_DIR="}, false);
    AtExit endRun{[&] { EndIfRunning(p); }};
    bool waiting = e2e::WaitFor(p, "Enter CR when ready", 60000);
    EXPECT_TRUE(waiting) << p.output;

    // Both windows, found on the desktop by their titles, side by side with the cameras' sizes.
    platform::Rect r1, r2;
    platform::WindowHandle h1 = platform::FindWindowByTitle(run::kWindowTitle1);
    platform::WindowHandle h2 = platform::FindWindowByTitle(run::kWindowTitle2);
    ASSERT_EQ(h1.kind, 2) << p.output;
    ASSERT_EQ(h2.kind, 2);
    ASSERT_TRUE(platform::GetWindowRect(h1, &r1));
    ASSERT_TRUE(platform::GetWindowRect(h2, &r2));
    EXPECT_EQ(r1.x, 0);
    EXPECT_EQ(r1.y, 0);
    EXPECT_EQ(r1.width, 640);
    EXPECT_EQ(r1.height, 480);
    EXPECT_EQ(r2.x, 640);
    EXPECT_EQ(r2.y, 0);
    EXPECT_EQ(r2.width, 640);
    EXPECT_EQ(r2.height, 480);

    // While waiting: the live sky with "KVR Capture" from (200, 160) in each window.
    platform::Image shot;
    int title1 = 0, title2 = 0;
    for (int i = 0; i < 60 && (title1 < 200 || title2 < 200); ++i) {
        if (xvfb::Screenshot(x, shot)) {
            title1 = TextPixels(shot, 200, 160, 460, 220, kBlue);
            title2 = TextPixels(shot, 840, 160, 1100, 220, kBlue);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(title1, 200);
    EXPECT_GT(title2, 200);
    EXPECT_EQ(TextPixels(shot, 0, 0, 190, 480, kBlue), 0) << "nothing left of the title text";

    // Capture starts: "CAPTURE STARTED" at (20, 10) in both windows (and no block name yet: it would
    // reach far further right).
    e2e::Type(p, "\r");
    EXPECT_TRUE(e2e::WaitFor(p, " CAPTURE STARTED", 20000)) << p.output;
    bool started = false;
    for (int i = 0; i < 100 && !started; ++i) {
        if (xvfb::Screenshot(x, shot))
            started = TextPixels(shot, 20, 10, 180, 30, kGold) > 50 &&
                      TextPixels(shot, 660, 10, 820, 30, kGold) > 50 &&
                      TextPixels(shot, 220, 10, 400, 30, kGold) == 0 &&
                      TextPixels(shot, 860, 10, 1040, 30, kGold) == 0;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(started) << "the screen never showed the start text in both windows";

    // Ctrl-P twice ends the run; the windows close with it.
    e2e::Type(p, "\x10");
    EXPECT_TRUE(e2e::WaitFor(p, "Enter CTRL-P again", 20000)) << p.output;
    e2e::Type(p, "\x10");
    EXPECT_EQ(e2e::Finish(p, 120000), 0) << p.output;
    EXPECT_EQ(platform::FindWindowByTitle(run::kWindowTitle1).kind, 0);
    std::filesystem::remove_all(root);
}

// Waits (pumping the program's output) until done() holds or the program ends; false if it ended first.
bool WaitUntil(e2e::Program& p, const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (p.exited || std::chrono::steady_clock::now() > end) return false;
        e2e::Pump(p, 100);
        int status;
        if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
            p.exited = true;
            p.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return true;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The X server goes away during capture (killed, as a crashed desktop or a dropped session would):
// the night goes on with its windows off-screen, the capture log says so once, and the run ends as
// usual. Before, Xlib ended the process at once ("X connection to :N broken", exit 1, no wrap-up).
TEST(DisplayE2E, LosingTheScreenDuringCaptureKeepsTheNightGoingOffScreen) {
    if (!xvfb::Available()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    xvfb::Session x;
    std::string why;
    ASSERT_TRUE(xvfb::Start(x, 1920, 1080, &why)) << why;
    AtExit stopServer{[&] { xvfb::Stop(x); }};
    std::string root = e2e::StationRoot("display_lost");
    std::string snaps = root + "snapshots/";
    std::filesystem::create_directories(snaps);
    e2e::Program p =
        e2e::Start(e2e::Bin("KVR_CaptureTwoAndDetect"), {"-1", "1", "2", "0", root},
                   {kCameras, "KVR_DISPLAY=", "WAYLAND_DISPLAY=", "KVR_SNAPSHOT_DIR=" + snaps}, true);
    AtExit endRun{[&] { EndIfRunning(p); }};
    ASSERT_TRUE(e2e::WaitFor(p, "Enter CR when ready", 120000)) << p.output;
    // The windows are on the screen: the title text shows in window 1 (read from the server's screen, so
    // that this program holds no connection of its own to the server that goes away).
    platform::Image shot;
    EXPECT_TRUE(WaitUntil(
        p, [&] { return xvfb::Screenshot(x, shot) && TextPixels(shot, 200, 160, 460, 220, kBlue) > 200; },
        120000))
        << "the windows never showed on the screen";
    e2e::Type(p, "\r");
    ASSERT_TRUE(e2e::WaitFor(p, " CAPTURE STARTED", 60000)) << p.output;
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    ASSERT_FALSE(night.empty());
    ASSERT_TRUE(WaitUntil(
        p, [&] { return !e2e::FFNames(night).empty(); }, 300000))
        << p.output;

    xvfb::Stop(x);
    const size_t filesAtLoss = e2e::FFNames(night).size();
    // Capture goes on: both cameras write further blocks, and the windows are drawn off-screen.
    EXPECT_TRUE(WaitUntil(
        p, [&] { return e2e::FFNames(night).size() >= filesAtLoss + 2; }, 300000))
        << "no FF file after the screen was lost\n"
        << p.output;
    EXPECT_TRUE(WaitUntil(
        p, [&] { return Count(e2e::ReadFile(night + "CaptureStats.log"), "Live display: the screen") > 0; },
        300000))
        << p.output;
    ASSERT_FALSE(p.exited) << "exit " << p.exitCode << "\n" << p.output;
    std::vector<uint8_t> atLoss;
    {
        platform::Image im;
        std::string error;
        if (platform::ImageReadPNG(snaps + "window1.png", im, &error)) atLoss = im.pixels;
    }
    EXPECT_TRUE(WaitUntil(
        p,
        [&] {
            platform::Image im;
            std::string error;
            return platform::ImageReadPNG(snaps + "window1.png", im, &error) && im.pixels != atLoss;
        },
        300000))
        << "the off-screen window was not drawn after the loss";

    e2e::Type(p, "\x10");
    EXPECT_TRUE(e2e::WaitFor(p, "Enter CTRL-P again", 60000)) << p.output;
    e2e::Type(p, "\x10");
    EXPECT_EQ(e2e::Finish(p, 300000), 0) << p.output;
    std::string log = e2e::ReadFile(night + "CaptureStats.log");
    EXPECT_EQ(Count(log, "Live display: the screen"), 1u) << log;
    EXPECT_EQ(p.output.find("X connection"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("Live display: the screen"), std::string::npos) << p.output;
    std::filesystem::remove_all(root);
}

TEST(DisplayE2E, WithoutDisplaySnapshotsShowBlockImagesWithTheirNames) {
    std::string root = e2e::StationRoot("display_offscreen");
    std::string snaps = root + "snapshots/";
    std::filesystem::create_directories(snaps);
    // An open run, stopped with Ctrl-P twice once both windows have shown a block name: however slowly a
    // loaded machine delivers the frames (camera 2 shows its first name after 624 frames).
    const int W = 640, H = 480;
    e2e::Program p = e2e::Start(
        e2e::Bin("KVR_CaptureTwoAndDetect"), {"-1", "1", "2", "0", root},
        {kCameras, "DISPLAY=", "WAYLAND_DISPLAY=", "KVR_DISPLAY=", "KVR_SNAPSHOT_DIR=" + snaps}, true);
    AtExit endRun{[&] { EndIfRunning(p); }};
    ASSERT_TRUE(e2e::WaitFor(p, "Enter CR when ready", 120000)) << p.output;
    e2e::Type(p, "\r");
    // Keep every distinct picture that carries a block name (a long gold text at the top left); the
    // last picture of a run may be a block image whose name is still to come.
    std::vector<platform::Image> named[2];
    platform::Image last[2];
    bool stopAsked = false;
    // Only a bound for a run that never shows a name, so that the test ends with its finding.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(6);
    while (!p.exited) {
        e2e::Pump(p, 100);
        int status;
        if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
            p.exited = true;
            p.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        for (int k = 0; k < 2; ++k) {
            platform::Image im;
            std::string error;
            if (!platform::ImageReadPNG(snaps + "window" + std::to_string(k + 1) + ".png", im, &error))
                continue;
            if (im.pixels == last[k].pixels) continue;
            last[k] = im;
            if (TextPixels(im, 220, 10, 400, 30, kGold) > 20) named[k].push_back(im);
        }
        ASSERT_LT(named[0].size() + named[1].size(), 200u);
        bool enough = !named[0].empty() && !named[1].empty();
        if (!stopAsked && !p.exited && (enough || std::chrono::steady_clock::now() > giveUp)) {
            e2e::Type(p, "\x10");
            ASSERT_TRUE(e2e::WaitFor(p, "Enter CTRL-P again", 60000)) << p.output;
            e2e::Type(p, "\x10");
            stopAsked = true;
        }
    }
    e2e::Finish(p, 300000);
    ASSERT_EQ(p.exitCode, 0) << p.output;
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    std::vector<std::string> files = e2e::FFNames(night);

    // Each named picture is exactly one block's mean image, with exactly that block's name.
    static capture::FourProduct ff;
    capture::FourProduct_MemClear(&ff);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(testing::Message() << "window " << k + 1);
        EXPECT_FALSE(named[k].empty()) << "no snapshot showed a block name";
        const std::string prefix = k == 0 ? "FF001_" : "FF002_";
        for (const platform::Image& im : named[k]) {
            ASSERT_EQ(im.width, W);
            ASSERT_EQ(im.height, H);
            std::string match;
            for (const std::string& name : files) {
                if (name.rfind(prefix, 0) != 0) continue;
                // The fully covered pixels of the name are exactly gold whatever lies beneath.
                platform::Image text;
                text.width = W;
                text.height = 40;
                text.pixels.assign(W * 40 * 4, 0);
                platform::ImageDrawString(text, 20, 10, name.c_str(), kGold, 16);
                bool same = true;
                for (int i = 0; i < W * 40 && same; ++i)
                    same = ExactlyGold(&text.pixels[4 * i]) == ExactlyGold(&im.pixels[4 * i]);
                if (same) match = name;
            }
            ASSERT_FALSE(match.empty()) << "a picture's name is none of the camera's FF files";
            ASSERT_EQ(capture::FourProduct_ReadFFChecked((night + match).c_str(), &ff), capture::kFFReadOk);
            int differ = 0;
            for (int i = W * 40; i < W * H; ++i) {
                const uint8_t* q = &im.pixels[4 * i];
                uint8_t ave = ff.avePixel[0][i];
                if (q[0] != ave || q[1] != ave || q[2] != ave) ++differ;
            }
            EXPECT_EQ(differ, 0) << "the picture named " << match << " is not that block's mean image";
        }
    }
    capture::FourProduct_MemFree(&ff);
    std::filesystem::remove_all(root);
}

} // namespace
