// Reading a recorded video file (any format FFmpeg decodes) frame by frame, as 8-bit grey or BGR, with
// the file's frame rate and its recorded creation time when it carries one. Used by the file-replay
// video device and by KVR_Video2FF.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class VideoPixels { Grey8, BGR24 };

struct VideoFileState; // the decoder's objects

struct VideoFileReader {
    int32_t width = 0; // size of the frames handed out
    int32_t height = 0;
    int32_t sourceWidth = 0; // size stored in the file
    int32_t sourceHeight = 0;
    VideoPixels pixels = VideoPixels::Grey8;
    double frameRate = 0.0; // frames per second; 0 when the file does not say
    bool hasCreationTime = false;
    int64_t creationMicros = 0; // UTC microseconds since 1970 of the recording's start
    int64_t framesRead = 0;
    bool optionRefused = false; // the open failed on an option FFmpeg does not know (trying again is useless)
    VideoFileState* state = nullptr;
};

// How a live stream is opened: FFmpeg options for its protocol and demuxer ("rtsp_transport", "tcp"),
// time-outs of the open and of each read, and a flag that interrupts a blocking open or read.
struct VideoOpenOptions {
    std::vector<std::pair<std::string, std::string>> ffmpeg;
    int64_t openTimeoutMs = 0; // 0: none
    int64_t readTimeoutMs = 0; // 0: none
    const std::atomic<bool>* cancel = nullptr;
};

// Opens path and its best video stream. width/height <= 0: the file's own size; otherwise frames are
// scaled to that size. False with *error saying why (naming the file, or shown as showName when given,
// so that a stream's password never reaches a message).
bool VideoFileOpen(const std::string& path, VideoPixels pixels, int width, int height, VideoFileReader* r,
                   std::string* error, const VideoOpenOptions* options = nullptr,
                   const std::string& showName = "");

// The next frame into out (width x height bytes for Grey8, x 3 for BGR24, rows top to bottom).
// 1: a frame; 0: end of the file; -1: a decoding error (*error says what).
int VideoFileRead(VideoFileReader* r, uint8_t* out, std::string* error);

void VideoFileClose(VideoFileReader* r);

// Parses an ISO 8601 UTC time ("2024-05-01T22:10:03.250000Z", also with a space or without the
// fraction and zone) into microseconds since 1970. False when it does not parse.
bool ParseCreationTime(const char* text, int64_t* micros);

} // namespace platform
