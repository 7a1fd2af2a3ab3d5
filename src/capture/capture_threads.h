// The per-camera capture and writer threads, and the objects they share with the main thread: the
// block queue FFlist, the three locks and the capture log.
//
// A capture thread folds every frame the main thread grabbed into its camera's FourProduct, queues
// each finished block's FF name and starts its writer; a writer writes one finished block as an FF
// file, one file at a time across both cameras.
#pragma once
#include "capture/four_product.h"
#include "platform/sync.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace capture {

constexpr int32_t kFFlistEntries = 20400;
constexpr int32_t kFFlistEntrySize = 40;
constexpr int64_t kWatchdogMs = 120000;

// Shared by both cameras and the main thread.
struct CaptureShared {
    char (*FFlist)[kFFlistEntrySize] = nullptr; // kFFlistEntries entries of bare FF names
    int32_t FFlistCount = -2;                   // after n appends: n - 2
    bool FFlistFullReported = false;
    std::mutex writeLock; // FF writing, one file at a time
    std::mutex queueLock; // FFlist, FFlistCount and the detection hand-off slots
    std::mutex logLock;   // the capture log once capture runs
    std::FILE* captureLog = nullptr;
    int64_t watchdogMs = kWatchdogMs;
};

// One camera's side: its compressor, the frame the main thread grabbed, counters and events.
struct CaptureChannel {
    int32_t k = 1;                      // 1 or 2: the camera's place in the run
    FourProduct* fourProduct = nullptr; // the camera's compressor
    const uint8_t* frameSlot = nullptr; // ring slot of the grabbed frame (BGR), set before the signal
    int32_t rows = 0;
    int32_t cols = 0;
    uint8_t* grey = nullptr;  // rows x cols grey frame
    int32_t frameCounter = 0; // frames folded so far
    int32_t writeSwitch = 1;
    platform::Event frameGrabbedEvent;    // auto, created unsignalled
    platform::Event frameCompressedEvent; // auto, created signalled
    platform::Event writeStartEvent;      // auto, created unsignalled
    platform::Event writeDoneEvent;       // auto, created signalled
};

// Creates camera k's frame events (frameGrabbed, frameCompressed) or write events (writeStart, writeDone).
void CreateFrameEvents(CaptureChannel& ch);
void CreateWriteEvents(CaptureChannel& ch);

// Thread bodies; they never return.
void CaptureThread(CaptureChannel* ch, CaptureShared* shared);
void WriterThread(CaptureChannel* ch, CaptureShared* shared);

// Appends a bare FF name to FFlist under queueLock. A full list keeps the run going (the FF files are
// still written) but the name cannot be queued for detection: false, and the caller reports it once.
bool FFlistAppend(CaptureShared* shared, const char* bareName);

// Writes one capture-log line "<UTC stamp> <text>\n" under logLock.
void LogStamped(CaptureShared* shared, const char* text);

// Writes lines to the capture log under logLock, closes the log and ends the program with code: the
// ending of every watchdog that expires.
[[noreturn]] void LogAndExit(CaptureShared* shared, const char* const* lines, int count, int code);

} // namespace capture
