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
    // One mark per FFlist entry, set under queueLock once the entry's file has been written (or its
    // write has failed): only then may the detection worker be handed the file. Null: no marks kept.
    uint8_t* FFwritten = nullptr;
    int32_t FFlistCount = -2; // after n appends: n - 2
    bool FFlistFullReported = false;
    std::mutex writeLock; // FF writing, one file at a time
    std::mutex queueLock; // FFlist, FFlistCount and the detection hand-off slots
    std::mutex logLock;   // the capture log once capture runs
    std::FILE* captureLog = nullptr;
    int64_t watchdogMs = kWatchdogMs;
    int32_t FFwriteFailures = 0; // FF files written incompletely (a full disk), under logLock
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
    // The block the writer is told to write: its plane set and its FFlist entry (-1: not queued).
    // Written by the starter of the write before writeStartEvent, read by the writer after it.
    int32_t writeSet = 0;
    int32_t writeEntry = -1;
    // A block whose last frame has been folded and whose name is queued, but whose write has not been
    // started yet (it starts at the next frame, after the compressor has swapped its plane sets).
    bool writePending = false;
    int32_t pendingEntry = -1;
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

// Starts the write of a block that ended at the last frame folded and whose write is still pending:
// the run's wrap-up calls it once the capture thread is idle, so that a capture stopped right after a
// block's last frame still writes that block. Does nothing when no write is pending.
void StartPendingWrite(CaptureChannel* ch);

// Appends a bare FF name to FFlist under queueLock. A full list keeps the run going (the FF files are
// still written) but the name cannot be queued for detection: false, and the caller reports it once.
// *entry (when given) receives the entry's index, -1 when the list was full.
bool FFlistAppend(CaptureShared* shared, const char* bareName, int32_t* entry = nullptr);

// True when entry i of FFlist exists and its file's write has finished (always true for an existing
// entry when no marks are kept). Call under queueLock, or once every writer is idle.
bool FFlistEntryWritten(const CaptureShared* shared, int32_t i);

// Writes one capture-log line "<UTC stamp> <text>\n" under logLock.
void LogStamped(CaptureShared* shared, const char* text);

// Writes lines to the capture log under logLock, closes the log and ends the program with code: the
// ending of every watchdog that expires.
[[noreturn]] void LogAndExit(CaptureShared* shared, const char* const* lines, int count, int code);

} // namespace capture
