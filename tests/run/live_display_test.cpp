// Tests of the live display: placement of the windows and the console, text positions, loadGrey, the
// display duties of both cameras within a block, and what the windows hold after each step (drawn
// off-screen, with snapshots).
#include "run/live_display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using run::DisplayDuty;

TEST(LiveDisplayPlacement, WindowsSideBySideConsoleBelow) {
    struct Case {
        int32_t c1, r1, c2, r2, w, h;
        run::DisplayPlacement want;
    } cases[] = {
        // Two 640 x 480 cameras on a 1920 x 1080 desktop.
        {640, 480, 640, 480, 1920, 1080, {0, 0, 640, 0, 0, 505, 1920, 545}},
        // Cameras of different sizes: window 2 follows window 1's width, the console the taller one.
        {720, 576, 640, 480, 1920, 1080, {0, 0, 720, 0, 0, 601, 1920, 449}},
        {640, 480, 720, 576, 1280, 1024, {0, 0, 640, 0, 0, 601, 1280, 393}},
    };
    for (const Case& c : cases) {
        run::DisplayPlacement p = run::LiveDisplay_Placement(c.c1, c.r1, c.c2, c.r2, c.w, c.h);
        SCOPED_TRACE(testing::Message() << c.c1 << "x" << c.r1 << " + " << c.c2 << "x" << c.r2);
        EXPECT_EQ(p.window1X, c.want.window1X);
        EXPECT_EQ(p.window1Y, c.want.window1Y);
        EXPECT_EQ(p.window2X, c.want.window2X);
        EXPECT_EQ(p.window2Y, c.want.window2Y);
        EXPECT_EQ(p.consoleX, c.want.consoleX);
        EXPECT_EQ(p.consoleY, c.want.consoleY);
        EXPECT_EQ(p.consoleWidth, c.want.consoleWidth);
        EXPECT_EQ(p.consoleHeight, c.want.consoleHeight);
    }
}

TEST(LiveDisplayScale, FramesThatFitAreShownAsTheyAreLargerOnesShrinkByOneFactor) {
    struct Case {
        const char* name;
        int32_t c1, r1, c2, r2, w, h;
        run::DisplayScale want;
    } cases[] = {
        {"two 640 x 480 cameras", 640, 480, 640, 480, 1920, 1080, {640, 480, 640, 480}},
        {"two PAL cameras", 720, 576, 720, 576, 1920, 1080, {720, 576, 720, 576}},
        {"640 x 480 on a 1366 x 768 desktop", 640, 480, 640, 480, 1366, 768, {640, 480, 640, 480}},
        // 2560 across on 1920: three quarters.
        {"two 1280 x 720 cameras", 1280, 720, 1280, 720, 1920, 1080, {960, 540, 960, 540}},
        // 3840 across on 1920: a half (the height would allow 800 / 1080).
        {"two 1920 x 1080 cameras", 1920, 1080, 1920, 1080, 1920, 1080, {960, 540, 960, 540}},
        // 2560 across allows 0.75, 1080 high with 800 rows of room only 0.7407: the height decides.
        {"1920 x 1080 beside 640 x 480", 1920, 1080, 640, 480, 1920, 1080, {1422, 800, 474, 355}},
        {"a desktop of unknown size", 1920, 1080, 1920, 1080, 0, 0, {1920, 1080, 1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const run::DisplayScale s = run::LiveDisplay_Scale(c.c1, c.r1, c.c2, c.r2, c.w, c.h);
        EXPECT_EQ(s.cols1, c.want.cols1);
        EXPECT_EQ(s.rows1, c.want.rows1);
        EXPECT_EQ(s.cols2, c.want.cols2);
        EXPECT_EQ(s.rows2, c.want.rows2);
        // Whatever the sizes, scaled windows fit across the desktop with the console's room below.
        if (c.w > 0) {
            EXPECT_LE(s.cols1 + s.cols2, c.w);
            EXPECT_LE(std::max(s.rows1, s.rows2), c.h - run::kConsoleRoom);
        }
    }
}

TEST(LiveDisplayPlacement, TextPositions) {
    run::TextPoint t = run::LiveDisplay_TitleTextAt(640, 480);
    EXPECT_EQ(t.x, 200);
    EXPECT_EQ(t.y, 160);
    t = run::LiveDisplay_CompletedTextAt(640, 480);
    EXPECT_EQ(t.x, 205);
    EXPECT_EQ(t.y, 160);
    t = run::LiveDisplay_FinishingTextAt(640, 480);
    EXPECT_EQ(t.x, 160);
    EXPECT_EQ(t.y, 210);
    // Integer division truncated toward zero: odd sizes and a window narrower than the text.
    t = run::LiveDisplay_TitleTextAt(721, 577);
    EXPECT_EQ(t.x, 240);
    EXPECT_EQ(t.y, 192);
    t = run::LiveDisplay_FinishingTextAt(101, 2);
    EXPECT_EQ(t.x, -110);
    EXPECT_EQ(t.y, 50);
}

TEST(LiveDisplayLoadGrey, CopiesGreyIntoBlueGreenRedAndKeepsFourthByte) {
    platform::Image image;
    image.width = 3;
    image.height = 2;
    image.pixels.assign(3 * 2 * 4, 0xAB);
    const uint8_t grey[6] = {0, 1, 127, 128, 254, 255};
    run::loadGrey(image, grey);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(image.pixels[4 * i], grey[i]) << i;
        EXPECT_EQ(image.pixels[4 * i + 1], grey[i]) << i;
        EXPECT_EQ(image.pixels[4 * i + 2], grey[i]) << i;
        EXPECT_EQ(image.pixels[4 * i + 3], 0xAB) << i;
    }
    // An image that was never sized is left alone.
    platform::Image empty;
    run::loadGrey(empty, grey);
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(LiveDisplayDuties, PositionsOfBothCameras) {
    const DisplayDuty order[5] = {DisplayDuty::RaiseWindow, DisplayDuty::LoadMean, DisplayDuty::DrawMean,
                                  DisplayDuty::DrawName, DisplayDuty::RaiseConsole};
    for (int k = 1; k <= 2; ++k) {
        int32_t first = k == 1 ? 250 : 240;
        for (int32_t m = 0; m < 256; ++m) {
            DisplayDuty want = (m >= first && m < first + 5) ? order[m - first] : DisplayDuty::None;
            EXPECT_EQ(run::LiveDisplay_DutyAt(k, m), want) << "camera " << k << " m " << m;
        }
    }
}

// ---- The windows, drawn off-screen ----

bool SameRGB(const platform::Image& a, size_t pixel, uint8_t r, uint8_t g, uint8_t b) {
    return a.pixels[4 * pixel + 2] == r && a.pixels[4 * pixel + 1] == g && a.pixels[4 * pixel] == b;
}

// Pixels of a rectangle of the canvas whose colour leans to the given text colour (red, green, blue
// in their order of strength), on a dark grey background.
int TextPixels(const platform::Image& c, int x0, int y0, int x1, int y1, platform::Colour colour) {
    int n = 0;
    for (int y = y0; y < y1 && y < c.height; ++y)
        for (int x = x0; x < x1 && x < c.width; ++x) {
            const uint8_t* p = &c.pixels[(static_cast<size_t>(y) * c.width + x) * 4];
            int r = p[2], b = p[0];
            bool blueText = colour.blue > colour.red && b > r + 60 && b > 80;
            bool goldText = colour.red > colour.blue && r > b + 60 && r > 80;
            if (blueText || goldText) ++n;
        }
    return n;
}

class LiveDisplayWindows : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // This program draws off-screen, whatever the desktop it runs on.
        setenv("KVR_DISPLAY", "none", 1);
        snapshots_ =
            new std::string(testing::TempDir() + "kvr_live_display_snapshots_" + std::to_string(getpid()));
        std::filesystem::remove_all(*snapshots_);
        std::filesystem::create_directories(*snapshots_);
        setenv("KVR_SNAPSHOT_DIR", snapshots_->c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("KVR_SNAPSHOT_DIR");
        std::filesystem::remove_all(*snapshots_);
        delete snapshots_;
        snapshots_ = nullptr;
    }
    static std::string* snapshots_;
};
std::string* LiveDisplayWindows::snapshots_ = nullptr;

TEST_F(LiveDisplayWindows, WholeRunOfTheDisplay) {
    const int c1 = 640, r1 = 480, c2 = 320, r2 = 240;
    run::LiveDisplay d;
    run::LiveDisplay_Open(d, c1, r1, c2, r2);
    ASSERT_EQ(platform::WindowKitBackend(), platform::WindowBackend::Offscreen);
    ASSERT_NE(d.window[0], nullptr);
    ASSERT_NE(d.window[1], nullptr);
    EXPECT_EQ(d.window[0]->canvas.width, c1);
    EXPECT_EQ(d.window[0]->canvas.height, r1);
    EXPECT_EQ(d.window[1]->canvas.width, c2);
    EXPECT_EQ(d.window[1]->canvas.height, r2);
    EXPECT_EQ(d.window[0]->x, 0);
    EXPECT_EQ(d.window[1]->x, c1);
    EXPECT_EQ(d.image[0].width, c1);
    EXPECT_EQ(d.image[1].height, r2);
    // Both windows are found by their titles; the console has no window of its own off-screen.
    EXPECT_EQ(platform::GetWindowTitle(d.windowHandle[0]), run::kWindowTitle1);
    EXPECT_EQ(platform::GetWindowTitle(d.windowHandle[1]), run::kWindowTitle2);
    EXPECT_EQ(d.consoleHandle.kind, 0);

    // First live frame: the frame with "KVR Capture" in the title colour from (200, 160) on.
    std::vector<uint8_t> live1(c1 * r1, 40), live2(c2 * r2, 40);
    run::LiveDisplay_FirstFrame(d, 1, live1.data());
    run::LiveDisplay_FirstFrame(d, 2, live2.data());
    const platform::Colour blue{30, 144, 255}, gold{218, 165, 32};
    const platform::Image& w1 = d.window[0]->canvas;
    EXPECT_GT(TextPixels(w1, 200, 160, 440, 220, blue), 200);
    EXPECT_EQ(TextPixels(w1, 0, 0, 190, r1, blue), 0) << "nothing left of the text";
    EXPECT_EQ(TextPixels(w1, 0, 0, c1, 150, blue), 0) << "nothing above the text";
    EXPECT_GT(TextPixels(d.window[1]->canvas, 40, 80, 320, 140, blue), 100);

    // Capture start: "CAPTURE STARTED" at (20, 10) over the last live frame.
    run::LiveDisplay_CaptureStarted(d);
    EXPECT_GT(TextPixels(w1, 20, 10, 200, 30, gold), 50);
    EXPECT_EQ(TextPixels(w1, 0, 0, 18, r1, gold), 0);

    // Block duties of camera 1: nothing changes before 252, the mean image at 252, the name at 253.
    std::vector<uint8_t> mean(c1 * r1);
    for (int i = 0; i < c1 * r1; ++i) mean[i] = static_cast<uint8_t>(i % c1 / 4);
    const char* name = "FF001_20110812_223015_123_0000256.bin";
    platform::Image before = w1;
    for (int32_t m = 0; m < 252; ++m) run::LiveDisplay_FrameDuty(d, 1, m, mean.data(), name);
    EXPECT_EQ(w1.pixels, before.pixels);
    run::LiveDisplay_FrameDuty(d, 1, 252, mean.data(), name);
    EXPECT_EQ(w1.pixels, d.image[0].pixels) << "the mean image, 1:1";
    EXPECT_TRUE(SameRGB(w1, 5 * c1 + 400, 100, 100, 100));
    run::LiveDisplay_FrameDuty(d, 1, 253, mean.data(), name);
    // The 37-character name reaches much further right than "CAPTURE STARTED".
    EXPECT_GT(TextPixels(w1, 220, 10, 400, 30, gold), 30);
    platform::Image named = w1;
    run::LiveDisplay_FrameDuty(d, 1, 254, mean.data(), name);
    run::LiveDisplay_FrameDuty(d, 1, 255, mean.data(), name);
    EXPECT_EQ(w1.pixels, named.pixels);

    // Camera 2's duties sit at 240..244; the first block shows the copied frame with no name.
    std::vector<uint8_t> mean2(c2 * r2, 77);
    platform::Image& w2 = d.window[1]->canvas;
    for (int32_t m = 245; m < 256; ++m) run::LiveDisplay_FrameDuty(d, 2, m, mean2.data(), "");
    EXPECT_FALSE(SameRGB(w2, 0, 77, 77, 77));
    for (int32_t m = 240; m < 245; ++m) run::LiveDisplay_FrameDuty(d, 2, m, mean2.data(), "");
    for (size_t i = 0; i < static_cast<size_t>(c2 * r2); ++i)
        ASSERT_TRUE(SameRGB(w2, i, 77, 77, 77)) << "pixel " << i << ": no name drawn in the first block";

    // Wrap-up texts of window 1 in the title colour, at their two places.
    std::vector<uint8_t> last(c1 * r1, 20);
    run::LiveDisplay_WrapUp(d, 1, last.data());
    EXPECT_GT(TextPixels(w1, 205, 160, 460, 195, blue), 100);
    EXPECT_GT(TextPixels(w1, 160, 210, 500, 245, blue), 100);
    EXPECT_EQ(TextPixels(w1, 0, 0, 150, r1, blue), 0);
    platform::Image final1 = w1;

    run::LiveDisplay_Close(d);
    EXPECT_EQ(d.window[0], nullptr);
    EXPECT_EQ(d.window[1], nullptr);
    run::LiveDisplay_Close(d); // a second close does nothing

    // The snapshot of window 1 is the last picture drawn in it.
    platform::Image snap;
    std::string error;
    ASSERT_TRUE(platform::ImageReadPNG(*snapshots_ + "/window1.png", snap, &error)) << error;
    ASSERT_EQ(snap.width, c1);
    ASSERT_EQ(snap.height, r1);
    for (size_t i = 0; i < static_cast<size_t>(c1 * r1); ++i)
        ASSERT_TRUE(
            SameRGB(snap, i, final1.pixels[4 * i + 2], final1.pixels[4 * i + 1], final1.pixels[4 * i]))
            << "pixel " << i;
    ASSERT_TRUE(platform::ImageReadPNG(*snapshots_ + "/window2.png", snap, &error)) << error;
    EXPECT_EQ(snap.width, c2);
    EXPECT_EQ(snap.height, r2);
}

TEST_F(LiveDisplayWindows, HdCamerasAreShownScaledToFitTheDesktop) {
    // The off-screen desktop is 1920 x 1080: two 1920 x 1080 cameras are shown at half size, two
    // 1280 x 720 cameras at three quarters (shown pixels averaging one or two frame pixels a side).
    struct Case {
        int32_t cols, rows, shownCols, shownRows;
    } cases[] = {{1920, 1080, 960, 540}, {1280, 720, 960, 540}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows);
        run::LiveDisplay d;
        run::LiveDisplay_Open(d, c.cols, c.rows, c.cols, c.rows);
        ASSERT_NE(d.window[1], nullptr);
        const platform::Image& w1 = d.window[0]->canvas;
        const platform::Image& w2 = d.window[1]->canvas;
        EXPECT_EQ(w1.width, c.shownCols);
        EXPECT_EQ(w1.height, c.shownRows);
        EXPECT_EQ(w2.width, c.shownCols);
        EXPECT_EQ(d.window[1]->x, c.shownCols) << "window 2 beside window 1, both on the desktop";
        EXPECT_EQ(d.image[0].width, c.shownCols);

        // The title text at its place on the shown window.
        std::vector<uint8_t> frame(static_cast<size_t>(c.cols) * c.rows, 40);
        run::LiveDisplay_FirstFrame(d, 1, frame.data());
        const platform::Colour blue{30, 144, 255};
        const int tx = c.shownCols / 2 - 120, ty = c.shownRows / 3;
        EXPECT_GT(TextPixels(w1, tx, ty, tx + 240, ty + 60, blue), 200);
        EXPECT_EQ(TextPixels(w1, 0, 0, tx - 10, c.shownRows, blue), 0);

        // A block's mean: an even level of 77 with a one-pixel bright column at frame column 1001.
        std::vector<uint8_t> mean(frame.size(), 77);
        for (int32_t r = 0; r < c.rows; ++r) mean[static_cast<size_t>(r) * c.cols + 1001] = 255;
        for (int32_t m = 240; m < 256; ++m) run::LiveDisplay_FrameDuty(d, 2, m, mean.data(), "");
        // The shown column that covers frame column 1001: frame columns edge(x) .. edge(x + 1) - 1, where
        // edge(i) = i x cols / shownCols; every shown pixel is the rounded mean of the pixels it covers.
        auto edge = [](int64_t i, int64_t n, int64_t shown) { return static_cast<int32_t>(i * n / shown); };
        int32_t x = 0;
        while (edge(x + 1, c.cols, c.shownCols) <= 1001) ++x;
        const int32_t width = edge(x + 1, c.cols, c.shownCols) - edge(x, c.cols, c.shownCols);
        int wrong = 0;
        for (int32_t y = 0; y < c.shownRows; ++y) {
            const int32_t high = edge(y + 1, c.rows, c.shownRows) - edge(y, c.rows, c.shownRows);
            const int32_t n = width * high, sum = high * (255 + 77 * (width - 1));
            const uint8_t lineLevel = static_cast<uint8_t>((sum + n / 2) / n);
            for (int32_t i = 0; i < c.shownCols; ++i) {
                const uint8_t want = i == x ? lineLevel : 77;
                wrong += !SameRGB(w2, static_cast<size_t>(y) * c.shownCols + i, want, want, want);
            }
        }
        EXPECT_GT(w2.pixels[4 * static_cast<size_t>(x)], 77) << "the line shows brighter than the level";
        EXPECT_EQ(wrong, 0) << "the line at shown column " << x;
        run::LiveDisplay_Close(d);
    }
}

TEST_F(LiveDisplayWindows, CallsBeforeOpeningOrWithBadCameraDoNothing) {
    run::LiveDisplay d;
    std::vector<uint8_t> grey(16, 1);
    run::LiveDisplay_ShowGrey(d, 1, grey.data());
    run::LiveDisplay_FirstFrame(d, 2, grey.data());
    run::LiveDisplay_CaptureStarted(d);
    run::LiveDisplay_FrameDuty(d, 1, 252, grey.data(), "x");
    run::LiveDisplay_WrapUp(d, 3, grey.data());
    run::LiveDisplay_Close(d);
    EXPECT_EQ(d.window[0], nullptr);
    EXPECT_TRUE(d.image[0].pixels.empty());
}

} // namespace
