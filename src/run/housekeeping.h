// Housekeeping of a station's ORVE tree, so that a station left alone does not fill its disk: once a
// night's capture starts, the oldest nights' captured and archived folders are removed by the operator's
// rule (keep the last N nights, and/or keep at least G gigabytes free), oldest first; and optionally, at
// the end of a night, the FF files whose detection found no meteor. Every removal is one line of the
// capture log.
//
// A night is judged by both its folders (CapturedFiles/<stamp>, ArchivedFiles/<stamp>) and every log in
// them (the night's KVRdetectinfo_*.txt, KVR_Reprocess's KVRreprocessed_*.txt). Never removed unless the
// rule asks for nights with meteors: a folder with a log that holds meteors, an archive that holds a
// logged FF file, and a captured folder holding a logged FF file whose archive copy is missing or not
// whole (a night ended before its archive step). Never touched: tonight's folders, a night a live run
// holds (its capture or detection log locked), anything not named by a start stamp. Only nights that hold
// FF files count as nights; the folders a start left that failed before capture (start-up files only)
// are removed.
//
// The rule comes from KVR_HOUSEKEEPING, comma-separated key=value items, plain decimals only:
//   nights=N        keep the last N nights before this one (0: no such rule)
//   free=G          remove the oldest nights until G gigabytes are free (0: no such rule)
//   meteors=1       folders with meteors may be removed too (default 0: never)
//   meteorfree=1    at the end of a night, remove its FF files in which detection found no meteor
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace run {

struct HousekeepingRule {
    int32_t keepNights = 0; // 0: no limit on the number of nights
    double minFreeGB = 0;   // 0: no free-space rule
    bool removeMeteorNights = false;
    bool removeMeteorFreeFF = false;
};

// Reads a rule from text (nullptr or empty: no housekeeping). False with message naming the bad item.
bool ParseHousekeepingRule(const char* text, HousekeepingRule* rule, char* message, int messageSize);

// One folder of a past night under ORVE/CapturedFiles or ORVE/ArchivedFiles.
struct NightFolder {
    std::string stamp; // yyyy_mm_dd_hh_mm_ss, the night's start
    std::string path;  // ends in '/'
    int64_t bytes = 0;
    bool captured = false;   // under CapturedFiles (else ArchivedFiles)
    bool holdsFF = false;    // holds at least one FF file
    bool hasMeteors = false; // a log with meteors, or logged FF files with no whole copy elsewhere
    bool held = false;       // the night's capture or detection log is locked by a live run
    bool startOnly = false;  // the night's folders hold only what a start writes before capture
};

// Every night folder under rootFolder + "ORVE/", oldest night first (captured before archived within a
// night). Only folders named by a start stamp are listed; nothing else in the tree is touched.
std::vector<NightFolder> ListNightFolders(const std::string& rootFolder);

// True when the detection log text holds at least one meteor block or a count above zero.
bool DetectionLogHasMeteors(const std::string& text);

// Applies the night rules to the tree under rootFolder, leaving the night of currentStamp alone.
// freeBytes is the free space of the volume now, negative when it cannot be read (the free rule then
// removes nothing). Without a rule nothing is removed. Every removal goes to log as one line. Returns
// the number of folders removed.
int32_t ApplyHousekeeping(const std::string& rootFolder, const std::string& currentStamp,
                          const HousekeepingRule& rule, int64_t freeBytes,
                          const std::function<void(const char*)>& log);

// Removes the FF files of folder whose flags say detection ran on them (1: meteor, 0: none; -1: not
// detected) and found nothing. names[i] and flags[i] go together. Returns the number removed.
int32_t RemoveMeteorFreeFFfiles(const std::string& folder, const std::vector<std::string>& names,
                                const std::vector<int32_t>& flags,
                                const std::function<void(const char*)>& log);

} // namespace run
