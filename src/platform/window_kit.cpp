// Kit operations of the window kit: the windows' drawing areas in memory, the pen and the font, the
// choice of backend, and the hand-over of every drawing to the screen and to the snapshot writer.
#include "platform/window_kit.h"

#include "platform/window_kit_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Leaves NotStarted once, for Screen or Offscreen, and can later go only from Screen to Offscreen.
// Code that needs the screen asks OnScreen instead of reading this, because the screen may have
// gone since the last call.
WindowBackend g_backend = WindowBackend::NotStarted;
void (*g_lostNote)(const char* line) = nullptr;
std::vector<Window*> g_windows; // open windows, in opening order
// Counts up and is not lowered by closeWindow, so a handle to a closed window can never match a
// newer one.
int32_t g_windowsOpened = 0;

// A variable that is set but empty counts as not set.
bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
}

// Looks the handle up among the open windows, so one whose window has been closed gives null
// instead of a stale pointer.
Window* OwnWindow(WindowHandle h) {
    if (h.kind != 1) return nullptr;
    for (Window* w : g_windows)
        if (static_cast<uint64_t>(w->number) == h.id) return w;
    return nullptr;
}

// True while the screen is in use. Once the X server has gone, every window goes on off-screen: its
// screen objects are dropped unused (nothing may be asked of the dead connection), and the loss is
// reported once.
bool OnScreen() {
    if (g_backend != WindowBackend::Screen) return false;
    std::string display;
    if (!kit::ScreenLost(&display)) return true;
    // Switched before anything is reported, so a note that calls back into the kit already finds
    // it off-screen and the loss is not reported twice.
    g_backend = WindowBackend::Offscreen;
    for (Window* w : g_windows) w->sdlWindow = nullptr;
    char line[256];
    std::snprintf(line, sizeof line, " Live display: the screen %s was lost, windows are kept off-screen\n",
                  display.empty() ? "(X)" : display.c_str());
    std::fputs(line, stderr);
    if (g_lostNote != nullptr) g_lostNote(line);
    return false;
}

// Other windows of the desktop can be reached unless the kit runs off-screen (also before it starts: a
// program may only look at the desktop).
bool DesktopReachable() {
    // Called for its side effect: a lost screen is noticed here and turns the backend to Offscreen
    // before the test.
    OnScreen();
    return g_backend != WindowBackend::Offscreen;
}

// After every drawing call: service the screen, show the new picture, queue its snapshot.
void Shown(Window* w) {
    // The screen is checked anew before each step because the step before may have been the one
    // that found the connection dead. The last check lets a loss during presenting be reported now
    // and not at the next call. The snapshot is queued with either backend.
    if (OnScreen()) kit::ScreenPump();
    if (OnScreen()) kit::ScreenPresent(w);
    OnScreen();
    if (kit::SnapshotFolder() != nullptr) kit::SnapshotQueue(w);
}

} // namespace

WindowBackend WindowKitBackend() {
    OnScreen();
    return g_backend;
}

void WindowKitOnScreenLost(void (*note)(const char* line)) {
    // Replaces any earlier note, and the function must stay callable for as long as the screen can
    // still be lost.
    g_lostNote = note;
}

WindowBackend WindowKitStart() {
    // The choice is made once per run; later calls only return the backend in use.
    if (g_backend != WindowBackend::NotStarted) return g_backend;
    const char* choice = std::getenv("KVR_DISPLAY");
    // KVR_DISPLAY=none wins over the others: with DISPLAY=:0 also set, the windows still stay in
    // memory.
    bool wantScreen = !(choice != nullptr && std::strcmp(choice, "none") == 0) &&
                      (EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY"));
    // Off-screen is the starting assumption, so a screen that fails to start needs no further
    // change.
    g_backend = WindowBackend::Offscreen;
    if (wantScreen) {
        std::string why;
        if (kit::ScreenStart(&why))
            g_backend = WindowBackend::Screen;
        else
            std::fprintf(stderr, " Live display: no screen (%s), windows are kept off-screen\n", why.c_str());
    }
    return g_backend;
}

// The caller gets a pointer that stays valid until closeWindow.
Window* openWindow(int32_t width, int32_t height, int32_t x, int32_t y) {
    WindowKitStart();
    Window* w = new Window;
    w->number = ++g_windowsOpened;
    w->x = x;
    w->y = y;
    // A size of zero or less becomes 1, so the canvas always has at least one pixel: 0 x 600 is
    // opened as 1 x 600, with 2400 bytes.
    w->width = width > 0 ? width : 1;
    w->height = height > 0 ? height : 1;
    w->canvas.width = w->width;
    w->canvas.height = w->height;
    w->canvas.pixels.assign(static_cast<size_t>(w->width) * w->height * 4, 255); // white
    // The second check tells two failures apart: a window that could not be shown is reported
    // here, while a lost screen has already been reported by OnScreen.
    if (OnScreen() && !kit::ScreenOpen(w) && OnScreen())
        std::fprintf(stderr, " Live display: window %d could not be shown, kept off-screen\n",
                     static_cast<int>(w->number));
    g_windows.push_back(w);
    Shown(w);
    return w;
}

void setTitle(Window* w, const char* title) {
    if (w == nullptr) return;
    // A std::string cannot be made from a null pointer, so null becomes an empty title.
    w->title = title != nullptr ? title : "";
    if (OnScreen()) kit::ScreenPump();
    if (OnScreen()) kit::ScreenSetTitle(w);
}

void StoreImage(Window* w, Image& image, int32_t x, int32_t y, int32_t width, int32_t height) {
    (void)w;
    (void)x;
    (void)y;
    // Only the image is prepared; nothing is read from the window, which may be null. Negative
    // sizes become 0, and DrawImage copies nothing from an image without pixels.
    image.width = width > 0 ? width : 0;
    image.height = height > 0 ? height : 0;
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
}

void DrawImage(Window* w, const Image& image, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (w == nullptr) return;
    Image& c = w->canvas;
    // Clip the source rectangle to the image and the destination to the drawing area.
    int32_t x0 = x < 0 ? -x : 0, y0 = y < 0 ? -y : 0;
    // x0, y0, x1 and y1 are in image coordinates. Drawing a 100-pixel-wide image at x = -10 gives
    // columns 10 to 99, and at x = 600 on a 640-wide canvas it gives columns 0 to 39.
    int32_t x1 = width, y1 = height;
    if (x1 > image.width) x1 = image.width;
    if (y1 > image.height) y1 = image.height;
    if (x1 > c.width - x) x1 = c.width - x;
    if (y1 > c.height - y) y1 = c.height - y;
    // An empty column range must stop here, as a negative width would turn into a huge byte count.
    // The size test refuses an image whose pixels are fewer than its width and height promise. An
    // empty row range simply skips the loop.
    if (x1 > x0 && static_cast<size_t>(image.width) * image.height * 4 <= image.pixels.size()) {
        size_t bytes = static_cast<size_t>(x1 - x0) * 4;
        for (int32_t r = y0; r < y1; ++r)
            std::memcpy(&c.pixels[(static_cast<size_t>(y + r) * c.width + x + x0) * 4],
                        &image.pixels[(static_cast<size_t>(r) * image.width + x0) * 4], bytes);
    }
    // Runs even when nothing was copied, so the screen's events are still serviced.
    Shown(w);
}

void SetPen(Window* w, Colour colour, int32_t width) {
    if (w == nullptr) return;
    // DrawString uses the colour only; the width is stored but does not affect text.
    w->pen = colour;
    w->penWidth = width;
    if (OnScreen()) kit::ScreenPump();
}

void SetFont(Window* w, int32_t size, int32_t style, int32_t family, const char* face) {
    if (w == nullptr) return;
    w->fontSize = size;
    w->fontStyle = style;
    w->fontFamily = family;
    w->fontFace = face != nullptr ? face : "";
    if (OnScreen()) kit::ScreenPump();
}

void DrawString(Window* w, int32_t x, int32_t y, const char* text) {
    if (w == nullptr) return;
    ImageDrawString(w->canvas, x, y, text, w->pen, w->fontSize);
    Shown(w);
}

void setCloseWait(Window* w, bool on) {
    if (w != nullptr) w->closeWait = on;
}

// The pointer must come from openWindow and is invalid afterwards.
void closeWindow(Window* w) {
    if (w == nullptr) return;
    // The snapshot is finished and the screen window closed while w still exists, as both refer to
    // it; the memory goes last.
    if (kit::SnapshotFolder() != nullptr) kit::SnapshotFlush(w->number);
    if (OnScreen()) kit::ScreenClose(w);
    for (auto it = g_windows.begin(); it != g_windows.end(); ++it)
        if (*it == w) {
            // Erasing invalidates the iterator, so the loop has to end right here.
            g_windows.erase(it);
            break;
        }
    delete w;
}

// Of several kit windows with the same title, the one opened first wins. The handle stays empty
// when nothing matches or title is null.
WindowHandle FindWindowByTitle(const char* title) {
    WindowHandle h;
    if (title == nullptr) return h;
    for (Window* w : g_windows)
        if (w->title == title) {
            h.kind = 1;
            h.id = static_cast<uint64_t>(w->number);
            return h;
        }
    // Also allowed before the kit has started, so looking for a foreign window does not force a
    // choice of backend.
    if (DesktopReachable()) {
        uint64_t id = kit::DesktopFind(title);
        if (id != 0) {
            h.kind = 2;
            h.id = id;
        }
    }
    return h;
}

void SetForegroundWindow(WindowHandle h) {
    // A kind 1 handle whose window is closed matches neither branch, so nothing happens.
    if (Window* w = OwnWindow(h)) {
        if (OnScreen()) kit::ScreenRaiseOwn(w);
    } else if (h.kind == 2 && DesktopReachable()) {
        kit::DesktopRaise(h.id);
    }
}

Rect GetDesktopRect() {
    // The answer depends on the backend, so the choice is made now if it is still open.
    WindowKitStart();
    if (OnScreen()) return kit::ScreenDesktop();
    Rect r;
    r.width = 1920;
    r.height = 1080;
    return r;
}

bool MoveWindow(WindowHandle h, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (Window* w = OwnWindow(h)) {
        // Recorded before the screen is asked, because GetWindowRect falls back on these values
        // when the screen gives no rectangle.
        w->x = x;
        w->y = y;
        if (OnScreen()) return kit::ScreenMoveOwn(w, x, y, width, height);
        return true;
    }
    if (h.kind == 2 && DesktopReachable()) return kit::DesktopMove(h.id, x, y, width, height);
    return false;
}

bool GetWindowRect(WindowHandle h, Rect* r) {
    if (Window* w = OwnWindow(h)) {
        // The screen knows where the user has dragged the window. Off-screen, or when the screen
        // has no answer, the stored position and size are returned.
        if (OnScreen() && kit::ScreenOwnRect(w, r)) return true;
        r->x = w->x;
        r->y = w->y;
        r->width = w->width;
        r->height = w->height;
        return true;
    }
    if (h.kind == 2 && DesktopReachable()) return kit::DesktopRect(h.id, r);
    return false;
}

std::string GetWindowTitle(WindowHandle h) {
    // A kit window's title comes from memory, so it is still available after the user has closed
    // the window or the screen is lost.
    if (Window* w = OwnWindow(h)) return w->title;
    if (h.kind == 2 && DesktopReachable()) return kit::DesktopTitle(h.id);
    return std::string();
}

} // namespace platform
