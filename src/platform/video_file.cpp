// Video file reading through FFmpeg (see video_file.h): demux the best video stream, decode, and scale
// or convert each frame with swscale into tightly packed grey or BGR rows.
#include "platform/video_file.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/clock.h"

namespace platform {

// Opens a file or live stream through FFmpeg and hands out its video frames one at a time,
// converted to the size and pixel layout the caller chose. VideoFileOpen builds this state step by
// step and passes it to the reader only once everything has succeeded. VideoFileRead then takes
// frames from the decoder, feeding it packets whenever it runs dry, and Convert writes each frame
// into the caller's buffer. FreeState releases the lot, both after a failed open and from
// VideoFileClose. During blocking calls on a live stream FFmpeg polls Interrupted, which reads the
// deadline and cancel flag kept here.
struct VideoFileState {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    int stream = -1;
    bool flushing = false; // the demuxer reached the end; draining the decoder
    bool ended = false;
    std::string path; // as messages show it
    // Time-outs of a live stream: FFmpeg's interrupt callback ends a blocking open or read once the
    // deadline (steady milliseconds, 0: none) has passed or the cancel flag is set.
    std::atomic<int64_t> deadline{0};
    int64_t readTimeoutMs = 0;
    const std::atomic<bool>* cancel = nullptr;
};

namespace {

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Accepts a half-built state, because VideoFileOpen calls it from each of its failure exits:
// FFmpeg's free functions take null members, and the format context is tested first.
void FreeState(VideoFileState* s) {
    if (!s) return;
    sws_freeContext(s->sws);
    av_frame_free(&s->frame);
    av_packet_free(&s->packet);
    avcodec_free_context(&s->codec);
    if (s->format) avformat_close_input(&s->format);
    delete s;
}

// Converts the decoded frame into out.
bool Convert(VideoFileReader* r, uint8_t* out, std::string* error) {
    VideoFileState* s = r->state;
    AVFrame* f = s->frame;
    AVPixelFormat dstFormat = r->pixels == VideoPixels::Grey8 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR24;
    // The context is reused while the frame's size and format stay the same and rebuilt when they
    // change, so a stream that switches resolution midway still yields frames of r->width x
    // r->height.
    s->sws = sws_getCachedContext(s->sws, f->width, f->height, (AVPixelFormat)f->format, r->width, r->height,
                                  dstFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s->sws) {
        *error = "video file " + s->path + ": cannot convert its pixel format";
        return false;
    }
    uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    // Rows are packed without padding: a 640 pixel wide BGR frame has a stride of 1920 bytes, a
    // grey one 640. The caller's buffer must hold stride x height bytes.
    int strides[4] = {r->width * (r->pixels == VideoPixels::Grey8 ? 1 : 3), 0, 0, 0};
    sws_scale(s->sws, f->data, f->linesize, 0, f->height, planes, strides);
    return true;
}

// FFmpeg calls this during blocking work and gives up the operation when it returns 1. Cancelling
// counts even when no deadline is set.
int Interrupted(void* opaque) {
    const VideoFileState* s = static_cast<const VideoFileState*>(opaque);
    if (s->cancel && s->cancel->load()) return 1;
    int64_t d = s->deadline.load();
    return d != 0 && SteadyMillis() > d ? 1 : 0;
}

} // namespace

bool ParseCreationTime(const char* text, int64_t* micros) {
    int y, mo, d, h, mi, sec, used = 0;
    char sep;
    // %n stores how many characters were consumed but is not counted in the result, hence 7 and
    // not 8. The fraction is looked for at that offset.
    if (std::sscanf(text, "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &sec, &used) != 7)
        return false;
    if (sep != 'T' && sep != ' ') return false;
    // Second 60 is let through for leap seconds.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60 || h < 0 || mi < 0 || sec < 0)
        return false;
    int64_t frac = 0;
    const char* p = text + used;
    if (*p == '.') {
        // The first fraction digit is worth 100000 microseconds, the next 10000, so ".25" gives
        // 200000 + 50000 = 250000. From the seventh digit on the scale is 0 and further digits add
        // nothing.
        int64_t scale = 100000;
        for (++p; *p >= '0' && *p <= '9'; ++p) {
            frac += (*p - '0') * scale;
            scale /= 10;
        }
    }
    *micros =
        (DaysFromCivil(y, (unsigned)mo, (unsigned)d) * 86400 + h * 3600 + mi * 60 + sec) * 1000000 + frac;
    return true;
}

// Resets r without freeing a state it may still hold, so an open reader must be closed before it
// is opened again. On failure r->state stays null, which makes a later read return 0 and a close
// do nothing.
bool VideoFileOpen(const std::string& path, VideoPixels pixels, int width, int height, VideoFileReader* r,
                   std::string* error, const VideoOpenOptions* options, const std::string& showName) {
    *r = VideoFileReader{};
    av_log_set_level(AV_LOG_ERROR);
    VideoFileState* s = new VideoFileState;
    s->path = showName.empty() ? path : showName;
    AVDictionary* dict = nullptr;
    if (options) {
        // A live stream's failures are reported by the kit in its own lines, once per loss.
        av_log_set_level(AV_LOG_FATAL);
        // Allocated here rather than by avformat_open_input, so that the interrupt callback is in
        // place before the open can block.
        s->format = avformat_alloc_context();
        if (!s->format) {
            *error = "cannot open video file " + s->path + ": no memory";
            FreeState(s);
            return false;
        }
        s->format->interrupt_callback.callback = Interrupted;
        s->format->interrupt_callback.opaque = s;
        s->cancel = options->cancel;
        s->readTimeoutMs = options->readTimeoutMs;
        // One allowance for the whole open: it also covers reading the stream information and is
        // lifted only near the end of this function.
        if (options->openTimeoutMs > 0) s->deadline = SteadyMillis() + options->openTimeoutMs;
        for (const auto& kv : options->ffmpeg) av_dict_set(&dict, kv.first.c_str(), kv.second.c_str(), 0);
    }
    // Takes the options it recognises out of dict and leaves the others there. On failure it frees
    // the format context and nulls the pointer, so FreeState does not close it twice.
    int rc = avformat_open_input(&s->format, path.c_str(), nullptr, &dict);
    if (dict) {
        // An option that neither the protocol nor the demuxer knows is named rather than ignored.
        const AVDictionaryEntry* unused = av_dict_get(dict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
        // Copied because the entry's key is freed along with the dictionary.
        std::string name = unused ? unused->key : "";
        av_dict_free(&dict);
        // A leftover option counts only when the open succeeded; otherwise the open's own error is
        // the one to report.
        if (rc >= 0 && !name.empty()) {
            *error = "video stream " + s->path + ": FFmpeg does not know the option " + name;
            r->optionRefused = true;
            FreeState(s);
            return false;
        }
    }
    if (rc < 0) {
        *error = "cannot open video file " + s->path + ": " + AvError(rc);
        FreeState(s);
        return false;
    }
    rc = avformat_find_stream_info(s->format, nullptr);
    if (rc < 0) {
        *error = "video file " + s->path + ": cannot read its streams: " + AvError(rc);
        FreeState(s);
        return false;
    }
    const AVCodec* decoder = nullptr;
    s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s->stream < 0 || !decoder) {
        *error = "video file " + s->path + " holds no video stream that can be decoded";
        FreeState(s);
        return false;
    }
    AVStream* st = s->format->streams[s->stream];
    s->codec = avcodec_alloc_context3(decoder);
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->codec || !s->packet || !s->frame || avcodec_parameters_to_context(s->codec, st->codecpar) < 0 ||
        (rc = avcodec_open2(s->codec, decoder, nullptr)) < 0) {
        *error = "video file " + s->path + ": cannot start its decoder";
        FreeState(s);
        return false;
    }
    if (s->codec->width <= 0 || s->codec->height <= 0) {
        *error = "video file " + s->path + ": its video stream has no frame size";
        FreeState(s);
        return false;
    }
    r->sourceWidth = s->codec->width;
    r->sourceHeight = s->codec->height;
    // Both sizes must be positive to take effect: 320 x 0 falls back to the source size for both.
    r->width = width > 0 && height > 0 ? width : r->sourceWidth;
    r->height = width > 0 && height > 0 ? height : r->sourceHeight;
    r->pixels = pixels;
    AVRational fr = av_guess_frame_rate(s->format, st, nullptr);
    // An unknown rate may come as 0/0, so both parts are tested before dividing; 30000/1001 gives
    // about 29.97.
    r->frameRate = fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 0.0;
    const AVDictionaryEntry* ct = av_dict_get(s->format->metadata, "creation_time", nullptr, 0);
    // The container's own creation time wins; the video stream's is the fallback.
    if (!ct) ct = av_dict_get(st->metadata, "creation_time", nullptr, 0);
    if (ct && ct->value) r->hasCreationTime = ParseCreationTime(ct->value, &r->creationMicros);
    s->deadline = 0;
    r->state = s;
    return true;
}

int VideoFileRead(VideoFileReader* r, uint8_t* out, std::string* error) {
    VideoFileState* s = r->state;
    if (!s || s->ended) return 0;
    for (;;) {
        int rc = avcodec_receive_frame(s->codec, s->frame);
        if (rc == 0) {
            bool ok = Convert(r, out, error);
            // Drops the decoder's buffers whether or not the conversion worked.
            av_frame_unref(s->frame);
            if (!ok) return -1;
            ++r->framesRead;
            return 1;
        }
        if (rc == AVERROR_EOF) {
            s->ended = true;
            return 0;
        }
        if (rc != AVERROR(EAGAIN)) {
            *error = "video file " + s->path + ": decoding failed: " + AvError(rc);
            return -1;
        }
        if (s->flushing) { // the decoder wants input but there is none left
            s->ended = true;
            return 0;
        }
        // Feed the decoder the next packet of our stream.
        for (;;) {
            // The allowance starts anew for each packet, those of other streams included, so it
            // limits one silent wait and not the time a whole frame takes.
            if (s->readTimeoutMs > 0) s->deadline = SteadyMillis() + s->readTimeoutMs;
            rc = av_read_frame(s->format, s->packet);
            s->deadline = 0;
            if (rc < 0) {
                // Any read failure, a time-out or cancel included, is handled as the end of input
                // and not as an error.
                s->flushing = true;
                // A null packet puts the decoder into draining: it hands out the frames it still
                // holds, then reports AVERROR_EOF, which ends the reading above.
                avcodec_send_packet(s->codec, nullptr);
                break;
            }
            if (s->packet->stream_index != s->stream) {
                av_packet_unref(s->packet);
                continue;
            }
            rc = avcodec_send_packet(s->codec, s->packet);
            av_packet_unref(s->packet);
            // AVERROR_INVALIDDATA means a damaged packet: it is dropped and decoding goes on with
            // the next one instead of ending the replay.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                *error = "video file " + s->path + ": decoding failed: " + AvError(rc);
                return -1;
            }
            break;
        }
    }
}

// Nulling the state makes a second close harmless.
void VideoFileClose(VideoFileReader* r) {
    FreeState(r->state);
    r->state = nullptr;
}

} // namespace platform
