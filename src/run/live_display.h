// The live display of the run: one window per camera beside each other and the console below them.
// Before capture the windows show live grey frames with the title text; during capture each window
// shows, once per block, the mean image of the camera's last finished block with its FF name; at the
// end the last frames with the completion texts. Everything here runs on the main thread and never
// waits for the operator.
#pragma once
#include "platform/window_kit.h"

#include <cstdint>
#include <vector>

namespace run {

// Window titles and texts of the display.
inline constexpr const char* kConsoleTitle = "KVR_Capture Console Window";
inline constexpr const char* kWindowTitle1 = "Camera 1 - Single Frame or Average of Video Feed";
inline constexpr const char* kWindowTitle2 = "Camera 2 - Single Frame or Average of Video Feed";

// Where the two windows and the console go on a desktop of desktopWidth x desktopHeight.
struct DisplayPlacement {
    int32_t window1X, window1Y;
    int32_t window2X, window2Y;
    int32_t consoleX, consoleY, consoleWidth, consoleHeight;
};
DisplayPlacement LiveDisplay_Placement(int32_t cols1, int32_t rows1, int32_t cols2, int32_t rows2,
                                       int32_t desktopWidth, int32_t desktopHeight);

// The size each camera's frames are shown at: the frames' own size when both windows fit side by side
// on the desktop with room for the console below (kConsoleRoom rows), otherwise both scaled down by one
// factor until they do. A desktop too small to tell (no room for the console at all) leaves the frames
// as they are.
inline constexpr int32_t kConsoleRoom = 280;
struct DisplayScale {
    int32_t cols1, rows1, cols2, rows2;
};
DisplayScale LiveDisplay_Scale(int32_t cols1, int32_t rows1, int32_t cols2, int32_t rows2,
                               int32_t desktopWidth, int32_t desktopHeight);

// Top-left corners of the texts on a window of cols x rows.
struct TextPoint {
    int32_t x, y;
};
TextPoint LiveDisplay_TitleTextAt(int32_t cols, int32_t rows);     // "KVR Capture"
TextPoint LiveDisplay_CompletedTextAt(int32_t cols, int32_t rows); // "Capture k Completed"
TextPoint LiveDisplay_FinishingTextAt(int32_t cols, int32_t rows); // "FINISHING PROCESSING on k"

// What the capture loop's display duty does at block position m for camera k (1 or 2).
enum class DisplayDuty { None, RaiseWindow, LoadMean, DrawMean, DrawName, RaiseConsole };
DisplayDuty LiveDisplay_DutyAt(int k, int32_t m);

struct LiveDisplay {
    platform::Window* window[2] = {nullptr, nullptr};
    platform::Image image[2]; // the window's drawing area (shown size)
    int32_t cols[2] = {0, 0}; // the camera's frame size
    int32_t rows[2] = {0, 0};
    int32_t shownCols[2] = {0, 0}; // the window's drawing area: the frame size or a scaled-down one
    int32_t shownRows[2] = {0, 0};
    // For a scaled-down window: the frame columns (rows) that shown column (row) i averages are
    // colEdge[i] .. colEdge[i + 1] - 1 (rowEdge likewise). Empty when the frames are shown 1:1.
    std::vector<int32_t> colEdge[2], rowEdge[2];
    platform::WindowHandle windowHandle[2];
    platform::WindowHandle consoleHandle;
};

// image pixel i: blue, green and red = grey[i]; the fourth byte is left alone.
void loadGrey(platform::Image& image, const uint8_t* grey);

// loadGrey of camera k's grey frame (rows k x cols k bytes) into image k, through the window's scale:
// each shown pixel is the mean of the frame pixels it covers.
void LiveDisplay_LoadFrame(LiveDisplay& d, int k, const uint8_t* grey);

// Opens and places both windows and the console. Camera k's drawing area is cols k x rows k, or the
// smaller size of LiveDisplay_Scale when the two do not fit the desktop.
void LiveDisplay_Open(LiveDisplay& d, int32_t cols1, int32_t rows1, int32_t cols2, int32_t rows2);

// Shows a grey frame (rows k x cols k bytes) in window k (1 or 2), without text.
void LiveDisplay_ShowGrey(LiveDisplay& d, int k, const uint8_t* grey);

// The first live frame of camera k: the frame, then "KVR Capture" with the title pen and font.
void LiveDisplay_FirstFrame(LiveDisplay& d, int k, const uint8_t* grey);

// A live frame while waiting for the operator's carriage return: the frame and "KVR Capture" again
// (pen and font unchanged). While waiting for the sun the run calls LiveDisplay_ShowGrey instead.
void LiveDisplay_LiveFrame(LiveDisplay& d, int k, const uint8_t* grey);

// "CAPTURE STARTED" in both windows, with the pen and font that stay in force for the block names.
void LiveDisplay_CaptureStarted(LiveDisplay& d);

// The display duty of camera k's frame at block position m = (frameCounter k + 1) mod 256, read just
// before the frame is signalled. avePixel and fileName are the camera's FourProduct planes of the
// finished block: avePixel[writeIndex] and fileName[writeIndex] (fileName may be empty or null before
// the first block has ended). Positions outside 240..254 do nothing.
void LiveDisplay_FrameDuty(LiveDisplay& d, int k, int32_t m, const uint8_t* avePixel, const char* fileName);

// Wrap-up texts of window k: its last grey frame, "Capture k Completed" and "FINISHING PROCESSING on k".
// The run calls it for window 1 and then window 2.
void LiveDisplay_WrapUp(LiveDisplay& d, int k, const uint8_t* grey);

// Closes window 2 and then window 1. Safe to call more than once.
void LiveDisplay_Close(LiveDisplay& d);

} // namespace run
