// The simulated sky: generator determinism and realism, meteor truth, option parsing, and the `sim`
// video device (delivery, pacing, stall, truth file).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sim_sky.h"
#include "platform/video_kit.h"
#include "temp_cleanup.h"

using namespace platform;

namespace {

// Parses an option text for a test. A parse error is recorded with its message but does not stop
// the test, which goes on with what the parser left in o.
SimSkyOptions Opts(const std::string& text) {
    SimSkyOptions o;
    std::string error;
    EXPECT_TRUE(SimSkyParseOptions(text, &o, &error)) << error;
    return o;
}

// Draws frame n into a fresh buffer of one byte per pixel, rows stored without gaps, so tests
// address pixel (x, y) as y * width + x.
std::vector<uint8_t> Frame(const SimSky& sky, int64_t n) {
    std::vector<uint8_t> g((size_t)sky.width * sky.height);
    SimSkyFrame(sky, n, g.data());
    return g;
}

} // namespace

TEST(SimSky, FramesDependOnlyOnSeedAndFrameNumber) {
    SimSky a, b, c;
    SimSkyInit(a, Opts("seed=7,size=160x120,meteors=3000"));
    SimSkyInit(b, Opts("seed=7,size=160x120,meteors=3000"));
    SimSkyInit(c, Opts("seed=8,size=160x120,meteors=3000"));
    // Out of order, from another record: the same bytes.
    std::vector<uint8_t> f100 = Frame(a, 100);
    // The result is dropped on purpose: b has now drawn frame 5 before frame 100, so state carried
    // from one frame to the next would show as a difference from a.
    Frame(b, 5);
    EXPECT_EQ(f100, Frame(b, 100));
    EXPECT_EQ(f100, Frame(a, 100));
    EXPECT_NE(f100, Frame(a, 101)); // noise changes every frame
    EXPECT_NE(f100, Frame(c, 100)); // and with the seed
    std::vector<SimMeteor> ma, mb;
    SimSkyMeteors(a, 0, 20000, &ma);
    SimSkyMeteors(b, 0, 20000, &mb);
    ASSERT_EQ(ma.size(), mb.size());
    for (size_t i = 0; i < ma.size(); ++i) EXPECT_EQ(ma[i].firstFrame, mb[i].firstFrame);
}

TEST(SimSky, SkyHasRealisticLevelNoiseAndStars) {
    SimSky sky;
    SimSkyInit(sky, Opts("seed=3,meteors=0,satellites=0"));
    std::vector<uint8_t> f0 = Frame(sky, 0), f1 = Frame(sky, 1);
    // Background: a dark sky well above black and far below white.
    std::vector<uint8_t> sorted = f0;
    // Finds the median without a full sort. It reorders the pixels, hence the copy: f0 must keep
    // its order for the pixel by pixel difference below.
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    int median = sorted[sorted.size() / 2];
    EXPECT_GE(median, 15);
    EXPECT_LE(median, 60);
    // Temporal noise: the difference of two frames has sqrt(2) x sigma away from stars.
    double sum = 0, sum2 = 0;
    int n = 0;
    for (size_t i = 0; i < f0.size(); ++i) {
        // A pixel more than 20 levels above the median in either frame counts as a star and is
        // left out.
        if (f0[i] > median + 20 || f1[i] > median + 20) continue;
        double d = (double)f0[i] - f1[i];
        sum += d, sum2 += d * d, ++n;
    }
    // Variance is the mean square less the squared mean. Two independent noises of sigma 3 differ
    // with a deviation of about 4.24, and dividing by sqrt(2) gives 3 back.
    double sd = std::sqrt(sum2 / n - (sum / n) * (sum / n)) / std::sqrt(2.0);
    EXPECT_NEAR(sd, sky.skySigma, 0.5);
    // Stars: a few hundred, some bright, some saturated pixels.
    EXPECT_GE(sky.stars.size(), 200u);
    EXPECT_LE(sky.stars.size(), 600u);
    int bright = 0;
    for (uint8_t v : f0) bright += v > median + 60;
    EXPECT_GT(bright, 20);
}

TEST(SimSky, MeteorsFollowTheirDrawnRanges) {
    SimSky sky;
    SimSkyInit(sky, Opts("seed=11,meteors=2000,rate=25"));
    const int64_t frames = 25 * 3600; // one hour
    std::vector<SimMeteor> ms;
    SimSkyMeteors(sky, 0, frames - 1, &ms);
    // Poisson count around 2000 for the hour (meteors straddling the end add a few).
    EXPECT_GT(ms.size(), 1800u);
    // Both limits lie 200 from the mean, more than four standard deviations (sqrt(2000) is about
    // 45).
    EXPECT_LT(ms.size(), 2200u);
    double faint = 1e9, bright = 0;
    for (const SimMeteor& m : ms) {
        // Both end frames belong to the meteor: 120 to 131 lasts 12 frames.
        int64_t dur = m.lastFrame - m.firstFrame + 1;
        EXPECT_GE(dur, 4);
        EXPECT_LE(dur, 60);
        double v = std::hypot(m.dx, m.dy);
        // The extra hundredth around 3 and 40 pixels per frame absorbs rounding, as the speed is
        // rebuilt from its two components.
        EXPECT_GE(v, 2.99);
        EXPECT_LE(v, 40.01);
        EXPECT_FALSE(m.satellite);
        EXPECT_GE(m.peakFrame, m.firstFrame);
        EXPECT_LE(m.peakFrame, m.lastFrame);
        EXPECT_NEAR(m.peakSigma * sky.skySigma, m.peakDN, 1e-6);
        // The track runs from the start of the first frame to the end of the last, so it spans dur
        // whole steps: 12 frames at dx = 5 move it 60 pixels.
        EXPECT_NEAR(m.x1, m.x0 + m.dx * dur, 1e-6);
        faint = std::min(faint, m.peakSigma);
        bright = std::max(bright, m.peakSigma);
    }
    EXPECT_LT(faint, 4.0);
    EXPECT_GT(bright, 40.0);
    // Split ranges find the same meteors as the whole range.
    std::vector<SimMeteor> a, b;
    SimSkyMeteors(sky, 1000, 1999, &a);
    SimSkyMeteors(sky, 2000, 2999, &b);
    std::set<int64_t> split, whole;
    // The key joins the first frame and x0 in tenths of a pixel: frame 1500 at x0 = 12.34 gives
    // 150000123. A meteor reported by both halves, as one crossing from frame 1999 to 2000 can be,
    // becomes a single entry in the set.
    for (const auto& m : a) split.insert(m.firstFrame * 100000 + (int64_t)(m.x0 * 10));
    for (const auto& m : b) split.insert(m.firstFrame * 100000 + (int64_t)(m.x0 * 10));
    // This reuses a, so the keys of the first half must already be in split.
    SimSkyMeteors(sky, 1000, 2999, &a);
    for (const auto& m : a) whole.insert(m.firstFrame * 100000 + (int64_t)(m.x0 * 10));
    EXPECT_EQ(split, whole);
    // Satellites only when asked for, slow and long.
    SimSkyMeteors(sky, 0, frames - 1, &ms, true);
    int sats = 0;
    for (const SimMeteor& m : ms)
        if (m.satellite) {
            ++sats;
            EXPECT_LE(std::hypot(m.dx, m.dy), 1.51);
            EXPECT_GT(m.lastFrame - m.firstFrame, 100);
        }
    EXPECT_GT(sats, 0);
}

TEST(SimSky, MeteorIsDrawnWhereTheTruthSaysWithItsPeakBrightness) {
    SimSkyOptions with = Opts("seed=5,meteors=3000,satellites=0");
    SimSkyOptions without = with;
    // Only the meteor rate differs. The seed is shared, so stars and noise should match and
    // subtracting b from a leaves the meteors.
    without.meteorsPerHour = 0;
    SimSky a, b;
    SimSkyInit(a, with);
    SimSkyInit(b, without);
    std::vector<SimMeteor> ms;
    SimSkyMeteors(a, 0, 30000, &ms);
    int checked = 0;
    for (const SimMeteor& m : ms) {
        // Faint meteors would prove nothing: for a peak of 4 the tolerance below is 1 + 4 + 2 = 7,
        // so even a missing meteor would pass.
        if (m.peakSigma < 20) continue;
        int64_t k = m.peakFrame - m.firstFrame;
        // The half step gives the middle of the track during the peak frame: with x0 = 10, dx = 5
        // and k = 7 the centre is at 47.5.
        double cx = m.x0 + m.dx * (k + 0.5), cy = m.y0 + m.dy * (k + 0.5);
        int x = (int)std::lround(cx), y = (int)std::lround(cy);
        // The margin keeps the 3 x 3 search below inside the picture.
        if (x < 3 || y < 3 || x >= a.width - 3 || y >= a.height - 3) continue;
        std::vector<uint8_t> fa = Frame(a, m.peakFrame), fb = Frame(b, m.peakFrame);
        // Only this frame's objects differ; the best pixel near the track centre carries the peak.
        double best = -1e9;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                size_t i = (size_t)(y + dy) * a.width + (x + dx);
                best = std::max(best, (double)fa[i] - fb[i]);
            }
        // A pixel stops at 255, so near white the difference would come out smaller than the true
        // peak. Such meteors do not count as checked.
        if (fb[(size_t)y * a.width + x] + m.peakDN > 250) continue; // saturated
        // The tolerance grows with the peak: for 100 it is 25 + 4 * 5 + 2 = 47.
        EXPECT_NEAR(best, m.peakDN, 0.25 * m.peakDN + 4 * std::sqrt(m.peakDN * 0.25) + 2) << m.firstFrame;
        if (++checked == 5) break;
    }
    // Without this the test would pass if the filters above skipped every meteor.
    EXPECT_GE(checked, 3);
}

TEST(SimSky, OptionsParse) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"", true},
        {"seed=42", true},
        {"seed=42,size=320x240,rate=25,speed=4,meteors=120,satellites=2,truth=/tmp/t.txt,stall=100", true},
        {"size=640X480", true},
        {"seed=-1", false},
        {"seed=abc", false},
        {"size=640", false},
        {"size=640x", false},
        {"size=8x8", false},
        {"size=5000x480", false},
        {"rate=0", false},
        {"rate=30fps", false},
        {"speed=0", false},
        {"meteors=-5", false},
        {"stall=-1", false},
        {"stopafter=256", true},
        {"stopafter=0", false},
        {"stopafter=12x", false},
        {"truth=", false},
        {"colour=red", false},
        {"seed", false},
    };
    for (const Case& c : cases) {
        SimSkyOptions o;
        std::string error;
        EXPECT_EQ(SimSkyParseOptions(c.text, &o, &error), c.ok) << c.text << ": " << error;
        if (!c.ok) {
            // A refusal must also explain itself, since callers show the error text.
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
    SimSkyOptions o = Opts("seed=42,size=320x240,rate=25,speed=4,meteors=120,truth=/tmp/t.txt,stall=100");
    EXPECT_EQ(o.seed, 42u);
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.height, 240);
    EXPECT_TRUE(o.sizeGiven);
    EXPECT_TRUE(o.rateGiven);
    EXPECT_DOUBLE_EQ(o.rate, 25);
    EXPECT_DOUBLE_EQ(o.speed, 4);
    EXPECT_DOUBLE_EQ(o.meteorsPerHour, 120);
    EXPECT_EQ(o.truth, "/tmp/t.txt");
    EXPECT_EQ(o.stall, 100);
    EXPECT_EQ(Opts("stopafter=256").stopAfter, 256);
    SimSkyOptions d = Opts("");
    EXPECT_EQ(d.stopAfter, -1);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    // A typed stall=-1 is refused above, so -1 can stand for an option that was not given.
    EXPECT_EQ(d.stall, -1);
    // The default size must not count as given: the sim device uses the size passed to openDevice
    // only when its options name none.
    EXPECT_FALSE(d.sizeGiven);
}

TEST(SimSky, TruthLineCarriesUtcFramesTrackAndPeak) {
    SimMeteor m{};
    m.firstFrame = 120;
    m.lastFrame = 131;
    m.x0 = 10.25, m.y0 = 20.5, m.x1 = 110.25, m.y1 = 70.5;
    m.peakFrame = 127;
    m.peakDN = 35.5;
    m.peakSigma = 10.14;
    // The cast comes first so that the product is computed in 64 bits. The truth line cuts the
    // microseconds to milliseconds, .123456 to .123.
    int64_t utc = (int64_t)1765843200 * 1000000 + 123456; // 2025-12-16 00:00:00.123456
    EXPECT_EQ(SimSkyTruthLine(m, utc),
              "2025-12-16T00:00:00.123 120 131 10.25 20.50 110.25 70.50 127 35.5 10.14\n");
}

// ---- The sim video device ----

namespace {

// Sets up the device list for one test and takes it down again, even when an ASSERT leaves the
// test early. Entries are separated by semicolons and numbered from 0 in list order. The variable
// belongs to the whole process, so two of these must not live at once.
struct DeviceEnv {
    explicit DeviceEnv(const std::string& list) {
        setenv("KVR_VIDEO_DEVICES", list.c_str(), 1);
        // Counting comes after the variable is set, because the list is what gets counted.
        count = countDevices(false);
    }
    ~DeviceEnv() {
        // This also reaches devices that were never opened or that the test has already closed, so
        // closeDevice must accept both.
        for (int i = 0; i < count; ++i) closeDevice(i);
        unsetenv("KVR_VIDEO_DEVICES");
    }
    int count;
};

// Polls until device d has an unfetched frame, or gives up after ms milliseconds. It does not
// fetch: the mark stays set until GetPixels, so a second call without a fetch returns at once.
bool WaitNew(int d, int ms) {
    int64_t end = SteadyMillis() + ms;
    while (!hasNewFrame(d))
        if (SteadyMillis() > end) return false;
    return true;
}

} // namespace

TEST(SimDevice, DeliversFramesOfTheSeededNight) {
    DeviceEnv env("sim:seed=9,size=64x48,rate=5;sim:seed=9,rate=5");
    ASSERT_EQ(env.count, 2);
    EXPECT_EQ(frameWidth(0), 0); // not open yet
    ASSERT_TRUE(openDevice(0));
    EXPECT_EQ(frameWidth(0), 64);
    EXPECT_EQ(frameHeight(0), 48);
    ASSERT_TRUE(openDevice(1, 320, 240)); // no size option: the requested size
    EXPECT_EQ(frameWidth(1), 320);
    EXPECT_EQ(frameHeight(1), 240);
    EXPECT_TRUE(selectVideoStandard(0, 1));
    EXPECT_FALSE(selectVideoStandard(0, 18));

    SimSky sky;
    // The same seed, size and rate as device 0, so this sky can redraw what the device delivers.
    SimSkyInit(sky, Opts("seed=9,size=64x48,rate=5"));
    ASSERT_TRUE(WaitNew(0, 2000));
    std::vector<uint8_t> bgr(64 * 48 * 3);
    ASSERT_TRUE(GetPixels(0, bgr.data(), false, false));
    EXPECT_FALSE(hasNewFrame(0)); // the fetch cleared the mark (the next frame is 200 ms away)
    std::vector<uint8_t> grey(64 * 48);
    for (size_t i = 0; i < grey.size(); ++i) {
        // ASSERT rather than EXPECT, so a colour mismatch ends the test at the first pixel instead
        // of reporting thousands.
        ASSERT_EQ(bgr[3 * i], bgr[3 * i + 1]);
        ASSERT_EQ(bgr[3 * i + 2], bgr[3 * i + 1]);
        grey[i] = bgr[3 * i + 1];
    }
    bool found = false;
    // The number of the fetched frame is not known, so the first 20 are tried. At 5 per second
    // they cover 4 seconds, more than the 2 second wait above.
    for (int64_t n = 0; n < 20 && !found; ++n) found = Frame(sky, n) == grey;
    EXPECT_TRUE(found) << "the delivered frame is one of the night's first frames";
    closeDevice(0);
    EXPECT_EQ(frameWidth(0), 0);
    EXPECT_FALSE(hasNewFrame(0));
    EXPECT_FALSE(GetPixels(0, bgr.data(), false, false));
}

namespace {

// Milliseconds from one fetched frame to the count-th fetched after it. A consumer that falls behind
// only misses frames, so this is never less than count periods of the delivery rate.
int64_t MillisForFrames(int d, int count) {
    // The device must be open: a closed one reports width 0 and the buffer would be empty.
    std::vector<uint8_t> bgr((size_t)frameWidth(d) * frameHeight(d) * 3);
    EXPECT_TRUE(WaitNew(d, 2000));
    EXPECT_TRUE(GetPixels(d, bgr.data(), false, false));
    // The clock starts after a first fetched frame, so the time the device needs to start is not
    // measured.
    int64_t t0 = SteadyMillis();
    for (int got = 0; got < count;) {
        // The -1 of a timeout fails the callers' lower limits, so a dead device cannot pass as a
        // fast one.
        if (!WaitNew(d, 2000)) return -1;
        if (GetPixels(d, bgr.data(), false, false)) ++got;
    }
    return SteadyMillis() - t0;
}

// A missing or empty file gives an empty string, so the caller's search fails with a plain
// message.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

TEST(SimDevice, PacedAtRateTimesSpeed) {
    DeviceEnv env("sim:size=32x32,rate=25,speed=4"); // 100 frames per second
    ASSERT_TRUE(openDevice(0));
    int64_t ms = MillisForFrames(0, 20);
    EXPECT_GE(ms, 185); // at least 19 periods of 10 ms (the first may be fetched late)
    EXPECT_LT(ms, 3000);
}

TEST(SimDevice, FollowsTheRequestedRateUnlessRateIsGiven) {
    std::string a = temp_cleanup::RemoveAtExit(testing::TempDir() + "sim_rate_a.txt"),
                b = temp_cleanup::RemoveAtExit(testing::TempDir() + "sim_rate_b.txt");
    DeviceEnv env("sim:size=32x32,speed=2,truth=" + a + ";sim:size=32x32,rate=10,speed=2,truth=" + b);
    // Both requests come before openDevice, since the rate in use is written to the truth file's
    // first line on opening.
    requestFrameRate(0, 50); // followed: 100 per second delivered
    requestFrameRate(1, 50); // ignored: 20 per second
    ASSERT_TRUE(openDevice(0));
    ASSERT_TRUE(openDevice(1));
    EXPECT_NE(FirstLine(a).find(" rate=50 speed=2 "), std::string::npos) << FirstLine(a);
    EXPECT_NE(FirstLine(b).find(" rate=10 speed=2 "), std::string::npos) << FirstLine(b);
    int64_t ms = MillisForFrames(1, 6);
    // Five periods are 250 ms; the limit leaves 10 ms for timer rounding.
    EXPECT_GE(ms, 240); // at least 5 periods of 50 ms
    EXPECT_LT(ms, 3000);
}

TEST(SimDevice, StallStopsDeliveryAfterNFrames) {
    DeviceEnv env("sim:size=32x32,rate=10,stall=5"); // 100 ms apart: none is missed
    ASSERT_TRUE(openDevice(0));
    std::vector<uint8_t> bgr(32 * 32 * 3);
    int frames = 0;
    while (frames < 5 && WaitNew(0, 1000))
        if (GetPixels(0, bgr.data(), false, false)) ++frames;
    EXPECT_EQ(frames, 5);
    // 300 ms is three periods, long enough for a sixth frame to show up.
    EXPECT_FALSE(WaitNew(0, 300));
    int64_t t0 = SteadyMillis();
    EXPECT_FALSE(GetPixels(0, bgr.data(), false, false)); // waits its 1000 ms, then gives up
    int64_t waited = SteadyMillis() - t0;
    EXPECT_GE(waited, 900);
    EXPECT_LT(waited, 3000);
}

TEST(SimDevice, WritesTruthOfDeliveredMeteors) {
    std::string path = temp_cleanup::RemoveAtExit(testing::TempDir() + "sim_truth.txt");
    // A file left by an earlier run must not supply the lines checked below.
    std::remove(path.c_str());
    DeviceEnv env("sim:seed=4,size=160x120,rate=30,speed=40,meteors=20000,truth=" + path);
    ASSERT_TRUE(openDevice(0));
    int64_t utcOpen = UtcMicros();
    SleepMs(1500); // about 1800 frames: some 10 meteors
    // Closing comes before reading, so that the device has finished with the file.
    closeDevice(0);
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("# sim seed=4 size=160x120", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1] + "\n", SimSkyTruthHeader());
    SimSky sky;
    // speed is left out because it changes only the pace of delivery, not what frame n shows.
    SimSkyInit(sky, Opts("seed=4,size=160x120,rate=30,meteors=20000"));
    int64_t lastFrame = -1;
    size_t meteors = 0;
    for (size_t i = 2; i < lines.size(); ++i) {
        char utc[32];
        long long first, last;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%31s %lld %lld", utc, &first, &last), 3) << lines[i];
        // Asking for one frame also returns meteors that began earlier and are still visible, so
        // both the first and the last frame are compared.
        std::vector<SimMeteor> ms;
        SimSkyMeteors(sky, first, first, &ms);
        bool match = false;
        for (const SimMeteor& m : ms) match |= m.firstFrame == first && m.lastFrame == last;
        EXPECT_TRUE(match) << lines[i];
        int64_t micros;
        ASSERT_TRUE(ParseIsoUtc(std::string(utc).substr(0, 19).c_str(), &micros)) << utc;
        // The parsed time is cut to whole seconds, and a meteor may begin just before utcOpen is
        // read. The limit is therefore rounded down and lowered by one second: 15.7 s becomes 14
        // s.
        EXPECT_GE(micros, utcOpen / 1000000 * 1000000 - 1000000);
        // Equal values are allowed, as two meteors can begin in the same frame.
        EXPECT_GE(first, lastFrame);
        lastFrame = first;
        ++meteors;
    }
    EXPECT_GE(meteors, 3u);
}

TEST(SimDevice, BadOptionsOrTruthPathRefuseToOpenNamingTheDevice) {
    DeviceEnv env("sim:truth=/nonexistent-folder/t.txt");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(openDevice(0));
    // Ends the capture before the text is checked, so that failure messages reach the real output
    // again.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("sim:truth=/nonexistent-folder/t.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("truth file"), std::string::npos) << out;
    // A refused open leaves the device closed, with no size.
    EXPECT_EQ(frameWidth(0), 0);
}
