// Capture device discovery, settings, set-up and frame acquisition (see capture_device.h).
#include "capture/capture_device.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "capture/frame_size.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/signals.h"
#include "platform/video_kit.h"

namespace capture {

namespace {

// Set-up gives up on a device that opened but sends nothing for kFirstFrameWaitMs: a camera that
// streams starts within a second or two; a dead one would otherwise hold the station at start-up for
// ever.

// Writes a fatal line to the capture log, closes it and ends the program.
[[noreturn]] void CloseLogAndExit(std::FILE* captureLog, const char* logLine, int code) {
    if (captureLog) {
        if (logLine) std::fputs(logLine, captureLog);
        platform::ExitForgetFile(captureLog);
        std::fclose(captureLog);
    }
    platform::ExitProgram(code);
}

void LogLine(std::FILE* captureLog, const char* line) {
    if (!captureLog) return;
    std::fputs(line, captureLog);
    std::fflush(captureLog);
}

// Polls the kit until the device reports a frame; false after waitMs.
bool WaitForFrame(int32_t d, int64_t waitMs) {
    int64_t deadline = platform::SteadyMillis() + waitMs;
    while (!platform::hasNewFrame(d))
        if (platform::SteadyMillis() > deadline) return false;
    return true;
}

// Reads the operator's device number; false at end of input.
bool ReadDeviceNumber(long* value) {
    char token[64];
    if (!platform::ConsoleReadToken(token, sizeof token)) return false;
    char* end = nullptr;
    long v = std::strtol(token, &end, 10);
    *value = (end == token || *end != '\0') ? -1 : v; // not a number: asked again
    return true;
}

} // namespace

void ReadFrameGrabConfig(FrameGrabConfig* cfg, const std::string& pathStem) {
    std::string path = pathStem + ".txt";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::printf("====> Could not find settings file %s, switching to default settings\n", path.c_str());
        std::fflush(stdout);
        cfg->useDefaults = 1;
        return;
    }
    cfg->useDefaults = 0;
    // Values a short file does not reach keep the station's usual set-up: 30 fps at 640 x 480 on the
    // default input, standard 0, no exchange, no flip.
    cfg->frameRate = 30;
    cfg->rows = 480;
    cfg->cols = 640;
    cfg->connection = -1;
    cfg->videoFormat = 0;
    cfg->swapRedBlue = 0;
    cfg->flipImage = 0;
    int32_t* fields[7] = {&cfg->frameRate,   &cfg->rows,        &cfg->cols,     &cfg->connection,
                          &cfg->videoFormat, &cfg->swapRedBlue, &cfg->flipImage};
    for (int32_t* field : fields) {
        // The label is everything up to '='; it is skipped without being stored, so no length limits it.
        (void)std::fscanf(f, "%*[^=]");
        long value;
        if (std::fscanf(f, "= %ld", &value) == 1) {
            if (value > INT32_MAX) value = INT32_MAX;
            if (value < INT32_MIN) value = INT32_MIN;
            *field = (int32_t)value;
        }
    }
    std::fclose(f);
}

int32_t FrameRateFromMillis(int64_t elapsedMs) {
    if (elapsedMs < 1) elapsedMs = 1;
    return (int32_t)(30000.0 / (double)elapsedMs + (double)0.499999f);
}

int videoDeviceSetup(CaptureDevice* dev, int32_t d, const FrameGrabConfig& cfg, int64_t frameWaitMs) {
    bool opened;
    bool checksFailed = false;
    if (cfg.useDefaults) {
        dev->swapRedBlue = 0;
        dev->flipImage = 0;
        opened = platform::openDevice(d);
    } else {
        dev->swapRedBlue = cfg.swapRedBlue > 0;
        dev->flipImage = cfg.flipImage > 0;
        if (cfg.frameRate > 0) platform::requestFrameRate(d, cfg.frameRate);
        bool sized = cfg.rows >= 0 && cfg.cols >= 0;
        if (!sized && cfg.connection < 0)
            opened = platform::openDevice(d);
        else if (sized && cfg.connection < 0)
            opened = platform::openDevice(d, cfg.cols, cfg.rows);
        else if (sized)
            opened = platform::openDevice(d, cfg.cols, cfg.rows, cfg.connection);
        else
            opened = platform::openDevice(d, cfg.connection);

        if (!platform::selectVideoStandard(d, cfg.videoFormat)) {
            std::printf(" ===> ERROR: Did not setup up device %i to video format %i in videoDeviceSetup\n", d,
                        cfg.videoFormat);
            checksFailed = true;
        }
        // The size is checked only when one was asked for: a negative size means "the device's own".
        if (sized && platform::frameWidth(d) != cfg.cols) {
            std::printf(" ===> ERROR: Did not setup up device %i to desired cols = %i  Actual cols = %i\n", d,
                        cfg.cols, platform::frameWidth(d));
            checksFailed = true;
        }
        if (sized && platform::frameHeight(d) != cfg.rows) {
            std::printf(" ===> ERROR: Did not setup up device %i to desired rows = %i  Actual rows = %i\n", d,
                        cfg.rows, platform::frameHeight(d));
            checksFailed = true;
        }
    }
    if (!opened || checksFailed) {
        std::printf(" ===> ERROR: Did not setup up device %i properly in videoDeviceSetup\n", d);
        std::fflush(stdout);
        return 0;
    }

    dev->deviceIndex = d;
    dev->rows = platform::frameHeight(d);
    dev->cols = platform::frameWidth(d);
    dev->ringSlots = 2;
    dev->ringPos = 1;
    delete[] dev->ringBuffer;
    dev->ringBuffer = nullptr;
    // Both slots hold a frame at their start (the red/blue exchange is done by the kit in place), so the
    // ring is exactly two frames and no fetch reaches past it.
    if (dev->rows > 0 && dev->cols > 0)
        dev->ringBuffer = new (std::nothrow) uint8_t[(size_t)dev->ringSlots * dev->rows * dev->cols * 3];
    if (!dev->ringBuffer) {
        std::printf(
            " ===> ERROR: Memory not allocated for circular image buffer for device %i in videoDeviceSetup\n",
            d);
        std::fflush(stdout);
        return 0;
    }

    // Frame rate: settle on ten frames, then time thirty.
    bool delivering = WaitForFrame(d, frameWaitMs);
    for (int k = 1; delivering && k <= 10; ++k) {
        platform::GetPixels(d, CaptureDevice_Slot(*dev, k), true, true);
        delivering = WaitForFrame(d, frameWaitMs);
    }
    int64_t t0 = platform::SteadyMillis();
    for (int k = 1; delivering && k <= 30; ++k) {
        platform::GetPixels(d, CaptureDevice_Slot(*dev, k), true, true);
        delivering = WaitForFrame(d, frameWaitMs);
    }
    int64_t t1 = platform::SteadyMillis();
    if (!delivering) {
        std::printf(" ===> ERROR: Device %i delivered no frame for %lli ms in videoDeviceSetup\n", d,
                    (long long)frameWaitMs);
        std::printf(" ===> ERROR: Did not setup up device %i properly in videoDeviceSetup\n", d);
        std::fflush(stdout);
        return 0;
    }
    dev->fps = FrameRateFromMillis(t1 - t0);

    std::printf(" Video device %i is size %i x %i and operates at %i fps \n\n", dev->deviceIndex, dev->cols,
                dev->rows, dev->fps);
    std::fflush(stdout);
    return 1;
}

int CaptureDevice_FrameReady(CaptureDevice* dev) {
    return platform::hasNewFrame(dev->deviceIndex) ? 1 : 0;
}

uint8_t* CaptureDevice_Slot(const CaptureDevice& dev, int32_t s) {
    int32_t slot = ((s % dev.ringSlots) + dev.ringSlots) % dev.ringSlots;
    return dev.ringBuffer + (size_t)slot * (size_t)dev.rows * (size_t)dev.cols * 3;
}

int CaptureDevice_GrabFrame(CaptureDevice* dev) {
    dev->ringPos = (dev->ringPos + 1) % dev->ringSlots;
    return platform::GetPixels(dev->deviceIndex, CaptureDevice_Slot(*dev, dev->ringPos),
                               dev->swapRedBlue != 0, dev->flipImage != 0)
               ? 1
               : 0;
}

void CaptureDevice_GreenPlane(int32_t slotCounter, const CaptureDevice& dev, uint8_t* grey) {
    const uint8_t* src = CaptureDevice_Slot(dev, slotCounter) + 1;
    const int32_t n = dev.rows * dev.cols;
    for (int32_t i = 0; i < n; ++i) grey[i] = src[3 * i];
}

void CaptureDevice_Free(CaptureDevice* dev) {
    delete[] dev->ringBuffer;
    dev->ringBuffer = nullptr;
}

void SelectCaptureDevices(int32_t camera1, int32_t camera2, std::FILE* captureLog, int32_t* device1,
                          int32_t* device2) {
    platform::setKitVerbose(true);
    int count = platform::countDevices(true);
    if (count <= 0) {
        // A device list that does not parse (a bad stream option, say) is named as such, not taken for
        // a computer without cameras.
        std::string refused = platform::deviceListError();
        std::string text = refused.empty()
                               ? " ====> ERROR: No video digitizer device found on this computer\n"
                               : " ====> ERROR: " + refused + "\n";
        std::fputs(text.c_str(), stdout);
        CloseLogAndExit(captureLog, text.c_str(), 23);
    }
    if (count == 1) {
        std::fputs("\a Only 1 video device on this computer, use KVR_CaptureAndDetect", stdout);
        CloseLogAndExit(captureLog,
                        " ====> ERROR: Only 1 video device on this computer, use KVR_CaptureAndDetect\n", 24);
    }
    if (count == 2) {
        *device1 = 0;
        *device2 = 1;
        return;
    }
    long choice;
    do {
        std::printf("\a There are more than 2 video devices on this computer, select for camera %li: ",
                    (long)camera1);
        std::fflush(stdout);
        LogLine(captureLog, "\a There are more than 2 video devices on this computer\n");
        if (!ReadDeviceNumber(&choice)) {
            const char* line = "\n ====> ERROR: No video device chosen for camera 1 (end of input)\n";
            std::fputs(line, stdout);
            CloseLogAndExit(captureLog, line, 25);
        }
    } while (choice < 0 || choice >= count);
    *device1 = (int32_t)choice;
    do {
        std::printf("\a                                                       select for camera %li: ",
                    (long)camera2);
        std::fflush(stdout);
        if (!ReadDeviceNumber(&choice)) {
            const char* line = "\n ====> ERROR: No video device chosen for camera 2 (end of input)\n";
            std::fputs(line, stdout);
            CloseLogAndExit(captureLog, line, 26);
        }
    } while (choice < 0 || choice >= count || choice == *device1);
    *device2 = (int32_t)choice;
}

void SetupCaptureDevices(const std::string& programFolder, int32_t device1, int32_t device2,
                         std::FILE* captureLog, FrameGrabConfig* cfg, CaptureDevice* dev1,
                         CaptureDevice* dev2) {
    ReadFrameGrabConfig(cfg, programFolder + "FrameGrabConfig");
    // A stop signal while a network camera was being waited for ends the start as a stop, not a fault.
    auto stopped = [captureLog] {
        if (!platform::SignalStopRequested()) return;
        const char* line = "\n Stopped by signal before capture started\n";
        std::fputs(line, stdout);
        CloseLogAndExit(captureLog, line, 0);
    };
    if (videoDeviceSetup(dev1, device1, *cfg) == 0) {
        stopped();
        const char* line = " ====> ERROR: Unable to set up video device 1 \n";
        std::fputs(line, stdout);
        CloseLogAndExit(captureLog, line, 25);
    }
    if (videoDeviceSetup(dev2, device2, *cfg) == 0) {
        stopped();
        const char* line = " ====> ERROR: Unable to set up video device 2 \n";
        std::fputs(line, stdout);
        CloseLogAndExit(captureLog, line, 26);
    }
    // A camera whose frames the detection engine cannot take is refused before anything is captured,
    // rather than at the first FF file searched.
    const CaptureDevice* devs[2] = {dev1, dev2};
    for (int k = 0; k < 2; ++k) {
        std::string why = FrameSizeRefusal(devs[k]->cols, devs[k]->rows);
        if (why.empty()) continue;
        char line[256];
        std::snprintf(line, sizeof line, " ====> ERROR: Video device %d refused: %s \n", k + 1, why.c_str());
        std::fputs(line, stdout);
        CloseLogAndExit(captureLog, line, kExitFrameSizeRefused);
    }
    // A network camera streams at its own rate whatever FrameGrabConfig.txt asks, and the dropped-frame
    // figures count against the file's rate: a difference is said before capture.
    for (int k = 0; k < 2; ++k) {
        if (cfg->useDefaults || cfg->frameRate <= 0 || !platform::isLiveStream(devs[k]->deviceIndex))
            continue;
        double rate = platform::streamFrameRate(devs[k]->deviceIndex, kStreamRateWaitMs);
        if (rate <= 0.0 || std::fabs(rate - cfg->frameRate) <= 0.05 * cfg->frameRate) continue;
        char line[256];
        std::snprintf(line, sizeof line,
                      " ====> WARNING: Video device %d streams %.2f frames per second, FrameGrabConfig.txt "
                      "says %li: dropped frames are counted at %li per second \n",
                      k + 1, rate, (long)cfg->frameRate, (long)cfg->frameRate);
        std::fputs(line, stdout);
        std::fflush(stdout);
        LogLine(captureLog, line);
    }
}

void SetupCompressors(FourProduct* worker, FourProduct* fp1, FourProduct* fp2, const CaptureDevice& dev1,
                      const CaptureDevice& dev2, int32_t sense, int32_t camera1, int32_t camera2,
                      const std::string& captureFolder, std::vector<uint8_t>* grey1,
                      std::vector<uint8_t>* grey2) {
    grey1->assign((size_t)dev1.rows * (size_t)dev1.cols, 0);
    grey2->assign((size_t)dev2.rows * (size_t)dev2.cols, 0);
    FourProduct_MemClear(worker);
    FourProduct_MemClear(fp1);
    FourProduct_MemClear(fp2);
    FourProduct_MemSetup(fp1, sense * camera1, captureFolder.c_str(), dev1.rows, dev1.cols, 8);
    FourProduct_MemSetup(fp2, sense * camera2, captureFolder.c_str(), dev2.rows, dev2.cols, 8);
}

} // namespace capture
