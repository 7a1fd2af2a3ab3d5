// The simulated sky camera as a video device: a thread of its own makes frame n of the seeded night
// ahead of time (sim_sky.h), waits for its delivery time (frame n at n / (rate x speed) seconds after
// the first) and hands it to the device's mailbox like a driver's callback. A consumer that is late
// loses frames, as with a real camera. With `stall` it stops delivering after that many frames; with
// `truth` it writes each meteor's line when the meteor's first frame is delivered. With `stopafter` it
// stops the station as a SIGTERM would, right after the consumer has fetched that many frames since
// capture started: a test can end capture on an exact frame.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/sim_sky.h"
#include "platform/video_kit_backend.h"

namespace platform {

struct SimCamera {
    SimSkyOptions options;
    SimSky sky;
    FrameMailbox mailbox;
    std::thread producer;
    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stop = false;
    std::FILE* truth = nullptr;
    bool counting = false;    // capture has started: fetched frames count towards stopAfter
    int64_t fetchedSince = 0; // frames fetched since then
};

namespace {

void Produce(SimCamera* c) {
    using Clock = std::chrono::steady_clock;
    const SimSkyOptions& o = c->options;
    std::vector<uint8_t> grey((size_t)c->sky.width * (size_t)c->sky.height);
    std::vector<SimMeteor> meteors;
    meteors.reserve(256);
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / (o.rate * o.speed)));
    Clock::time_point start = Clock::now();
    for (int64_t n = 0;; ++n) {
        if (o.stall >= 0 && n >= o.stall) {
            std::unique_lock<std::mutex> lk(c->stopMutex);
            c->stopCv.wait(lk, [&] { return c->stop; });
            return;
        }
        SimSkyFrame(c->sky, n, grey.data());
        Clock::time_point due = start + period * n;
        {
            std::unique_lock<std::mutex> lk(c->stopMutex);
            if (c->stopCv.wait_until(lk, due, [&] { return c->stop; })) return;
        }
        // A producer that fell behind (a busy machine) starts a new schedule rather than bursting.
        Clock::time_point now = Clock::now();
        if (now - due > period) start = now - period * n;
        MailboxPublishGrey(c->mailbox, grey.data());
        if (c->truth) {
            if (n % 64 == 0) SimSkyMeteors(c->sky, n, n + 63, &meteors);
            int64_t utc = UtcMicros();
            for (const SimMeteor& m : meteors)
                if ((m.firstFrame < 0 ? 0 : m.firstFrame) == n)
                    std::fputs(SimSkyTruthLine(m, utc).c_str(), c->truth);
            std::fflush(c->truth);
        }
    }
}

} // namespace

bool SimOpen(VideoDevice& d, int width, int height, int connection) {
    (void)connection; // one input: every connection index reaches it
    SimCamera* c = new SimCamera;
    std::string error;
    if (!SimSkyParseOptions(d.entry.arg, &c->options, &error)) {
        std::printf("Video kit: cannot open %s: %s\n", d.entry.name.c_str(), error.c_str());
        delete c;
        return false;
    }
    SimSkyOptions& o = c->options;
    // A fixed `size` or `rate` option is what the camera can do; otherwise it follows the request.
    if (!o.sizeGiven && width > 0 && height > 0) {
        if (width < 16 || height < 16 || width > 4096 || height > 4096) {
            std::printf("Video kit: cannot open %s: size %d x %d outside 16x16..4096x4096\n",
                        d.entry.name.c_str(), width, height);
            delete c;
            return false;
        }
        o.width = width;
        o.height = height;
    }
    if (!o.rateGiven && d.requestedFps > 0) o.rate = d.requestedFps;
    if (!o.truth.empty()) {
        c->truth = std::fopen(o.truth.c_str(), "w");
        if (!c->truth) {
            std::printf("Video kit: cannot open %s: cannot create truth file %s: %s\n", d.entry.name.c_str(),
                        o.truth.c_str(), std::strerror(errno));
            delete c;
            return false;
        }
        std::fprintf(c->truth, "# sim seed=%llu size=%dx%d rate=%g speed=%g meteors=%g\n",
                     (unsigned long long)o.seed, o.width, o.height, o.rate, o.speed, o.meteorsPerHour);
        std::fputs(SimSkyTruthHeader(), c->truth);
        std::fflush(c->truth);
    }
    SimSkyInit(c->sky, o);
    MailboxInit(c->mailbox, o.width, o.height);
    try {
        c->producer = std::thread(Produce, c);
    } catch (...) {
        std::printf("Video kit: cannot open %s: its frame thread cannot be started\n", d.entry.name.c_str());
        if (c->truth) std::fclose(c->truth);
        delete c;
        return false;
    }
    d.sim = c;
    d.width = o.width;
    d.height = o.height;
    if (KitVerbose())
        std::printf("Video kit: %s is a simulated sky, seed %llu, %g frames per second x %g\n",
                    d.entry.name.c_str(), (unsigned long long)o.seed, o.rate, o.speed);
    return true;
}

double SimNominalRate(VideoDevice& d) {
    // The rate of the simulated scene; the speed factor only hurries its delivery.
    return d.sim ? d.sim->options.rate : 0.0;
}

bool SimHasNewFrame(VideoDevice& d) {
    return d.sim && d.sim->mailbox.fresh.load(std::memory_order_acquire);
}

bool SimGetPixels(VideoDevice& d, uint8_t* buffer, bool swap, bool flip) {
    if (!d.sim || !MailboxFetch(d.sim->mailbox, buffer, swap, flip, 1000)) return false;
    SimCamera* c = d.sim;
    // Raised in the fetching thread, so the stop is seen before the next frame is fetched.
    if (c->counting && ++c->fetchedSince == c->options.stopAfter) std::raise(SIGTERM);
    return true;
}

void SimCaptureStarted(VideoDevice& d) {
    if (!d.sim || d.sim->options.stopAfter < 0) return;
    d.sim->counting = true;
    d.sim->fetchedSince = 0;
}

void SimClose(VideoDevice& d) {
    SimCamera* c = d.sim;
    if (!c) return;
    {
        std::lock_guard<std::mutex> lk(c->stopMutex);
        c->stop = true;
    }
    c->stopCv.notify_all();
    if (c->producer.joinable()) c->producer.join();
    if (c->truth) std::fclose(c->truth);
    delete c;
    d.sim = nullptr;
}

} // namespace platform
