// Inside the video kit: the per-device record, the newest-frame mailbox of the threaded backends, and
// the entry points of the three backends (V4L2, simulated sky, file replay). Only the kit's own files
// include this.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/video_kit.h"

namespace platform {

// The newest frame of a device whose frames are made on a thread of its own, with its new-frame mark.
struct FrameMailbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> frame; // BGR, width x height x 3
    std::atomic<bool> fresh{false};
    int width = 0;
    int height = 0;
};

void MailboxInit(FrameMailbox& mb, int width, int height);
// Stores a grey frame as BGR (all three bytes the grey value) and marks it new.
void MailboxPublishGrey(FrameMailbox& mb, const uint8_t* grey);
// Stores a BGR frame and marks it new.
void MailboxPublishBGR(FrameMailbox& mb, const uint8_t* bgr);
// Copies the newest frame if it is new, waiting at most timeoutMs for one; clears the mark.
bool MailboxFetch(FrameMailbox& mb, uint8_t* dst, bool swap, bool flip, int timeoutMs);

struct SimCamera;
struct FileCamera;
struct V4L2Camera;
struct StreamCamera;

struct VideoDevice {
    VideoDeviceEntry entry;
    bool open = false;
    int width = 0;
    int height = 0;
    int requestedFps = 0;
    SimCamera* sim = nullptr;
    FileCamera* file = nullptr;
    V4L2Camera* v4l2 = nullptr;
    StreamCamera* stream = nullptr;
};

// True while the kit prints its notes (errors are printed always).
bool KitVerbose();

// Each backend: open (width/height < 0: the device's own size; connection < 0: default input),
// new-frame test, fetch, close. Open prints why it failed, naming the device.
bool SimOpen(VideoDevice& d, int width, int height, int connection);
bool SimHasNewFrame(VideoDevice& d);
double SimNominalRate(VideoDevice& d);
bool SimGetPixels(VideoDevice& d, uint8_t* buffer, bool swap, bool flip);
void SimClose(VideoDevice& d);
// Capture has started: the `stopafter` count begins.
void SimCaptureStarted(VideoDevice& d);

bool FileOpen(VideoDevice& d, int width, int height, int connection);
bool FileHasNewFrame(VideoDevice& d);
double FileNominalRate(VideoDevice& d);
bool FileGetPixels(VideoDevice& d, uint8_t* buffer, bool swap, bool flip);
void FileClose(VideoDevice& d);

bool StreamOpen(VideoDevice& d, int width, int height, int connection);
bool StreamHasNewFrame(VideoDevice& d);
bool StreamGetPixels(VideoDevice& d, uint8_t* buffer, bool swap, bool flip);
void StreamClose(VideoDevice& d);
double StreamMeasuredRate(VideoDevice& d, int64_t waitMs);
// Sends a line of a stream's loss or reconnection to the console and the kit's event sink.
void KitEvent(const char* line);

bool V4L2Open(VideoDevice& d, int width, int height, int connection);
bool V4L2SelectStandard(VideoDevice& d, int standard);
bool V4L2HasNewFrame(VideoDevice& d);
// The frame rate the driver says it delivers (0 when it does not say).
double V4L2NominalRate(VideoDevice& d);
bool V4L2GetPixels(VideoDevice& d, uint8_t* buffer, bool swap, bool flip);
void V4L2Close(VideoDevice& d);
// The V4L2 capture devices under /dev, in number order, with their card names.
void V4L2ListDevices(std::vector<VideoDeviceEntry>* out, std::vector<std::string>* cards);

} // namespace platform
