// Screen backend of the window kit: SDL2 windows that show the kit's in-memory drawing areas, and the
// desktop operations (find by title, raise, move, read a window's place) on X11. Under a desktop
// without X11 the windows still show; finding, raising and moving other windows then does nothing.
#include "platform/window_kit_backend.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstring>
#include <string>

namespace platform::kit {

namespace {

bool g_started = false;
Display* g_display = nullptr; // the kit's own X connection for desktop operations
bool g_displayTried = false;
bool g_xError = false;
bool g_screenLost = false;
std::string g_lostDisplay;  // the name of the display that went away
Display* g_guarded[4] = {}; // connections whose broken state is survivable (SDL's and the kit's)

// Called by Xlib when a connection breaks; the exit handler below keeps the process alive after it.
int NoteXConnectionBroken(Display* dpy) {
    g_screenLost = true;
    if (g_lostDisplay.empty() && dpy != nullptr) g_lostDisplay = DisplayString(dpy);
    return 0;
}

void KeepRunning(Display*, void*) {
    g_screenLost = true;
}

// Makes a broken connection survivable: Xlib returns from its calls instead of exiting.
void Guard(Display* dpy) {
    if (dpy == nullptr) return;
    XSetIOErrorHandler(NoteXConnectionBroken);
    for (Display*& g : g_guarded) {
        if (g == dpy) return;
        if (g == nullptr) {
            g = dpy;
            XSetIOErrorExitHandler(dpy, KeepRunning, nullptr);
            return;
        }
    }
}

Display* XDisplay() {
    if (!g_displayTried) {
        g_displayTried = true;
        const char* d = std::getenv("DISPLAY");
        if (d != nullptr && d[0] != '\0') g_display = XOpenDisplay(nullptr);
        Guard(g_display);
    }
    return g_screenLost ? nullptr : g_display;
}

// X errors on the kit's own requests (a window that vanished meanwhile) are noted, never fatal.
int NoteXError(Display*, XErrorEvent*) {
    g_xError = true;
    return 0;
}

struct XErrorTrap {
    int (*previous)(Display*, XErrorEvent*);
    XErrorTrap() {
        g_xError = false;
        previous = XSetErrorHandler(NoteXError);
    }
    ~XErrorTrap() {
        if (g_display != nullptr) XSync(g_display, False);
        XSetErrorHandler(previous);
    }
};

std::string XTitle(Display* dpy, ::Window win) {
    std::string title;
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, win, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && type == utf8 && format == 8) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(dpy, win, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// Depth-first search of the window tree (top-level windows may sit inside a window manager's frame).
::Window FindIn(Display* dpy, ::Window win, const char* title, int depth) {
    if (depth > 0 && XTitle(dpy, win) == title) return win;
    if (depth >= 3) return 0;
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    ::Window found = 0;
    if (XQueryTree(dpy, win, &root, &parent, &children, &n)) {
        for (unsigned int i = n; i-- > 0 && found == 0;) found = FindIn(dpy, children[i], title, depth + 1);
        if (children != nullptr) XFree(children);
    }
    return found;
}

::Window X11WindowOf(Window* w) {
    if (w->sdlWindow == nullptr) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(w->sdlWindow), &info)) return 0;
    if (info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

// SDL's own X connection, reached through one of its windows.
void GuardSdlConnection(SDL_Window* s) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(s, &info) && info.subsystem == SDL_SYSWM_X11) Guard(info.info.x11.display);
}

} // namespace

bool ScreenStart(std::string* why) {
    if (g_started) return true;
    // The run handles SIGINT and SIGTERM itself; SDL must not turn them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A station's screen may blank as the desktop decides.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The pictures are plain pixel copies: X's own image transfer carries them. Left to itself SDL backs
    // window surfaces with OpenGL, which loads the software GL driver with its worker and disk-cache
    // threads into every station for nothing (and whose threads the leak checker's exit scan trips on).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *why = SDL_GetError();
        return false;
    }
    // A write to a vanished X server's socket raises SIGPIPE, whose default ends the process.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
    g_started = true;
    return true;
}

bool ScreenLost(std::string* display) {
    if (g_screenLost && display != nullptr) *display = g_lostDisplay;
    return g_screenLost;
}

bool ScreenOpen(Window* w) {
    std::string why;
    if (!ScreenStart(&why)) return false;
    SDL_Window* s = SDL_CreateWindow(w->title.c_str(), w->x, w->y, w->width, w->height, SDL_WINDOW_SHOWN);
    if (s == nullptr) return false;
    GuardSdlConnection(s);
    w->sdlWindow = s;
    SDL_SetWindowData(s, "kvr", w);
    return true;
}

void ScreenSetTitle(Window* w) {
    if (w->sdlWindow != nullptr) SDL_SetWindowTitle(static_cast<SDL_Window*>(w->sdlWindow), w->title.c_str());
}

void ScreenPresent(Window* w) {
    SDL_Window* s = static_cast<SDL_Window*>(w->sdlWindow);
    if (s == nullptr) return;
    SDL_Surface* screen = SDL_GetWindowSurface(s);
    if (screen == nullptr) return;
    // The canvas is blue, green, red, unused per pixel: XRGB8888 in a little-endian word.
    SDL_Surface* from =
        SDL_CreateRGBSurfaceWithFormatFrom(w->canvas.pixels.data(), w->canvas.width, w->canvas.height, 32,
                                           w->canvas.width * 4, SDL_PIXELFORMAT_RGB888);
    if (from == nullptr) return;
    SDL_BlitSurface(from, nullptr, screen, nullptr);
    SDL_FreeSurface(from);
    SDL_UpdateWindowSurface(s);
}

void ScreenPump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type != SDL_WINDOWEVENT) continue; // keys and quit requests belong to the console
        SDL_Window* s = SDL_GetWindowFromID(e.window.windowID);
        if (s == nullptr) continue;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            // The user closed a camera window: it leaves the screen, the run goes on drawing in memory.
            if (Window* w = static_cast<Window*>(SDL_GetWindowData(s, "kvr"))) {
                w->closedByUser = true;
                w->sdlWindow = nullptr;
            }
            SDL_DestroyWindow(s);
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            SDL_UpdateWindowSurface(s);
        }
    }
}

void ScreenClose(Window* w) {
    if (w->sdlWindow != nullptr) SDL_DestroyWindow(static_cast<SDL_Window*>(w->sdlWindow));
    w->sdlWindow = nullptr;
    ScreenPump();
}

void ScreenRaiseOwn(Window* w) {
    ::Window xw = X11WindowOf(w);
    Display* dpy = XDisplay();
    if (xw == 0 || dpy == nullptr) return;
    XErrorTrap trap;
    XRaiseWindow(dpy, xw);
}

Rect ScreenDesktop() {
    Rect r;
    SDL_Rect b;
    if (SDL_GetDisplayBounds(0, &b) == 0) {
        r.x = b.x;
        r.y = b.y;
        r.width = b.w;
        r.height = b.h;
    } else {
        r.width = 1920;
        r.height = 1080;
    }
    return r;
}

bool ScreenOwnRect(Window* w, Rect* r) {
    SDL_Window* s = static_cast<SDL_Window*>(w->sdlWindow);
    if (s == nullptr) return false;
    SDL_GetWindowPosition(s, &r->x, &r->y);
    SDL_GetWindowSize(s, &r->width, &r->height);
    return true;
}

bool ScreenMoveOwn(Window* w, int32_t x, int32_t y, int32_t width, int32_t height) {
    SDL_Window* s = static_cast<SDL_Window*>(w->sdlWindow);
    if (s == nullptr) return false;
    SDL_SetWindowPosition(s, x, y);
    (void)width; // the drawing area keeps the camera's size
    (void)height;
    return true;
}

uint64_t DesktopFind(const char* title) {
    Display* dpy = XDisplay();
    if (dpy == nullptr) return 0;
    XErrorTrap trap;
    XSync(dpy, False);
    return FindIn(dpy, DefaultRootWindow(dpy), title, 0);
}

void DesktopRaise(uint64_t id) {
    Display* dpy = XDisplay();
    if (dpy == nullptr || id == 0) return;
    XErrorTrap trap;
    ::Window win = static_cast<::Window>(id);
    XRaiseWindow(dpy, win);
    // Ask the window manager to give it the keyboard (source 2: on the user's behalf).
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

bool DesktopMove(uint64_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
    Display* dpy = XDisplay();
    if (dpy == nullptr || id == 0 || width <= 0 || height <= 0) return false;
    XErrorTrap trap;
    XMoveResizeWindow(dpy, static_cast<::Window>(id), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    XSync(dpy, False);
    return !g_xError;
}

bool DesktopRect(uint64_t id, Rect* r) {
    Display* dpy = XDisplay();
    if (dpy == nullptr || id == 0) return false;
    XErrorTrap trap;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, static_cast<::Window>(id), &a)) return false;
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(dpy, static_cast<::Window>(id), DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
    XSync(dpy, False);
    if (g_xError) return false;
    r->x = rx;
    r->y = ry;
    r->width = a.width;
    r->height = a.height;
    return true;
}

std::string DesktopTitle(uint64_t id) {
    Display* dpy = XDisplay();
    if (dpy == nullptr || id == 0) return std::string();
    XErrorTrap trap;
    return XTitle(dpy, static_cast<::Window>(id));
}

} // namespace platform::kit
