// Capture and writer threads of one camera, and the block queue they feed.
#include "capture/capture_threads.h"

#include "capture/time_stamp.h"
#include "platform/exit.h"

#include <cstring>

namespace capture {

void CreateFrameEvents(CaptureChannel& ch) {
    platform::EventInit(ch.frameGrabbedEvent, false, false);
    platform::EventInit(ch.frameCompressedEvent, false, true);
}

void CreateWriteEvents(CaptureChannel& ch) {
    platform::EventInit(ch.writeStartEvent, false, false);
    platform::EventInit(ch.writeDoneEvent, false, true);
}

void LogStamped(CaptureShared* shared, const char* text) {
    std::lock_guard<std::mutex> lk(shared->logLock);
    if (!shared->captureLog) return;
    TimeStamp t;
    GetUTCTimeStamp(&t);
    std::fprintf(shared->captureLog, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s\n", t.year, t.month, t.day,
                 t.hour, t.minute, t.second, t.millisecond, text);
    std::fflush(shared->captureLog); // a power cut keeps every line written so far
}

void LogAndExit(CaptureShared* shared, const char* const* lines, int count, int code) {
    shared->logLock.lock();
    if (shared->captureLog) {
        for (int i = 0; i < count; ++i) std::fputs(lines[i], shared->captureLog);
        platform::ExitForgetFile(shared->captureLog);
        std::fclose(shared->captureLog);
        shared->captureLog = nullptr;
    }
    shared->logLock.unlock();
    platform::ExitProgram(code);
}

bool FFlistAppend(CaptureShared* shared, const char* bareName) {
    std::lock_guard<std::mutex> lk(shared->queueLock);
    // Entry FFlistCount + 2 is the next free one; a full list keeps its names and refuses the new one.
    if (shared->FFlistCount + 2 >= kFFlistEntries) return false;
    shared->FFlistCount += 1;
    char* entry = shared->FFlist[shared->FFlistCount + 1];
    std::strncpy(entry, bareName, kFFlistEntrySize - 1);
    entry[kFFlistEntrySize - 1] = '\0';
    return true;
}

namespace {

// Green byte of every BGR pixel: one strided copy.
void GreenOfSlot(const uint8_t* slot, uint8_t* grey, int32_t n) {
    const uint8_t* src = slot + 1;
    for (int32_t i = 0; i < n; ++i) grey[i] = src[3 * i];
}

void ReportFullList(CaptureShared* shared) {
    std::lock_guard<std::mutex> lk(shared->logLock);
    if (shared->FFlistFullReported) return;
    shared->FFlistFullReported = true;
    const char* msg = " ====> FFlist is full (20400 FF files): later FF files are still written but not "
                      "queued for detection\n";
    std::fputs(msg, stdout);
    std::fflush(stdout);
    if (shared->captureLog) std::fputs(msg, shared->captureLog);
}

} // namespace

void CaptureThread(CaptureChannel* ch, CaptureShared* shared) {
    platform::SetThreadPriority(platform::ThreadPriority::AboveNormal);
    char line[64];
    for (;;) {
        platform::EventWait(ch->frameGrabbedEvent, platform::kWaitInfinite);
        // The thread starts before the cameras are set up: read the sizes at each frame.
        FourProduct* fp = ch->fourProduct;
        const int32_t B = fp->framesPerBlock;
        const int32_t n = ch->rows * ch->cols;
        platform::EventReset(ch->frameCompressedEvent);
        GreenOfSlot(ch->frameSlot, ch->grey, n);
        FourProduct_Compress(fp, ch->frameCounter, ch->grey, ch->rows, ch->cols, ch->cols);
        int32_t mod = (ch->frameCounter + 1) % B;
        if (mod == 0 || mod == 128) {
            std::snprintf(line, sizeof line, "Cap%d frame %d mod %d", ch->k, ch->frameCounter, mod);
            LogStamped(shared, line);
        }
        if (ch->frameCounter > B - 3) {
            // A camera whose write switch is off folds its frames (for the live windows) but writes no
            // FF files; waiting for a write that never starts would end the run, and queueing the name
            // of a file that never exists would hand the detection worker a missing file, so it does
            // neither.
            if (mod == 0 && ch->writeSwitch == 1) {
                if (!platform::EventWait(ch->writeDoneEvent, shared->watchdogMs)) {
                    char l1[64], l2[64];
                    std::snprintf(l1, sizeof l1, "Capture thread %d timed out after 2 minutes\n", ch->k);
                    std::snprintf(l2, sizeof l2, "   while waiting for file %d write to complete.\n", ch->k);
                    const char* lines[] = {l1, l2, "Exiting program.\n"};
                    LogAndExit(shared, lines, 3, ch->k);
                }
                if (!FFlistAppend(shared, fp->fileName[fp->fillIndex])) ReportFullList(shared);
            } else if (mod == 1 && ch->writeSwitch == 1) {
                platform::EventSet(ch->writeStartEvent);
            }
        }
        ch->frameCounter += 1;
        platform::EventSet(ch->frameCompressedEvent);
    }
}

void WriterThread(CaptureChannel* ch, CaptureShared* shared) {
    platform::SetThreadPriority(platform::ThreadPriority::BelowNormal);
    char start[16], finis[16];
    std::snprintf(start, sizeof start, "Write%d start", ch->k);
    std::snprintf(finis, sizeof finis, "Write%d finis", ch->k);
    for (;;) {
        platform::EventWait(ch->writeStartEvent, platform::kWaitInfinite);
        platform::EventReset(ch->writeDoneEvent);
        LogStamped(shared, start);
        {
            std::lock_guard<std::mutex> lk(shared->writeLock);
            FourProduct_WriteFF(ch->fourProduct);
        }
        LogStamped(shared, finis);
        platform::EventSet(ch->writeDoneEvent);
    }
}

} // namespace capture
