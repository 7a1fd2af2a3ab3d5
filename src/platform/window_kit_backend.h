// Inner interface of the window kit: what the kit operations (window_kit.cpp) ask of the screen
// backend (window_kit_sdl.cpp) and of the snapshot writer (window_kit_offscreen.cpp). Not for use
// outside the kit.
#pragma once
#include "platform/window_kit.h"

namespace platform::kit {

// Screen backend (SDL2 windows, X11 desktop operations).
bool ScreenStart(std::string* why); // false (with the reason) when no screen can be opened
// True once the X server has gone away (display names it); nothing of the screen may be used after.
bool ScreenLost(std::string* display);
bool ScreenOpen(Window* w); // shows the window; false when SDL refuses it
void ScreenSetTitle(Window* w);
void ScreenPresent(Window* w); // puts the canvas on the screen
void ScreenPump();             // services pending events (a closed window stays in memory)
void ScreenClose(Window* w);
void ScreenRaiseOwn(Window* w); // stacking only, no keyboard focus
Rect ScreenDesktop();
bool ScreenOwnRect(Window* w, Rect* r);
bool ScreenMoveOwn(Window* w, int32_t x, int32_t y, int32_t width, int32_t height);

// Other windows of the desktop (X11 only; every call does nothing without an X display).
uint64_t DesktopFind(const char* title);
void DesktopRaise(uint64_t id);
bool DesktopMove(uint64_t id, int32_t x, int32_t y, int32_t width, int32_t height);
bool DesktopRect(uint64_t id, Rect* r);
std::string DesktopTitle(uint64_t id);

// Snapshots: the latest canvas of window number n is written to <dir>/window<n>.png in the
// background. SnapshotFlush waits until window n's last queued picture is on disk.
const char* SnapshotFolder(); // KVR_SNAPSHOT_DIR, or null
void SnapshotQueue(const Window* w);
void SnapshotFlush(int32_t number);

} // namespace platform::kit
