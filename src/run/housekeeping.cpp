// Housekeeping of the ORVE tree (see housekeeping.h).
#include "run/housekeeping.h"

#include "platform/fs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace run {

namespace fs = std::filesystem;

namespace {

bool ReadWhole(const std::string& key, const char* value, double low, double high, double* out, char* message,
               int messageSize) {
    char* end = nullptr;
    double v = std::strtod(value, &end);
    if (end == value || *end != '\0' || !(v >= low && v <= high)) {
        std::snprintf(message, messageSize,
                      " ====> ERROR: KVR_HOUSEKEEPING item %s=%s is not a number from %g to %g\n",
                      key.c_str(), value, low, high);
        return false;
    }
    *out = v;
    return true;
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

bool FolderHasMeteors(const fs::path& p) {
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind("KVRdetectinfo_", 0) != 0) continue;
        std::ifstream f(it->path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        if (DetectionLogHasMeteors(s.str())) return true;
    }
    return false;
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
        double v = 0;
        if (key == "nights") {
            if (!ReadWhole(key, value.c_str(), 0, 100000, &v, message, messageSize)) return false;
            rule->keepNights = static_cast<int32_t>(v);
        } else if (key == "free") {
            if (!ReadWhole(key, value.c_str(), 0, 1e9, &v, message, messageSize)) return false;
            rule->minFreeGB = v;
        } else if (key == "meteors") {
            if (!ReadWhole(key, value.c_str(), 0, 1, &v, message, messageSize)) return false;
            rule->removeMeteorNights = v != 0;
        } else if (key == "meteorfree") {
            if (!ReadWhole(key, value.c_str(), 0, 1, &v, message, messageSize)) return false;
            rule->removeMeteorFreeFF = v != 0;
        } else {
            std::snprintf(
                message, messageSize,
                " ====> ERROR: KVR_HOUSEKEEPING item %s is not one of nights=N, free=G, meteors=0|1, "
                "meteorfree=0|1\n",
                item.c_str());
            return false;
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
            n.bytes = FolderBytes(it->path());
            n.hasMeteors = FolderHasMeteors(it->path());
            out.push_back(n);
        }
    }
    // Oldest night first; within a night the captured folder ("C") before the archived one ("A").
    std::stable_sort(out.begin(), out.end(), [](const NightFolder& a, const NightFolder& b) {
        if (a.stamp != b.stamp) return a.stamp < b.stamp;
        return a.path.find("/CapturedFiles/") != std::string::npos &&
               b.path.find("/CapturedFiles/") == std::string::npos;
    });
    return out;
}

int32_t ApplyHousekeeping(const std::string& rootFolder, const std::string& currentStamp,
                          const HousekeepingRule& rule, int64_t freeBytes,
                          const std::function<void(const char*)>& log) {
    std::vector<NightFolder> folders = ListNightFolders(rootFolder);
    std::vector<std::string> stamps;
    for (const NightFolder& n : folders)
        if (n.stamp != currentStamp && (stamps.empty() || stamps.back() != n.stamp))
            stamps.push_back(n.stamp);
    std::vector<bool> removed(folders.size(), false);
    int32_t count = 0;
    auto removable = [&](size_t i) {
        return !removed[i] && folders[i].stamp != currentStamp &&
               (rule.removeMeteorNights || !folders[i].hasMeteors);
    };
    if (rule.keepNights > 0 && static_cast<int32_t>(stamps.size()) > rule.keepNights) {
        const std::string& oldestKept = stamps[stamps.size() - static_cast<size_t>(rule.keepNights)];
        char why[64];
        std::snprintf(why, sizeof why, "older than the last %ld nights", static_cast<long>(rule.keepNights));
        for (size_t i = 0; i < folders.size(); ++i) {
            if (folders[i].stamp >= oldestKept || !removable(i)) continue;
            if (RemoveLogged(folders[i], why, log)) {
                removed[i] = true;
                freeBytes += folders[i].bytes;
                ++count;
            }
        }
    }
    if (rule.minFreeGB > 0) {
        const double wanted = rule.minFreeGB * 1e9;
        char why[64];
        std::snprintf(why, sizeof why, "less than %g GB free", rule.minFreeGB);
        for (size_t i = 0; i < folders.size() && static_cast<double>(freeBytes) < wanted; ++i) {
            if (!removable(i)) continue;
            if (RemoveLogged(folders[i], why, log)) {
                removed[i] = true;
                freeBytes += folders[i].bytes;
                ++count;
            }
        }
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
