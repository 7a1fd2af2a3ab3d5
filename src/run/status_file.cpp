// The station's live status file (see status_file.h).
#include "run/status_file.h"

#include "platform/clock.h"
#include "platform/console_service.h"
#include "platform/exit.h"
#include "run/capture_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace run {

namespace {

// A camera that has delivered no frame for this long is shown as silent. Frames come every 0.04 s at
// 25 fps; a USB camera's or network camera's hiccup lasts a second or two. 10 s is well past those and
// far below the 2-minute watchdog, so a page shows a camera that stopped from the next write on.
constexpr int64_t kSilentMs = 10000;
// Rewritten about each minute: often enough for a page, rare enough to cost the capture nothing.
constexpr int64_t kRewriteMs = 60000;

struct StatusFileState {
    std::string path; // empty: no status file
    NightState state = NightState::Waiting;
    int64_t lastWriteMs = 0;
    bool written = false;
    bool failureReported = false;
    bool afterNightRan = false;
    std::string afterNightProgram;
    int afterNightExit = -1;
    std::string afterNightEnding;
};

StatusFileState g_status;

// The figures of the last write, for the write at the program's end, which may run on any thread.
std::mutex g_lastLock;
StationStatus g_last;
bool g_haveLast = false;
bool g_hookRegistered = false;

void AppendNumber(std::string* out, const char* name, long value, bool comma = true) {
    char s[64];
    std::snprintf(s, sizeof s, "\"%s\": %ld%s", name, value, comma ? ", " : "");
    *out += s;
}

void AppendField(std::string* out, const char* name, const std::string& value) {
    *out += '"';
    *out += name;
    *out += "\": ";
    AppendJsonString(out, value.data(), value.size());
    *out += ", ";
}

// Length of the valid UTF-8 sequence at s (at most n bytes), 0 when there is none.
size_t Utf8Length(const unsigned char* s, size_t n) {
    unsigned char c = s[0];
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Over-long forms, surrogates and values past U+10FFFF are not valid.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

std::string NowUtc() {
    capture::TimeStamp t;
    capture::GetUTCTimeStamp(&t);
    char s[32];
    std::snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return s;
}

// Camera number of an FF name "FFccc_...", -1 when it has none.
int32_t CameraOfName(const char* name) {
    if (std::strncmp(name, "FF", 2) != 0) return -1;
    char digits[4] = {};
    std::memcpy(digits, name + 2, 3);
    char* end = nullptr;
    long c = std::strtol(digits, &end, 10);
    return end == digits + 3 ? static_cast<int32_t>(c) : -1;
}

// The night's figures as the main thread knows them now.
StationStatus Gather(RunState& r) {
    StationStatus s;
    const astro::CameraSite& site = r.sites.site[r.cfg.camera1];
    char code[4];
    std::snprintf(code, sizeof code, "%.3s", site.stationCode);
    s.station = code;
    s.time = NowUtc();
    s.state = g_status.state;
    s.archiveFolder = r.folders.archiveFolder;
    const int32_t cameras[2] = {r.cfg.camera1, r.cfg.camera2};
    const int64_t now = platform::SteadyMillis();
    const CaptureTiming& t = r.timing;
    for (int k = 0; k < 2; ++k) {
        CameraStatus& c = s.camera[k];
        c.camera = cameras[k];
        switch (g_status.state) {
        case NightState::Waiting:
            c.state = "waiting";
            break;
        case NightState::Capturing:
            c.state = now - t.lastFrameMs[k] > kSilentMs ? "silent" : "running";
            break;
        default:
            c.state = "stopped";
            break;
        }
        if (g_status.state == NightState::Capturing) {
            // The frames fetched so far against those the rate promises (the end of the night counts
            // the folded frames the same way).
            double seconds = (now - t.captureStartMs) / 1000.0;
            c.droppedFrames =
                DroppedFrames(t.frameRate, seconds, t.fetchedFrames[k] - t.startOffset[k], t.startOffset[k]);
        } else if (g_status.state != NightState::Waiting) {
            c.droppedFrames = t.droppedFrames[k];
        }
        s.droppedFrames += c.droppedFrames;
    }
    {
        std::lock_guard<std::mutex> lk(r.shared.queueLock);
        const int32_t queued = r.shared.FFlistCount + 2;
        for (int32_t i = 0; i < queued && i < capture::kFFlistEntries; ++i) {
            if (!capture::FFlistEntryWritten(&r.shared, i)) continue;
            const int32_t camera = CameraOfName(r.shared.FFlist[i]);
            for (int k = 0; k < 2; ++k)
                if (camera == cameras[k]) {
                    s.camera[k].filesWritten += 1;
                    if (i <= r.detectIndex) s.camera[k].meteors += r.ops.tally.meteors[i];
                    break;
                }
        }
    }
    s.filesWritten = s.camera[0].filesWritten + s.camera[1].filesWritten;
    s.meteors = r.handoff.meteorCount.load();
    char warning[512];
    platform::ConsoleLastWarning(warning, sizeof warning);
    s.lastWarning = warning;
    s.afterNightRan = g_status.afterNightRan;
    s.afterNightProgram = g_status.afterNightProgram;
    s.afterNightExit = g_status.afterNightExit;
    s.afterNightEnding = g_status.afterNightEnding;
    return s;
}

void Write(RunState& r) {
    g_status.lastWriteMs = platform::SteadyMillis();
    g_status.written = true;
    std::string error;
    StationStatus s = Gather(r);
    {
        std::lock_guard<std::mutex> lk(g_lastLock);
        g_last = s;
        g_haveLast = true;
    }
    if (ReplaceFileAtomically(g_status.path, StatusJson(s), &error)) {
        g_status.failureReported = false;
        return;
    }
    if (g_status.failureReported) return;
    g_status.failureReported = true;
    std::string line = " ====> Status file not written: " + error + "\n";
    ConsoleAndLog(r, line.c_str());
}

// The last write, at the program's end: the figures as last written, the state "ended" unless the
// night was done, and the exit code.
void WriteAtExit() {
    std::lock_guard<std::mutex> lk(g_lastLock);
    if (g_status.path.empty()) return;
    StationStatus s = g_haveLast ? g_last : StationStatus();
    if (s.state != NightState::Done) {
        s.state = NightState::Ended;
        for (CameraStatus& c : s.camera)
            if (std::strcmp(c.state, "waiting") != 0) c.state = "stopped";
    }
    s.time = NowUtc();
    s.exitCode = platform::ExitCodeInProgress();
    std::string error;
    ReplaceFileAtomically(g_status.path, StatusJson(s), &error);
}

} // namespace

const char* NightStateName(NightState s) {
    switch (s) {
    case NightState::Waiting:
        return "waiting";
    case NightState::Capturing:
        return "capturing";
    case NightState::Draining:
        return "draining";
    case NightState::Done:
        return "done";
    case NightState::Ended:
        return "ended";
    }
    return "waiting";
}

void AppendJsonString(std::string* out, const char* s, size_t n) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    *out += '"';
    for (size_t i = 0; i < n;) {
        unsigned char c = u[i];
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            *out += "\\n";
            ++i;
        } else if (c == '\t') {
            *out += "\\t";
            ++i;
        } else if (c == '\r') {
            *out += "\\r";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            *out += e;
            ++i;
        } else {
            size_t len = Utf8Length(u + i, n - i);
            if (len == 0) {
                *out += "\\ufffd";
                ++i;
            } else {
                out->append(s + i, len);
                i += len;
            }
        }
    }
    *out += '"';
}

std::string StatusJson(const StationStatus& s) {
    std::string j = "{";
    AppendField(&j, "station", s.station);
    AppendField(&j, "time", s.time);
    AppendField(&j, "state", NightStateName(s.state));
    AppendField(&j, "archive_folder", s.archiveFolder);
    AppendNumber(&j, "files_written", s.filesWritten);
    AppendNumber(&j, "meteors", s.meteors);
    AppendNumber(&j, "dropped_frames", s.droppedFrames);
    j += "\"cameras\": [";
    for (int k = 0; k < 2; ++k) {
        const CameraStatus& c = s.camera[k];
        j += k ? ", {" : "{";
        AppendNumber(&j, "camera", c.camera);
        AppendField(&j, "state", c.state);
        AppendNumber(&j, "files_written", c.filesWritten);
        AppendNumber(&j, "meteors", c.meteors);
        AppendNumber(&j, "dropped_frames", c.droppedFrames, false);
        j += "}";
    }
    j += "], ";
    if (s.afterNightRan) {
        j += "\"after_night\": {";
        AppendField(&j, "program", s.afterNightProgram);
        AppendField(&j, "ending", s.afterNightEnding);
        AppendNumber(&j, "exit_code", s.afterNightExit, false);
        j += "}, ";
    }
    j += "\"last_warning\": ";
    AppendJsonString(&j, s.lastWarning.data(), s.lastWarning.size());
    // Last, once the program has ended: the figures before it stay where readers find them.
    if (s.exitCode >= 0) {
        j += ", ";
        AppendNumber(&j, "exit_code", s.exitCode, false);
    }
    j += "}\n";
    return j;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& text, std::string* error) {
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) {
        *error = temp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int savedErrno = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    if (!ok) {
        *error = temp + ": " + std::strerror(savedErrno);
        std::remove(temp.c_str());
    }
    return ok;
}

void StatusFile_Configure(const RunState& r) {
    const char* v = std::getenv("KVR_STATUS_FILE");
    g_status = StatusFileState();
    if (!v || !*v || std::strcmp(v, "0") == 0) return;
    g_status.path = std::strcmp(v, "1") == 0 ? std::string(r.cfg.rootFolder) + "ORVE/status.json" : v;
    if (!g_hookRegistered) {
        g_hookRegistered = true;
        platform::ExitRegisterHook(WriteAtExit);
    }
}

void StatusFile_Update(RunState& r, NightState state, bool now) {
    if (g_status.path.empty()) return;
    const bool changed = state != g_status.state;
    g_status.state = state;
    if (changed || now || !g_status.written || platform::SteadyMillis() - g_status.lastWriteMs >= kRewriteMs)
        Write(r);
}

void StatusFile_AfterNight(RunState& r, const std::string& program, int exitCode, const std::string& ending) {
    g_status.afterNightRan = true;
    g_status.afterNightProgram = program;
    g_status.afterNightExit = exitCode;
    g_status.afterNightEnding = ending;
    StatusFile_Update(r, NightState::Done, true);
}

} // namespace run
