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
// One FF file is written per whole block; a trailing partial block is reported and not written.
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

bool ParseLong(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = v;
    return true;
}

struct RawInput {
    std::FILE* file;
    size_t frameBytes;
    int64_t startMicros;
    double rate;
    int64_t frameIndex;
    size_t trailingBytes; // bytes of a frame cut short at the end
};

int ReadRawFrame(void* context, uint8_t* image, int64_t* utcMicros) {
    RawInput* in = static_cast<RawInput*>(context);
    size_t got = std::fread(image, 1, in->frameBytes, in->file);
    if (got != in->frameBytes) {
        in->trailingBytes = got;
        return got == 0 && !std::ferror(in->file) ? 0 : -1;
    }
    *utcMicros = in->startMicros + std::llround(static_cast<double>(in->frameIndex) * 1e6 / in->rate);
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
    *utcMicros = in->startMicros + std::llround(static_cast<double>(in->frameIndex) * 1e6 / in->rate);
    in->frameIndex++;
    return 1;
}

void PrintWritten(const char* path) {
    std::printf("Wrote %s\n", path);
}

} // namespace

int main(int argc, char** argv) {
    long cols = 0, rows = 0, camera = 1, powerof2 = 8;
    bool minimum = false;
    double rate = 30.0;
    int64_t startMicros = platform::UtcMicros();
    bool startGiven = false, rateGiven = false, anySize = false;
    const char* positional[2] = {nullptr, nullptr};
    int npositional = 0;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) Fail(std::string("missing value after ") + option);
            return argv[++i];
        };
        if (a == "--raw") {
            const char* v = value("--raw");
            char x = 0, extra = 0;
            if (std::sscanf(v, "%ld%c%ld%c", &cols, &x, &rows, &extra) != 3 || (x != 'x' && x != 'X') ||
                cols <= 0 || rows <= 0)
                Fail(std::string("bad frame size '") + v + "' (expected COLSxROWS, e.g. 640x480)");
            if (cols > 65536 || rows > 65536 || cols * rows > (1L << 28))
                Fail(std::string("frame size '") + v + "' is too large");
        } else if (a == "--camera") {
            const char* v = value("--camera");
            if (!ParseLong(v, &camera) || camera < 1 || camera > 999)
                Fail(std::string("bad camera number '") + v + "' (expected 1 to 999)");
        } else if (a == "--min") {
            minimum = true;
        } else if (a == "--any-size") {
            anySize = true;
        } else if (a == "--powerof2") {
            const char* v = value("--powerof2");
            if (!ParseLong(v, &powerof2) || powerof2 < 4 || powerof2 > 8)
                Fail(std::string("bad --powerof2 '") + v + "' (expected 4 to 8)");
        } else if (a == "--start") {
            const char* v = value("--start");
            if (!platform::ParseIsoUtc(v, &startMicros))
                Fail(std::string("bad start time '") + v + "' (expected YYYY-MM-DDTHH:MM:SS[.mmm], UTC)");
            startGiven = true;
        } else if (a == "--rate") {
            const char* v = value("--rate");
            char* end = nullptr;
            rate = std::strtod(v, &end);
            if (end == v || *end != '\0' || !std::isfinite(rate) || rate <= 0.0)
                Fail(std::string("bad frame rate '") + v + "' (expected a positive number)");
            rateGiven = true;
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            Usage();
            Fail("unknown option '" + a + "'");
        } else {
            if (npositional == 2) {
                Usage();
                Fail("too many arguments");
            }
            positional[npositional++] = argv[i];
        }
    }
    if (npositional != 2) {
        Usage();
        Fail("INPUT and OUTFOLDER are required");
    }
    const std::string input = positional[0];
    const bool video = cols == 0;
    if (video && input == "-") {
        Usage();
        Fail("--raw COLSxROWS is required for standard input");
    }
    static VideoInput vin;
    std::FILE* in = nullptr;
    if (video) {
        if (!platform::VideoFileOpen(input, platform::VideoPixels::Grey8, 0, 0, &vin.reader, &vin.error))
            Fail(vin.error + " (raw grey frames: --raw COLSxROWS is required)");
        cols = vin.reader.width;
        rows = vin.reader.height;
        if (!rateGiven && vin.reader.frameRate > 0) rate = vin.reader.frameRate;
        if (!startGiven && vin.reader.hasCreationTime) startMicros = vin.reader.creationMicros;
        vin.startMicros = startMicros;
        vin.rate = rate;
    } else {
        in = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
        if (in == nullptr) Fail("cannot open input file " + input + ": " + std::strerror(errno));
    }

    // FF files the station's detection could not search are not made unless asked for.
    std::string refusal = capture::FrameSizeRefusal((int32_t)cols, (int32_t)rows);
    if (!anySize && !refusal.empty()) Fail(input + ": " + refusal + "; --any-size folds them all the same");

    const std::string folder = platform::WithTrailingSlash(positional[1]);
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

    RawInput raw{in, static_cast<size_t>(cols) * static_cast<size_t>(rows), startMicros, rate, 0, 0};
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
