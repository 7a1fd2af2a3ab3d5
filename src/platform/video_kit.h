// The video capture kit: the station's cameras, numbered 0, 1, ... (at most 20) in listing order.
//
// A device is a V4L2 camera or capture card (through libv4l2, which turns every camera format into
// BGR), the simulated sky camera (`sim`, see sim_sky.h), the replay of a video file through FFmpeg, or
// a network camera's live stream through FFmpeg. The devices come from KVR_VIDEO_DEVICES, a
// ';'-separated list of "/dev/videoN", "sim", "sim:key=value,...", "file:<path>" and stream URLs
// ("rtsp://", "rtsps://", "http://", "https://", "tcp://", "udp://"), a URL optionally followed by
// "|key=value,..." (ParseStreamOptions); when it is unset, from the V4L2 capture devices under /dev.
//
// Every backend keeps only the newest frame and a new-frame mark: hasNewFrame reads the mark at once,
// GetPixels copies the newest frame (3 bytes per pixel: blue, green, red) and clears it. All calls come
// from one thread (the main thread); the sim and file backends produce frames on threads of their own.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

constexpr int kVideoMaxDevices = 20;
constexpr int kVideoStandards = 18;

enum class VideoBackend { V4L2, Sim, File, Stream };

// One entry of the device list.
struct VideoDeviceEntry {
    VideoBackend backend;
    std::string name;    // "/dev/video0", "sim", "sim:seed=3", "file:night.mp4" (the list item as given;
                         // a stream's URL without its password)
    std::string arg;     // device path, sim option text, file path, or stream URL
    std::string options; // a stream's options (the text after '|')
};

// Options of a live stream, from "key=value,..." after the URL: open_timeout and read_timeout in
// seconds (defaults 10 and 5), max_backoff in seconds (the longest wait between reconnection attempts,
// default 30); any other key goes to FFmpeg as an option of the protocol or demuxer (for example
// rtsp_transport=tcp, buffer_size=4194304).
struct StreamOptions {
    int64_t openTimeoutMs = 10000;
    int64_t readTimeoutMs = 5000;
    int64_t maxBackoffMs = 30000;
    std::vector<std::pair<std::string, std::string>> ffmpeg;
};

// Kit messages (device list, open and stream failures, format notes) on the console.
void setKitVerbose(bool on);

// Builds the device list (KVR_VIDEO_DEVICES or the V4L2 capture devices under /dev) and returns its
// length; prints "index backend name" lines when listing is set. Closes nothing: call it before opening.
int countDevices(bool listing);

// Asks for a frame rate at the next openDevice of this device; ignored for an open device.
void requestFrameRate(int device, int framesPerSecond);

// Opens the device and starts its capture; true when frames will flow. The variants ask for an input
// (connection) and/or a size. A V4L2 device gives the nearest size its driver offers; a sim camera
// gives the size asked for unless its `size` option fixes one; a replayed file is scaled to it. The
// sim and file devices have a single input, reached by every connection index.
bool openDevice(int device);
bool openDevice(int device, int connection);
bool openDevice(int device, int width, int height);
bool openDevice(int device, int width, int height, int connection);

// Analog video standard by index 0..17 (NTSC_M, PAL_B, PAL_D, PAL_G, PAL_H, PAL_I, PAL_M, PAL_N,
// PAL_N_COMBO, SECAM_B, SECAM_D, SECAM_G, SECAM_H, SECAM_K, SECAM_K1, SECAM_L, NTSC_M_J, NTSC_433).
// True when the device accepted it.
bool selectVideoStandard(int device, int standard);

// Delivered size in pixels; 0 for a device that is not open.
int frameWidth(int device);
int frameHeight(int device);

// The frame rate an open device says it delivers, frames per second of its own time: a V4L2 driver's
// time per frame, a simulated camera's `rate`, a replayed file's rate. 0 when the device does not say
// (a live stream, a driver without the setting).
double nominalFrameRate(int device);

// True when a frame arrived since the last GetPixels. Returns at once.
bool hasNewFrame(int device);

// Copies the newest frame not yet fetched into buffer (width x height x 3 bytes). swap exchanges bytes
// 0 and 2 of every pixel, flip reverses the row order. Waits at most 1000 ms for a frame; false when
// none came or the device is not open.
bool GetPixels(int device, uint8_t* buffer, bool swap, bool flip);

// Stops and releases the device.
void closeDevice(int device);
// Tells the open devices that capture has started (a simulated camera's `stopafter` counts the frames
// fetched from here on). Nothing changes for real cameras.
void captureStarted();

// Name of a listed device ("" when the index is out of range).
std::string deviceName(int device);

// True when the device is an open live stream (its frames come as the network sends them).
bool isLiveStream(int device);

// A live stream's frame rate as timed on its arrivals, once the frames buffered while opening are
// through; waits at most waitMs for it. 0 when unknown or not a stream.
double streamFrameRate(int device, int64_t waitMs);

// Where the kit sends the lines of a stream's loss and reconnection (besides the console); called from
// the stream's own thread. nullptr: the console only.
void setKitEventSink(void (*sink)(const char* line));

// How long a network camera that cannot be reached at start-up is tried again (with the growing waits
// of a lost stream), as platform::SteadyMillis; 0 (the default): only within its open_timeout. The night's
// run sets its night's end, so that a camera that is down when the night starts costs only the time it
// is down. The station's stop signal ends the waiting.
void setStreamStartupDeadline(int64_t steadyMs);
// Milliseconds the set-up spent so far waiting for such cameras beyond their open_timeout.
int64_t streamStartupWaitedMs();

// Why the device list was refused (KVR_VIDEO_DEVICES that does not parse), "" when it was not.
std::string deviceListError();

// --- Pieces shared by the backends, exposed for tests ---

// Parses a KVR_VIDEO_DEVICES value (blank: no devices). False with *error naming the bad item (empty item,
// unknown form, more than kVideoMaxDevices devices, or sim options that do not parse).
bool ParseVideoDeviceList(const std::string& text, std::vector<VideoDeviceEntry>* out, std::string* error);

// Parses a stream's option text (may be empty). False with *error naming the bad item.
bool ParseStreamOptions(const std::string& text, StreamOptions* out, std::string* error);

// The URL as it may be shown: the password of its user info (up to the last '@') and the value of every
// secret query key (user, pwd, password, token, key, auth, ...) replaced by "***". Unchanged without them.
std::string RedactUrl(const std::string& url);

// The wait before reconnection attempt n (1, 2, ...): 1 s doubling up to maxBackoffMs.
int64_t StreamBackoffMs(int attempt, int64_t maxBackoffMs);

// Copies a BGR frame with the kit's swap and flip.
void CopyFrameBGR(const uint8_t* src, uint8_t* dst, int width, int height, bool swap, bool flip);

// Name of analog standard 0..17 ("" outside).
const char* VideoStandardName(int standard);

} // namespace platform
