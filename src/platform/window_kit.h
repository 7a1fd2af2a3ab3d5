// The window kit of the live display: top-level windows with a drawing area, 32-bit images drawn at
// 1:1, a pen and a font for texts, and the desktop operations the run needs (find a window by its
// title, bring it to the front, read the desktop size, move a window).
//
// Two backends behind the same operations:
// - screen: SDL2 windows (text by SDL2_ttf, DejaVu Sans for every face name), desktop operations on X11;
// - off-screen: used when neither DISPLAY nor WAYLAND_DISPLAY is set, when KVR_DISPLAY=none, or when
//   the screen cannot be opened. Windows exist only in memory.
// When the screen goes away during the run (the X server ended), the kit switches to off-screen at its
// next call: the windows go on in memory, snapshots included, and the process goes on.
// In both, every window keeps its drawing area in memory (`canvas`); when KVR_SNAPSHOT_DIR is set, each
// drawing call replaces the PNG snapshot "window<N>.png" of that window there (N counts the windows
// opened, from 1). Snapshots are encoded on a thread of the kit, so drawing never waits for the disk.
//
// All operations are for the main thread only. Every drawing call and setTitle also services the
// screen's pending events; a window closed by the user disappears from the screen but stays usable
// in memory, and nothing in the run stops because of it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Colour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// A 32-bit image, rows from the top: 4 bytes per pixel (blue, green, red, and a byte not displayed).
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// One top-level window of the kit.
struct Window {
    int32_t number = 0; // 1, 2, ... in the order windows were opened (names the snapshot file)
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0; // drawing area
    std::string title;
    Colour pen{0, 0, 0};
    int32_t penWidth = 1;
    int32_t fontSize = 12;
    int32_t fontStyle = 0;
    int32_t fontFamily = 0;
    std::string fontFace = "ARIEL";
    bool closeWait = true;
    bool closedByUser = false; // the user closed it on the screen; drawing goes on in memory
    Image canvas;              // the drawing area as shown
    void* sdlWindow = nullptr; // screen backend only; null once the user closed it
};

enum class WindowBackend { NotStarted, Screen, Offscreen };

// The backend in use (chosen at the first openWindow, or by WindowKitStart).
WindowBackend WindowKitBackend();
// Chooses and starts the backend now (openWindow does it when needed). Returns the backend in use.
WindowBackend WindowKitStart();
// note is called once, with a one-line text ending in a line end, when the screen is lost and the
// windows go on off-screen (the line is also printed to stderr). Null: only the printed line.
void WindowKitOnScreenLost(void (*note)(const char* line));

// Kit operations with their usual names.
// A visible window with a caption and a minimise box; white drawing area of width x height at (x, y).
Window* openWindow(int32_t width, int32_t height, int32_t x, int32_t y);
void setTitle(Window* w, const char* title);
// Sizes image to width x height (its pixels are to be overwritten before use).
void StoreImage(Window* w, Image& image, int32_t x, int32_t y, int32_t width, int32_t height);
// Draws width x height pixels of image at (x, y) of the drawing area, 1:1.
void DrawImage(Window* w, const Image& image, int32_t x, int32_t y, int32_t width, int32_t height);
// Later texts are drawn in this colour.
void SetPen(Window* w, Colour colour, int32_t width);
// Later texts use this size (pixels); style, family and face are kept (every face is DejaVu Sans).
void SetFont(Window* w, int32_t size, int32_t style, int32_t family, const char* face);
// The text with its top-left corner at (x, y), in the pen's colour, without background.
void DrawString(Window* w, int32_t x, int32_t y, const char* text);
// Closing the last window never waits for a click in this kit; the setting is kept for the record.
void setCloseWait(Window* w, bool on);
// Destroys the window (after its last snapshot is on disk).
void closeWindow(Window* w);

// Desktop operations. A handle names one of the kit's windows or another top-level window of the
// desktop (the console's terminal); an empty handle (kind 0) makes every operation on it do nothing.
struct WindowHandle {
    int32_t kind = 0; // 0 none, 1 a window of this kit, 2 another window of the desktop
    uint64_t id = 0;
};

struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// A top-level window whose title is exactly title: this kit's windows first, then the desktop's.
WindowHandle FindWindowByTitle(const char* title);
// Brings the window to the front. A window of this kit is only raised (it never takes the keyboard,
// so the console keeps the operator's keys); another window is raised and given the keyboard.
void SetForegroundWindow(WindowHandle h);
// The desktop's rectangle (1920 x 1080 for the off-screen backend).
Rect GetDesktopRect();
// Moves and sizes the window (its outer position and its drawing area).
bool MoveWindow(WindowHandle h, int32_t x, int32_t y, int32_t width, int32_t height);
// The window's drawing area on the desktop; false for an empty or vanished handle.
bool GetWindowRect(WindowHandle h, Rect* r);
// The window's title; empty for an empty or vanished handle.
std::string GetWindowTitle(WindowHandle h);

// Drawing on a memory image, shared by the windows and the picture tools.
void ImageDrawString(Image& image, int32_t x, int32_t y, const char* text, Colour colour, int32_t size);
void ImageDrawLine(Image& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour colour,
                   int32_t width);
// Writes the image as an 8-bit RGB PNG (through a temporary file renamed into place). On failure
// returns false with a message naming the file in *error.
bool ImageWritePNG(const Image& image, const std::string& path, std::string* error);
// Reads an 8-bit RGB or RGBA PNG into image. On failure returns false with a message in *error.
bool ImageReadPNG(const std::string& path, Image& image, std::string* error);

} // namespace platform
