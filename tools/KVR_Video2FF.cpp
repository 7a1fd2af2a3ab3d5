// KVR_Video2FF: folds recorded 8-bit grey frames into FF files with the station's own compressor.
//
//   KVR_Video2FF [options] INPUT OUTFOLDER
//     INPUT              a recorded video (any format FFmpeg reads; its grey picture is folded), or with
//                        --raw a file of raw frames, or - for standard input
//     --raw COLSxROWS    raw 8-bit grey frames of that size, row after row
//     --camera N         camera number, 1..999 (default 1)
//     --min              keep the per-pixel minimum instead of the maximum
//     --powerof2 N       2^N frames per block, N = 4..8 (default 8)
//     --start TIME       UTC time of the first frame, YYYY-MM-DDTHH:MM:SS[.mmm] (default: a video's
//                        recorded creation time when it has one, else now)
//     --rate FPS         frames per second (default: a video's own rate, else 30)
//     --any-size         fold frames of any size; without it a size the detection engine cannot take
//                        (frame_size.h: 320x240 to 1920x1080, multiples of 4) is refused
//
// Frame counters start at 0; the block starting at counter n is named with the time start + n / rate.
// One FF file is written per whole block; a trailing partial block is reported and not written. A
// frame whose time no FF name can hold (a start near year 9999, a tiny rate) ends the run with an
// error; the blocks before it stay written.
// Exit codes: 0 done, 1 an error (bad option, missing input, a refused frame size, unwritable folder,
// failed write).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/four_product.h"
#include "capture/frame_fold.h"
#include "capture/frame_size.h"
#include "capture/video2ff_options.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/video_file.h"

namespace {

void Usage() {
    std::fprintf(stderr, "Usage: KVR_Video2FF [--raw COLSxROWS] [--camera N] [--min] [--powerof2 N]\n"
                         "                    [--start YYYY-MM-DDTHH:MM:SS[.mmm]] [--rate FPS] [--any-size]\n"
                         "                    INPUT OUTFOLDER\n"
                         "  INPUT is a video file, or with --raw a file of raw 8-bit grey frames or - for\n"
                         "  standard input.\n");
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "KVR_Video2FF: %s\n", message.c_str());
    std::exit(1);
}

struct RawInput {
    std::FILE* file;
    size_t frameBytes;
    int64_t startMicros;
    double rate;
    int64_t frameIndex;
    size_t trailingBytes;  // bytes of a frame cut short at the end
    std::string timeError; // a frame's time that no FF name can hold
};

// The UTC time of the next frame; false (with the message) when no FF name can hold it.
bool FrameTime(int64_t startMicros, double rate, int64_t frameIndex, int64_t* micros, std::string* error) {
    if (capture::RecordedFrameMicros(startMicros, rate, frameIndex, micros)) return true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "frame %lld at %g frames per second from %s falls outside what an FF name can hold "
                  "(years 0000 to 9999)",
                  static_cast<long long>(frameIndex), rate, capture::IsoText(startMicros).c_str());
    *error = text;
    return false;
}

int ReadRawFrame(void* context, uint8_t* image, int64_t* utcMicros) {
    RawInput* in = static_cast<RawInput*>(context);
    size_t got = std::fread(image, 1, in->frameBytes, in->file);
    if (got != in->frameBytes) {
        in->trailingBytes = got;
        return got == 0 && !std::ferror(in->file) ? 0 : -1;
    }
    if (!FrameTime(in->startMicros, in->rate, in->frameIndex, utcMicros, &in->timeError)) return -1;
    in->frameIndex++;
    return 1;
}

struct VideoInput {
    platform::VideoFileReader reader;
    int64_t startMicros;
    double rate;
    int64_t frameIndex;
    std::string error;
};

int ReadVideoFrame(void* context, uint8_t* image, int64_t* utcMicros) {
    VideoInput* in = static_cast<VideoInput*>(context);
    int got = platform::VideoFileRead(&in->reader, image, &in->error);
    if (got != 1) return got;
    if (!FrameTime(in->startMicros, in->rate, in->frameIndex, utcMicros, &in->error)) return -1;
    in->frameIndex++;
    return 1;
}

void PrintWritten(const char* path) {
    std::printf("Wrote %s\n", path);
}

} // namespace

int main(int argc, char** argv) {
    capture::Video2FFOptions opt;
    opt.startMicros = platform::UtcMicros();
    std::string parseError;
    bool showUsage = false;
    switch (capture::ParseVideo2FFOptions(argc, argv, &opt, &parseError, &showUsage)) {
    case capture::Video2FFParse::Help:
        Usage();
        return 0;
    case capture::Video2FFParse::Error:
        if (showUsage) Usage();
        Fail(parseError);
    case capture::Video2FFParse::Run:
        break;
    }
    long cols = opt.cols, rows = opt.rows;
    const long camera = opt.camera, powerof2 = opt.powerof2;
    const bool minimum = opt.minimum;
    double rate = opt.rate;
    int64_t startMicros = opt.startMicros;
    const std::string input = opt.input;
    const bool video = cols == 0;
    static VideoInput vin;
    std::FILE* in = nullptr;
    if (video) {
        if (!platform::VideoFileOpen(input, platform::VideoPixels::Grey8, 0, 0, &vin.reader, &vin.error))
            Fail(vin.error + " (raw grey frames: --raw COLSxROWS is required)");
        cols = vin.reader.width;
        rows = vin.reader.height;
        if (!opt.rateGiven && vin.reader.frameRate > 0) rate = vin.reader.frameRate;
        if (!opt.startGiven && vin.reader.hasCreationTime) startMicros = vin.reader.creationMicros;
        vin.startMicros = startMicros;
        vin.rate = rate;
    } else {
        in = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
        if (in == nullptr) Fail("cannot open input file " + input + ": " + std::strerror(errno));
    }

    if (!capture::FFNameHoldsTime(startMicros))
        Fail("the video's start time " + capture::IsoText(startMicros) +
             " is outside what an FF name can hold (years 0000 to 9999)");

    // FF files the station's detection could not search are not made unless asked for.
    std::string refusal = capture::FrameSizeRefusal((int32_t)cols, (int32_t)rows);
    if (!opt.anySize && !refusal.empty())
        Fail(input + ": " + refusal + "; --any-size folds them all the same");

    const std::string folder = platform::WithTrailingSlash(opt.outFolder);
    if (!platform::FolderExists(folder) && !platform::MakeFolders(folder))
        Fail("cannot create output folder " + folder);
    const std::string probe = folder + ".kvr_video2ff_probe";
    std::FILE* p = std::fopen(probe.c_str(), "wb");
    if (p == nullptr) Fail("cannot write in output folder " + folder + ": " + std::strerror(errno));
    std::fclose(p);
    std::remove(probe.c_str());

    static capture::FourProduct fp;
    capture::FourProduct_MemClear(&fp);
    int32_t signedCamera = static_cast<int32_t>(minimum ? -camera : camera);
    int setup =
        capture::FourProduct_MemSetupCore(&fp, signedCamera, folder.c_str(), static_cast<int32_t>(rows),
                                          static_cast<int32_t>(cols), static_cast<int32_t>(powerof2));
    if (setup == capture::kSetupFolderTooLong) Fail("output folder name too long: " + folder);
    if (setup != capture::kSetupOk)
        Fail("not enough memory for frames of " + std::to_string(cols) + "x" + std::to_string(rows));

    RawInput raw{in, static_cast<size_t>(cols) * static_cast<size_t>(rows), startMicros, rate, 0, 0, {}};
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(raw.frameBytes));
    if (frame == nullptr) Fail("not enough memory for one frame");
    capture::FrameSource source{&raw, ReadRawFrame};
    if (video) source = capture::FrameSource{&vin, ReadVideoFrame};
    capture::FoldReport report;
    bool ok = capture::FoldFramesToFF(&fp, source, frame, &report, PrintWritten);
    if (in != nullptr && in != stdin) std::fclose(in);
    std::free(frame);
    if (video) {
        platform::VideoFileClose(&vin.reader);
        if (report.partialFrame) Fail(vin.error); // decoding failed: the blocks before it are written
    }
    // A frame whose time no FF name holds ends the run; the blocks before it are written.
    if (!raw.timeError.empty()) Fail(raw.timeError);

    if (!ok) Fail(std::string("cannot write FF file ") + report.failedPath);
    std::printf("%lld frames of %ldx%ld read, %d FF files of %d frames written to %s\n",
                static_cast<long long>(report.frames), cols, rows, report.filesWritten, fp.framesPerBlock,
                folder.c_str());
    if (report.partialFrame)
        std::printf("The input ended inside a frame: %zu bytes (less than one %ldx%ld frame) were ignored\n",
                    raw.trailingBytes, cols, rows);
    if (report.leftoverFrames > 0)
        std::printf("A partial block of %d frames at the end was not written\n", report.leftoverFrames);
    if (report.counterLimit)
        std::printf("Stopped at frame %lld: later frame numbers would not fit the FF name\n",
                    static_cast<long long>(report.frames));
    if (report.frames == 0 && report.partialFrame)
        Fail("the input " + input + " holds less than one " + std::to_string(cols) + "x" +
             std::to_string(rows) + " frame");
    return 0;
}
