// V4L2 cameras and capture cards as video devices, through libv4l2 (which converts every camera format
// to BGR24). The device is driven in the usual few steps: open, check it captures and streams, choose
// the input, the format and the frame rate, map four buffers, stream. The newest filled buffer is kept
// dequeued as the new frame; older ones go straight back to the driver, so a late reader gets the
// latest picture and the driver never runs out of buffers.
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/clock.h"
#include "platform/video_kit_backend.h"

namespace platform {

namespace {

// Number of buffers asked of the driver, and the size of the mapping table in V4L2Camera. One can
// be held here as the pending frame while the other three stay with the driver to be filled.
constexpr int kBuffers = 4;

// Indexed by the standard number that V4L2SelectStandard receives, so the order must match the
// numbering behind VideoStandardName.
const v4l2_std_id kStandards[kVideoStandards] = {
    V4L2_STD_NTSC_M,  V4L2_STD_PAL_B,     V4L2_STD_PAL_D,   V4L2_STD_PAL_G,   V4L2_STD_PAL_H,
    V4L2_STD_PAL_I,   V4L2_STD_PAL_M,     V4L2_STD_PAL_N,   V4L2_STD_PAL_Nc,  V4L2_STD_SECAM_B,
    V4L2_STD_SECAM_D, V4L2_STD_SECAM_G,   V4L2_STD_SECAM_H, V4L2_STD_SECAM_K, V4L2_STD_SECAM_K1,
    V4L2_STD_SECAM_L, V4L2_STD_NTSC_M_JP, V4L2_STD_NTSC_443};

// A signal can interrupt a V4L2 call before it has done its work, so EINTR means asking again.
// Other errors come back as -1 with errno intact for the caller's message.
int Xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = v4l2_ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

} // namespace

// State of one open camera. It is created by V4L2Open, owned by VideoDevice::v4l2 once streaming
// has started, and deleted only through Release.
struct V4L2Camera {
    int fd = -1;
    // Driver memory mapped into the process. An entry is null until StartStreaming reaches it and
    // may hold MAP_FAILED after a refused mapping, so StopStreaming tests for both.
    struct {
        void* start;
        size_t length;
    } buffers[kBuffers] = {};
    // Number of entries in use, at most kBuffers; a driver may grant fewer than it was asked for.
    int nbuffers = 0;
    int pending = -1; // dequeued buffer with the newest frame, not yet fetched
    // Distance in bytes from one row to the next in a mapped buffer. It is at least width * 3, and
    // more when the driver pads its rows.
    uint32_t bytesPerLine = 0;
    int requestWidth = -1; // size asked for at open (-1: the device's own)
    int requestHeight = -1;
    bool streaming = false;
    bool failed = false; // delivery stopped with an error (reported once)
};

namespace {

// Stops streaming and gives the buffers back, so that format or standard can change.
void StopStreaming(V4L2Camera* c) {
    // Also runs on a half-started camera: when StartStreaming gives up midway, streaming is still
    // false but some buffers may already be mapped and must be undone.
    if (c->streaming) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Xioctl(c->fd, VIDIOC_STREAMOFF, &type);
        c->streaming = false;
    }
    // The mappings go before the buffers are released below, because a driver may refuse to free
    // buffers that are still mapped.
    for (int i = 0; i < c->nbuffers; ++i)
        if (c->buffers[i].start && c->buffers[i].start != MAP_FAILED)
            v4l2_munmap(c->buffers[i].start, c->buffers[i].length);
    if (c->nbuffers > 0) {
        v4l2_requestbuffers req{};
        // A request for zero buffers frees those allocated earlier. While buffers exist, drivers
        // refuse a change of format with EBUSY.
        req.count = 0;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        Xioctl(c->fd, VIDIOC_REQBUFS, &req);
    }
    // Forgetting the old mappings and the pending index makes a second call harmless and keeps
    // V4L2GetPixels from reading unmapped memory.
    for (auto& b : c->buffers) b = {nullptr, 0};
    c->nbuffers = 0;
    c->pending = -1;
}

void Release(V4L2Camera* c) {
    // The descriptor is still -1 when V4L2Open fails before libv4l2 has taken the device; in those
    // cases V4L2Open closes the plain descriptor itself.
    if (c->fd >= 0) {
        StopStreaming(c);
        v4l2_close(c->fd);
    }
    delete c;
}

// Reports the reason, frees the camera and returns false, so that V4L2Open can leave with a single
// statement. c must not be used afterwards. An err of 0 leaves out the system's error text, for
// refusals that are not failed calls.
bool Fail(V4L2Camera* c, const VideoDevice& d, const char* why, int err) {
    std::printf("Video kit: cannot open %s: %s%s%s\n", d.entry.arg.c_str(), why, err ? ": " : "",
                err ? std::strerror(err) : "");
    std::fflush(stdout);
    Release(c);
    return false;
}

// Hands a buffer back to the driver to be filled again. Its contents may change from that moment,
// so whatever is needed from it must be copied first.
void Requeue(V4L2Camera* c, int index) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = (uint32_t)index;
    Xioctl(c->fd, VIDIOC_QBUF, &b);
}

// Dequeues every filled buffer, keeping the newest. False when the device has stopped with an error.
bool Drain(V4L2Camera* c, const VideoDevice& d) {
    // With buffers 0, 1 and 2 filled and nothing pending, 0 becomes pending, then 1 replaces it
    // and 0 is requeued, then 2 replaces 1. The next dequeue finds nothing and the loop ends with
    // 2 pending and the others back at the driver.
    for (;;) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (Xioctl(c->fd, VIDIOC_DQBUF, &b) == -1) {
            // The device was opened with O_NONBLOCK, so an empty queue gives EAGAIN instead of
            // waiting. This is the normal way out of the loop.
            if (errno == EAGAIN) return true;
            if (!c->failed) {
                std::printf("Video kit: %s stopped delivering frames: %s\n", d.entry.arg.c_str(),
                            std::strerror(errno));
                std::fflush(stdout);
            }
            // Callers ignore the return value and look at this flag, which also stops them from
            // draining again. A frame that was already pending stays valid and can still be
            // fetched.
            c->failed = true;
            return false;
        }
        if (b.flags & V4L2_BUF_FLAG_ERROR) { // a damaged frame: give it back
            Requeue(c, (int)b.index);
            continue;
        }
        // The older frame goes back only once a newer good one is in hand, so a damaged frame
        // never costs the reader the picture already held.
        if (c->pending >= 0) Requeue(c, c->pending);
        c->pending = (int)b.index;
    }
}

// Sets BGR frames of the requested size and the requested rate, maps the buffers and starts the
// stream. False with the reason.
bool StartStreaming(V4L2Camera* c, VideoDevice& d, const char** why, int* err) {
    const char* path = d.entry.arg.c_str();
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Starting from the current format keeps the device's own size when no size was requested;
    // only the fields changed below differ.
    if (Xioctl(c->fd, VIDIOC_G_FMT, &fmt) == -1) {
        *why = "its format cannot be read";
        *err = errno;
        return false;
    }
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    if (c->requestWidth > 0 && c->requestHeight > 0) {
        fmt.fmt.pix.width = (uint32_t)c->requestWidth;
        fmt.fmt.pix.height = (uint32_t)c->requestHeight;
    }
    // Leaves the field order to the driver instead of insisting on the one just read, which might
    // not suit the new size.
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (Xioctl(c->fd, VIDIOC_S_FMT, &fmt) == -1) {
        *why = "the BGR format cannot be set";
        *err = errno;
        return false;
    }
    // VIDIOC_S_FMT may succeed and still put another format in place of the one asked for, so the
    // answer has to be checked.
    if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24) {
        *why = "the device cannot deliver BGR frames";
        *err = 0;
        return false;
    }
    // The size is likewise what the driver settled on: a request for 1920 x 1080 may come back as
    // 1280 x 720. Callers must size their frame buffers from d.width and d.height after the open,
    // and again after a change of standard.
    d.width = (int)fmt.fmt.pix.width;
    d.height = (int)fmt.fmt.pix.height;
    // Guards against a driver that reports a row length of 0 or one too short for its pixels. A
    // width of 640 gives at least 1920 bytes.
    c->bytesPerLine = std::max<uint32_t>(fmt.fmt.pix.bytesperline, fmt.fmt.pix.width * 3);
    if (d.width <= 0 || d.height <= 0) {
        *why = "the device reports no frame size";
        *err = 0;
        return false;
    }

    if (d.requestedFps > 0) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // V4L2 takes the time per frame, not the rate: 25 frames per second is sent as 1/25 of a
        // second.
        parm.parm.capture.timeperframe.numerator = 1;
        parm.parm.capture.timeperframe.denominator = (uint32_t)d.requestedFps;
        // Not every device sets its rate; the measured rate tells the truth.
        if (Xioctl(c->fd, VIDIOC_S_PARM, &parm) == -1 && KitVerbose())
            std::printf("Video kit: %s keeps its own frame rate (%s)\n", path, std::strerror(errno));
    }

    v4l2_requestbuffers req{};
    req.count = kBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(c->fd, VIDIOC_REQBUFS, &req) == -1) {
        *why = "the device does not stream (no buffers)";
        *err = errno;
        return false;
    }
    // The pending frame keeps one buffer away from the driver, so with a single buffer nothing
    // would be left to fill.
    if (req.count < 2) {
        *why = "the device does not stream (too few buffers)";
        *err = 0;
        return false;
    }
    // The driver may also grant more than was asked for; those beyond the table are neither mapped
    // nor queued. The count is set before the mapping loop so that StopStreaming can clean up
    // after a failure inside it.
    c->nbuffers = (int)std::min<uint32_t>(req.count, kBuffers);
    for (int i = 0; i < c->nbuffers; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = (uint32_t)i;
        if (Xioctl(c->fd, VIDIOC_QUERYBUF, &b) == -1) {
            *why = "the device does not stream (buffer query)";
            *err = errno;
            return false;
        }
        c->buffers[i].length = b.length;
        c->buffers[i].start =
            v4l2_mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, c->fd, b.m.offset);
        if (c->buffers[i].start == MAP_FAILED) {
            *why = "the device does not stream (buffer map)";
            *err = errno;
            return false;
        }
        // V4L2GetPixels reads bytesPerLine * height bytes without further checks, so this must
        // hold for each buffer. At 640 x 480 without padding that is 1920 * 480 = 921600 bytes.
        if (b.length < (size_t)c->bytesPerLine * (size_t)d.height) {
            *why = "the device's buffers are smaller than its frames";
            *err = 0;
            return false;
        }
        // Buffers must be queued before the stream starts, or the driver has nowhere to put the
        // first frames.
        if (Xioctl(c->fd, VIDIOC_QBUF, &b) == -1) {
            *why = "the device does not stream (buffer queue)";
            *err = errno;
            return false;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(c->fd, VIDIOC_STREAMON, &type) == -1) {
        *why = "the device does not stream";
        *err = errno;
        return false;
    }
    c->streaming = true;
    return true;
}

} // namespace

// On success d owns the camera and carries the real frame size. On failure the camera has been
// freed and d.v4l2 is left as it was. A width or height that is not positive means the device's
// own size, and a negative connection keeps the current input.
bool V4L2Open(VideoDevice& d, int width, int height, int connection) {
    V4L2Camera* c = new V4L2Camera;
    const char* path = d.entry.arg.c_str();
    // Opened and checked plainly first, so that a path that is no camera is named as such; then
    // handed to libv4l2 for its format conversion.
    int fd = open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) return Fail(c, d, "the device cannot be opened", errno);
    v4l2_capability cap{};
    if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == -1) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        close(fd);
        return Fail(c, d, "not a V4L2 device", err);
    }
    // The general capabilities cover the whole physical device, while device_caps describe this
    // node alone. A webcam's metadata node can show video capture in the first but not in the
    // second.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
        close(fd);
        return Fail(c, d, "not a video capture device", 0);
    }
    if (!(caps & V4L2_CAP_STREAMING)) {
        close(fd);
        return Fail(c, d, "the device does not support streaming", 0);
    }
    // From here libv4l2 owns the descriptor and v4l2_close ends it. If the hand-over fails, the
    // plain descriptor still belongs to this function and is closed below.
    c->fd = v4l2_fd_open(fd, 0);
    if (c->fd < 0) {
        int err = errno;
        close(fd);
        return Fail(c, d, "libv4l2 cannot take the device", err);
    }

    // The input is chosen before the format, since switching it may change the format and the
    // standards on offer.
    if (connection >= 0) {
        int input = connection;
        if (Xioctl(c->fd, VIDIOC_S_INPUT, &input) == -1) {
            char why[64];
            std::snprintf(why, sizeof why, "input %d cannot be selected", connection);
            return Fail(c, d, why, errno);
        }
    }

    // Kept for V4L2SelectStandard, which starts the stream anew and would otherwise inherit the
    // size of the previous standard.
    c->requestWidth = width;
    c->requestHeight = height;
    const char* why = nullptr;
    int err = 0;
    if (!StartStreaming(c, d, &why, &err)) return Fail(c, d, why, err);
    d.v4l2 = c;
    if (KitVerbose())
        std::printf("Video kit: %s (%s) streams %d x %d\n", path, (const char*)cap.card, d.width, d.height);
    return true;
}

// True when the device ends up with the wanted standard. Buffers are remapped and the frame size
// may change on the way, and an unfetched frame is dropped.
bool V4L2SelectStandard(VideoDevice& d, int standard) {
    V4L2Camera* c = d.v4l2;
    if (!c || standard < 0 || standard >= kVideoStandards) return false;
    v4l2_std_id id = kStandards[standard];
    v4l2_std_id current = 0;
    // Nothing is interrupted when the standard is already set. A device that cannot tell its
    // standard goes through the full restart.
    if (Xioctl(c->fd, VIDIOC_G_STD, &current) == 0 && current == id) return true;
    // A decoder takes a new standard only while it is not streaming, and the standard sets the number
    // of lines: stop, set it, and start again with the size asked for at open.
    StopStreaming(c);
    // A refusal is only remembered here: the stream has to be started again in either case, so
    // that the camera goes on with its old standard.
    bool accepted = Xioctl(c->fd, VIDIOC_S_STD, &id) != -1;
    // Starting the stream makes further calls that would overwrite errno before the message below
    // is printed.
    int stdErr = errno;
    const char* why = nullptr;
    int err = 0;
    if (!StartStreaming(c, d, &why, &err)) {
        std::printf("Video kit: %s stopped after the video standard %s: %s%s%s\n", d.entry.arg.c_str(),
                    VideoStandardName(standard), why, err ? ": " : "", err ? std::strerror(err) : "");
        std::fflush(stdout);
        // No stream is left to read, so the flag makes V4L2HasNewFrame and V4L2GetPixels return
        // false at once. The camera itself stays allocated until V4L2Close.
        c->failed = true;
        return false;
    }
    if (!accepted && KitVerbose())
        std::printf("Video kit: %s does not take the video standard %s: %s\n", d.entry.arg.c_str(),
                    VideoStandardName(standard), std::strerror(stdErr));
    return accepted;
}

// The rate the driver claims, or 0.0 when it gives none.
double V4L2NominalRate(VideoDevice& d) {
    V4L2Camera* c = d.v4l2;
    if (!c || c->fd < 0) return 0.0;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(c->fd, VIDIOC_G_PARM, &parm) == -1) return 0.0;
    const v4l2_fract& t = parm.parm.capture.timeperframe;
    if (!(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) || t.numerator == 0 || t.denominator == 0)
        return 0.0;
    // The time per frame turned upside down: 1001/30000 of a second becomes about 29.97 frames per
    // second.
    return (double)t.denominator / (double)t.numerator;
}

bool V4L2HasNewFrame(VideoDevice& d) {
    V4L2Camera* c = d.v4l2;
    if (!c) return false;
    // Once a frame is pending the driver is not asked again, so repeated calls are cheap.
    // V4L2GetPixels drains once more and may therefore deliver a later frame than the one noticed
    // here.
    if (c->pending < 0 && !c->failed) Drain(c, d);
    return c->pending >= 0;
}

// Copies the newest frame into buffer, which must hold width * height * 3 bytes, and waits up to a
// second if none has arrived. False on timeout or when the device has failed with no frame left.
bool V4L2GetPixels(VideoDevice& d, uint8_t* buffer, bool swap, bool flip) {
    V4L2Camera* c = d.v4l2;
    if (!c) return false;
    int64_t deadline = SteadyMillis() + 1000;
    if (!c->failed) Drain(c, d);
    while (c->pending < 0 && !c->failed) {
        // Recomputed on each pass, so that signals and damaged frames do not stretch the wait
        // beyond the deadline.
        int64_t left = deadline - SteadyMillis();
        if (left <= 0) return false;
        pollfd p{c->fd, POLLIN, 0};
        int r = poll(&p, 1, (int)left);
        if (r < 0 && errno != EINTR) return false;
        Drain(c, d);
    }
    if (c->pending < 0) return false;
    const uint8_t* src = (const uint8_t*)c->buffers[c->pending].start;
    // Rows without padding can be copied in one go, and CopyFrameBGR does the flip.
    if (c->bytesPerLine == (uint32_t)d.width * 3) {
        CopyFrameBGR(src, buffer, d.width, d.height, swap, flip);
    } else {
        // Padded rows are copied one at a time to drop the padding. The flip is made by choosing
        // the source row, so CopyFrameBGR is told not to flip: with 480 rows, output row 0 comes
        // from source row 479.
        for (int y = 0; y < d.height; ++y)
            CopyFrameBGR(src + (size_t)(flip ? d.height - 1 - y : y) * c->bytesPerLine,
                         buffer + (size_t)y * d.width * 3, d.width, 1, swap, false);
    }
    // Only after the copy, since the driver may refill the buffer at once. Clearing pending then
    // makes each frame count as new only once.
    Requeue(c, c->pending);
    c->pending = -1;
    return true;
}

void V4L2Close(VideoDevice& d) {
    // Does nothing on a device that is not open, so closing twice does no harm.
    if (!d.v4l2) return;
    Release(d.v4l2);
    d.v4l2 = nullptr;
}

// Appends one entry to out and one to cards for each capture device, so both lists stay in step if
// they start at the same length.
void V4L2ListDevices(std::vector<VideoDeviceEntry>* out, std::vector<std::string>* cards) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    // With the error code, a /dev that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
        std::string name = e.path().filename().string();
        // A bare "video" has to be turned away here: strtol would read its empty rest as 0 and the
        // check for trailing characters would pass.
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        char* end = nullptr;
        long n = std::strtol(name.c_str() + 5, &end, 10);
        if (*end != '\0') continue;
        found.emplace_back(n, e.path().string());
    }
    // Sorting by number puts video2 before video10, which sorting by name would not.
    std::sort(found.begin(), found.end());
    for (const auto& [n, path] : found) {
        int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        // Devices that cannot be opened for reading and writing, for lack of permission for
        // example, are left out silently.
        if (fd < 0) continue;
        v4l2_capability cap{};
        bool capture = false;
        if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            capture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
        }
        close(fd);
        if (!capture) continue;
        out->push_back(VideoDeviceEntry{VideoBackend::V4L2, path, path, {}});
        cards->push_back((const char*)cap.card);
    }
}

} // namespace platform
