// A network camera's live stream as a video device: a thread of its own reads and decodes the stream
// through FFmpeg (video_file.h) and hands on every frame as soon as it is decoded; nothing paces it,
// the network does. A stream that ends or stalls for longer than its read time-out is lost: the thread
// says so in one line, then tries to open it again after 1 s, 2 s, 4 s, ... up to the longest back-off,
// for as long as the device stays open, and says in one line when it is back. Frames that did not come
// meanwhile are simply missing, so the run counts them as dropped frames.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/video_file.h"
#include "platform/video_kit_backend.h"

namespace platform {

struct StreamCamera {
    std::string url;  // as opened (may hold a password)
    std::string name; // as shown
    StreamOptions options;
    VideoOpenOptions openOptions;
    VideoFileReader reader;
    FrameMailbox mailbox;
    std::thread reader_thread;
    std::mutex stopMutex;
    std::condition_variable stopCv;
    std::atomic<bool> stop{false};
    int width = 0, height = 0; // delivered size, kept across reconnections
    // The stream's own rate, timed once the frames buffered while opening are through (frames per
    // second; 0 until known).
    std::atomic<double> measuredRate{0.0};
};

namespace {

std::atomic<int64_t> g_startupDeadlineMs{0};
std::atomic<int64_t> g_startupWaitedMs{0};

// "YYYY-MM-DD HH:MM:SS UTC" of now, for the loss and reconnection lines.
std::string UtcNow() {
    int64_t us = UtcMicros();
    int64_t secs = us / 1000000;
    int64_t days = secs / 86400, sod = secs % 86400;
    int y, m, d;
    CivilFromDays(days, &y, &m, &d);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", y, m, d, (int)(sod / 3600),
                  (int)(sod / 60 % 60), (int)(sod % 60));
    return text;
}

// Waits ms unless the device is being closed; false when it is.
bool WaitOrStop(StreamCamera* c, int64_t ms) {
    std::unique_lock<std::mutex> lk(c->stopMutex);
    return !c->stopCv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return c->stop.load(); });
}

bool OpenStream(StreamCamera* c, std::string* error) {
    return VideoFileOpen(c->url, VideoPixels::BGR24, c->width, c->height, &c->reader, error, &c->openOptions,
                         c->name);
}

// The stream's rate is timed over kRateFrames frames once kWaitedReads reads have had to wait for the
// network (the frames buffered while opening, and bursts of the first seconds, are through by then).
constexpr int kRateFrames = 75;
constexpr int kWaitedReads = 10;

void ReadStream(StreamCamera* c) {
    std::vector<uint8_t> bgr((size_t)c->width * (size_t)c->height * 3);
    int waitedReads = 0;
    int64_t steadyStart = 0;
    int steadyFrames = 0;
    for (;;) {
        std::string error;
        for (;;) {
            const int64_t before = SteadyMillis();
            if (VideoFileRead(&c->reader, bgr.data(), &error) <= 0) break;
            const int64_t after = SteadyMillis();
            MailboxPublishBGR(c->mailbox, bgr.data());
            if (c->measuredRate.load() > 0.0) continue;
            if (waitedReads < kWaitedReads) {
                if (after - before >= 5 && ++waitedReads == kWaitedReads) {
                    steadyStart = after;
                    steadyFrames = 0;
                }
            } else if (++steadyFrames == kRateFrames && after > steadyStart) {
                c->measuredRate = kRateFrames * 1000.0 / (double)(after - steadyStart);
            }
        }
        VideoFileClose(&c->reader);
        if (c->stop) return;
        char line[512];
        std::snprintf(line, sizeof line, "Video kit: stream %s lost at %s (%s); reconnecting\n",
                      c->name.c_str(), UtcNow().c_str(), error.empty() ? "ended or silent" : error.c_str());
        KitEvent(line);
        const int64_t lostAt = SteadyMillis();
        for (int attempt = 1;; ++attempt) {
            if (!WaitOrStop(c, StreamBackoffMs(attempt, c->options.maxBackoffMs))) return;
            std::string why;
            if (OpenStream(c, &why)) {
                std::snprintf(line, sizeof line,
                              "Video kit: stream %s reconnected at %s after %.1f s and %d attempt%s\n",
                              c->name.c_str(), UtcNow().c_str(), (SteadyMillis() - lostAt) / 1000.0, attempt,
                              attempt == 1 ? "" : "s");
                KitEvent(line);
                break;
            }
            if (c->stop) return;
        }
    }
}

// A camera that could not be reached within its open_timeout at start-up: tried again after 1, 2, 4, ...
// s (up to its longest back-off) until the start-up deadline or the stop signal. One line when the
// waiting starts and one when the camera is reached, on the console and in the capture log.
bool WaitForStartupStream(StreamCamera* c, const std::string& firstError) {
    const int64_t deadline = g_startupDeadlineMs.load();
    const int64_t start = SteadyMillis();
    if (deadline <= start || SignalStopRequested()) return false;
    char line[640];
    std::snprintf(
        line, sizeof line,
        "Video kit: stream %s cannot be reached at start-up (%s); trying again until the night ends\n",
        c->name.c_str(), firstError.c_str());
    KitEvent(line);
    bool reached = false;
    int attempt = 1;
    for (;; ++attempt) {
        const int64_t until = SteadyMillis() + StreamBackoffMs(attempt, c->options.maxBackoffMs);
        while (SteadyMillis() < until && SteadyMillis() < deadline && !SignalStopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (SteadyMillis() >= deadline || SignalStopRequested()) break;
        c->openOptions.openTimeoutMs = std::min(c->options.openTimeoutMs, deadline - SteadyMillis());
        std::string error;
        if (OpenStream(c, &error)) {
            reached = true;
            break;
        }
        if (c->reader.optionRefused) {
            std::printf("Video kit: cannot open %s: %s\n", c->name.c_str(), error.c_str());
            break;
        }
    }
    g_startupWaitedMs += SteadyMillis() - start;
    if (reached)
        std::snprintf(line, sizeof line, "Video kit: stream %s reached at %s after %.1f s and %d attempt%s\n",
                      c->name.c_str(), UtcNow().c_str(), (SteadyMillis() - start) / 1000.0, attempt,
                      attempt == 1 ? "" : "s");
    else
        std::snprintf(line, sizeof line, "Video kit: stream %s not reached at start-up (%s)\n",
                      c->name.c_str(), SignalStopRequested() ? "stopped by signal" : "the night has ended");
    KitEvent(line);
    return reached;
}

} // namespace

void setStreamStartupDeadline(int64_t steadyMs) {
    g_startupDeadlineMs = steadyMs;
}

int64_t streamStartupWaitedMs() {
    return g_startupWaitedMs.load();
}

bool StreamOpen(VideoDevice& d, int width, int height, int connection) {
    (void)connection; // a stream has one input
    StreamCamera* c = new StreamCamera;
    c->url = d.entry.arg;
    c->name = d.entry.name;
    std::string error;
    if (!ParseStreamOptions(d.entry.options, &c->options, &error)) {
        std::printf("Video kit: cannot open %s: %s\n", c->name.c_str(), error.c_str());
        delete c;
        return false;
    }
    c->openOptions.ffmpeg = c->options.ffmpeg;
    c->openOptions.openTimeoutMs = c->options.openTimeoutMs;
    c->openOptions.readTimeoutMs = c->options.readTimeoutMs;
    c->openOptions.cancel = &c->stop;
    c->width = width > 0 && height > 0 ? width : 0;
    c->height = width > 0 && height > 0 ? height : 0;
    // A camera that refuses the first connection may be starting: it is tried again until the open
    // time-out has passed.
    const int64_t deadline = SteadyMillis() + c->options.openTimeoutMs;
    for (;;) {
        c->openOptions.openTimeoutMs = deadline - SteadyMillis();
        if (c->openOptions.openTimeoutMs > 0 && OpenStream(c, &error)) break;
        // An option FFmpeg does not know is refused at once: no later attempt can do better.
        if (c->reader.optionRefused || SteadyMillis() + 500 >= deadline) {
            if (!c->reader.optionRefused && WaitForStartupStream(c, error)) break;
            std::printf("Video kit: cannot open %s: %s\n", c->name.c_str(), error.c_str());
            delete c;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    c->openOptions.openTimeoutMs = c->options.openTimeoutMs;
    // Later openings scale to the size of the first, so a camera that comes back at another size
    // still fills the frames the run expects.
    c->width = c->reader.width;
    c->height = c->reader.height;
    MailboxInit(c->mailbox, c->width, c->height);
    try {
        c->reader_thread = std::thread(ReadStream, c);
    } catch (...) {
        std::printf("Video kit: cannot open %s: its reader thread cannot be started\n", c->name.c_str());
        VideoFileClose(&c->reader);
        delete c;
        return false;
    }
    d.stream = c;
    d.width = c->width;
    d.height = c->height;
    if (KitVerbose())
        std::printf("Video kit: %s is a live stream of %d x %d, %.3f frames per second as it says\n",
                    c->name.c_str(), c->reader.sourceWidth, c->reader.sourceHeight, c->reader.frameRate);
    return true;
}

double StreamMeasuredRate(VideoDevice& d, int64_t waitMs) {
    if (!d.stream) return 0.0;
    const int64_t deadline = SteadyMillis() + waitMs;
    while (d.stream->measuredRate.load() <= 0.0 && SteadyMillis() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return d.stream->measuredRate.load();
}

bool StreamHasNewFrame(VideoDevice& d) {
    return d.stream && d.stream->mailbox.fresh.load(std::memory_order_acquire);
}

bool StreamGetPixels(VideoDevice& d, uint8_t* buffer, bool swap, bool flip) {
    return d.stream && MailboxFetch(d.stream->mailbox, buffer, swap, flip, 1000);
}

void StreamClose(VideoDevice& d) {
    StreamCamera* c = d.stream;
    if (!c) return;
    {
        std::lock_guard<std::mutex> lk(c->stopMutex);
        c->stop = true; // also interrupts a blocking read or open
    }
    c->stopCv.notify_all();
    if (c->reader_thread.joinable()) c->reader_thread.join();
    VideoFileClose(&c->reader);
    delete c;
    d.stream = nullptr;
}

} // namespace platform
