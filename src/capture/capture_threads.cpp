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
        platform::ExitSetFatalLog(nullptr, nullptr);
        platform::ExitForgetFile(shared->captureLog);
        std::fclose(shared->captureLog);
        shared->captureLog = nullptr;
    }
    shared->logLock.unlock();
    platform::ExitProgram(code);
}

bool FFlistAppend(CaptureShared* shared, const char* bareName, int32_t* entry) {
    std::lock_guard<std::mutex> lk(shared->queueLock);
    if (entry) *entry = -1;
    // Entry FFlistCount + 2 is the next free one; a full list keeps its names and refuses the new one.
    if (shared->FFlistCount + 2 >= kFFlistEntries) return false;
    shared->FFlistCount += 1;
    const int32_t i = shared->FFlistCount + 1;
    char* slot = shared->FFlist[i];
    std::strncpy(slot, bareName, kFFlistEntrySize - 1);
    slot[kFFlistEntrySize - 1] = '\0';
    if (shared->FFwritten) shared->FFwritten[i] = 0;
    if (entry) *entry = i;
    return true;
}

bool FFlistEntryWritten(const CaptureShared* shared, int32_t i) {
    if (i < 0 || i > shared->FFlistCount + 1) return false;
    return !shared->FFwritten || shared->FFwritten[i] != 0;
}

void StartPendingWrite(CaptureChannel* ch) {
    if (!ch->writePending) return;
    // No frame has been folded since the block's last one: the compressor has not swapped its plane
    // sets, so the finished block is still in the set it was filled in.
    ch->writeSet = ch->fourProduct->fillIndex;
    ch->writeEntry = ch->pendingEntry;
    ch->writePending = false;
    platform::EventSet(ch->writeStartEvent);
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

// An FF file that cannot be created ends the night (after the operator's Enter) with its message in
// the capture log too, so an unattended station's log names the cause; one written incompletely (a
// full disk) is reported in both places and the night goes on.
void ReportWriteFailure(CaptureShared* shared, const char* path, WriteFFResult result) {
    char message[kNameSize + 64];
    if (result == kWriteFFCannotOpen) {
        std::snprintf(message, sizeof message, " Cannot open output file %s for writing \n", path);
        platform::FatalWaitExit(message, 1);
    }
    std::snprintf(message, sizeof message, " Incomplete write of FF file %s \n", path);
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::lock_guard<std::mutex> lk(shared->logLock);
    ++shared->FFwriteFailures;
    if (shared->captureLog) {
        std::fputs(message, shared->captureLog);
        std::fflush(shared->captureLog);
    }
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
                if (!FFlistAppend(shared, fp->fileName[fp->fillIndex], &ch->pendingEntry))
                    ReportFullList(shared);
                ch->writePending = true;
            } else if (mod == 1 && ch->writePending) {
                // The fold of this frame swapped the plane sets: the finished block is the write set.
                ch->writeSet = fp->writeIndex;
                ch->writeEntry = ch->pendingEntry;
                ch->writePending = false;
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
        const int32_t set = ch->writeSet;
        const int32_t entry = ch->writeEntry;
        LogStamped(shared, start);
        WriteFFResult result;
        {
            std::lock_guard<std::mutex> lk(shared->writeLock);
            result = FourProduct_WriteFFsetResult(ch->fourProduct, set);
        }
        if (result != kWriteFFOk) ReportWriteFailure(shared, ch->fourProduct->fullName[set], result);
        if (entry >= 0 && shared->FFwritten) {
            std::lock_guard<std::mutex> lk(shared->queueLock);
            shared->FFwritten[entry] = 1;
        }
        LogStamped(shared, finis);
        platform::EventSet(ch->writeDoneEvent);
    }
}

} // namespace capture
