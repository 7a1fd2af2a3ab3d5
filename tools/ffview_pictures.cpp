// Pictures of a night (see ffview_pictures.h).
#include "ffview_pictures.h"

#include "capture/four_product.h"
#include "platform/fs.h"
#include "platform/window_kit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include "night_report.h"

namespace ffview {

namespace fs = std::filesystem;

namespace {

// The numbers of kMarkColour and its neighbours are red, green and blue.
constexpr platform::Colour kMarkColour{255, 40, 40};
constexpr platform::Colour kTextColour{255, 255, 0};
// Indexed by a camera's place in the per-hour plot. WritePerHourPlot therefore holds its camera
// list to two entries; a third bar would read past this array.
constexpr platform::Colour kCameraColour[2] = {{80, 160, 255}, {255, 150, 40}};
// Pixels, except kGifRate, which is in frames per second. kPad is the margin round a track's
// extent, kMinCrop the least side of a crop unless the picture itself is smaller, and kCaptionLine
// the height given to one line of caption.
constexpr int32_t kPad = 24, kMinCrop = 64, kGifRate = 10, kCaptionLine = 14;

// The FF image being drawn (large tables: static storage).
capture::FourProduct g_ff;

// Cuts line ends and spaces from the right only. Leading spaces stay, because ReadLogMeteors tests
// its prefixes from the first character of a line.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// A picture of w by h pixels, four bytes to a pixel, with every byte 0. The drawing code counts on
// this for its black gaps and margins.
platform::Image Blank(int32_t w, int32_t h) {
    platform::Image im;
    im.width = w;
    im.height = h;
    // w is widened first, so the product is computed in size_t and not in 32 bits.
    im.pixels.assign(static_cast<size_t>(w) * h * 4, 0);
    return im;
}

// Sets the three colour bytes and leaves the fourth as Blank made it. x and y are not checked
// here, so the caller keeps them inside the picture.
void SetGrey(platform::Image& im, int32_t x, int32_t y, uint8_t v) {
    uint8_t* p = &im.pixels[(static_cast<size_t>(y) * im.width + x) * 4];
    p[0] = p[1] = p[2] = v;
}

// A failure is printed here and also returned, so that the caller can leave the path out of the
// report page and end with exit code 1.
bool WritePNG(const platform::Image& im, const std::string& path) {
    std::string error;
    if (!platform::ImageWritePNG(im, path, &error)) {
        std::fprintf(stderr, " KVR_FFView: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Grey frames of one size as an animated GIF, through FFmpeg's GIF encoder and muxer.
bool WriteGif(const std::vector<std::vector<uint8_t>>& frames, int32_t w, int32_t h,
              const std::string& path) {
    // The encoder description belongs to FFmpeg and is not freed. If it is missing, the muxer
    // context is not even allocated, so the early return below has nothing to release.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    AVFormatContext* oc = nullptr;
    if (!codec || avformat_alloc_output_context2(&oc, nullptr, "gif", path.c_str()) < 0 || !oc) {
        std::fprintf(stderr, " KVR_FFView: no GIF writer in this FFmpeg for %s\n", path.c_str());
        return false;
    }
    // The four allocations are tested together afterwards. A null among them skips the work but
    // still reaches the release calls at the end, which accept null pointers.
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = c && st && frame && pkt;
    if (ok) {
        c->width = w;
        c->height = h;
        c->pix_fmt = AV_PIX_FMT_GRAY8;
        // One tick is a tenth of a second and frame i gets the time stamp i, so frame 25 appears
        // 2.5 s into the animation.
        c->time_base = AVRational{1, kGifRate};
        // The stream takes its parameters from the encoder after it is opened, so that the muxer's
        // header describes the settings really in force.
        ok = avcodec_open2(c, codec, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, c) >= 0;
        // This is a request: avformat_write_header may put the muxer's own time base in its place,
        // which is why drain rescales the packet times.
        st->time_base = c->time_base;
    }
    // Kept apart from ok, because a file that was opened must be closed below even when a later
    // step fails.
    bool opened = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = opened && avformat_write_header(oc, nullptr) >= 0;
    if (ok) {
        frame->format = AV_PIX_FMT_GRAY8;
        frame->width = w;
        frame->height = h;
        // The buffer is sized from the format, width and height, so those three have to be set
        // before this call.
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    // Moves the packets that are ready from the encoder to the file. The loop ends when the
    // encoder wants more input, is finished or fails. av_interleaved_write_frame takes over the
    // packet's data and leaves pkt blank for the next turn.
    auto drain = [&]() {
        while (avcodec_receive_packet(c, pkt) >= 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            if (av_interleaved_write_frame(oc, pkt) < 0) ok = false;
        }
    };
    // Runs one turn more than there are frames. With 27 frames, turns 0 to 26 send pictures and
    // turn 27 sends the null that makes the encoder give up what it still holds.
    for (size_t i = 0; ok && i <= frames.size(); ++i) {
        if (i < frames.size()) {
            // The encoder may still refer to the buffer of the last picture. This call gives the
            // frame a buffer of its own in that case, so the copy below does not alter a picture
            // in use.
            ok = av_frame_make_writable(frame) >= 0;
            // Copied row by row, because FFmpeg may pad its rows: linesize can be larger than w,
            // while the source rows follow each other without a gap.
            for (int32_t y = 0; ok && y < h; ++y)
                std::memcpy(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0],
                            frames[i].data() + static_cast<size_t>(y) * w, static_cast<size_t>(w));
            frame->pts = static_cast<int64_t>(i);
            ok = ok && avcodec_send_frame(c, frame) >= 0;
        } else {
            ok = avcodec_send_frame(c, nullptr) >= 0; // flush
        }
        if (ok) drain();
    }
    // The trailer completes the file, so it comes after the flush and before the file is closed.
    if (ok) ok = av_write_trailer(oc) >= 0;
    if (opened) avio_closep(&oc->pb);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    avformat_free_context(oc);
    // An incomplete animation is removed rather than left to be taken for a good one. The
    // error_code form of remove does not throw when there is no file to remove.
    if (!ok) {
        std::error_code ec;
        fs::remove(path, ec);
        std::fprintf(stderr, " KVR_FFView: cannot write the animation %s\n", path.c_str());
    }
    return ok;
}

// The widest span the per-hour plot shows: a month of hours (a picture some 24000 pixels wide). A log
// joined from a season, or a misdated file name, does not ask for a picture beyond memory.
constexpr long kMaxPlotHours = 31 * 24;

// A tile of the montage: the crop scaled to fit tile x tile, and its caption below.
void PasteTile(platform::Image& montage, const platform::Image& crop, int32_t tile, int32_t tx, int32_t ty,
               const std::string& caption) {
    // The smaller of the two ratios makes both sides fit and keeps the shape. A crop of 64x128 in
    // a tile of 256 has ratios 4 and 2, so it is drawn at 128x256 and starts 64 pixels in from the
    // tile's left edge.
    double scale = std::min(static_cast<double>(tile) / crop.width, static_cast<double>(tile) / crop.height);
    // A very long, thin crop could round down to no pixels at all, so at least one is kept.
    int32_t w = std::max(1, static_cast<int32_t>(crop.width * scale));
    int32_t h = std::max(1, static_cast<int32_t>(crop.height * scale));
    int32_t ox = tx + (tile - w) / 2, oy = ty + (tile - h) / 2;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Works back from the tile pixel to the nearest source pixel at or before it, so an
            // enlarged tile has no holes. The minimum guards the last column and row against
            // rounding in the division.
            int32_t sx = std::min(crop.width - 1, static_cast<int32_t>(x / scale));
            int32_t sy = std::min(crop.height - 1, static_cast<int32_t>(y / scale));
            const uint8_t* s = &crop.pixels[(static_cast<size_t>(sy) * crop.width + sx) * 4];
            uint8_t* d = &montage.pixels[(static_cast<size_t>(oy + y) * montage.width + ox + x) * 4];
            std::memcpy(d, s, 4);
        }
    platform::ImageDrawString(montage, tx + 2, ty + tile + 2, caption.c_str(), kTextColour, 10);
}

// The picture with a caption strip below it, one line of text per '\n'; the picture is widened (black
// on the right) where a line is longer than the crop (about 7 pixels a character at size 10).
platform::Image Captioned(const platform::Image& im, const std::string& caption) {
    // Starts with one empty line, so an empty caption still gets a strip. "A\nB" gives two lines
    // and a strip of 2 * 14 + 2 = 30 pixels.
    std::vector<std::string> lines(1);
    for (char c : caption)
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    int32_t width = im.width;
    // A line of 30 characters asks for 30 * 7 + 4 = 214 pixels, so a crop 64 pixels wide is
    // widened to 214.
    for (const std::string& l : lines) width = std::max(width, static_cast<int32_t>(l.size()) * 7 + 4);
    platform::Image out = Blank(width, im.height + kCaptionLine * static_cast<int32_t>(lines.size()) + 2);
    // The rows of out can be longer than those of im, so they are copied one at a time to their
    // own starting places.
    for (int32_t y = 0; y < im.height; ++y)
        std::memcpy(&out.pixels[static_cast<size_t>(y) * width * 4],
                    &im.pixels[static_cast<size_t>(y) * im.width * 4], static_cast<size_t>(im.width) * 4);
    for (size_t k = 0; k < lines.size(); ++k)
        platform::ImageDrawString(out, 2, im.height + 1 + kCaptionLine * static_cast<int32_t>(k),
                                  lines[k].c_str(), kTextColour, 10);
    return out;
}

// The plot of meteors per UTC hour: a bar per camera of the night (nightCameras, also those without a
// meteor; else the first two cameras of the log) and hour, titled with the date and station.
bool WritePerHourPlot(const std::vector<LoggedMeteor>& meteors, const std::vector<long>& nightCameras,
                      const std::string& title, const std::string& path) {
    // Takes no more than two cameras, the number of colours and of count tables. When the night
    // names fewer, the second loop over the meteors fills the free place from the log.
    std::vector<long> cameras(nightCameras.begin(),
                              nightCameras.begin() + std::min<size_t>(2, nightCameras.size()));
    std::map<long, long> counts[2];
    // -1 stands for no hour found yet. Hours are whole hours since 1970 in UTC, so a night that
    // passes midnight needs no special case.
    long firstHour = -1, lastHour = -1, leftOut = 0;
    // The earliest hour has to be known before anything is counted, because the limit on the span
    // is measured from it and the meteors may not be in time order.
    for (const LoggedMeteor& m : meteors) {
        double t = MeteorTime(m);
        if (t >= 0)
            firstHour = firstHour < 0 ? static_cast<long>(t / 3600)
                                      : std::min(firstHour, static_cast<long>(t / 3600));
    }
    for (const LoggedMeteor& m : meteors) {
        double t = MeteorTime(m);
        if (t < 0) continue;
        // With the limit of 744 hours, a meteor in hour firstHour + 743 is still drawn and one in
        // hour firstHour + 744 is counted in leftOut.
        if (static_cast<long>(t / 3600) - firstHour >= kMaxPlotHours) {
            ++leftOut;
            continue;
        }
        auto it = std::find(cameras.begin(), cameras.end(), m.camera);
        if (it == cameras.end()) {
            // Both places are taken: the meteors of a further camera are left out of the plot.
            if (cameras.size() == 2) continue;
            cameras.push_back(m.camera);
            it = cameras.end() - 1;
        }
        long hour = static_cast<long>(t / 3600);
        counts[it - cameras.begin()][hour] += 1;
        // Set only from meteors that were counted, so one left out for its time or its camera does
        // not widen the picture.
        lastHour = std::max(lastHour, hour);
    }
    if (leftOut > 0)
        std::fprintf(stderr,
                     " KVR_FFView: %s shows %ld days from the first meteor; %ld later meteors are left out\n",
                     path.c_str(), kMaxPlotHours / 24, leftOut);
    // Without a counted meteor the plot is still written, one hour wide and without bars.
    long hours = lastHour < 0 ? 1 : lastHour - firstHour + 1;
    // Starts at 1 so that the bar heights below are not divided by zero on an empty night.
    long most = 1;
    for (const auto& c : counts)
        for (const auto& kv : c) most = std::max(most, kv.second);
    const int32_t barWidth = 12, left = 40, bottom = 30, top = 50, plotHeight = 200;
    // An hour takes 2 * 12 + 8 = 32 pixels. Ten hours give 40 + 320 + 20 = 380, which is then
    // raised to 440 to leave room for the title and legend; 744 hours give 23868.
    int32_t width = left + static_cast<int32_t>(hours) * (2 * barWidth + 8) + 20;
    platform::Image im = Blank(std::max<int32_t>(width, 440), top + plotHeight + bottom);
    platform::ImageDrawString(im, 4, 4, title.c_str(), kTextColour, 12);
    platform::ImageDrawLine(im, left, top, left, top + plotHeight, {200, 200, 200}, 1);
    platform::ImageDrawLine(im, left, top + plotHeight, im.width - 10, top + plotHeight, {200, 200, 200}, 1);
    platform::ImageDrawString(im, 4, top - 4, std::to_string(most).c_str(), {200, 200, 200}, 10);
    for (size_t k = 0; k < cameras.size(); ++k) {
        char legend[32];
        std::snprintf(legend, sizeof legend, "camera %03ld", cameras[k]);
        platform::ImageDrawString(im, 4 + 100 * static_cast<int32_t>(k), 20, legend, kCameraColour[k], 10);
    }
    // A negative firstHour means that no meteor had a usable time, so there is no hour to label.
    for (long h = 0; firstHour >= 0 && h < hours; ++h) {
        int32_t x = left + 6 + static_cast<int32_t>(h) * (2 * barWidth + 8);
        for (size_t k = 0; k < cameras.size(); ++k) {
            auto it = counts[k].find(firstHour + h);
            long n = it == counts[k].end() ? 0 : it->second;
            // The fullest hour reaches the plot's height of 200 pixels and the rest follow in
            // proportion: 3 meteors where the most is 4 give 150.
            int32_t bar = static_cast<int32_t>(n * plotHeight / most);
            for (int32_t y = 0; y < bar; ++y)
                platform::ImageDrawLine(im, x + static_cast<int32_t>(k) * barWidth, top + plotHeight - 1 - y,
                                        x + static_cast<int32_t>(k) * barWidth + barWidth - 2,
                                        top + plotHeight - 1 - y, kCameraColour[k], 1);
        }
        char label[8];
        // The hours count from midnight UTC, so the remainder by 24 is the hour of the day. Adding
        // 24 and taking the remainder again would keep a negative count in 0 to 23.
        std::snprintf(label, sizeof label, "%02ld", ((firstHour + h) % 24 + 24) % 24);
        platform::ImageDrawString(im, x + 4, top + plotHeight + 4, label, {200, 200, 200}, 10);
    }
    return WritePNG(im, path);
}

// Returns the first log in the order ListFiles gives, passing over names with ".shard" in them, or
// an empty string when the folder has none.
std::string FindLog(const std::string& folder) {
    std::string found;
    for (const std::string& n : platform::ListFiles(folder, "KVRdetectinfo_", ".txt"))
        if (n.find(".shard") == std::string::npos) return platform::WithTrailingSlash(folder) + n;
    return found;
}

} // namespace

// Seconds since 1970 in UTC of the meteor's first logged frame: the time in the FF name plus the
// frame's place in the block. Callers take a negative result as unknown, which also covers names
// dated before 1970.
double MeteorTime(const LoggedMeteor& m) {
    int32_t camera = -1, first = 0;
    capture::TimeStamp ts = {};
    capture::ParseFFname(m.ff.c_str(), &camera, &ts, &first);
    // ts was zeroed before parsing, so a year of 0 is taken to mean that the name gave no time.
    if (ts.year == 0) return -1;
    std::tm t = {};
    // std::tm counts years from 1900 and months from 0.
    t.tm_year = ts.year - 1900;
    t.tm_mon = ts.month - 1;
    t.tm_mday = ts.day;
    t.tm_hour = ts.hour;
    t.tm_min = ts.minute;
    t.tm_sec = ts.second;
    // timegm reads the fields as UTC, whatever time zone the computer is set to. The milliseconds
    // are added apart, since std::tm has no place for them.
    double s = static_cast<double>(timegm(&t)) + ts.millisecond / 1000.0;
    // Frame 75 at 25 frames per second adds 3 s. Without a positive rate, the start time of the
    // file stands for the meteor.
    if (!m.frame.empty() && m.fps > 0) s += m.frame[0] / m.fps;
    return std::isfinite(s) ? s : -1;
}

// Counts both end frames: frames 10 to 34 at 25 frames per second last (34 - 10 + 1) / 25 = 1 s.
// The extremes are searched for, so the order of the segments does not matter. A rate that is
// zero, negative or not a number gives 0.
double MeteorDuration(const LoggedMeteor& m) {
    if (m.frame.empty() || !(m.fps > 0)) return 0;
    double lo = *std::min_element(m.frame.begin(), m.frame.end());
    double hi = *std::max_element(m.frame.begin(), m.frame.end());
    return (hi - lo + 1) / m.fps;
}

// The empty list is handled first, because max_element would then return an end iterator that must
// not be read.
long MeteorPeak(const LoggedMeteor& m) {
    return m.intensity.empty() ? 0 : *std::max_element(m.intensity.begin(), m.intensity.end());
}

// Black is put at the median and white at the 99.5 percent level, so half the pixels or more turn
// black and a few very bright ones do not set the scale. No values give the default Stretch.
Stretch StretchLimits(const std::vector<uint8_t>& values) {
    Stretch s;
    if (values.empty()) return s;
    size_t histogram[256] = {};
    for (uint8_t v : values) ++histogram[v];
    // The lowest grey level at or below which the given share of the values lies. Among 1000
    // values, 0.5 finds the level of the 500th smallest and 0.995 that of the 995th.
    auto level = [&](double fraction) {
        size_t wanted = static_cast<size_t>(std::ceil(fraction * values.size())), seen = 0;
        for (int32_t v = 0; v < 256; ++v) {
            seen += histogram[v];
            if (seen >= std::max<size_t>(wanted, 1)) return v;
        }
        return 255;
    };
    s.low = level(0.5);
    s.high = level(0.995);
    // A nearly flat crop would have its noise blown up to full contrast, so a least span is kept.
    // Normally high moves up and low comes out unchanged; where high is stopped at 255, low moves
    // down instead.
    if (s.high - s.low < kMinStretchSpan) {
        s.high = std::min(255, s.low + kMinStretchSpan);
        s.low = s.high - kMinStretchSpan;
    }
    return s;
}

// The two tests come first: past them v lies strictly between the limits, so the divisor is
// positive. With limits 20 and 120, a value of 70 becomes 50 * 255 / 100 = 127.
uint8_t Stretched(uint8_t v, const Stretch& s) {
    if (v <= s.low) return 0;
    if (v >= s.high) return 255;
    return static_cast<uint8_t>((v - s.low) * 255 / (s.high - s.low));
}

// Takes the fewest columns whose square holds the tiles, up to kMaxMontageColumns, and then as
// many rows as are needed. Zero meteors still give a grid of one cell, so a picture can be made.
MontageGrid MontageLayout(int32_t n) {
    MontageGrid g;
    g.shown = std::max(0, std::min(n, kMaxMontageTiles));
    g.columns = 1;
    while (g.columns < kMaxMontageColumns && g.columns * g.columns < g.shown) ++g.columns;
    // Division rounded up: 10 tiles in 4 columns need (10 + 3) / 4 = 3 rows.
    g.rows = std::max(1, (g.shown + g.columns - 1) / g.columns);
    // Aims at a montage some 1280 pixels wide within the limits on a tile: 4 columns give 312, cut
    // to 256, and 6 columns give 205.
    g.tile = std::clamp(1280 / g.columns - 8, 128, 256);
    return g;
}

// Compares the typical brightness along the track with that of the whole crop, measured in typical
// deviations. Medians are used so that a few bright pixels, such as stars, hardly count. The box
// must lie inside both planes.
bool IsFaint(const LoggedMeteor& m, const uint8_t* maxPlane, const uint8_t* stdPlane, int32_t ncols,
             int32_t nrows, const Box& b) {
    std::vector<uint8_t> maxima, deviations, onTrack;
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) {
            size_t i = static_cast<size_t>(b.y0 + y) * ncols + b.x0 + x;
            maxima.push_back(maxPlane[i]);
            deviations.push_back(stdPlane[i]);
        }
    for (size_t k = 0; k < m.col.size(); ++k) {
        // Rounded to the nearest pixel and held inside the picture, since OutsidePicture lets a
        // position lie up to one pixel beyond the edge.
        int32_t x = std::clamp(static_cast<int32_t>(std::lround(m.col[k])), 0, ncols - 1);
        int32_t y = std::clamp(static_cast<int32_t>(std::lround(m.row[k])), 0, nrows - 1);
        onTrack.push_back(maxPlane[static_cast<size_t>(y) * ncols + x]);
    }
    // Takes a copy, because nth_element reorders its input. An even count gives the upper of the
    // two middle values. An empty list is not allowed, which the test below ensures.
    auto median = [](std::vector<uint8_t> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return static_cast<double>(v[v.size() / 2]);
    };
    if (maxima.empty() || onTrack.empty()) return false;
    double excess = median(onTrack) - median(maxima);
    // A track at 60 over a background of 40 with a median deviation of 5 stands 4 deviations out.
    // The floor of 1 keeps the limit above zero where the deviation plane is flat.
    return excess < kFaintDeviations * std::max(1.0, median(deviations));
}

// Two kinds of trouble are kept apart. A log that cannot be opened or has a malformed header or
// meteor line returns false with error set; a meteor with unusable values is described in skipped
// and the reading goes on. Meteors are added to the caller's list, which is not emptied first.
bool ReadLogMeteors(const std::string& logPath, std::vector<LoggedMeteor>* meteors, std::string* ffFolder,
                    std::string* error, std::vector<std::string>* skipped) {
    std::FILE* f = std::fopen(logPath.c_str(), "r");
    if (!f) {
        *error = "Cannot open detection log " + logPath + ": " + std::strerror(errno);
        return false;
    }
    // The whole log is held in memory because a meteor's block is read by line offsets from its
    // dashed line.
    std::vector<std::string> lines;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f)) lines.push_back(Trim(buf));
    std::fclose(f);
    if (lines.empty() || lines[0].rfind("Meteor Count = ", 0) != 0) {
        *error = "Not a detection log (no \"Meteor Count\" line): " + logPath;
        return false;
    }
    // The prefix is 13 characters long, and what follows it is the folder. If there are several
    // such lines the last counts; if there are none, ffFolder keeps its value.
    for (const std::string& l : lines)
        if (l.rfind("FF  folder = ", 0) == 0) *ffFolder = l.substr(13);
    // A line of exactly 55 dashes opens a meteor's block. The FF name is on the next line, the
    // camera, number, segment count and frame rate on the third after it, and the segments from
    // the fourth on.
    const std::string block(55, '-');
    for (size_t i = 0; i + 3 < lines.size(); ++i) {
        if (lines[i] != block) continue;
        LoggedMeteor m;
        // The name ends at the first space. Without a space find gives npos, and substr then takes
        // the whole line.
        m.ff = lines[i + 1].substr(0, lines[i + 1].find(' '));
        long segments = 0;
        // The segment count has to be 0 to 512. Anything else, or fewer than four numbers, makes
        // the whole log unreadable; the message counts lines from 1, hence i + 4 for index i + 3.
        if (std::sscanf(lines[i + 3].c_str(), "%ld %ld %ld %lf", &m.camera, &m.number, &segments, &m.fps) !=
                4 ||
            segments < 0 || segments > 512) {
            *error = "Detection log " + logPath + " line " + std::to_string(i + 4) + ": not a meteor line";
            return false;
        }
        // Stays empty while the meteor is usable; the first reason found ends the reading of its
        // segments.
        std::string why;
        // The name is later joined to the input folders and to the output folder, so it has to be
        // a plain file name for the results to stay in the folder asked for.
        if (m.ff.empty() || m.ff == "." || m.ff == ".." || m.ff.find_first_of("/\\") != std::string::npos)
            why = "its FF name has a folder part";
        else if (!std::isfinite(m.fps))
            why = "its frame rate is not a number";
        // The stated count is an upper limit: the end of the log or a line with fewer than three
        // leading numbers also ends the list.
        for (long k = 0; why.empty() && k < segments && i + 4 + k < lines.size(); ++k) {
            double fr, c, r;
            long intensity = 0;
            // The four columns marked %*s are passed over and do not count in the result, so 4
            // means that the intensity was present and 3 that it was not.
            int got = std::sscanf(lines[i + 4 + k].c_str(), "%lf %lf %lf %*s %*s %*s %*s %ld", &fr, &c, &r,
                                  &intensity);
            if (got < 3) break;
            // A missing intensity is stored as 0, so that the four lists stay the same length and
            // index k means the same segment in each.
            m.intensity.push_back(got == 4 ? intensity : 0);
            // Written as a negated comparison so that a value that is not a number, for which
            // comparisons are false, is refused too.
            for (double v : {fr, c, r})
                if (!(std::fabs(v) <= kFarValue))
                    why = "line " + std::to_string(i + 5 + k) +
                          " holds a value that is not a number or is far " +
                          "outside any picture: " + lines[i + 4 + k];
            m.frame.push_back(fr);
            m.col.push_back(c);
            m.row.push_back(r);
        }
        // Keeps the block's text as it stands in the log, for the report page. A meteor with 5
        // segments has 4 + 5 = 9 lines.
        for (size_t k = i; k < i + 4 + m.frame.size() && k < lines.size(); ++k) m.entry += lines[k] + "\n";
        // A meteor without segments goes into neither list. CropAround and MarkBeside rely on
        // this, since they read the first or the extreme position without testing for an empty
        // list.
        if (!why.empty())
            skipped->push_back("meteor " + std::to_string(m.number) + " of " + m.ff + " skipped: " + why);
        else if (!m.col.empty())
            meteors->push_back(m);
    }
    return true;
}

std::string OutsidePicture(const LoggedMeteor& m, int32_t ncols, int32_t nrows, int32_t frames) {
    // A measured position is a centroid of lit pixels, inside the picture; a pixel of slack on every side
    // takes either convention of pixel centres and the log's rounding.
    for (size_t k = 0; k < m.col.size(); ++k) {
        char at[160];
        std::snprintf(at, sizeof at, "frame %.1f, column %.2f, row %.2f", m.frame[k], m.col[k], m.row[k]);
        // The frames count from 0, so a block of 256 accepts 255.5 and refuses 256. NightPictures
        // turns these numbers into frame indexes, so they must be checked before that. The negated
        // form refuses values that are not numbers as well.
        if (!(m.frame[k] >= 0 && m.frame[k] < frames))
            return std::string("segment at ") + at + " is outside the file's block of " +
                   std::to_string(frames) + " frames";
        // For a picture 640 columns wide, columns -1 to 640 are accepted, both ends included.
        if (!(m.col[k] >= -1 && m.col[k] <= ncols && m.row[k] >= -1 && m.row[k] <= nrows))
            return std::string("segment at ") + at + " is outside the file's " + std::to_string(ncols) +
                   " x " + std::to_string(nrows) + " picture";
    }
    return std::string();
}

// The box round the track with a margin, moved as needed to lie inside the picture. The two
// directions are worked out separately by the same steps. There must be at least one position.
Box CropAround(const LoggedMeteor& m, int32_t ncols, int32_t nrows) {
    double minX = *std::min_element(m.col.begin(), m.col.end());
    double maxX = *std::max_element(m.col.begin(), m.col.end());
    double minY = *std::min_element(m.row.begin(), m.row.end());
    double maxY = *std::max_element(m.row.begin(), m.row.end());
    auto span = [](double lo, double hi, int32_t size) {
        int32_t a = static_cast<int32_t>(std::floor(lo)) - kPad;
        // b is one past the last pixel, hence the extra 1. Positions 100.2 to 130.7 give a = 76
        // and b = 156, a side of 80.
        int32_t b = static_cast<int32_t>(std::ceil(hi)) + kPad + 1;
        // A short side grows about its middle, an odd pixel going to the far end. A single point
        // at 10 gives -14 to 35, which is 49 long, and grows by 15 to -21 to 43.
        if (b - a < kMinCrop) {
            int32_t grow = kMinCrop - (b - a);
            a -= grow / 2;
            b += grow - grow / 2;
        }
        // A box over the edge is shifted, not cut, so it keeps its size: -21 to 43 becomes 0 to
        // 64.
        if (a < 0) {
            b -= a;
            a = 0;
        }
        if (b > size) {
            a -= b - size;
            b = size;
        }
        // Where the picture is smaller than the box, the shift above makes a negative again; the
        // box then covers the picture's whole side.
        a = std::max(a, 0);
        return std::make_pair(a, b);
    };
    auto [x0, x1] = span(minX, maxX, ncols);
    auto [y0, y1] = span(minY, maxY, nrows);
    return Box{x0, y0, x1 - x0, y1 - y0};
}

// Draws a line parallel to the chord from the first point to the last, set off to one side so that
// it does not cover the track. Points and size are in the crop's own pixels, and there must be at
// least one point.
std::vector<MarkLine> MarkBeside(const std::vector<double>& xs, const std::vector<double>& ys, int32_t width,
                                 int32_t height) {
    double x0 = xs.front(), y0 = ys.front(), x1 = xs.back(), y1 = ys.back();
    double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    double nx = 0, ny = -1; // a single point (or a track that comes back): the mark above it
    if (len > 0.5) {
        // The chord turned by a right angle and scaled to length 1. Since rows count downwards, a
        // track running to the right has this normal pointing down.
        nx = -dy / len;
        ny = dx / len;
    }
    // How far the measured points reach out of the chord on each side: the mark clears the farthest.
    double reach[2] = {0, 0};
    for (size_t k = 0; k < xs.size(); ++k) {
        // The signed distance of a point from the chord: positive on the normal's side, which is
        // side 0, and negative on side 1. A curved track therefore needs more room on the side it
        // bends to.
        double d = (xs[k] - x0) * nx + (ys[k] - y0) * ny;
        reach[0] = std::max(reach[0], d);
        reach[1] = std::max(reach[1], -d);
    }
    // Tests whether both ends of the mark lie inside the picture on side i. The extra 4 pixels are
    // the length of the ticks.
    auto fits = [&](int i) {
        double s = i == 0 ? 1 : -1, off = reach[i] + kMarkOffset + 4;
        for (double t : {0.0, 1.0}) {
            double px = x0 + t * dx + s * nx * off, py = y0 + t * dy + s * ny * off;
            if (px < 0 || py < 0 || px > width - 1 || py > height - 1) return false;
        }
        return true;
    };
    // Side 0 is preferred, then side 1. If neither fits, the side where the track bulges less is
    // taken and part of the mark may be lost at the edge.
    int side = fits(0) ? 0 : (fits(1) ? 1 : (reach[0] <= reach[1] ? 0 : 1));
    double s = side == 0 ? 1 : -1, off = reach[side] + kMarkOffset;
    double ox = s * nx, oy = s * ny;
    // Held within a billion pixels (a damaged log's far values), where the drawing routines clip.
    auto at = [](double v) { return static_cast<int32_t>(std::lround(std::clamp(v, -1e9, 1e9))); };
    double ax = x0 + ox * off, ay = y0 + oy * off;
    double bx = x1 + ox * off, by = y1 + oy * off;
    // Without a chord the mark would have almost no length, so it is widened to about 8 pixels
    // across.
    if (len <= 0.5) {
        ax -= 4;
        bx += 4;
    }
    std::vector<MarkLine> lines;
    lines.push_back({at(ax), at(ay), at(bx), at(by)});
    // Ticks at both ends, pointing away from the track.
    lines.push_back({at(ax), at(ay), at(ax + ox * 4), at(ay + oy * 4)});
    lines.push_back({at(bx), at(by), at(bx + ox * 4), at(by + oy * 4)});
    return lines;
}

// Accepts an existing folder or a name that ends in ".txt" in small letters with something before
// it. Whether such a file exists shows when the log is opened.
bool IsNightInput(const std::string& path) {
    if (platform::FolderExists(path)) return true;
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".txt") == 0;
}

namespace {

// The cameras of a night from its log's name, KVRdetectinfo_<cam1><cam2>_<yyyy>_<mm>_<dd>.txt, and the
// date; false when the name is not of that form.
bool NightOfLogName(const std::string& logPath, std::vector<long>* cameras, std::string* date) {
    std::string name = fs::path(logPath).filename().string();
    int c1 = 0, c2 = 0, y = 0, mo = 0, d = 0, used = 0;
    // The last item stores how many characters were read and is not counted among the 5. A full
    // name takes 14 for the prefix and 19 for the digits and underscores, 33 in all, so numbers
    // with fewer digits are refused. The ending of the name is not looked at.
    if (std::sscanf(name.c_str(), "KVRdetectinfo_%4d%4d_%4d_%2d_%2d%n", &c1, &c2, &y, &mo, &d, &used) != 5 ||
        used != 33)
        return false;
    cameras->assign({c1, c2});
    // A night with one camera has the same number twice in the name and is listed once.
    if (c2 == c1) cameras->pop_back();
    char t[16];
    std::snprintf(t, sizeof t, "%04d-%02d-%02d", y, mo, d);
    *date = t;
    return true;
}

// A stretched copy of plane (ncols wide) over box b.
platform::Image StretchedCrop(const uint8_t* plane, int32_t ncols, const Box& b, Stretch* used) {
    // The values are gathered once and serve both for the limits and for the drawing. The box must
    // lie inside the plane, as CropAround makes it.
    std::vector<uint8_t> values;
    values.reserve(static_cast<size_t>(b.width) * b.height);
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            values.push_back(plane[static_cast<size_t>(b.y0 + y) * ncols + b.x0 + x]);
    Stretch s = StretchLimits(values);
    // The limits are handed back for the printed message; a caller that does not need them passes
    // null.
    if (used) *used = s;
    platform::Image im = Blank(b.width, b.height);
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            SetGrey(im, x, y, Stretched(values[static_cast<size_t>(y) * b.width + x], s));
    return im;
}

} // namespace

// Works through the log meteor by meteor and goes on after a failure, so one bad file does not
// cost the rest of the night. The result is 0 when everything was made and 1 when something was
// skipped or could not be written.
int NightPictures(const std::string& input, const std::string& outFolderIn, bool report) {
    std::string logPath = platform::FolderExists(input) ? FindLog(input) : input;
    if (logPath.empty()) {
        std::fprintf(stderr, " KVR_FFView: no detection log (KVRdetectinfo_*.txt) in %s\n", input.c_str());
        return 1;
    }
    std::vector<LoggedMeteor> meteors;
    std::vector<std::string> skipped;
    std::string ffFolder, error;
    if (!ReadLogMeteors(logPath, &meteors, &ffFolder, &error, &skipped)) {
        std::fprintf(stderr, " KVR_FFView: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> warnings;
    auto warn = [&warnings](const std::string& text) {
        std::fprintf(stderr, " KVR_FFView: %s\n", text.c_str());
        warnings.push_back(text);
    };
    for (const std::string& s : skipped) warn(s);
    const std::string outFolder = platform::WithTrailingSlash(outFolderIn);
    if (!platform::MakeFolders(outFolder)) {
        std::fprintf(stderr, " KVR_FFView: cannot create output folder %s\n", outFolder.c_str());
        return 1;
    }
    // The FF files: beside the log (an archive holds the files with meteors), else in the log's FF folder.
    std::string logFolder = fs::path(logPath).parent_path().string();
    // A log given without a folder has an empty parent path, which stands for the current folder.
    logFolder = platform::WithTrailingSlash(logFolder.empty() ? "." : logFolder);
    // Searched in this order, so a copy beside the log is preferred to the file in the recording
    // folder.
    std::vector<std::string> folders = {logFolder};
    if (!ffFolder.empty()) folders.push_back(platform::WithTrailingSlash(ffFolder));

    NightReport page;
    page.logPath = logPath;
    page.nightFolder = logFolder;
    page.ffFolder = ffFolder;
    std::string date;
    // The log's name is preferred, because it also names a camera that saw no meteor. Otherwise
    // the cameras are gathered from the meteors, and date stays empty until it is set further
    // down.
    if (!NightOfLogName(logPath, &page.cameras, &date))
        for (const LoggedMeteor& m : meteors)
            if (std::find(page.cameras.begin(), page.cameras.end(), m.camera) == page.cameras.end())
                page.cameras.push_back(m.camera);
    // The table has the log's name with .csv in place of the last four characters, so the log's
    // ending must be four characters long.
    page.stations = StationCodes(logPath.substr(0, logPath.size() - 4) + ".csv");
    // A camera without a known code gives an empty string, which the captions replace or leave
    // out.
    auto stationOf = [&page](long camera) {
        auto it = page.stations.find(camera);
        return it == page.stations.end() ? std::string() : it->second;
    };

    // Meteors already refused while reading make the exit code 1, even if the pictures of the
    // others succeed.
    bool ok = skipped.empty();
    std::vector<platform::Image> tiles;
    std::vector<std::string> captions;
    // The name of the FF file now in g_ff. Meteors of one file that follow each other in the log
    // share a single read.
    std::string loaded;
    capture::FourProduct_MemClear(&g_ff);
    for (const LoggedMeteor& m : meteors) {
        if (m.ff != loaded) {
            std::string path;
            for (const std::string& f : folders)
                if (platform::FileExists(f + m.ff)) {
                    path = f + m.ff;
                    break;
                }
            capture::FFReadResult r = path.empty() ? capture::kFFReadCannotOpen
                                                   : capture::FourProduct_ReadFFChecked(path.c_str(), &g_ff);
            if (r != capture::kFFReadOk) {
                warn("FF file " + m.ff + " of meteor " + std::to_string(m.number) + " " +
                     (path.empty() ? "not found beside the log or in its FF folder"
                                   : capture::FFReadResultText(r)));
                // After a failed read the contents of g_ff cannot be relied on. With the name
                // cleared, the next meteor reads its file anew, even one that was loaded before.
                loaded.clear();
                ok = false;
                continue;
            }
            loaded = m.ff;
        }
        // Checked against the size of the file really read, and before any plane is indexed with
        // the log's positions.
        std::string outside = OutsidePicture(m, g_ff.ncols, g_ff.nrows, g_ff.framesPerBlock);
        if (!outside.empty()) {
            warn("meteor " + std::to_string(m.number) + " of " + m.ff + " skipped: " + outside);
            ok = false;
            continue;
        }
        // Drops the four-character ending. The meteor's number is then added, so that several
        // meteors in one FF file get different picture names.
        std::string base = m.ff.substr(0, m.ff.size() > 4 ? m.ff.size() - 4 : m.ff.size());
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_meteor%02ld", m.number);
        base = outFolder + base + suffix;

        ReportMeteor rm;
        rm.camera = m.camera;
        rm.number = m.number;
        rm.peak = MeteorPeak(m);
        rm.station = stationOf(m.camera);
        rm.ff = m.ff;
        rm.entry = m.entry;
        rm.time = MeteorTime(m);
        rm.duration = MeteorDuration(m);
        // The caption of the pictures: station, camera, UTC time of the first frame, duration.
        char caption[160], when[64] = "time unknown";
        if (rm.time >= 0) {
            // Rounded down to the whole second, which is what the caption shows.
            std::time_t t = static_cast<std::time_t>(std::floor(rm.time));
            std::tm u = {};
            gmtime_r(&t, &u);
            std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d UTC", u.tm_year + 1900,
                          u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
        }
        std::snprintf(caption, sizeof caption, "%.8s camera %03ld, %.2f s\n%s",
                      rm.station.empty() ? "?" : rm.station.c_str(), m.camera, rm.duration, when);

        Box b = CropAround(m, g_ff.ncols, g_ff.nrows);
        Stretch stretch;
        platform::Image crop = StretchedCrop(g_ff.maxPixel[0], g_ff.ncols, b, &stretch);
        // The order matters from here on: the unmarked picture is written and the montage tile is
        // taken before the mark is drawn into crop. A path is put into the report entry only when
        // its file was written.
        if (WritePNG(Captioned(crop, caption), base + "_clean.png")) {
            rm.clean = base + "_clean.png";
            std::printf(" %s_clean.png (unmarked, grey %d to %d stretched to black and white)\n",
                        base.c_str(), stretch.low, stretch.high);
        } else {
            ok = false;
        }
        tiles.push_back(crop);
        std::vector<double> xs, ys;
        for (size_t k = 0; k < m.col.size(); ++k) {
            // Positions in the whole picture become positions in the crop.
            xs.push_back(m.col[k] - b.x0);
            ys.push_back(m.row[k] - b.y0);
        }
        for (const MarkLine& l : MarkBeside(xs, ys, b.width, b.height))
            platform::ImageDrawLine(crop, l.x0, l.y0, l.x1, l.y1, kMarkColour, 1);
        if (WritePNG(Captioned(crop, caption), base + "_crop.png")) {
            rm.crop = base + "_crop.png";
            std::printf(" %s_crop.png (crop at column %d, row %d)\n", base.c_str(), b.x0, b.y0);
        } else {
            ok = false;
        }
        if (IsFaint(m, g_ff.maxPixel[0], g_ff.stdPixel[0], g_ff.ncols, g_ff.nrows, b)) {
            // The maximum beside the deviation plane, each stretched on its own.
            platform::Image dev = StretchedCrop(g_ff.stdPixel[0], g_ff.ncols, b, nullptr);
            // Enlarged (whole pixels) to some 160 pixels a side, so that a small crop's track is seen.
            const int32_t zoom = std::clamp((160 + b.width - 1) / b.width, 1, 4);
            // The zoom is 160 divided by the width, rounded up, within 1 to 4: a crop 64 wide is
            // enlarged 3 times to 192, and one 200 wide keeps its size.
            const int32_t w = b.width * zoom, h = b.height * zoom;
            // Two views side by side with a black gap of 4 pixels, and a strip for their names
            // below. The left one is the crop as it now stands, with the mark in it.
            platform::Image views = Blank(2 * w + 4, h + kCaptionLine + 2);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // Whole-number division repeats a source pixel zoom times in both directions,
                    // which keeps the pixels sharp.
                    size_t from = (static_cast<size_t>(y / zoom) * b.width + x / zoom) * 4;
                    uint8_t* left = &views.pixels[(static_cast<size_t>(y) * views.width + x) * 4];
                    std::memcpy(left, &crop.pixels[from], 4);
                    std::memcpy(left + (w + 4) * 4, &dev.pixels[from], 4);
                }
            platform::ImageDrawString(views, 2, h + 2, "maximum", kTextColour, 10);
            platform::ImageDrawString(views, w + 6, h + 2, "deviation", kTextColour, 10);
            if (WritePNG(views, base + "_views.png")) {
                rm.views = base + "_views.png";
                std::printf(" %s_views.png (faint: maximum and deviation)\n", base.c_str());
            } else {
                ok = false;
            }
        }

        // The rebuilt frames around the meteor, cut to the crop.
        int32_t first = std::max(0, static_cast<int32_t>(std::floor(m.frame.front())) - 3);
        // Three frames are added at both ends as far as the block goes: segments from frame 100 to
        // 120 give frames 97 to 123, 27 pictures.
        int32_t last =
            std::min(g_ff.framesPerBlock - 1, static_cast<int32_t>(std::floor(m.frame.back())) + 3);
        std::vector<std::vector<uint8_t>> frames;
        for (int32_t f = first; f <= last; ++f) {
            // The rebuilt frame is read from g_ff.tieCount, so its part inside the crop is copied
            // out before the next frame is rebuilt.
            capture::FourProduct_RebuildFrame(&g_ff, f);
            std::vector<uint8_t> part(static_cast<size_t>(b.width) * b.height);
            for (int32_t y = 0; y < b.height; ++y)
                std::memcpy(&part[static_cast<size_t>(y) * b.width],
                            g_ff.tieCount + static_cast<size_t>(b.y0 + y) * g_ff.ncols + b.x0,
                            static_cast<size_t>(b.width));
            frames.push_back(std::move(part));
        }
        // Segments logged in falling frame order can leave no frames at all; that counts as a
        // failure, and no animation is made.
        if (!frames.empty() && WriteGif(frames, b.width, b.height, base + ".gif")) {
            rm.gif = base + ".gif";
            std::printf(" %s.gif (%zu frames)\n", base.c_str(), frames.size());
        } else {
            ok = false;
        }
        char tileCaption[96];
        // The caption under a tile shows the time alone: the date and the space after it take the
        // first 11 characters of when.
        std::snprintf(tileCaption, sizeof tileCaption, "%.8s %03ld %s",
                      rm.station.empty() ? "" : rm.station.c_str(), m.camera, rm.time >= 0 ? when + 11 : "");
        // Added once for each tile, with no way out of the loop in between, so tile i and caption
        // i belong to the same meteor.
        captions.push_back(tileCaption);
        page.meteors.push_back(std::move(rm));
    }
    // The tiles and the report entries hold copies, so the large planes can be released before the
    // montage is built.
    capture::FourProduct_MemFree(&g_ff);

    // The montage of the meteors, in the log's order, on a grid that grows with their number.
    int32_t n = static_cast<int32_t>(tiles.size());
    MontageGrid grid = MontageLayout(n);
    if (grid.shown < n)
        warn("night_montage.png shows the first " + std::to_string(grid.shown) + " of " + std::to_string(n) +
             " meteors");
    // A cell is 8 pixels wider than its tile and 24 higher, which leaves room for the caption. A
    // grid of 4 by 3 with tiles of 256 measures 4 * 264 + 8 = 1064 by 3 * 280 + 8 = 848.
    platform::Image montage = Blank(grid.columns * (grid.tile + 8) + 8, grid.rows * (grid.tile + 24) + 8);
    for (int32_t i = 0; i < grid.shown; ++i)
        PasteTile(montage, tiles[i], grid.tile, 8 + (i % grid.columns) * (grid.tile + 8),
                  8 + (i / grid.columns) * (grid.tile + 24), captions[i]);
    if (WritePNG(montage, outFolder + "night_montage.png")) {
        page.montage = outFolder + "night_montage.png";
        std::printf(" %snight_montage.png (%d meteors)\n", outFolder.c_str(), n);
    } else {
        ok = false;
    }
    std::string stations;
    // A code already in the text is not added again, so two cameras of one station name it once.
    for (long c : page.cameras)
        if (!stationOf(c).empty() && stations.find(stationOf(c)) == std::string::npos)
            stations += " " + stationOf(c);
    // The log's name gave no date, so the first meteor's UTC date is used if it has one.
    if (date.empty() && !meteors.empty() && MeteorTime(meteors[0]) >= 0) {
        std::time_t t = static_cast<std::time_t>(MeteorTime(meteors[0]));
        std::tm u = {};
        gmtime_r(&t, &u);
        char d[48];
        std::snprintf(d, sizeof d, "%04d-%02d-%02d", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday);
        date = d;
    }
    std::string title = "Meteors per hour (UTC)" + (date.empty() ? "" : ", night of " + date) +
                        (stations.empty() ? "" : ", station" + stations);
    // The plot is given the full list from the log, including meteors whose FF file was missing or
    // did not fit. The report page lists only those that got as far as pictures, so the two counts
    // can differ.
    if (WritePerHourPlot(meteors, page.cameras, title, outFolder + "meteors_per_hour.png")) {
        page.plot = outFolder + "meteors_per_hour.png";
        std::printf(" %smeteors_per_hour.png\n", outFolder.c_str());
    } else {
        ok = false;
    }
    if (report) {
        // The page belongs beside the log. That folder may not be writable, for example on an
        // archive disc, so the output folder is tried next, and a failure there ends the run with
        // 1.
        std::string where = logFolder;
        if (!WriteNightReport(page, where, &error)) {
            std::fprintf(stderr, " KVR_FFView: %s; the page goes into %s\n", error.c_str(),
                         outFolder.c_str());
            where = outFolder;
            if (!WriteNightReport(page, where, &error)) {
                std::fprintf(stderr, " KVR_FFView: %s\n", error.c_str());
                return 1;
            }
        }
        std::printf(" %sreport.html (%zu meteors)\n", platform::WithTrailingSlash(where).c_str(),
                    page.meteors.size());
    }
    return ok ? 0 : 1;
}

} // namespace ffview
