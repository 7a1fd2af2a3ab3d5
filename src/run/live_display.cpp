// The live display of the run: placing the camera windows and the console, the live frames and texts
// before capture, the once-per-block refresh during capture, and the completion texts at the end.
#include "run/live_display.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "run/run_state.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace run {

namespace {

constexpr platform::Colour kTitleColour{30, 144, 255}; // title and end texts
constexpr platform::Colour kStartColour{218, 165, 32}; // start text and block names
constexpr const char* kFace = "ARIEL";

// Cameras are numbered 1 and 2 while the arrays start at 0. LiveDisplay_Close nulls the windows,
// so the drawing functions that ask here do nothing after it.
bool ValidCamera(const LiveDisplay& d, int k) {
    return (k == 1 || k == 2) && d.window[k - 1] != nullptr;
}

// Draws with whatever pen and font the window has at the time; LiveDisplay_FirstFrame sets them.
void DrawTitleText(LiveDisplay& d, int k) {
    TextPoint at = LiveDisplay_TitleTextAt(d.shownCols[k - 1], d.shownRows[k - 1]);
    platform::DrawString(d.window[k - 1], at.x, at.y, "KVR Capture");
}

// Steps 4 and 5 of the opening: title, find it by its title, bring it to the front, size its image.
void TitleWindow(LiveDisplay& d, int k, const char* title) {
    // The handle is looked up by title, so the title has to be set first, with a short pause
    // before the search.
    platform::setTitle(d.window[k - 1], title);
    platform::SleepMs(40);
    d.windowHandle[k - 1] = platform::FindWindowByTitle(title);
    platform::SetForegroundWindow(d.windowHandle[k - 1]);
    platform::StoreImage(d.window[k - 1], d.image[k - 1], 0, 0, d.shownCols[k - 1], d.shownRows[k - 1]);
}

// Edges of the frame spans that the shown pixels of one axis average: shown pixel i covers frame
// pixels edge[i] .. edge[i + 1] - 1, at least one each.
std::vector<int32_t> SpanEdges(int32_t frame, int32_t shown) {
    // One edge more than there are shown pixels, the last equal to frame. With 1280 frame pixels
    // on 1000 shown ones the edges begin 0, 1, 2, 3, 5, so shown pixel 3 averages frame pixels 3
    // and 4. No span is empty as long as shown is not larger than frame. The product is taken in
    // 64 bits so that it can't overflow.
    std::vector<int32_t> edge(static_cast<size_t>(shown) + 1);
    for (int32_t i = 0; i <= shown; ++i)
        edge[static_cast<size_t>(i)] = static_cast<int32_t>(static_cast<int64_t>(i) * frame / shown);
    return edge;
}

void DrawFrameImage(LiveDisplay& d, int k) {
    platform::DrawImage(d.window[k - 1], d.image[k - 1], 0, 0, d.shownCols[k - 1], d.shownRows[k - 1]);
}

// A lost screen does not end the night: the kit goes on off-screen and the capture log says so.
void NoteScreenLost(const char* line) {
    LogLine(TheRun(), line);
}

} // namespace

// Expects the sizes as shown, after scaling. The windows sit side by side and the console goes
// below the taller one: with a height of 480 on a 1080-pixel desktop it starts at 505 and is 545
// high, ending 30 pixels above the bottom edge.
DisplayPlacement LiveDisplay_Placement(int32_t cols1, int32_t rows1, int32_t cols2, int32_t rows2,
                                       int32_t desktopWidth, int32_t desktopHeight) {
    (void)cols2;
    DisplayPlacement p;
    p.window1X = 0;
    p.window1Y = 0;
    p.window2X = cols1;
    p.window2Y = 0;
    int32_t h = rows1 > rows2 ? rows1 : rows2;
    p.consoleX = 0;
    p.consoleY = h + 25;
    p.consoleWidth = desktopWidth;
    p.consoleHeight = desktopHeight - h - 55;
    return p;
}

// Shrinks but never enlarges: sizes that fit, or a desktop without usable room, come back
// unchanged. Two 1280x720 cameras on a desktop 1920 wide get the factor 0.75 and become 960x540
// each, provided the height doesn't ask for a smaller one.
DisplayScale LiveDisplay_Scale(int32_t cols1, int32_t rows1, int32_t cols2, int32_t rows2,
                               int32_t desktopWidth, int32_t desktopHeight) {
    DisplayScale s{cols1, rows1, cols2, rows2};
    const int32_t across = cols1 + cols2, high = rows1 > rows2 ? rows1 : rows2;
    const int32_t roomHigh = desktopHeight - kConsoleRoom;
    if (desktopWidth <= 0 || roomHigh <= 0 || across <= 0 || high <= 0) return s;
    if (across <= desktopWidth && high <= roomHigh) return s;
    // One factor for both windows, the smaller of what the width and the height allow.
    const double f =
        std::min(static_cast<double>(desktopWidth) / across, static_cast<double>(roomHigh) / high);
    // Rounding down keeps the pair within the desktop; the minimum of 1 keeps a tiny factor from
    // giving a zero size, by which SpanEdges would divide.
    auto scaled = [f](int32_t n) { return std::max<int32_t>(1, static_cast<int32_t>(n * f)); };
    return {scaled(cols1), scaled(rows1), scaled(cols2), scaled(rows2)};
}

// The fixed offset shifts the text left of the middle: a 720x480 window gives x 240, y 160.
TextPoint LiveDisplay_TitleTextAt(int32_t cols, int32_t rows) {
    return {cols / 2 - 120, rows / 3};
}
TextPoint LiveDisplay_CompletedTextAt(int32_t cols, int32_t rows) {
    return {cols / 2 - 115, rows / 3};
}
// Sits 50 pixels below the completed text, so the two lines of LiveDisplay_WrapUp don't overlap.
TextPoint LiveDisplay_FinishingTextAt(int32_t cols, int32_t rows) {
    return {cols / 2 - 160, rows / 3 + 50};
}

// The refresh is spread over five consecutive positions so that no single frame carries all of it:
// 250 to 254 for camera 1, 240 to 244 for camera 2. The order matters, as the mean must be loaded
// before it is drawn, and the name goes on top of the drawn image.
DisplayDuty LiveDisplay_DutyAt(int k, int32_t m) {
    // Camera 2's duties sit ten positions earlier in its block than camera 1's.
    int32_t first = k == 1 ? 250 : 240;
    switch (m - first) {
    case 0:
        return DisplayDuty::RaiseWindow;
    case 1:
        return DisplayDuty::LoadMean;
    case 2:
        return DisplayDuty::DrawMean;
    case 3:
        return DisplayDuty::DrawName;
    case 4:
        return DisplayDuty::RaiseConsole;
    default:
        return DisplayDuty::None;
    }
}

void loadGrey(platform::Image& image, const uint8_t* grey) {
    if (grey == nullptr) return;
    size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    // An image whose buffer is still too small is left as it is rather than written past its end.
    if (image.pixels.size() < n * 4) return;
    // One 32-bit word per pixel: grey into bytes 0 to 2 (the low bytes of a little-endian word), byte 3 kept.
    static_assert(std::endian::native == std::endian::little, "pixel words assume little-endian memory");
    uint8_t* p = image.pixels.data();
    for (size_t i = 0; i < n; ++i) {
        uint32_t word;
        std::memcpy(&word, p + 4 * i, 4);
        // Multiplying by 0x010101 repeats the grey in three bytes, 0x80 becoming 0x808080; a value
        // of at most 255 can't carry into the next byte.
        word = (word & 0xFF000000u) | (uint32_t(grey[i]) * 0x010101u);
        std::memcpy(p + 4 * i, &word, 4);
    }
}

void LiveDisplay_LoadFrame(LiveDisplay& d, int k, const uint8_t* grey) {
    if (!ValidCamera(d, k) || grey == nullptr) return;
    platform::Image& image = d.image[k - 1];
    const std::vector<int32_t>& colEdge = d.colEdge[k - 1];
    const std::vector<int32_t>& rowEdge = d.rowEdge[k - 1];
    // LiveDisplay_Open leaves the edges empty for a camera shown at full size, so its pixels are
    // copied one to one. Otherwise each shown pixel becomes the mean of its block of frame pixels.
    if (colEdge.empty() || rowEdge.empty()) {
        loadGrey(image, grey);
        return;
    }
    const int32_t cols = d.cols[k - 1], shownCols = d.shownCols[k - 1], shownRows = d.shownRows[k - 1];
    if (image.pixels.size() < static_cast<size_t>(shownCols) * static_cast<size_t>(shownRows) * 4) return;
    for (int32_t y = 0; y < shownRows; ++y) {
        const int32_t r0 = rowEdge[static_cast<size_t>(y)], r1 = rowEdge[static_cast<size_t>(y) + 1];
        uint8_t* out = image.pixels.data() + static_cast<size_t>(y) * shownCols * 4;
        for (int32_t x = 0; x < shownCols; ++x) {
            const int32_t c0 = colEdge[static_cast<size_t>(x)], c1 = colEdge[static_cast<size_t>(x) + 1];
            uint32_t sum = 0;
            for (int32_t r = r0; r < r1; ++r) {
                // The source rows are as long as the camera's full width, not the shown width.
                const uint8_t* row = grey + static_cast<size_t>(r) * cols;
                for (int32_t c = c0; c < c1; ++c) sum += row[c];
            }
            const uint32_t n = static_cast<uint32_t>((r1 - r0) * (c1 - c0));
            // Adding half of n rounds to nearest: the pixels 10, 10, 11, 11 sum to 42 and give 11,
            // where plain division would give 10.
            const uint8_t v = static_cast<uint8_t>((sum + n / 2) / n);
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = v;
        }
    }
}

// The scale comes first because placement, window sizes and image sizes all rest on it. The
// lost-screen callback is registered before any window is opened, and the spans are ready before
// the first frame can be loaded.
void LiveDisplay_Open(LiveDisplay& d, int32_t cols1, int32_t rows1, int32_t cols2, int32_t rows2) {
    platform::WindowKitOnScreenLost(NoteScreenLost);
    platform::Rect desktop = platform::GetDesktopRect();
    const DisplayScale shown = LiveDisplay_Scale(cols1, rows1, cols2, rows2, desktop.width, desktop.height);
    DisplayPlacement p = LiveDisplay_Placement(shown.cols1, shown.rows1, shown.cols2, shown.rows2,
                                               desktop.width, desktop.height);
    d.cols[0] = cols1;
    d.rows[0] = rows1;
    d.cols[1] = cols2;
    d.rows[1] = rows2;
    d.shownCols[0] = shown.cols1;
    d.shownRows[0] = shown.rows1;
    d.shownCols[1] = shown.cols2;
    d.shownRows[1] = shown.rows2;
    for (int i = 0; i < 2; ++i) {
        // A change in either direction makes edges for both axes, because LiveDisplay_LoadFrame
        // takes the averaging path only when neither list is empty.
        const bool scaled = d.shownCols[i] != d.cols[i] || d.shownRows[i] != d.rows[i];
        d.colEdge[i] = scaled ? SpanEdges(d.cols[i], d.shownCols[i]) : std::vector<int32_t>();
        d.rowEdge[i] = scaled ? SpanEdges(d.rows[i], d.shownRows[i]) : std::vector<int32_t>();
    }
    d.window[0] = platform::openWindow(shown.cols1, shown.rows1, p.window1X, p.window1Y);
    d.window[1] = platform::openWindow(shown.cols2, shown.rows2, p.window2X, p.window2Y);

    platform::ConsoleSetTitle(kConsoleTitle);
    platform::SleepMs(40);
    d.consoleHandle = platform::FindWindowByTitle(kConsoleTitle);

    TitleWindow(d, 1, kWindowTitle1);
    TitleWindow(d, 2, kWindowTitle2);

    // A console that could not be found (no terminal window of its own) stays where the desktop put it.
    platform::MoveWindow(d.consoleHandle, p.consoleX, p.consoleY, p.consoleWidth, p.consoleHeight);
    // Done last, since TitleWindow has just brought each camera window to the front.
    platform::SetForegroundWindow(d.consoleHandle);
}

// If the frame can't be loaded, for instance because grey is null, the image drawn is the one
// loaded before.
void LiveDisplay_ShowGrey(LiveDisplay& d, int k, const uint8_t* grey) {
    if (!ValidCamera(d, k)) return;
    LiveDisplay_LoadFrame(d, k, grey);
    DrawFrameImage(d, k);
}

// The pen and font set here stay in force for LiveDisplay_LiveFrame, which sets none, so this has
// to come first for each camera.
void LiveDisplay_FirstFrame(LiveDisplay& d, int k, const uint8_t* grey) {
    if (!ValidCamera(d, k)) return;
    LiveDisplay_ShowGrey(d, k, grey);
    platform::SetPen(d.window[k - 1], kTitleColour, 10);
    platform::SetFont(d.window[k - 1], 48, 0, 0, kFace);
    DrawTitleText(d, k);
}

void LiveDisplay_LiveFrame(LiveDisplay& d, int k, const uint8_t* grey) {
    if (!ValidCamera(d, k)) return;
    LiveDisplay_ShowGrey(d, k, grey);
    DrawTitleText(d, k);
}

void LiveDisplay_CaptureStarted(LiveDisplay& d) {
    for (int k = 1; k <= 2; ++k) {
        if (!ValidCamera(d, k)) continue;
        // This smaller font and colour also serve the file names that LiveDisplay_FrameDuty later
        // draws at the same place.
        platform::SetPen(d.window[k - 1], kStartColour, 2);
        platform::SetFont(d.window[k - 1], 16, 0, 0, kFace);
        platform::DrawString(d.window[k - 1], 20, 10, "CAPTURE STARTED");
    }
}

// Call it with each position m of the block: a skipped position loses its step. avePixel is read
// only at LoadMean and fileName only at DrawName.
void LiveDisplay_FrameDuty(LiveDisplay& d, int k, int32_t m, const uint8_t* avePixel, const char* fileName) {
    if (!ValidCamera(d, k)) return;
    switch (LiveDisplay_DutyAt(k, m)) {
    case DisplayDuty::None:
        break;
    case DisplayDuty::RaiseWindow:
        platform::SetForegroundWindow(d.windowHandle[k - 1]);
        break;
    case DisplayDuty::LoadMean:
        LiveDisplay_LoadFrame(d, k, avePixel);
        break;
    case DisplayDuty::DrawMean:
        DrawFrameImage(d, k);
        break;
    case DisplayDuty::DrawName:
        platform::DrawString(d.window[k - 1], 20, 10, fileName != nullptr ? fileName : "");
        break;
    case DisplayDuty::RaiseConsole:
        platform::SetForegroundWindow(d.consoleHandle);
        break;
    }
}

void LiveDisplay_WrapUp(LiveDisplay& d, int k, const uint8_t* grey) {
    if (!ValidCamera(d, k)) return;
    // The image goes first because it fills the window and would cover the texts.
    LiveDisplay_ShowGrey(d, k, grey);
    platform::Window* w = d.window[k - 1];
    platform::SetPen(w, kTitleColour, 8);
    platform::SetFont(w, 32, 0, 0, kFace);
    char text[64];
    TextPoint at = LiveDisplay_CompletedTextAt(d.shownCols[k - 1], d.shownRows[k - 1]);
    std::snprintf(text, sizeof text, "Capture %d Completed", k);
    platform::DrawString(w, at.x, at.y, text);
    at = LiveDisplay_FinishingTextAt(d.shownCols[k - 1], d.shownRows[k - 1]);
    std::snprintf(text, sizeof text, "FINISHING PROCESSING on %d", k);
    platform::DrawString(w, at.x, at.y, text);
}

// Nulling each pointer makes a second call harmless and turns later drawing calls into no-ops. The
// wait is switched off before closing, so that the close doesn't hold up the end of the run.
void LiveDisplay_Close(LiveDisplay& d) {
    for (int k = 2; k >= 1; --k) {
        if (d.window[k - 1] == nullptr) continue;
        platform::setCloseWait(d.window[k - 1], false);
        platform::closeWindow(d.window[k - 1]);
        d.window[k - 1] = nullptr;
        d.windowHandle[k - 1] = platform::WindowHandle();
    }
}

} // namespace run
