// Replay of a recorded video as a video device: a thread of its own decodes the file (video_file.h) and
// delivers its frames at the file's frame rate (25 when the file does not say), like a camera. At the
// end of the file the device falls silent, as an unplugged camera would.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/video_file.h"
#include "platform/video_kit_backend.h"

namespace platform {

struct FileCamera {
    VideoFileReader reader;
    FrameMailbox mailbox;
    std::thread producer;
    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stop = false;
    std::string name;
};

namespace {

void Replay(FileCamera* c) {
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> bgr((size_t)c->reader.width * (size_t)c->reader.height * 3);
    double rate = c->reader.frameRate > 0 ? c->reader.frameRate : 25.0;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    Clock::time_point start = Clock::now();
    for (int64_t n = 0;; ++n) {
        std::string error;
        int got = VideoFileRead(&c->reader, bgr.data(), &error);
        if (got <= 0) {
            if (got < 0)
                std::printf("Video kit: %s stops: %s\n", c->name.c_str(), error.c_str());
            else if (KitVerbose())
                std::printf("Video kit: %s ended after %lld frames\n", c->name.c_str(), (long long)n);
            std::fflush(stdout);
            std::unique_lock<std::mutex> lk(c->stopMutex);
            c->stopCv.wait(lk, [&] { return c->stop; });
            return;
        }
        Clock::time_point due = start + period * n;
        {
            std::unique_lock<std::mutex> lk(c->stopMutex);
            if (c->stopCv.wait_until(lk, due, [&] { return c->stop; })) return;
        }
        Clock::time_point now = Clock::now();
        if (now - due > period) start = now - period * n;
        MailboxPublishBGR(c->mailbox, bgr.data());
    }
}

} // namespace

bool FileOpen(VideoDevice& d, int width, int height, int connection) {
    (void)connection; // a file has one input
    FileCamera* c = new FileCamera;
    c->name = d.entry.name;
    std::string error;
    if (!VideoFileOpen(d.entry.arg, VideoPixels::BGR24, width, height, &c->reader, &error)) {
        std::printf("Video kit: cannot open %s: %s\n", d.entry.name.c_str(), error.c_str());
        delete c;
        return false;
    }
    MailboxInit(c->mailbox, c->reader.width, c->reader.height);
    try {
        c->producer = std::thread(Replay, c);
    } catch (...) {
        std::printf("Video kit: cannot open %s: its replay thread cannot be started\n", d.entry.name.c_str());
        VideoFileClose(&c->reader);
        delete c;
        return false;
    }
    d.file = c;
    d.width = c->reader.width;
    d.height = c->reader.height;
    if (KitVerbose())
        std::printf("Video kit: %s replays %d x %d at %.3f frames per second\n", d.entry.name.c_str(),
                    c->reader.sourceWidth, c->reader.sourceHeight,
                    c->reader.frameRate > 0 ? c->reader.frameRate : 25.0);
    return true;
}

double FileNominalRate(VideoDevice& d) {
    // The replay's own pace: the file's rate, or the 25 it is replayed at when the file gives none.
    if (!d.file) return 0.0;
    return d.file->reader.frameRate > 0 ? d.file->reader.frameRate : 25.0;
}

bool FileHasNewFrame(VideoDevice& d) {
    return d.file && d.file->mailbox.fresh.load(std::memory_order_acquire);
}

bool FileGetPixels(VideoDevice& d, uint8_t* buffer, bool swap, bool flip) {
    return d.file && MailboxFetch(d.file->mailbox, buffer, swap, flip, 1000);
}

void FileClose(VideoDevice& d) {
    FileCamera* c = d.file;
    if (!c) return;
    {
        std::lock_guard<std::mutex> lk(c->stopMutex);
        c->stop = true;
    }
    c->stopCv.notify_all();
    if (c->producer.joinable()) c->producer.join();
    VideoFileClose(&c->reader);
    delete c;
    d.file = nullptr;
}

} // namespace platform
