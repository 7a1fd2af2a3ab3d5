// Housekeeping of the ORVE tree (see housekeeping.h).
#include "run/housekeeping.h"

#include "detect/detection_log.h"
#include "platform/file_lock.h"
#include "platform/fs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace run {

namespace fs = std::filesystem;

namespace {

// Values are written as plain decimals: a sign, a base prefix, an exponent, "inf" or "nan" is a mistake
// of the operator's, not a figure to round or to read in another base.
bool Digits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool WholeNumber(const std::string& s) {
    return s.size() <= 9 && Digits(s, 0, s.size());
}

bool DecimalNumber(const std::string& s) {
    size_t dot = s.find('.');
    if (dot == std::string::npos) return s.size() <= 12 && Digits(s, 0, s.size());
    return dot <= 12 && Digits(s, 0, dot) && Digits(s, dot + 1, s.size());
}

bool Refuse(const std::string& item, const char* what, char* message, int messageSize) {
    std::snprintf(message, messageSize, " ====> ERROR: KVR_HOUSEKEEPING item %s is not %s\n", item.c_str(),
                  what);
    return false;
}

// yyyy_mm_dd_hh_mm_ss
bool IsStamp(const std::string& name) {
    if (name.size() != 19) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        if (sep ? name[i] != '_' : (name[i] < '0' || name[i] > '9')) return false;
    }
    return true;
}

bool StartsEnds(const std::string& name, const char* prefix, const char* suffix) {
    size_t p = std::strlen(prefix), q = std::strlen(suffix);
    return name.size() >= p + q && name.compare(0, p, prefix) == 0 &&
           name.compare(name.size() - q, q, suffix) == 0;
}

bool IsFFfile(const std::string& name) {
    return StartsEnds(name, "FF", ".bin") || StartsEnds(name, "FF", ".fits");
}

// The night's detection log and KVR_Reprocess's logs, which name FF files the same way.
bool IsDetectionLog(const std::string& name) {
    return StartsEnds(name, "KVRdetectinfo_", ".txt") || StartsEnds(name, "KVRreprocessed_", ".txt");
}

std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What one night folder holds, as far as housekeeping needs to know.
struct FolderContents {
    std::map<std::string, int64_t> ffSize; // FF file name -> bytes
    std::set<std::string> logged;          // FF files its logs name
    bool logWithMeteors = false;
    bool held = false;     // a live run holds one of its logs
    bool startOnly = true; // nothing but what a start writes before capture
};

FolderContents ReadFolder(const fs::path& p) {
    FolderContents c;
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        std::string name = it->path().filename().string();
        if (!it->is_regular_file(fec) || it->is_symlink(fec)) {
            c.startOnly = false;
            continue;
        }
        int64_t size = static_cast<int64_t>(it->file_size(fec));
        if (IsFFfile(name)) {
            c.ffSize[name] = size;
            c.startOnly = false;
            continue;
        }
        if (name == "CaptureStats.log" || StartsEnds(name, "KVRdetectinfo_", ".txt"))
            c.held = c.held || platform::FileLockedByOther(it->path().string());
        if (IsDetectionLog(name)) {
            std::string text = ReadText(it->path());
            detect::DetectionLogText log = detect::ReadDetectionLogText(text);
            c.logged.insert(log.ffNames.begin(), log.ffNames.end());
            if (DetectionLogHasMeteors(text)) c.logWithMeteors = true;
            if (c.logWithMeteors || !StartsEnds(name, "KVRdetectinfo_", ".txt")) c.startOnly = false;
            continue;
        }
        // What a start writes before capture: the capture log, copies of the settings, and the meteor
        // exports with nothing in them (the CSV's header only).
        bool startFile = name == "CaptureStats.log" || name == "LASTSETTINGS.txt" ||
                         name == "ReprocessParameters.txt" ||
                         (StartsEnds(name, "KVRdetectinfo_", ".jsonl") && size == 0) ||
                         (StartsEnds(name, "KVRdetectinfo_", ".csv") && size < 4096 &&
                          ReadText(it->path()).find('\n') + 1 >= static_cast<size_t>(size));
        if (!startFile) c.startOnly = false;
    }
    return c;
}

int64_t FolderBytes(const fs::path& p) {
    int64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_regular_file(sec)) {
            auto n = it->file_size(sec);
            if (!sec) total += static_cast<int64_t>(n);
        }
    }
    return total;
}

bool RemoveLogged(const NightFolder& n, const char* why, const std::function<void(const char*)>& log) {
    std::error_code ec;
    fs::remove_all(n.path, ec);
    char line[512];
    if (ec) {
        std::snprintf(line, sizeof line, " Housekeeping could not remove %s: %s\n", n.path.c_str(),
                      ec.message().c_str());
        log(line);
        return false;
    }
    std::snprintf(line, sizeof line, " Housekeeping removed %s (%.1lf MB, %s)\n", n.path.c_str(),
                  n.bytes / 1e6, why);
    log(line);
    return true;
}

} // namespace

bool ParseHousekeepingRule(const char* text, HousekeepingRule* rule, char* message, int messageSize) {
    *rule = HousekeepingRule{};
    if (!text) return true;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.empty()) continue;
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (key == "nights") {
            if (!WholeNumber(value) || std::stol(value) > 100000)
                return Refuse(item, "a whole number of nights from 0 to 100000", message, messageSize);
            rule->keepNights = static_cast<int32_t>(std::stol(value));
        } else if (key == "free") {
            if (!DecimalNumber(value) || std::stod(value) > 1e9)
                return Refuse(item, "a number of gigabytes from 0 to 1000000000 (digits, a decimal point)",
                              message, messageSize);
            rule->minFreeGB = std::stod(value);
        } else if (key == "meteors" || key == "meteorfree") {
            if (value != "0" && value != "1") return Refuse(item, "0 or 1", message, messageSize);
            (key == "meteors" ? rule->removeMeteorNights : rule->removeMeteorFreeFF) = value == "1";
        } else {
            return Refuse(item, "one of nights=N, free=G, meteors=0|1, meteorfree=0|1", message, messageSize);
        }
    }
    return true;
}

bool DetectionLogHasMeteors(const std::string& text) {
    // A meteor block starts with a line of 55 hyphens (the header's lines have 53); the count of the
    // first line is written only at the end of a night, so a night cut short is judged by its blocks.
    if (text.find("\n-------------------------------------------------------\n") != std::string::npos)
        return true;
    long count = 0;
    return std::sscanf(text.c_str(), "Meteor Count = %ld", &count) == 1 && count > 0;
}

std::vector<NightFolder> ListNightFolders(const std::string& rootFolder) {
    std::vector<NightFolder> out;
    std::vector<FolderContents> contents;
    for (const char* kind : {"CapturedFiles", "ArchivedFiles"}) {
        std::error_code ec;
        fs::path base = fs::path(rootFolder) / "ORVE" / kind;
        for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code dec;
            // A symbolic link is not followed: only real folders of the tree are candidates.
            if (it->is_symlink(dec) || !it->is_directory(dec)) continue;
            std::string name = it->path().filename().string();
            if (!IsStamp(name)) continue;
            NightFolder n;
            n.stamp = name;
            n.path = it->path().string() + "/";
            n.captured = std::string(kind) == "CapturedFiles";
            n.bytes = FolderBytes(it->path());
            out.push_back(n);
            contents.push_back(ReadFolder(it->path()));
        }
    }
    // A night is judged by both its folders and every log in them. The archive copy of a logged FF file
    // counts when it is whole (as large as the captured file); until then the captured file is the only
    // copy, and its folder holds the night's meteors as much as the log does.
    for (size_t i = 0; i < out.size(); ++i) {
        std::set<std::string> logged;
        const FolderContents* archive = nullptr;
        bool held = false, startOnly = true;
        for (size_t j = 0; j < out.size(); ++j) {
            if (out[j].stamp != out[i].stamp) continue;
            logged.insert(contents[j].logged.begin(), contents[j].logged.end());
            if (!out[j].captured) archive = &contents[j];
            held = held || contents[j].held;
            startOnly = startOnly && contents[j].startOnly;
        }
        const FolderContents& c = contents[i];
        bool onlyCopies = false;
        for (const auto& [name, size] : c.ffSize) {
            if (!logged.count(name)) continue;
            auto copy = archive && out[i].captured ? archive->ffSize.find(name) : c.ffSize.end();
            if (!out[i].captured || !archive || copy == archive->ffSize.end() || copy->second != size)
                onlyCopies = true;
        }
        out[i].holdsFF = !c.ffSize.empty();
        out[i].hasMeteors = c.logWithMeteors || onlyCopies;
        out[i].held = held;
        out[i].startOnly = startOnly;
    }
    // Oldest night first; within a night the captured folder ("C") before the archived one ("A").
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&out](size_t a, size_t b) {
        if (out[a].stamp != out[b].stamp) return out[a].stamp < out[b].stamp;
        return out[a].captured && !out[b].captured;
    });
    std::vector<NightFolder> sorted;
    for (size_t i : order) sorted.push_back(out[i]);
    return sorted;
}

int32_t ApplyHousekeeping(const std::string& rootFolder, const std::string& currentStamp,
                          const HousekeepingRule& rule, int64_t freeBytes,
                          const std::function<void(const char*)>& log) {
    if (rule.keepNights <= 0 && rule.minFreeGB <= 0) return 0;
    std::vector<NightFolder> folders = ListNightFolders(rootFolder);
    std::vector<bool> removed(folders.size(), false);
    int32_t count = 0;
    auto untouchable = [&](size_t i) {
        return removed[i] || folders[i].stamp == currentStamp || folders[i].held;
    };
    auto remove = [&](size_t i, const char* why) {
        if (!RemoveLogged(folders[i], why, log)) return;
        removed[i] = true;
        if (freeBytes >= 0) freeBytes += folders[i].bytes;
        ++count;
    };
    // What a start that failed before capture left: no night, nothing to keep.
    for (size_t i = 0; i < folders.size(); ++i)
        if (!untouchable(i) && folders[i].startOnly) remove(i, "left by a start that captured nothing");
    // Only nights that hold FF files count as nights.
    std::vector<std::string> stamps;
    for (const NightFolder& n : folders)
        if (n.stamp != currentStamp && n.holdsFF && (stamps.empty() || stamps.back() != n.stamp))
            stamps.push_back(n.stamp);
    auto removable = [&](size_t i) {
        return !untouchable(i) && (rule.removeMeteorNights || !folders[i].hasMeteors);
    };
    if (rule.keepNights > 0 && static_cast<int32_t>(stamps.size()) > rule.keepNights) {
        const std::string& oldestKept = stamps[stamps.size() - static_cast<size_t>(rule.keepNights)];
        char why[64];
        std::snprintf(why, sizeof why, "older than the last %ld nights", static_cast<long>(rule.keepNights));
        for (size_t i = 0; i < folders.size(); ++i)
            if (folders[i].stamp < oldestKept && removable(i)) remove(i, why);
    }
    if (rule.minFreeGB > 0 && freeBytes < 0) {
        char line[512];
        std::snprintf(line, sizeof line,
                      " Housekeeping cannot read the free space of %s: the free=%g rule removes nothing\n",
                      rootFolder.c_str(), rule.minFreeGB);
        log(line);
    } else if (rule.minFreeGB > 0) {
        const double wanted = rule.minFreeGB * 1e9;
        char why[64];
        std::snprintf(why, sizeof why, "less than %g GB free", rule.minFreeGB);
        for (size_t i = 0; i < folders.size() && static_cast<double>(freeBytes) < wanted; ++i)
            if (removable(i)) remove(i, why);
    }
    return count;
}

int32_t RemoveMeteorFreeFFfiles(const std::string& folder, const std::vector<std::string>& names,
                                const std::vector<int32_t>& flags,
                                const std::function<void(const char*)>& log) {
    int32_t count = 0;
    for (size_t i = 0; i < names.size() && i < flags.size(); ++i) {
        if (flags[i] != 0) continue;
        std::string path = platform::WithTrailingSlash(folder) + names[i];
        std::error_code ec;
        if (!fs::remove(path, ec)) continue;
        char line[384];
        std::snprintf(line, sizeof line, " Housekeeping removed %s (no meteor found)\n", path.c_str());
        log(line);
        ++count;
    }
    return count;
}

} // namespace run
