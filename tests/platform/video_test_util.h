// Small recorded videos for tests: grey frames with a known pattern, as a YUV4MPEG2 file (written by
// hand) or as a Matroska file with a creation time (written through FFmpeg, lossless FFV1).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace video_test {

// Grey value of pixel (x, y) of frame k.
inline uint8_t Pattern(int x, int y, int k) {
    // The mask keeps the low 8 bits, so values wrap: x = 10, y = 5, k = 12 gives 325, stored as
    // 69. Each frame shifts the grey by 20, and the pattern repeats after 64 frames.
    return (uint8_t)((x * 7 + y * 3 + k * 20) & 0xff);
}

inline std::vector<uint8_t> PatternFrame(int w, int h, int k) {
    std::vector<uint8_t> f((size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[(size_t)y * w + x] = Pattern(x, y, k);
    return f;
}

inline bool WriteY4m(const std::string& path, int w, int h, int fps, int frames) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Cmono means luma only, so exactly w * h bytes follow each FRAME line.
    std::fprintf(f, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 Cmono\n", w, h, fps);
    for (int k = 0; k < frames; ++k) {
        std::fputs("FRAME\n", f);
        std::vector<uint8_t> fr = PatternFrame(w, h, k);
        std::fwrite(fr.data(), 1, fr.size(), f);
    }
    // fclose writes out what is still buffered, so a late write error can show here.
    return std::fclose(f) == 0;
}

// creationTime like "2011-08-12T22:30:15.123000Z"; empty: none.
inline bool WriteMkv(const std::string& path, int w, int h, int fps, int frames,
                     const std::string& creationTime) {
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "matroska", path.c_str()) < 0 || !oc) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    AVCodecContext* cc = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVStream* st = avformat_new_stream(oc, nullptr);
    bool ok = cc && st;
    if (ok) {
        cc->width = w;
        cc->height = h;
        cc->pix_fmt = AV_PIX_FMT_GRAY8;
        cc->time_base = AVRational{1, fps};
        cc->framerate = AVRational{fps, 1};
        // Such a container stores the codec header itself. The flag must be set before the encoder
        // opens.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(cc, codec, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, cc) >= 0;
    }
    if (ok) {
        // Only a wish: writing the header may replace the stream's time base, which is why drain
        // rescales.
        st->time_base = cc->time_base;
        st->avg_frame_rate = AVRational{fps, 1};
        if (!creationTime.empty()) av_dict_set(&oc->metadata, "creation_time", creationTime.c_str(), 0);
        ok =
            avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    // Sends one frame, or null to end the stream, then writes every packet that is ready. An
    // encoder may hold frames back, so one call can write none or several.
    auto drain = [&](bool flush) {
        if (avcodec_send_frame(cc, flush ? nullptr : frame) < 0) return false;
        while (avcodec_receive_packet(cc, pkt) == 0) {
            // With a stream base of 1/1000 and 25 fps, time 3 becomes 120.
            av_packet_rescale_ts(pkt, cc->time_base, st->time_base);
            pkt->stream_index = st->index;
            if (av_interleaved_write_frame(oc, pkt) < 0) return false;
        }
        return true;
    };
    if (ok) {
        frame->format = AV_PIX_FMT_GRAY8;
        frame->width = w;
        frame->height = h;
        ok = av_frame_get_buffer(frame, 0) >= 0;
        for (int k = 0; ok && k < frames; ++k) {
            // The encoder may still hold the last buffer; this gives the frame its own copy before
            // it is overwritten.
            ok = av_frame_make_writable(frame) >= 0;
            // Rows may be padded, so they are addressed through linesize, not w.
            for (int y = 0; ok && y < h; ++y)
                for (int x = 0; x < w; ++x) frame->data[0][y * frame->linesize[0] + x] = Pattern(x, y, k);
            frame->pts = k;
            ok = ok && drain(false);
        }
        // The held back packets must be written before the trailer closes the file.
        ok = ok && drain(true) && av_write_trailer(oc) >= 0;
    }
    // Failed runs come here too; the FFmpeg free functions accept null pointers.
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&cc);
    if (oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}

} // namespace video_test
