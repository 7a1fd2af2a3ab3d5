// Tests of the window kit: memory drawing and PNG files, and the screen backend on a private X server
// (windows with their titles, sizes and places, what the screen shows, moving another window, and a
// window closed by the user).
#include "platform/window_kit.h"

#include "e2e/xvfb_session.h"
#include "platform/window_kit_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>
// After gtest: Xlib's macros (None, Bool, Status) would break gtest's own names.
#include <X11/Xlib.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include "temp_cleanup.h"

namespace {

platform::Image Filled(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    platform::Image im;
    im.width = w;
    im.height = h;
    im.pixels.resize(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < im.pixels.size(); i += 4) {
        im.pixels[i] = b;
        im.pixels[i + 1] = g;
        im.pixels[i + 2] = r;
        im.pixels[i + 3] = 0;
    }
    return im;
}

const uint8_t* At(const platform::Image& im, int x, int y) {
    return &im.pixels[(static_cast<size_t>(y) * im.width + x) * 4];
}

int CountColour(const platform::Image& im, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = At(im, x, y);
            if (p[2] == r && p[1] == g && p[0] == b) ++n;
        }
    return n;
}

TEST(WindowKitImage, PngRoundTripAndErrors) {
    platform::Image im = Filled(7, 5, 10, 20, 30);
    im.pixels[(2 * 7 + 3) * 4 + 2] = 250; // one red pixel at (3, 2)
    std::string dir =
        temp_cleanup::RemoveAtExit(testing::TempDir() + "kvr_window_kit_png_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string error;
    ASSERT_TRUE(platform::ImageWritePNG(im, dir + "/a.png", &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir + "/a.png.tmp"));
    platform::Image back;
    ASSERT_TRUE(platform::ImageReadPNG(dir + "/a.png", back, &error)) << error;
    ASSERT_EQ(back.width, 7);
    ASSERT_EQ(back.height, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(At(back, x, y)[c], At(im, x, y)[c]) << x << "," << y;

    // A folder that does not exist, and a file that is no picture, are reported by name.
    EXPECT_FALSE(platform::ImageWritePNG(im, dir + "/missing/b.png", &error));
    EXPECT_NE(error.find(dir + "/missing/b.png"), std::string::npos) << error;
    std::FILE* f = std::fopen((dir + "/c.png").c_str(), "wb");
    std::fputs("not a picture", f);
    std::fclose(f);
    EXPECT_FALSE(platform::ImageReadPNG(dir + "/c.png", back, &error));
    EXPECT_NE(error.find("c.png"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

TEST(WindowKitImage, LinesAndTexts) {
    platform::Image im = Filled(40, 30, 0, 0, 0);
    platform::ImageDrawLine(im, 2, 3, 30, 3, {255, 0, 0}, 1);
    EXPECT_EQ(CountColour(im, 0, 0, 40, 30, 255, 0, 0), 29);
    EXPECT_EQ(At(im, 2, 3)[2], 255);
    EXPECT_EQ(At(im, 30, 3)[2], 255);
    // A wide pen covers a band; lines leaving the picture are clipped.
    platform::ImageDrawLine(im, -100, 20, 100, 20, {0, 255, 0}, 3);
    EXPECT_EQ(CountColour(im, 0, 0, 40, 30, 0, 255, 0), 40 * 3);
    // A diagonal touches every row between its ends.
    platform::Image d = Filled(20, 20, 0, 0, 0);
    platform::ImageDrawLine(d, 0, 0, 19, 19, {0, 0, 255}, 1);
    for (int y = 0; y < 20; ++y) EXPECT_EQ(At(d, y, y)[0], 255) << y;

    // Text in the given colour from its top-left corner on, nothing before it; empty text draws nothing.
    platform::Image t = Filled(200, 60, 0, 0, 0);
    platform::ImageDrawString(t, 50, 20, "", {255, 255, 255}, 16);
    EXPECT_EQ(CountColour(t, 0, 0, 200, 60, 0, 0, 0), 200 * 60);
    platform::ImageDrawString(t, 50, 20, "KVR 123", {255, 255, 255}, 16);
    EXPECT_GT(CountColour(t, 50, 20, 200, 40, 255, 255, 255), 20);
    EXPECT_EQ(CountColour(t, 0, 0, 50, 60, 0, 0, 0), 50 * 60);
    EXPECT_EQ(CountColour(t, 0, 0, 200, 20, 0, 0, 0), 200 * 20);
    // Drawn near the edge, the text is clipped rather than written outside the picture.
    platform::ImageDrawString(t, 190, 55, "overflow", {255, 255, 255}, 48);
    platform::ImageDrawString(t, -500, -500, "overflow", {255, 255, 255}, 48);
}

// Lines whose ends lie near the integer limits (a damaged detection log's coordinates): only the part
// crossing the picture is drawn, exactly where the whole line would pass, and the far ends neither
// overflow nor are walked.
TEST(WindowKitImage, LinesWithEndsNearTheIntegerLimitsAreClippedToThePicture) {
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    struct Case {
        int32_t x0, y0, x1, y1, width;
        int expectedPixels; // on a 40 x 30 picture
        int rowOrColumn;    // the row (horizontal) or column (vertical) that must be covered; -1: diagonal
        bool horizontal;
    };
    const Case cases[] = {
        {kMin, 7, kMax, 7, 1, 40, 7, true},          // across the whole range, one row
        {kMax, 12, kMin, 12, 3, 40 * 3, 12, true},   // right to left, a wide pen at both limits
        {5, kMin, 5, kMax, 1, 30, 5, false},         // top to bottom
        {kMin, kMin, kMax, kMax, 1, 30, -1, false},  // the main diagonal through the picture
        {kMax, kMax, kMax - 1, kMax, 3, 0, 0, true}, // far outside: nothing drawn
        {kMin, kMax, kMin, kMin, 1, 0, 0, false},    // a vertical line left of the picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1);
        platform::Image im = Filled(40, 30, 0, 0, 0);
        platform::ImageDrawLine(im, c.x0, c.y0, c.x1, c.y1, {255, 0, 0}, c.width);
        EXPECT_EQ(CountColour(im, 0, 0, 40, 30, 255, 0, 0), c.expectedPixels);
        if (c.expectedPixels == 0) continue;
        if (c.rowOrColumn < 0) {
            for (int i = 0; i < 30; ++i) EXPECT_EQ(At(im, i, i)[2], 255) << i;
        } else if (c.horizontal) {
            for (int x = 0; x < 40; ++x) EXPECT_EQ(At(im, x, c.rowOrColumn)[2], 255) << x;
        } else {
            for (int y = 0; y < 30; ++y) EXPECT_EQ(At(im, c.rowOrColumn, y)[2], 255) << y;
        }
    }
    // A text placed at the integer limits is simply outside.
    platform::Image t = Filled(40, 30, 0, 0, 0);
    platform::ImageDrawString(t, kMax - 2, kMax - 2, "88", {255, 255, 255}, 16);
    EXPECT_EQ(CountColour(t, 0, 0, 40, 30, 0, 0, 0), 40 * 30);
}

// ---- Screen backend on a private X server ----

class WindowKitScreen : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!xvfb::Available()) return;
        unsetenv("KVR_DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("KVR_SNAPSHOT_DIR");
        std::string why;
        started_ = xvfb::Start(session_, 1280, 1024, &why);
        if (!started_) std::fprintf(stderr, "Xvfb: %s\n", why.c_str());
    }
    static void TearDownTestSuite() { xvfb::Stop(session_); }
    void SetUp() override {
        if (!xvfb::Available()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
        ASSERT_TRUE(started_);
        ASSERT_EQ(platform::WindowKitStart(), platform::WindowBackend::Screen);
    }
    // Waits (up to 3 s) until the screen shows at least `want` pixels of the colour in the rectangle.
    static int WaitForColour(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b, int want) {
        int n = 0;
        for (int i = 0; i < 60; ++i) {
            platform::Image shot;
            if (xvfb::Screenshot(session_, shot)) n = CountColour(shot, x0, y0, x1, y1, r, g, b);
            if (n >= want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return n;
    }
    static xvfb::Session session_;
    static bool started_;
};
xvfb::Session WindowKitScreen::session_;
bool WindowKitScreen::started_ = false;

TEST_F(WindowKitScreen, WindowShowsTitleSizePlaceAndPicture) {
    platform::Rect desk = platform::GetDesktopRect();
    EXPECT_EQ(desk.width, 1280);
    EXPECT_EQ(desk.height, 1024);

    platform::Window* w = platform::openWindow(320, 240, 30, 40);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->sdlWindow, nullptr);
    platform::setTitle(w, "KVR kit test window");
    // Seen from the desktop (as another program sees it): title, place and size of the drawing area.
    uint64_t id = 0;
    for (int i = 0; i < 40 && id == 0; ++i) {
        id = platform::kit::DesktopFind("KVR kit test window");
        if (id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(id, 0u);
    platform::Rect r;
    ASSERT_TRUE(platform::kit::DesktopRect(id, &r));
    EXPECT_EQ(r.x, 30);
    EXPECT_EQ(r.y, 40);
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
    EXPECT_EQ(platform::kit::DesktopTitle(id), "KVR kit test window");
    platform::WindowHandle own = platform::FindWindowByTitle("KVR kit test window");
    EXPECT_EQ(own.kind, 1);
    platform::SetForegroundWindow(own); // raises without taking the keyboard

    // A fresh window is white; a drawn image and a text appear on the screen at the window's place.
    EXPECT_EQ(WaitForColour(30, 40, 350, 280, 255, 255, 255, 320 * 240), 320 * 240);
    platform::Image red = Filled(320, 240, 200, 0, 0);
    platform::DrawImage(w, red, 0, 0, 320, 240);
    EXPECT_EQ(WaitForColour(30, 40, 350, 280, 200, 0, 0, 320 * 240), 320 * 240);
    platform::SetPen(w, {255, 255, 0}, 2);
    platform::SetFont(w, 16, 0, 0, "ARIEL");
    platform::DrawString(w, 20, 10, "CAPTURE STARTED");
    EXPECT_GT(WaitForColour(50, 50, 250, 75, 255, 255, 0, 40), 40);
    platform::Image shot;
    ASSERT_TRUE(xvfb::Screenshot(session_, shot));
    EXPECT_EQ(CountColour(shot, 0, 0, 30, 1024, 255, 255, 0), 0) << "nothing outside the window";
    EXPECT_EQ(CountColour(shot, 350, 0, 1280, 1024, 255, 255, 0), 0) << "nothing outside the window";

    platform::setCloseWait(w, false);
    platform::closeWindow(w);
    for (int i = 0; i < 40 && platform::kit::DesktopFind("KVR kit test window") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(platform::kit::DesktopFind("KVR kit test window"), 0u);
}

TEST_F(WindowKitScreen, MovesAnotherWindowOfTheDesktop) {
    // A kit window stands in for the console's terminal: found and moved as any desktop window.
    platform::Window* w = platform::openWindow(200, 100, 0, 0);
    platform::setTitle(w, "KVR kit stand-in console");
    uint64_t id = 0;
    for (int i = 0; i < 40 && id == 0; ++i) {
        id = platform::kit::DesktopFind("KVR kit stand-in console");
        if (id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(id, 0u);
    platform::WindowHandle h;
    h.kind = 2;
    h.id = id;
    ASSERT_TRUE(platform::MoveWindow(h, 0, 505, 640, 300));
    platform::Rect r;
    ASSERT_TRUE(platform::GetWindowRect(h, &r));
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 505);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 300);
    platform::SetForegroundWindow(h);
    platform::closeWindow(w);
    // A vanished window or an empty handle: nothing happens, nothing fails hard.
    EXPECT_FALSE(platform::GetWindowRect(h, &r));
    EXPECT_FALSE(platform::MoveWindow(platform::WindowHandle(), 0, 0, 10, 10));
    platform::SetForegroundWindow(platform::WindowHandle());
    EXPECT_EQ(platform::FindWindowByTitle("no window has this title").kind, 0);
}

TEST_F(WindowKitScreen, WindowClosedByTheUserStaysUsableInMemory) {
    platform::Window* w = platform::openWindow(160, 120, 400, 0);
    platform::setTitle(w, "KVR kit window to close");
    uint64_t id = 0;
    for (int i = 0; i < 40 && id == 0; ++i) {
        id = platform::kit::DesktopFind("KVR kit window to close");
        if (id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(id, 0u);
    // What a window manager sends when the user clicks the close box.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<::Window>(id);
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, static_cast<::Window>(id), False, NoEventMask, &ev);
    XFlush(dpy);
    XCloseDisplay(dpy);

    platform::Image grey = Filled(160, 120, 90, 90, 90);
    for (int i = 0; i < 60 && !w->closedByUser; ++i) {
        platform::DrawImage(w, grey, 0, 0, 160, 120); // every drawing call services the events
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(w->closedByUser);
    EXPECT_EQ(w->sdlWindow, nullptr);
    // The run goes on drawing: the picture is kept in memory.
    platform::Image blue = Filled(160, 120, 0, 0, 250);
    platform::DrawImage(w, blue, 0, 0, 160, 120);
    platform::DrawString(w, 5, 5, "still here");
    EXPECT_EQ(At(w->canvas, 150, 110)[0], 250);
    platform::SetForegroundWindow(platform::FindWindowByTitle("KVR kit window to close"));
    platform::closeWindow(w);
}

} // namespace
