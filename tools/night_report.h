// The night's page, report.html: one static HTML file in the night's archive folder that an observer
// opens in the morning (also on a phone): the night summary, the per-hour plot, every meteor as a
// captioned picture linking to its animation and quoting its log entry, the calibration and health
// lines of the capture log, the warnings of the picture run and the disk use. Only relative links to
// files that exist, no scripts, the style inline; every text taken from a file is escaped.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ffview {

// Text for HTML content and attribute values: & < > " ' as entities; control characters other than
// tab and newline as U+FFFD (a NUL or an escape code in a log line cannot reach the page).
std::string HtmlEscape(std::string_view text);

// A relative path as a URL path: every byte but letters, digits, - _ . ~ and / percent-encoded (a file
// name with '#', '?', '%', a space or a quote still names that file).
std::string UrlPath(std::string_view relative);

// target's path relative to folder (both as given or absolute), as a URL path; "" when there is none.
std::string RelativeLink(const std::string& target, const std::string& folder);

// The lines of a capture log the page quotes: the calibration lines, and the health lines (drops,
// silent cameras, reconnections, skipped or refused files, housekeeping, warnings and errors).
struct NightLogLines {
    std::vector<std::string> calibration, health;
};
NightLogLines PickNightLogLines(const std::string& captureLog);

// Station code of each camera from the meteor export (CSV) beside a detection log; empty when absent.
std::map<long, std::string> StationCodes(const std::string& csvPath);

struct ReportMeteor {
    long camera = 0, number = 0, peak = 0;
    std::string station, ff, entry;
    double time = -1, duration = 0;      // UTC seconds of the first frame (-1 unknown), seconds
    std::string crop, clean, views, gif; // files written (paths), "" when not written
};

struct NightReport {
    std::string logPath, nightFolder, ffFolder;
    std::string plot, montage; // files written (paths), "" when not written
    std::vector<long> cameras; // the night's cameras (also those without meteors)
    std::map<long, std::string> stations;
    std::vector<ReportMeteor> meteors;
    std::vector<std::string> warnings; // messages of the picture run
};

// The page for a report written into folder (links relative to it).
std::string NightReportHtml(const NightReport& r, const std::string& folder);

// Writes report.html into folder (through a temporary file renamed into place). False with error.
bool WriteNightReport(const NightReport& r, const std::string& folder, std::string* error);

} // namespace ffview
