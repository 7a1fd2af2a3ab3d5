// The two cameras of the station: finding and choosing the capture devices, the capture settings file
// FrameGrabConfig.txt, opening and configuring a device with its measured frame rate, the two-slot
// ring of colour frames, and the grey frame (the green byte of every pixel) that the compressor folds.
//
// The main thread is the only caller of the video kit: it asks CaptureDevice_FrameReady in a tight
// loop and fetches with CaptureDevice_GrabFrame into the free ring slot, while the capture thread turns
// the other slot into grey.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/four_product.h"

namespace capture {

// The capture settings, shared by both cameras.
struct FrameGrabConfig {
    int32_t useDefaults; // 1 when the settings file was not found
    int32_t frameRate;   // requested frames per second; <= 0: not requested
    int32_t rows;        // requested image height
    int32_t cols;        // requested image width
    int32_t swapRedBlue; // > 0: fetch with red and blue exchanged (the grey stays the green byte)
    int32_t flipImage;   // > 0: fetch flipped top to bottom
    int32_t connection;  // input connection index; < 0: the device's default
    int32_t videoFormat; // analog video standard index 0..17
};

// One camera's device and its ring of two colour frames.
struct CaptureDevice {
    int32_t deviceIndex;
    int32_t rows; // height delivered after set-up
    int32_t cols; // width delivered after set-up
    int32_t swapRedBlue;
    int32_t flipImage;
    int32_t fps;       // measured frames per second
    int32_t ringSlots; // always 2
    int32_t ringPos;   // slot counter of the newest fetched frame; starts at 1
    // ringSlots frames of rows x cols x 3 bytes, each at its slot's start whether or not red and blue
    // are exchanged; owned (CaptureDevice_Free).
    uint8_t* ringBuffer;
};

// Fills cfg from <pathStem>.txt: seven "label = value" entries in the order frameRate, rows, cols,
// connection, videoFormat, swapRedBlue, flipImage. A missing file prints a message and sets only
// useDefaults. Before scanning, the fields take the station's defaults (30 fps, 480 x 640, default
// input, standard 0, no swap, no flip), which a short file keeps for the values it lacks.
void ReadFrameGrabConfig(FrameGrabConfig* cfg, const std::string& pathStem);

// Opens and configures device d, allocates the ring and measures the frame rate. 1 on success, 0 on
// failure (messages printed here). dev->ringBuffer must be null or a ring from an earlier set-up. A
// device that opens but sends no frame for frameWaitMs fails too.
constexpr int64_t kFirstFrameWaitMs = 10000;
int videoDeviceSetup(CaptureDevice* dev, int32_t d, const FrameGrabConfig& cfg,
                     int64_t frameWaitMs = kFirstFrameWaitMs);

// 1 when the device reports a frame not yet fetched, else 0; returns at once.
int CaptureDevice_FrameReady(CaptureDevice* dev);

// Advances ringPos and fetches the newest frame into that slot. The result of GetPixels (1 or 0).
int CaptureDevice_GrabFrame(CaptureDevice* dev);

// Byte pointer to ring slot s (s taken modulo ringSlots).
uint8_t* CaptureDevice_Slot(const CaptureDevice& dev, int32_t s);

// grey[i] = green byte of pixel i of slot (slotCounter mod ringSlots).
void CaptureDevice_GreenPlane(int32_t slotCounter, const CaptureDevice& dev, uint8_t* grey);

// Releases the ring.
void CaptureDevice_Free(CaptureDevice* dev);

// Frames per second from the time of 30 frames: trunc(30000 / ms + 0.49999899), an exact half rounds
// down.
int32_t FrameRateFromMillis(int64_t elapsedMs);

// Chooses the devices of camera 1 and camera 2 (device discovery with its listing; the operator is asked
// when there are more than two). No device or a single device writes its lines to the console and the
// capture log, closes the log and ends the program with exit code 23 or 24.
void SelectCaptureDevices(int32_t camera1, int32_t camera2, std::FILE* captureLog, int32_t* device1,
                          int32_t* device2);

// Exit code of a camera whose frame size the detection engine cannot take (frame_size.h).
constexpr int kExitFrameSizeRefused = 29;

// How long set-up waits for a live stream's rate to be timed.
constexpr int64_t kStreamRateWaitMs = 15000;

// Reads FrameGrabConfig (programFolder + "FrameGrabConfig") and sets up camera 1 and camera 2. A
// failed set-up writes its line to the console and the capture log, closes the log and ends the
// program with exit code 25 (camera 1) or 26 (camera 2); a camera whose frame size the detection
// engine cannot take, likewise with kExitFrameSizeRefused.
void SetupCaptureDevices(const std::string& programFolder, int32_t device1, int32_t device2,
                         std::FILE* captureLog, FrameGrabConfig* cfg, CaptureDevice* dev1,
                         CaptureDevice* dev2);

// Allocates the two grey frames and sets up the three compressors: MemClear on the worker's, camera
// 1's and camera 2's, then MemSetup of the cameras' with sense x camera number, captureFolder, the
// devices' sizes and 256 frames per block.
void SetupCompressors(FourProduct* worker, FourProduct* fp1, FourProduct* fp2, const CaptureDevice& dev1,
                      const CaptureDevice& dev2, int32_t sense, int32_t camera1, int32_t camera2,
                      const std::string& captureFolder, std::vector<uint8_t>* grey1,
                      std::vector<uint8_t>* grey2);

} // namespace capture
