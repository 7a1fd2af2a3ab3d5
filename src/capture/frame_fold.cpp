// Folding recorded frames into FF files: the block loop shared by every kind of recorded input.
#include "capture/frame_fold.h"

#include <cstdio>

namespace capture {

namespace {

// The block clock of a recorded input: the time of the frame now being folded, which at a block's
// first frame is the block's own time.
struct RecordedClock {
    int64_t frameMicros;
};

void RecordedBlockTime(void* context, int32_t, TimeStamp* ts) {
    TimeStampFromMicros(static_cast<RecordedClock*>(context)->frameMicros, ts);
}

} // namespace

int32_t MaxBlockStartCounter(int32_t sense) {
    return sense > 0 ? 9999999 : 9999999 - kMinimumModeOffset;
}

bool FoldFramesToFF(FourProduct* fp, const FrameSource& src, uint8_t* frame, FoldReport* report,
                    void (*onFile)(const char* path)) {
    *report = FoldReport{};
    RecordedClock clock{0};
    BlockClock savedClock = fp->blockClock;
    void* savedContext = fp->clockContext;
    fp->blockClock = RecordedBlockTime;
    fp->clockContext = &clock;
    const int32_t last = fp->framesPerBlock - 1;
    const int32_t limit = MaxBlockStartCounter(fp->sense);
    bool ok = true;
    int32_t counter = 0;
    for (;;) {
        const int32_t d = counter & last;
        if (d == 0 && counter > limit) {
            report->counterLimit = true;
            break;
        }
        int got = src.readFrame(src.context, frame, &clock.frameMicros);
        if (got <= 0) {
            report->partialFrame = got < 0;
            break;
        }
        FourProduct_Compress(fp, counter, frame, fp->nrows, fp->ncols, fp->ncols);
        report->frames++;
        if (d == last) {
            // The finished block is still the set being filled: write it at once, before the next
            // block's first frame swaps the sets.
            if (!FourProduct_WriteFFset(fp, fp->fillIndex)) {
                report->writeFailed = true;
                std::snprintf(report->failedPath, sizeof report->failedPath, "%s",
                              fp->fullName[fp->fillIndex]);
                ok = false;
                break;
            }
            report->filesWritten++;
            if (onFile != nullptr) onFile(fp->fullName[fp->fillIndex]);
        }
        ++counter;
    }
    if (ok) report->leftoverFrames = counter & last;
    fp->blockClock = savedClock;
    fp->clockContext = savedContext;
    return ok;
}

} // namespace capture
