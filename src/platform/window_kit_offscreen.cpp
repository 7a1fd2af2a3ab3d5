// Off-screen side of the window kit: PNG snapshots of the windows' drawing areas in KVR_SNAPSHOT_DIR.
//
// The main thread only copies the latest picture of a window into that window's slot; a thread of the
// kit encodes it and renames it into place, so a drawing call never waits for the disk and a reader
// never sees half a file. When pictures come faster than they can be written, only the latest of each
// window is kept.
#include "platform/window_kit_backend.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::kit {

namespace {

struct SnapshotSlot {
    int32_t number = 0;
    std::string path;     // where the picture goes, fixed when it is queued
    Image latest;         // the picture waiting to be written
    bool pending = false; // latest holds a picture not yet taken by the writer
    bool writing = false; // the writer is encoding this window's picture now
    bool reported = false;
};

// Lives until the process ends (never destroyed, so the detached writer never meets a dead mutex).
struct SnapshotState {
    std::mutex m;
    std::condition_variable work;
    std::condition_variable done;
    std::vector<SnapshotSlot*> slots;
    bool threadStarted = false;
};

SnapshotState* g_state = nullptr;

std::string SnapshotPath(int32_t number) {
    const char* folder = SnapshotFolder();
    std::string dir = folder != nullptr ? folder : ".";
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + "window" + std::to_string(number) + ".png";
}

void WriterBody(SnapshotState* st) {
    Image picture;
    std::unique_lock<std::mutex> lk(st->m);
    for (;;) {
        SnapshotSlot* slot = nullptr;
        for (SnapshotSlot* s : st->slots)
            if (s->pending) {
                slot = s;
                break;
            }
        if (slot == nullptr) {
            st->work.wait(lk);
            continue;
        }
        picture.width = slot->latest.width;
        picture.height = slot->latest.height;
        picture.pixels.swap(slot->latest.pixels);
        slot->pending = false;
        slot->writing = true;
        std::string path = slot->path;
        lk.unlock();
        std::string error;
        bool ok = ImageWritePNG(picture, path, &error);
        lk.lock();
        slot->writing = false;
        if (!ok && !slot->reported) {
            slot->reported = true; // once per window: a full disk must not flood the console
            std::fprintf(stderr, " Live display: %s\n", error.c_str());
        }
        st->done.notify_all();
    }
}

SnapshotSlot* SlotOf(SnapshotState* st, int32_t number) {
    for (SnapshotSlot* s : st->slots)
        if (s->number == number) return s;
    SnapshotSlot* s = new SnapshotSlot;
    s->number = number;
    st->slots.push_back(s);
    return s;
}

} // namespace

const char* SnapshotFolder() {
    const char* dir = std::getenv("KVR_SNAPSHOT_DIR");
    return (dir != nullptr && dir[0] != '\0') ? dir : nullptr;
}

void SnapshotQueue(const Window* w) {
    if (g_state == nullptr) g_state = new SnapshotState;
    SnapshotState* st = g_state;
    std::lock_guard<std::mutex> lk(st->m);
    if (!st->threadStarted) {
        std::thread(WriterBody, st).detach();
        st->threadStarted = true;
    }
    SnapshotSlot* slot = SlotOf(st, w->number);
    slot->path = SnapshotPath(w->number);
    slot->latest.width = w->canvas.width;
    slot->latest.height = w->canvas.height;
    slot->latest.pixels.assign(w->canvas.pixels.begin(), w->canvas.pixels.end()); // reuses its storage
    slot->pending = true;
    st->work.notify_one();
}

void SnapshotFlush(int32_t number) {
    SnapshotState* st = g_state;
    if (st == nullptr) return;
    std::unique_lock<std::mutex> lk(st->m);
    SnapshotSlot* slot = SlotOf(st, number);
    // Bounded: a snapshot that cannot be written in 10 s is given up rather than holding the run.
    st->done.wait_for(lk, std::chrono::seconds(10), [slot] { return !slot->pending && !slot->writing; });
}

} // namespace platform::kit
