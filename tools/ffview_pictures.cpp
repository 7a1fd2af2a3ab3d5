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

namespace ffview {

namespace fs = std::filesystem;

namespace {

constexpr platform::Colour kMarkColour{255, 40, 40};
constexpr platform::Colour kTextColour{255, 255, 0};
constexpr platform::Colour kCameraColour[2] = {{80, 160, 255}, {255, 150, 40}};
constexpr int32_t kPad = 24, kMinCrop = 64, kTile = 128, kTileColumns = 6, kGifRate = 10;

// The FF image being drawn (large tables: static storage).
capture::FourProduct g_ff;

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

platform::Image Blank(int32_t w, int32_t h) {
    platform::Image im;
    im.width = w;
    im.height = h;
    im.pixels.assign(static_cast<size_t>(w) * h * 4, 0);
    return im;
}

void SetGrey(platform::Image& im, int32_t x, int32_t y, uint8_t v) {
    uint8_t* p = &im.pixels[(static_cast<size_t>(y) * im.width + x) * 4];
    p[0] = p[1] = p[2] = v;
}

platform::Image CropOf(const uint8_t* plane, int32_t ncols, const Box& b) {
    platform::Image im = Blank(b.width, b.height);
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            SetGrey(im, x, y, plane[static_cast<size_t>(b.y0 + y) * ncols + b.x0 + x]);
    return im;
}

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
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    AVFormatContext* oc = nullptr;
    if (!codec || avformat_alloc_output_context2(&oc, nullptr, "gif", path.c_str()) < 0 || !oc) {
        std::fprintf(stderr, " KVR_FFView: no GIF writer in this FFmpeg for %s\n", path.c_str());
        return false;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = c && st && frame && pkt;
    if (ok) {
        c->width = w;
        c->height = h;
        c->pix_fmt = AV_PIX_FMT_GRAY8;
        c->time_base = AVRational{1, kGifRate};
        ok = avcodec_open2(c, codec, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, c) >= 0;
        st->time_base = c->time_base;
    }
    bool opened = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = opened && avformat_write_header(oc, nullptr) >= 0;
    if (ok) {
        frame->format = AV_PIX_FMT_GRAY8;
        frame->width = w;
        frame->height = h;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    auto drain = [&]() {
        while (avcodec_receive_packet(c, pkt) >= 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            if (av_interleaved_write_frame(oc, pkt) < 0) ok = false;
        }
    };
    for (size_t i = 0; ok && i <= frames.size(); ++i) {
        if (i < frames.size()) {
            ok = av_frame_make_writable(frame) >= 0;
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
    if (ok) ok = av_write_trailer(oc) >= 0;
    if (opened) avio_closep(&oc->pb);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    avformat_free_context(oc);
    if (!ok) {
        std::error_code ec;
        fs::remove(path, ec);
        std::fprintf(stderr, " KVR_FFView: cannot write the animation %s\n", path.c_str());
    }
    return ok;
}

// UTC seconds of a meteor's first frame (file start from its name plus frame / fps); -1 when unknown.
double MeteorTime(const LoggedMeteor& m) {
    int32_t camera = -1, first = 0;
    capture::TimeStamp ts = {};
    capture::ParseFFname(m.ff.c_str(), &camera, &ts, &first);
    if (ts.year == 0) return -1;
    std::tm t = {};
    t.tm_year = ts.year - 1900;
    t.tm_mon = ts.month - 1;
    t.tm_mday = ts.day;
    t.tm_hour = ts.hour;
    t.tm_min = ts.minute;
    t.tm_sec = ts.second;
    double s = static_cast<double>(timegm(&t)) + ts.millisecond / 1000.0;
    if (!m.frame.empty() && m.fps > 0) s += m.frame[0] / m.fps;
    return std::isfinite(s) ? s : -1;
}

// The widest span the per-hour plot shows: a month of hours (a picture some 24000 pixels wide). A log
// joined from a season, or a misdated file name, does not ask for a picture beyond memory.
constexpr long kMaxPlotHours = 31 * 24;

// A tile of the montage: the crop scaled to fit kTile x kTile, and its caption below.
void PasteTile(platform::Image& montage, const platform::Image& crop, int32_t tx, int32_t ty,
               const std::string& caption) {
    double scale =
        std::min(static_cast<double>(kTile) / crop.width, static_cast<double>(kTile) / crop.height);
    int32_t w = std::max(1, static_cast<int32_t>(crop.width * scale));
    int32_t h = std::max(1, static_cast<int32_t>(crop.height * scale));
    int32_t ox = tx + (kTile - w) / 2, oy = ty + (kTile - h) / 2;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t sx = std::min(crop.width - 1, static_cast<int32_t>(x / scale));
            int32_t sy = std::min(crop.height - 1, static_cast<int32_t>(y / scale));
            const uint8_t* s = &crop.pixels[(static_cast<size_t>(sy) * crop.width + sx) * 4];
            uint8_t* d = &montage.pixels[(static_cast<size_t>(oy + y) * montage.width + ox + x) * 4];
            std::memcpy(d, s, 4);
        }
    platform::ImageDrawString(montage, tx + 2, ty + kTile + 2, caption.c_str(), kTextColour, 10);
}

bool WritePerHourPlot(const std::vector<LoggedMeteor>& meteors, const std::string& path) {
    // Counts per whole UTC hour and camera (the two cameras of the log, in order of appearance).
    std::vector<long> cameras;
    std::map<long, long> counts[2];
    long firstHour = -1, lastHour = -1, leftOut = 0;
    for (const LoggedMeteor& m : meteors) {
        double t = MeteorTime(m);
        if (t >= 0)
            firstHour = firstHour < 0 ? static_cast<long>(t / 3600)
                                      : std::min(firstHour, static_cast<long>(t / 3600));
    }
    for (const LoggedMeteor& m : meteors) {
        double t = MeteorTime(m);
        if (t < 0) continue;
        if (static_cast<long>(t / 3600) - firstHour >= kMaxPlotHours) {
            ++leftOut;
            continue;
        }
        auto it = std::find(cameras.begin(), cameras.end(), m.camera);
        if (it == cameras.end()) {
            if (cameras.size() == 2) continue;
            cameras.push_back(m.camera);
            it = cameras.end() - 1;
        }
        long hour = static_cast<long>(t / 3600);
        counts[it - cameras.begin()][hour] += 1;
        lastHour = std::max(lastHour, hour);
    }
    if (leftOut > 0)
        std::fprintf(stderr,
                     " KVR_FFView: %s shows %ld days from the first meteor; %ld later meteors are left out\n",
                     path.c_str(), kMaxPlotHours / 24, leftOut);
    long hours = lastHour < 0 ? 1 : lastHour - firstHour + 1;
    long most = 1;
    for (const auto& c : counts)
        for (const auto& kv : c) most = std::max(most, kv.second);
    const int32_t barWidth = 12, left = 40, bottom = 30, top = 30, plotHeight = 200;
    int32_t width = left + static_cast<int32_t>(hours) * (2 * barWidth + 8) + 20;
    platform::Image im = Blank(std::max<int32_t>(width, 240), top + plotHeight + bottom);
    platform::ImageDrawString(im, 4, 4, "Meteors per hour (UTC)", kTextColour, 12);
    platform::ImageDrawLine(im, left, top, left, top + plotHeight, {200, 200, 200}, 1);
    platform::ImageDrawLine(im, left, top + plotHeight, im.width - 10, top + plotHeight, {200, 200, 200}, 1);
    platform::ImageDrawString(im, 4, top - 4, std::to_string(most).c_str(), {200, 200, 200}, 10);
    for (size_t k = 0; k < cameras.size(); ++k) {
        char legend[32];
        std::snprintf(legend, sizeof legend, "camera %03ld", cameras[k]);
        platform::ImageDrawString(im, im.width - 90, 4 + 14 * static_cast<int32_t>(k), legend,
                                  kCameraColour[k], 10);
    }
    for (long h = 0; firstHour >= 0 && h < hours; ++h) {
        int32_t x = left + 6 + static_cast<int32_t>(h) * (2 * barWidth + 8);
        for (size_t k = 0; k < cameras.size(); ++k) {
            auto it = counts[k].find(firstHour + h);
            long n = it == counts[k].end() ? 0 : it->second;
            int32_t bar = static_cast<int32_t>(n * plotHeight / most);
            for (int32_t y = 0; y < bar; ++y)
                platform::ImageDrawLine(im, x + static_cast<int32_t>(k) * barWidth, top + plotHeight - 1 - y,
                                        x + static_cast<int32_t>(k) * barWidth + barWidth - 2,
                                        top + plotHeight - 1 - y, kCameraColour[k], 1);
        }
        char label[8];
        std::snprintf(label, sizeof label, "%02ld", ((firstHour + h) % 24 + 24) % 24);
        platform::ImageDrawString(im, x + 4, top + plotHeight + 4, label, {200, 200, 200}, 10);
    }
    return WritePNG(im, path);
}

std::string FindLog(const std::string& folder) {
    std::string found;
    for (const std::string& n : platform::ListFiles(folder, "KVRdetectinfo_", ".txt"))
        if (n.find(".shard") == std::string::npos) return platform::WithTrailingSlash(folder) + n;
    return found;
}

} // namespace

bool ReadLogMeteors(const std::string& logPath, std::vector<LoggedMeteor>* meteors, std::string* ffFolder,
                    std::string* error, std::vector<std::string>* skipped) {
    std::FILE* f = std::fopen(logPath.c_str(), "r");
    if (!f) {
        *error = "Cannot open detection log " + logPath + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> lines;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f)) lines.push_back(Trim(buf));
    std::fclose(f);
    if (lines.empty() || lines[0].rfind("Meteor Count = ", 0) != 0) {
        *error = "Not a detection log (no \"Meteor Count\" line): " + logPath;
        return false;
    }
    for (const std::string& l : lines)
        if (l.rfind("FF  folder = ", 0) == 0) *ffFolder = l.substr(13);
    const std::string block(55, '-');
    for (size_t i = 0; i + 3 < lines.size(); ++i) {
        if (lines[i] != block) continue;
        LoggedMeteor m;
        m.ff = lines[i + 1].substr(0, lines[i + 1].find(' '));
        long segments = 0;
        if (std::sscanf(lines[i + 3].c_str(), "%ld %ld %ld %lf", &m.camera, &m.number, &segments, &m.fps) !=
                4 ||
            segments < 0 || segments > 512) {
            *error = "Detection log " + logPath + " line " + std::to_string(i + 4) + ": not a meteor line";
            return false;
        }
        std::string why;
        if (m.ff.empty() || m.ff == "." || m.ff == ".." || m.ff.find_first_of("/\\") != std::string::npos)
            why = "its FF name has a folder part";
        else if (!std::isfinite(m.fps))
            why = "its frame rate is not a number";
        for (long k = 0; why.empty() && k < segments && i + 4 + k < lines.size(); ++k) {
            double fr, c, r;
            if (std::sscanf(lines[i + 4 + k].c_str(), "%lf %lf %lf", &fr, &c, &r) != 3) break;
            for (double v : {fr, c, r})
                if (!(std::fabs(v) <= kFarValue))
                    why = "line " + std::to_string(i + 5 + k) +
                          " holds a value that is not a number or is far " +
                          "outside any picture: " + lines[i + 4 + k];
            m.frame.push_back(fr);
            m.col.push_back(c);
            m.row.push_back(r);
        }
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
        if (!(m.frame[k] >= 0 && m.frame[k] < frames))
            return std::string("segment at ") + at + " is outside the file's block of " +
                   std::to_string(frames) + " frames";
        if (!(m.col[k] >= -1 && m.col[k] <= ncols && m.row[k] >= -1 && m.row[k] <= nrows))
            return std::string("segment at ") + at + " is outside the file's " + std::to_string(ncols) +
                   " x " + std::to_string(nrows) + " picture";
    }
    return std::string();
}

Box CropAround(const LoggedMeteor& m, int32_t ncols, int32_t nrows) {
    double minX = *std::min_element(m.col.begin(), m.col.end());
    double maxX = *std::max_element(m.col.begin(), m.col.end());
    double minY = *std::min_element(m.row.begin(), m.row.end());
    double maxY = *std::max_element(m.row.begin(), m.row.end());
    auto span = [](double lo, double hi, int32_t size) {
        int32_t a = static_cast<int32_t>(std::floor(lo)) - kPad;
        int32_t b = static_cast<int32_t>(std::ceil(hi)) + kPad + 1;
        if (b - a < kMinCrop) {
            int32_t grow = kMinCrop - (b - a);
            a -= grow / 2;
            b += grow - grow / 2;
        }
        if (a < 0) {
            b -= a;
            a = 0;
        }
        if (b > size) {
            a -= b - size;
            b = size;
        }
        a = std::max(a, 0);
        return std::make_pair(a, b);
    };
    auto [x0, x1] = span(minX, maxX, ncols);
    auto [y0, y1] = span(minY, maxY, nrows);
    return Box{x0, y0, x1 - x0, y1 - y0};
}

std::vector<MarkLine> MarkBeside(const std::vector<double>& xs, const std::vector<double>& ys, int32_t width,
                                 int32_t height) {
    double x0 = xs.front(), y0 = ys.front(), x1 = xs.back(), y1 = ys.back();
    double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    double nx = 0, ny = -1; // a single point (or a track that comes back): the mark above it
    if (len > 0.5) {
        nx = -dy / len;
        ny = dx / len;
    }
    // How far the measured points reach out of the chord on each side: the mark clears the farthest.
    double reach[2] = {0, 0};
    for (size_t k = 0; k < xs.size(); ++k) {
        double d = (xs[k] - x0) * nx + (ys[k] - y0) * ny;
        reach[0] = std::max(reach[0], d);
        reach[1] = std::max(reach[1], -d);
    }
    auto fits = [&](int i) {
        double s = i == 0 ? 1 : -1, off = reach[i] + kMarkOffset + 4;
        for (double t : {0.0, 1.0}) {
            double px = x0 + t * dx + s * nx * off, py = y0 + t * dy + s * ny * off;
            if (px < 0 || py < 0 || px > width - 1 || py > height - 1) return false;
        }
        return true;
    };
    int side = fits(0) ? 0 : (fits(1) ? 1 : (reach[0] <= reach[1] ? 0 : 1));
    double s = side == 0 ? 1 : -1, off = reach[side] + kMarkOffset;
    double ox = s * nx, oy = s * ny;
    auto at = [](double v) { return static_cast<int32_t>(std::lround(v)); };
    double ax = x0 + ox * off, ay = y0 + oy * off;
    double bx = x1 + ox * off, by = y1 + oy * off;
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

bool IsNightInput(const std::string& path) {
    if (platform::FolderExists(path)) return true;
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".txt") == 0;
}

int NightPictures(const std::string& input, const std::string& outFolderIn) {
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
    for (const std::string& s : skipped) std::fprintf(stderr, " KVR_FFView: %s\n", s.c_str());
    const std::string outFolder = platform::WithTrailingSlash(outFolderIn);
    if (!platform::MakeFolders(outFolder)) {
        std::fprintf(stderr, " KVR_FFView: cannot create output folder %s\n", outFolder.c_str());
        return 1;
    }
    // The FF files: beside the log (an archive holds the files with meteors), else in the log's FF folder.
    std::string logFolder = fs::path(logPath).parent_path().string();
    std::vector<std::string> folders = {platform::WithTrailingSlash(logFolder.empty() ? "." : logFolder)};
    if (!ffFolder.empty()) folders.push_back(platform::WithTrailingSlash(ffFolder));

    bool ok = skipped.empty();
    std::vector<platform::Image> tiles;
    std::vector<std::string> captions;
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
                std::fprintf(stderr, " KVR_FFView: FF file %s of meteor %ld %s\n", m.ff.c_str(), m.number,
                             path.empty() ? "not found beside the log or in its FF folder"
                                          : capture::FFReadResultText(r));
                loaded.clear();
                ok = false;
                continue;
            }
            loaded = m.ff;
        }
        std::string outside = OutsidePicture(m, g_ff.ncols, g_ff.nrows, g_ff.framesPerBlock);
        if (!outside.empty()) {
            std::fprintf(stderr, " KVR_FFView: meteor %ld of %s skipped: %s\n", m.number, m.ff.c_str(),
                         outside.c_str());
            ok = false;
            continue;
        }
        std::string base = m.ff.substr(0, m.ff.size() > 4 ? m.ff.size() - 4 : m.ff.size());
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_meteor%02ld", m.number);
        base = outFolder + base + suffix;

        Box b = CropAround(m, g_ff.ncols, g_ff.nrows);
        platform::Image crop = CropOf(g_ff.maxPixel[0], g_ff.ncols, b);
        tiles.push_back(crop);
        std::vector<double> xs, ys;
        for (size_t k = 0; k < m.col.size(); ++k) {
            xs.push_back(m.col[k] - b.x0);
            ys.push_back(m.row[k] - b.y0);
        }
        for (const MarkLine& l : MarkBeside(xs, ys, b.width, b.height))
            platform::ImageDrawLine(crop, l.x0, l.y0, l.x1, l.y1, kMarkColour, 1);
        if (WritePNG(crop, base + "_crop.png"))
            std::printf(" %s_crop.png (crop at column %d, row %d)\n", base.c_str(), b.x0, b.y0);
        else
            ok = false;

        // The rebuilt frames around the meteor, cut to the crop.
        int32_t first = std::max(0, static_cast<int32_t>(std::floor(m.frame.front())) - 3);
        int32_t last =
            std::min(g_ff.framesPerBlock - 1, static_cast<int32_t>(std::floor(m.frame.back())) + 3);
        std::vector<std::vector<uint8_t>> frames;
        for (int32_t f = first; f <= last; ++f) {
            capture::FourProduct_RebuildFrame(&g_ff, f);
            std::vector<uint8_t> part(static_cast<size_t>(b.width) * b.height);
            for (int32_t y = 0; y < b.height; ++y)
                std::memcpy(&part[static_cast<size_t>(y) * b.width],
                            g_ff.tieCount + static_cast<size_t>(b.y0 + y) * g_ff.ncols + b.x0,
                            static_cast<size_t>(b.width));
            frames.push_back(std::move(part));
        }
        if (!frames.empty() && WriteGif(frames, b.width, b.height, base + ".gif"))
            std::printf(" %s.gif (%zu frames)\n", base.c_str(), frames.size());
        else
            ok = false;
        char caption[64];
        // "ccc hh:mm:ss #n" from FFccc_yyyymmdd_hhmmss_...
        if (m.ff.size() >= 21)
            std::snprintf(caption, sizeof caption, "%.3s %.2s:%.2s:%.2s #%ld", m.ff.c_str() + 2,
                          m.ff.c_str() + 15, m.ff.c_str() + 17, m.ff.c_str() + 19, m.number);
        else
            std::snprintf(caption, sizeof caption, "#%ld", m.number);
        captions.push_back(caption);
    }
    capture::FourProduct_MemFree(&g_ff);

    // The montage of all meteors, in the log's order.
    int32_t n = static_cast<int32_t>(tiles.size());
    int32_t columns = std::max(1, std::min(n, kTileColumns));
    int32_t rowsOfTiles = std::max(1, (n + columns - 1) / columns);
    platform::Image montage = Blank(columns * (kTile + 8) + 8, rowsOfTiles * (kTile + 24) + 8);
    for (int32_t i = 0; i < n; ++i)
        PasteTile(montage, tiles[i], 8 + (i % columns) * (kTile + 8), 8 + (i / columns) * (kTile + 24),
                  captions[i]);
    if (WritePNG(montage, outFolder + "night_montage.png"))
        std::printf(" %snight_montage.png (%d meteors)\n", outFolder.c_str(), n);
    else
        ok = false;
    if (WritePerHourPlot(meteors, outFolder + "meteors_per_hour.png"))
        std::printf(" %smeteors_per_hour.png\n", outFolder.c_str());
    else
        ok = false;
    return ok ? 0 : 1;
}

} // namespace ffview
