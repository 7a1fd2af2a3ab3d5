// The video capture kit's device list and the operations common to all backends (see video_kit.h).
#include "platform/video_kit.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/sim_sky.h"
#include "platform/video_kit_backend.h"

namespace platform {

namespace {

// Keeps one process-wide table of video devices and passes each call on a device number to the
// backend its entry names. countDevices fills the table from KVR_VIDEO_DEVICES or a V4L2 scan and
// has to run before any device can be opened. OpenAny then sets the device's open mark, which the
// size, rate and frame calls require, and closeDevice clears it. The mailbox functions hand the
// latest frame from a publisher to a waiting reader; a newer frame overwrites an unread one. The
// remaining functions parse the device list and stream options and mask secrets in URLs before
// they are shown.
bool g_verbose = false;
VideoDevice g_devices[kVideoMaxDevices];
int g_deviceCount = 0;
std::string g_listError; // why KVR_VIDEO_DEVICES was refused

const char* const kStandardNames[kVideoStandards] = {
    "NTSC_M",  "PAL_B",   "PAL_D",   "PAL_G",   "PAL_H",   "PAL_I",    "PAL_M",   "PAL_N",    "PAL_N_COMBO",
    "SECAM_B", "SECAM_D", "SECAM_G", "SECAM_H", "SECAM_K", "SECAM_K1", "SECAM_L", "NTSC_M_J", "NTSC_433"};

const char* BackendName(VideoBackend b) {
    switch (b) {
    case VideoBackend::V4L2:
        return "v4l2";
    case VideoBackend::Sim:
        return "sim";
    case VideoBackend::File:
        return "file";
    case VideoBackend::Stream:
        return "stream";
    }
    return "?";
}

// Turns a caller's number into a table entry, or null when it is outside the current list. The
// public calls rely on this check, so they accept any number, also before countDevices has run.
VideoDevice* Device(int device) {
    if (device < 0 || device >= g_deviceCount) return nullptr;
    return &g_devices[device];
}

// Common path of the four openDevice overloads; -1 stands for a value the caller did not give.
bool OpenAny(int device, int width, int height, int connection) {
    VideoDevice* d = Device(device);
    if (!d) {
        std::printf("Video kit: there is no device %d (%d listed)\n", device, g_deviceCount);
        return false;
    }
    // Opening an open device closes it first, so the backend does not start a second time over
    // live resources.
    if (d->open) closeDevice(device);
    bool ok = false;
    switch (d->entry.backend) {
    case VideoBackend::V4L2:
        ok = V4L2Open(*d, width, height, connection);
        break;
    case VideoBackend::Sim:
        ok = SimOpen(*d, width, height, connection);
        break;
    case VideoBackend::File:
        ok = FileOpen(*d, width, height, connection);
        break;
    case VideoBackend::Stream:
        ok = StreamOpen(*d, width, height, connection);
        break;
    }
    d->open = ok;
    // A failed open leaves no size behind, whatever the backend had already filled in.
    if (!ok) d->width = d->height = 0;
    if (ok && g_verbose)
        std::printf("Video kit: device %d (%s) open, %d x %d\n", device, d->entry.name.c_str(), d->width,
                    d->height);
    return ok;
}

bool IsStreamUrl(const std::string& item) {
    for (const char* scheme : {"rtsp://", "rtsps://", "http://", "https://", "tcp://", "udp://"})
        if (item.rfind(scheme, 0) == 0 && item.size() > std::strlen(scheme)) return true;
    return false;
}

} // namespace

namespace {

void (*g_eventSink)(const char*) = nullptr;
std::mutex g_eventMutex;

} // namespace

void setKitEventSink(void (*sink)(const char* line)) {
    // Waits for a KitEvent in progress, so once this returns the previous sink is no longer
    // running and will not be called again.
    std::lock_guard<std::mutex> lk(g_eventMutex);
    g_eventSink = sink;
}

void KitEvent(const char* line) {
    // Held during the print and the sink call, so lines from several threads reach both in the
    // same order. The sink must not call KitEvent or setKitEventSink itself: the mutex is not
    // recursive and the thread would block on itself. The line brings its own newline.
    std::lock_guard<std::mutex> lk(g_eventMutex);
    std::fputs(line, stdout);
    std::fflush(stdout);
    if (g_eventSink) g_eventSink(line);
}

bool isLiveStream(int device) {
    VideoDevice* d = Device(device);
    return d && d->open && d->entry.backend == VideoBackend::Stream;
}

double streamFrameRate(int device, int64_t waitMs) {
    VideoDevice* d = Device(device);
    // 0.0 stands for no rate: an unknown or closed device, or one that is not a live stream.
    return d && d->open && d->entry.backend == VideoBackend::Stream ? StreamMeasuredRate(*d, waitMs) : 0.0;
}

namespace {

// Query keys whose values are secrets (compared without regard to case).
bool SecretQueryKey(std::string key) {
    for (char& c : key) c = (char)std::tolower((unsigned char)c);
    static const char* const kSecret[] = {
        "user",          "username", "usr",          "login",   "pwd",       "passwd",  "password",
        "pass",          "pw",       "token",        "key",     "apikey",    "api_key", "auth",
        "authorization", "secret",   "access_token", "session", "sessionid", "sig",     "signature",
        "credentials",   "cred"};
    for (const char* k : kSecret)
        if (key == k) return true;
    return false;
}

} // namespace

// Builds a copy for display in two passes, first the password, then the query. A user part
// "cam:pw@" becomes "cam:***@", and a query "token=abc&x=1" becomes "token=***&x=1". Text without
// "://" comes back unchanged.
std::string RedactUrl(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t start = scheme + 3;
    std::string out = url.substr(0, start);
    size_t rest = start;
    // User info: a name (no '/', '?', '#' or '@' in it) and ':' open it; the password runs to the last
    // '@' of the text, since a password may hold any of '/', '?', '#' and '@' and a host holds none.
    size_t colon = url.find_first_of(":/?#@", start);
    size_t at = url.rfind('@');
    // The first delimiter has to be ':' for a password to follow. In "cam@host:554" the '@' comes
    // first, so the port is not taken for one.
    if (colon != std::string::npos && url[colon] == ':' && at != std::string::npos && at > colon) {
        out += url.substr(start, colon + 1 - start) + "***";
        // The search for the query resumes at the '@', so a '?' inside the password is not
        // mistaken for its start.
        rest = at;
    }
    // The query: every value of a secret key, up to the next '&' ('#' included: a value may hold one).
    size_t query = url.find('?', rest);
    if (query == std::string::npos) return out + url.substr(rest);
    out += url.substr(rest, query + 1 - rest);
    size_t pos = query + 1;
    // With <= an empty query, or one ending in '&', still takes one pass with an empty item, which
    // ends at the break below.
    while (pos <= url.size()) {
        size_t end = url.find('&', pos);
        if (end == std::string::npos) end = url.size();
        std::string item = url.substr(pos, end - pos);
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq == std::string::npos ? item.size() : eq);
        // An item without '=' has no value to hide and is copied as it stands.
        out += eq != std::string::npos && SecretQueryKey(key) ? key + "=***" : item;
        if (end == url.size()) break;
        out += '&';
        pos = end + 1;
    }
    return out;
}

// Splits at commas, so a value cannot contain one. Empty text leaves the defaults and succeeds,
// and one trailing comma is accepted, but "a=1,,b=2" is refused at its empty item. After a failure
// out may hold the options read so far.
bool ParseStreamOptions(const std::string& text, StreamOptions* out, std::string* error) {
    *out = StreamOptions{};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(pos, end - pos);
        pos = end + 1;
        // Only the first '=' separates: "a=b=c" gives key "a" and value "b=c".
        size_t eq = item.find('=');
        if (eq == 0 || eq == std::string::npos || eq + 1 == item.size()) {
            *error = "stream option \"" + item + "\" is not key=value";
            return false;
        }
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        for (char c : key)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
                *error = "stream option \"" + key + "\" is not a lower-case name";
                return false;
            }
        // Three names are the kit's own and select the field to fill; any other key is passed on
        // for FFmpeg to judge when the stream is opened. If one of the three is repeated, the last
        // value stays.
        int64_t* seconds = key == "open_timeout"   ? &out->openTimeoutMs
                           : key == "read_timeout" ? &out->readTimeoutMs
                           : key == "max_backoff"  ? &out->maxBackoffMs
                                                   : nullptr;
        if (!seconds) {
            out->ffmpeg.emplace_back(key, value);
            continue;
        }
        char* stop = nullptr;
        double v = std::strtod(value.c_str(), &stop);
        // Refuses text with no number, anything left after it, and values out of range. The range
        // test is negated as a whole so that NaN, which fails each comparison, is refused too.
        // "2.5" passes and is stored as 2500 milliseconds.
        if (stop == value.c_str() || *stop != '\0' || !(v >= 0.1 && v <= 3600.0)) {
            *error = "stream option " + key + "=" + value + " is not a number of seconds from 0.1 to 3600";
            return false;
        }
        *seconds = (int64_t)(v * 1000.0);
    }
    return true;
}

// Doubles from one second up to the cap. With a cap of 5000, attempts 1 to 4 wait 1000, 2000, 4000
// and 5000 ms.
int64_t StreamBackoffMs(int attempt, int64_t maxBackoffMs) {
    int64_t wait = 1000;
    // Stops doubling once the cap is reached, so a long row of failed attempts neither loops on
    // nor overflows. A cap below 1000 is returned as it is.
    for (int k = 1; k < attempt && wait < maxBackoffMs; ++k) wait *= 2;
    return wait < maxBackoffMs ? wait : maxBackoffMs;
}

bool KitVerbose() {
    return g_verbose;
}

void setKitVerbose(bool on) {
    g_verbose = on;
}

const char* VideoStandardName(int standard) {
    // An unknown standard gives an empty string, not null, so callers can print the result
    // directly.
    return standard >= 0 && standard < kVideoStandards ? kStandardNames[standard] : "";
}

// Reads items separated by ';' and stops at the first bad one, with out still holding those before
// it; countDevices clears the list in that case.
bool ParseVideoDeviceList(const std::string& text, std::vector<VideoDeviceEntry>* out, std::string* error) {
    out->clear();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true; // set but empty: no devices
    size_t pos = 0;
    // With <= the empty rest after a final ';' is still visited. For "sim;" pos becomes 4, equal
    // to the size, and the empty item there is accepted below as a trailing separator.
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(pos, end - pos);
        pos = end + 1;
        // Blanks around an item are not part of it.
        size_t a = item.find_first_not_of(" \t\r\n"), b = item.find_last_not_of(" \t\r\n");
        item = a == std::string::npos ? std::string() : item.substr(a, b - a + 1);
        if (item.empty()) {
            // Only the last item may be empty, and only after a real one: ";" alone and "sim;;sim"
            // are both refused.
            if (end == text.size() && !out->empty()) break; // a trailing ';'
            *error = "KVR_VIDEO_DEVICES has an empty item";
            return false;
        }
        VideoDeviceEntry e;
        e.name = item;
        if (item == "sim" || item.rfind("sim:", 0) == 0) {
            e.backend = VideoBackend::Sim;
            // "sim" has no argument; in "sim:<options>" the argument starts after the colon, at
            // index 4.
            e.arg = item.size() > 3 ? item.substr(4) : std::string();
            SimSkyOptions o;
            std::string why;
            // Parsed here only to check the options, so a mistake shows up when the list is read;
            // the result is dropped and the entry keeps the text.
            if (!SimSkyParseOptions(e.arg, &o, &why)) {
                *error = "KVR_VIDEO_DEVICES item \"" + item + "\": " + why;
                return false;
            }
        } else if (item.rfind("file:", 0) == 0) {
            e.backend = VideoBackend::File;
            e.arg = item.substr(5);
            if (e.arg.empty()) {
                *error = "KVR_VIDEO_DEVICES item \"" + item + "\" names no file";
                return false;
            }
        } else if (IsStreamUrl(item)) {
            e.backend = VideoBackend::Stream;
            size_t bar = item.find('|');
            // The first '|' ends the URL and what follows it is the option list. Without one, npos
            // makes substr take the whole item.
            e.arg = item.substr(0, bar);
            e.options = bar == std::string::npos ? std::string() : item.substr(bar + 1);
            // The name is what listings and messages print, so it replaces the raw item set above,
            // which may carry a password; e.arg keeps the full URL.
            e.name = RedactUrl(e.arg);
            StreamOptions o;
            std::string why;
            if (!ParseStreamOptions(e.options, &o, &why)) {
                *error = "KVR_VIDEO_DEVICES item \"" + e.name + "\": " + why;
                return false;
            }
        } else if (item.rfind("/dev/", 0) == 0) {
            e.backend = VideoBackend::V4L2;
            e.arg = item;
        } else {
            // A mistyped scheme still carries the camera's password: shown redacted.
            *error = "KVR_VIDEO_DEVICES item \"" + RedactUrl(item) +
                     "\" is not /dev/videoN, sim, sim:<options>, file:<path> or a stream URL";
            return false;
        }
        // Tested before adding, so exactly kVideoMaxDevices items fit and the next one is refused.
        if ((int)out->size() == kVideoMaxDevices) {
            *error = "KVR_VIDEO_DEVICES lists more than 20 devices";
            return false;
        }
        out->push_back(e);
        if (end == text.size()) break;
    }
    return true;
}

// Rebuilds the table and returns its size. While any device is open it returns the old count at
// once, without reading the environment or printing a listing, because a rebuild would wipe the
// state of the open device.
int countDevices(bool listing) {
    for (int i = 0; i < g_deviceCount; ++i)
        if (g_devices[i].open) return g_deviceCount; // the list is fixed while devices are open
    std::vector<VideoDeviceEntry> list;
    std::vector<std::string> cards;
    const char* env = std::getenv("KVR_VIDEO_DEVICES");
    g_listError.clear();
    // A variable that is set wins over the scan even when it is empty, which gives a list without
    // devices.
    if (env) {
        std::string error;
        if (!ParseVideoDeviceList(env, &list, &error)) {
            std::printf("Video kit: %s\n", error.c_str());
            // One bad item discards the whole list, so device numbers do not shift against what
            // the user wrote.
            list.clear();
        }
        // Empty after a successful parse, so deviceListError reports only a refusal by the latest
        // rebuild.
        g_listError = error;
    } else {
        V4L2ListDevices(&list, &cards);
        // A scan that finds too many devices is cut to the table's size, whereas a list written by
        // hand is refused.
        if (list.size() > (size_t)kVideoMaxDevices) list.resize(kVideoMaxDevices);
    }
    g_deviceCount = (int)list.size();
    for (int i = 0; i < g_deviceCount; ++i) {
        // Starts each slot from defaults, so a frame rate requested earlier is lost and has to be
        // requested again after a rebuild.
        g_devices[i] = VideoDevice{};
        g_devices[i].entry = list[(size_t)i];
    }
    for (int i = g_deviceCount; i < kVideoMaxDevices; ++i) g_devices[i] = VideoDevice{};
    if (listing) {
        std::printf("Video kit: %d video device%s\n", g_deviceCount, g_deviceCount == 1 ? "" : "s");
        for (int i = 0; i < g_deviceCount; ++i) {
            const VideoDeviceEntry& e = g_devices[i].entry;
            // Card names come only from the scan; with a list from the environment cards is empty,
            // so the size is tested before indexing.
            if ((size_t)i < cards.size() && !cards[(size_t)i].empty())
                std::printf("  %d %s %s (%s)\n", i, BackendName(e.backend), e.name.c_str(),
                            cards[(size_t)i].c_str());
            else
                std::printf("  %d %s %s\n", i, BackendName(e.backend), e.name.c_str());
        }
        std::fflush(stdout);
    }
    return g_deviceCount;
}

std::string deviceListError() {
    return g_listError;
}

std::string deviceName(int device) {
    VideoDevice* d = Device(device);
    return d ? d->entry.name : std::string();
}

void requestFrameRate(int device, int framesPerSecond) {
    VideoDevice* d = Device(device);
    // The request must come between countDevices and openDevice; on an open device, or with a rate
    // of 0 or less, it is ignored.
    if (!d || d->open || framesPerSecond <= 0) return;
    d->requestedFps = framesPerSecond;
}

bool openDevice(int device) {
    return OpenAny(device, -1, -1, -1);
}
// With two arguments the second is the connection, not a width; a size needs both of its numbers.
bool openDevice(int device, int connection) {
    return OpenAny(device, -1, -1, connection);
}
bool openDevice(int device, int width, int height) {
    return OpenAny(device, width, height, -1);
}
bool openDevice(int device, int width, int height, int connection) {
    return OpenAny(device, width, height, connection);
}

bool selectVideoStandard(int device, int standard) {
    VideoDevice* d = Device(device);
    // The standard can be chosen only while the device is open, and the range is checked here
    // before a backend sees the number.
    if (!d || !d->open || standard < 0 || standard >= kVideoStandards) return false;
    switch (d->entry.backend) {
    case VideoBackend::V4L2:
        return V4L2SelectStandard(*d, standard);
    // The simulated camera and file replay stand for a digitizer that takes any standard.
    case VideoBackend::Sim:
    case VideoBackend::File:
    case VideoBackend::Stream:
        return true;
    }
    return false;
}

int frameWidth(int device) {
    VideoDevice* d = Device(device);
    // 0 tells the caller that no frame size exists yet, so buffers must be sized after a
    // successful open.
    return d && d->open ? d->width : 0;
}

int frameHeight(int device) {
    VideoDevice* d = Device(device);
    return d && d->open ? d->height : 0;
}

double nominalFrameRate(int device) {
    VideoDevice* d = Device(device);
    if (!d || !d->open) return 0.0;
    switch (d->entry.backend) {
    case VideoBackend::V4L2:
        return V4L2NominalRate(*d);
    case VideoBackend::Sim:
        return SimNominalRate(*d);
    case VideoBackend::File:
        return FileNominalRate(*d);
    case VideoBackend::Stream:
        return 0.0; // timed on its arrivals instead (streamFrameRate)
    }
    return 0.0;
}

bool hasNewFrame(int device) {
    VideoDevice* d = Device(device);
    if (!d || !d->open) return false;
    switch (d->entry.backend) {
    case VideoBackend::V4L2:
        return V4L2HasNewFrame(*d);
    case VideoBackend::Sim:
        return SimHasNewFrame(*d);
    case VideoBackend::File:
        return FileHasNewFrame(*d);
    case VideoBackend::Stream:
        return StreamHasNewFrame(*d);
    }
    return false;
}

bool GetPixels(int device, uint8_t* buffer, bool swap, bool flip) {
    VideoDevice* d = Device(device);
    // Refuses a null buffer before any backend writes to it.
    if (!d || !d->open || !buffer) return false;
    switch (d->entry.backend) {
    case VideoBackend::V4L2:
        return V4L2GetPixels(*d, buffer, swap, flip);
    case VideoBackend::Sim:
        return SimGetPixels(*d, buffer, swap, flip);
    case VideoBackend::File:
        return FileGetPixels(*d, buffer, swap, flip);
    case VideoBackend::Stream:
        return StreamGetPixels(*d, buffer, swap, flip);
    }
    return false;
}

void closeDevice(int device) {
    VideoDevice* d = Device(device);
    // Closing an unknown or already closed device does nothing, so OpenAny and callers may close
    // without keeping count.
    if (!d || !d->open) return;
    switch (d->entry.backend) {
    case VideoBackend::V4L2:
        V4L2Close(*d);
        break;
    case VideoBackend::Sim:
        SimClose(*d);
        break;
    case VideoBackend::File:
        FileClose(*d);
        break;
    case VideoBackend::Stream:
        StreamClose(*d);
        break;
    }
    // Cleared after the backend has shut down; from here on the frame calls refuse the device and
    // countDevices may rebuild the list again.
    d->open = false;
    d->width = d->height = 0;
}

// Passes the start of a capture on to the open simulated cameras; the other backends are not told.
void captureStarted() {
    for (int i = 0; i < g_deviceCount; ++i)
        if (g_devices[i].open && g_devices[i].entry.backend == VideoBackend::Sim)
            SimCaptureStarted(g_devices[i]);
}

// Copies tightly packed three-byte pixels. Flip turns the rows upside down, swap exchanges the
// first and third byte of each pixel, and both may be combined. The two buffers must not overlap.
void CopyFrameBGR(const uint8_t* src, uint8_t* dst, int width, int height, bool swap, bool flip) {
    const size_t rowBytes = (size_t)width * 3;
    for (int y = 0; y < height; ++y) {
        // With flip and a height of 480, output row 0 comes from source row 479 and row 479 from
        // row 0.
        const uint8_t* s = src + (size_t)(flip ? height - 1 - y : y) * rowBytes;
        uint8_t* o = dst + (size_t)y * rowBytes;
        if (!swap) {
            std::memcpy(o, s, rowBytes);
            continue;
        }
        for (int x = 0; x < width; ++x, s += 3, o += 3) {
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
        }
    }
}

// Sets the frame size that publishers and readers must then keep to, since neither passes its own.
void MailboxInit(FrameMailbox& mb, int width, int height) {
    std::lock_guard<std::mutex> lk(mb.m);
    mb.width = width;
    mb.height = height;
    mb.frame.assign((size_t)width * (size_t)height * 3, 0);
    // The zeroed frame does not count as fresh, so a fetch waits for the first published one.
    mb.fresh = false;
}

void MailboxPublishGrey(FrameMailbox& mb, const uint8_t* grey) {
    {
        std::lock_guard<std::mutex> lk(mb.m);
        const size_t n = (size_t)mb.width * (size_t)mb.height;
        uint8_t* o = mb.frame.data();
        // Each grey byte is written to all three channels, so readers see one BGR layout whichever
        // publisher ran.
        for (size_t i = 0; i < n; ++i, o += 3) o[0] = o[1] = o[2] = grey[i];
        // Set while the lock is held: a reader that has just found no frame is then either already
        // waiting or yet to test again, and does not miss the wake-up.
        mb.fresh.store(true, std::memory_order_release);
    }
    // Sent after the lock is released, so a woken reader does not at once block on it.
    mb.cv.notify_all();
}

void MailboxPublishBGR(FrameMailbox& mb, const uint8_t* bgr) {
    {
        std::lock_guard<std::mutex> lk(mb.m);
        // The length comes from the mailbox, so bgr must hold width x height x 3 bytes of the size
        // given to MailboxInit.
        std::memcpy(mb.frame.data(), bgr, mb.frame.size());
        mb.fresh.store(true, std::memory_order_release);
    }
    mb.cv.notify_all();
}

// Waits up to timeoutMs for an unread frame and copies it to dst, which must hold width x height x
// 3 bytes. On a time-out it returns false and leaves dst untouched. A frame is fetched once; the
// next call waits for a newer one.
bool MailboxFetch(FrameMailbox& mb, uint8_t* dst, bool swap, bool flip, int timeoutMs) {
    std::unique_lock<std::mutex> lk(mb.m);
    if (!mb.cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return mb.fresh.load(); }))
        return false;
    CopyFrameBGR(mb.frame.data(), dst, mb.width, mb.height, swap, flip);
    // Cleared under the same lock as the copy, so a publisher cannot slip a new frame in between
    // and have it marked as read.
    mb.fresh.store(false, std::memory_order_release);
    return true;
}

} // namespace platform
