// The night's page (see night_report.h).
#include "night_report.h"

#include "platform/fs.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ffview {

namespace fs = std::filesystem;

namespace {

// A page of a season's worth of warnings is no page: each quoted section shows its first lines.
constexpr size_t kMaxQuotedLines = 300;
// The longest text read from a quoted file (a capture log of a long night is a few megabytes).
constexpr std::uintmax_t kMaxReadBytes = 64u << 20;

// Returns the first kMaxReadBytes of a regular file at most. An empty path, a missing file, a
// folder and an unreadable file all give "", so callers treat "" as "nothing to show" and need no
// error path.
std::string ReadText(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return std::string();
    std::ifstream f(path, std::ios::binary);
    std::string s;
    // If file_size fails it yields the largest uintmax_t, so the buffer is then the full cap
    // rather than some wild size.
    s.resize(static_cast<size_t>(std::min<std::uintmax_t>(fs::file_size(path, ec), kMaxReadBytes)));
    f.read(s.data(), static_cast<std::streamsize>(s.size()));
    // gcount is what was really read: it trims the buffer when the file shrank since file_size,
    // and to nothing when it could not be opened.
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

bool Contains(const std::string& s, const char* word) {
    return s.find(word) != std::string::npos;
}

// A negative time is the "unknown" mark of ReportMeteor::time. The fraction is floored, not
// rounded, so 1700000000.9 reads 2023-11-14 22:13:20 UTC and not :21.
std::string Utc(double t) {
    if (t < 0) return "time unknown";
    std::time_t s = static_cast<std::time_t>(std::floor(t));
    std::tm u = {};
    gmtime_r(&s, &u);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", u.tm_year + 1900, u.tm_mon + 1,
                  u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
    return text;
}

// Sums the regular files at every depth. A missing folder gives 0, and an error in the walk itself
// ends it with the total so far.
int64_t FolderBytes(const std::string& folder) {
    int64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A second error code, apart from the walk's ec: a file that vanishes or cannot be
        // examined is left out of the sum without ending the loop.
        std::error_code sec;
        if (it->is_regular_file(sec)) {
            auto n = it->file_size(sec);
            if (!sec) total += static_cast<int64_t>(n);
        }
    }
    return total;
}

// Escapes the lines but not the text for the empty case, which goes into the page as HTML; pass
// only fixed text there. With 305 lines, 300 are quoted and the note says 5 more.
void Quoted(std::string& page, const std::vector<std::string>& lines, const char* none) {
    if (lines.empty()) {
        page += "<p>" + std::string(none) + "</p>\n";
        return;
    }
    page += "<pre>";
    for (size_t i = 0; i < lines.size() && i < kMaxQuotedLines; ++i) page += HtmlEscape(lines[i]) + "\n";
    page += "</pre>\n";
    if (lines.size() > kMaxQuotedLines)
        page += "<p>" + std::to_string(lines.size() - kMaxQuotedLines) + " more lines in the file.</p>\n";
}

// <a href> to a file that exists, else the bare (escaped) text.
std::string LinkTo(const std::string& target, const std::string& folder, const std::string& text) {
    // RelativeLink does the existence test, so an empty url covers both a missing file and a path
    // that cannot be made relative.
    std::string url = RelativeLink(target, folder);
    if (url.empty()) return HtmlEscape(text);
    return "<a href=\"" + HtmlEscape(url) + "\">" + HtmlEscape(text) + "</a>";
}

constexpr const char* kStyle =
    "body{font-family:sans-serif;background:#111;color:#ddd;margin:0 auto;padding:8px;max-width:1200px}"
    "h1{font-size:1.3em}h2{font-size:1.1em;border-bottom:1px solid #444}a{color:#8cf}"
    "img{max-width:100%;height:auto}pre{white-space:pre-wrap;word-break:break-all;font-size:.8em;"
    "background:#1c1c1c;padding:4px}.meteors{display:flex;flex-wrap:wrap;gap:10px}"
    "figure{margin:0;background:#1c1c1c;padding:6px;width:300px;max-width:100%}"
    "figure img{width:100%;image-rendering:pixelated}figcaption{font-size:.85em}details{font-size:.8em}";

} // namespace

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // The cast matters where char is signed: a byte of 0x80 or more would be negative,
            // fall below 0x20 and be replaced, which would break every UTF-8 letter outside ASCII.
            // Such bytes pass through unchanged.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
                out += "\xEF\xBF\xBD";
            else
                out += c;
        }
    }
    return out;
}

std::string UrlPath(std::string_view relative) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : relative) {
        // isalnum is undefined for negative values, and the shifts below need 0 to 255 to stay
        // inside the hex table.
        unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then low: '#' is 0x23 and becomes %23, and a two-byte UTF-8 letter
            // becomes two escapes.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string RelativeLink(const std::string& target, const std::string& folder) {
    std::error_code ec;
    if (target.empty() || !fs::exists(target, ec)) return std::string();
    // Both sides are made absolute first, so one may be given relative to the working directory
    // and the other not. For folder /a/night, the target /a/night/crops/m 1.png gives
    // crops/m%201.png; a target outside the folder gives a path with leading "..".
    fs::path rel = fs::relative(fs::absolute(target, ec), fs::absolute(folder, ec), ec);
    if (ec || rel.empty()) return std::string();
    return UrlPath(rel.generic_string());
}

NightLogLines PickNightLogLines(const std::string& captureLog) {
    NightLogLines out;
    std::istringstream in(captureLog);
    std::string line;
    // Each line loses its trailing carriage returns and spaces before it is kept; HtmlEscape would
    // otherwise show a carriage return as U+FFFD. Blank lines are dropped, and kept lines stay in
    // log order.
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        line = line.substr(start);
        // The words lack their first letter so that "Calibration" and "calibration" both match
        // without case folding. This test comes before the health words, so a calibration warning
        // is listed under calibration only; a line matching neither list is dropped.
        if (Contains(line, "alibrat") || Contains(line, "CAL file"))
            out.calibration.push_back(line);
        else if (Contains(line, "====>") || Contains(line, "dropped frames") || Contains(line, "arning") ||
                 Contains(line, "rror") || Contains(line, "annot") || Contains(line, "ailed") ||
                 Contains(line, "econnect") || Contains(line, "Housekeeping") || Contains(line, "kipped") ||
                 Contains(line, "efused") || Contains(line, "Stopp"))
            out.health.push_back(line);
    }
    return out;
}

std::map<long, std::string> StationCodes(const std::string& csvPath) {
    std::map<long, std::string> codes;
    // An absent export reads as "", so both getline calls fail and the map stays empty.
    std::istringstream in(ReadText(csvPath));
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        // station_code, latitude, longitude, height, ff_file, cal_file, camera, ... (texts may be quoted)
        std::vector<std::string> fields(1);
        bool quoted = false;
        // Splitting stops once an eighth field has been opened: by then field 6, the camera, is
        // complete, and the rest of the row is not needed.
        for (size_t i = 0; i < line.size() && fields.size() <= 7; ++i) {
            char c = line[i];
            if (c == '"') {
                // Inside quotes, a doubled quote stands for one quote character; the extra ++i
                // skips its second half so that it does not close the field.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    fields.back() += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else if (c == ',' && !quoted) {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        if (fields.size() < 7 || fields[0].empty()) continue;
        // The whole field must be a number: "000012" gives 12 (base 10, so leading zeros do not
        // mean octal), while "12a" and an empty field are refused. emplace keeps the first code
        // seen for a camera, so later rows do not change it.
        char* end = nullptr;
        long camera = std::strtol(fields[6].c_str(), &end, 10);
        if (end != fields[6].c_str() && *end == '\0') codes.emplace(camera, fields[0].substr(0, 16));
    }
    return codes;
}

// Builds the page top to bottom in one string. A picture that is missing is left out, while an
// absent summary or log gets a sentence instead, so a partly finished night still gives a complete
// page.
std::string NightReportHtml(const NightReport& r, const std::string& folder) {
    // With the slash at the end, parent_path only strips that slash and filename then gives the
    // night's own folder; without it, parent_path would drop the night's name. Making the path
    // absolute and normal lets a folder given as "." still have a name.
    std::string nightName =
        fs::absolute(platform::WithTrailingSlash(r.nightFolder)).lexically_normal().parent_path().filename();
    std::string stations;
    for (const auto& kv : r.stations)
        if (stations.find(kv.second) == std::string::npos)
            stations += (stations.empty() ? "" : ", ") + kv.second;
    std::string cameras;
    for (long c : r.cameras) {
        char t[16];
        std::snprintf(t, sizeof t, "%03ld", c);
        cameras += (cameras.empty() ? "" : ", ") + std::string(t);
    }
    std::string title = "Night " + nightName + (stations.empty() ? "" : " at " + stations);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>" +
                       HtmlEscape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    page += "<h1>" + HtmlEscape(title) + "</h1>\n";
    page += "<p>Cameras " + HtmlEscape(cameras) + ": " + std::to_string(r.meteors.size()) + " meteor" +
            (r.meteors.size() == 1 ? "" : "s") + " in " +
            LinkTo(r.logPath, folder, fs::path(r.logPath).filename().string()) + ".</p>\n";

    page += "<h2>Night summary</h2>\n";
    std::string summary = ReadText(platform::WithTrailingSlash(r.nightFolder) + "NightSummary.txt");
    if (summary.empty())
        page += "<p>No NightSummary.txt in the night folder.</p>\n";
    else
        page += "<pre>" + HtmlEscape(summary) + "</pre>\n";

    page += "<h2>Meteors per hour</h2>\n";
    std::string plot = RelativeLink(r.plot, folder);
    if (!plot.empty())
        page += "<p><img src=\"" + HtmlEscape(plot) + "\" alt=\"Meteors per hour and camera\"></p>\n";
    std::string montage = RelativeLink(r.montage, folder);
    if (!montage.empty())
        page += "<p><a href=\"" + HtmlEscape(montage) + "\">All meteors in one picture</a></p>\n";

    page += "<h2>Meteors</h2>\n<div class=\"meteors\">\n";
    for (const ReportMeteor& m : r.meteors) {
        char cam[16], numbers[96];
        std::snprintf(cam, sizeof cam, "%03ld", m.camera);
        std::snprintf(numbers, sizeof numbers, "%.2f s, brightness %ld (peak summed intensity)", m.duration,
                      m.peak);
        // Kept unescaped, because it is used twice below, as alt text and as figcaption, and is
        // escaped at each use; escaping it here too would show entities as text.
        std::string caption = (m.station.empty() ? std::string("station ?") : m.station) + ", camera " + cam +
                              ", " + Utc(m.time) + ", " + numbers;
        page += "<figure>\n";
        std::string crop = RelativeLink(m.crop, folder), gif = RelativeLink(m.gif, folder);
        std::string img = crop.empty()
                              ? std::string()
                              : "<img src=\"" + HtmlEscape(crop) + "\" alt=\"" + HtmlEscape(caption) + "\">";
        // The crop links to the animation when both exist and stands alone without one. An
        // animation without a crop is still reachable through the text link in the caption.
        if (!img.empty() && !gif.empty())
            page += "<a href=\"" + HtmlEscape(gif) + "\">" + img + "</a>\n";
        else if (!img.empty())
            page += img + "\n";
        std::string views = RelativeLink(m.views, folder);
        if (!views.empty())
            page += "<img src=\"" + HtmlEscape(views) + "\" alt=\"Maximum and deviation (faint meteor)\">\n";
        page += "<figcaption>" + HtmlEscape(caption) + "<br>";
        std::string links;
        if (!gif.empty()) links += "<a href=\"" + HtmlEscape(gif) + "\">animation</a>";
        std::string clean = RelativeLink(m.clean, folder);
        if (!clean.empty())
            links += std::string(links.empty() ? "" : " &middot; ") + "<a href=\"" + HtmlEscape(clean) +
                     "\">unmarked</a>";
        page += links + " &middot; " + HtmlEscape(m.ff) + " meteor " + std::to_string(m.number) +
                "</figcaption>\n";
        page += "<details><summary>Log entry</summary><pre>" + HtmlEscape(m.entry) + "</pre></details>\n";
        page += "</figure>\n";
    }
    if (r.meteors.empty()) page += "<p>No meteors this night.</p>\n";
    page += "</div>\n";

    // The capture folder's log is the whole one (the archive's copy is taken before the night's last
    // lines); the archive's copy serves when the capture folder is gone.
    std::string logText;
    if (!r.ffFolder.empty()) logText = ReadText(platform::WithTrailingSlash(r.ffFolder) + "CaptureStats.log");
    // An empty or unreadable log in the capture folder leads here as well, not only a missing
    // folder.
    if (logText.empty()) logText = ReadText(platform::WithTrailingSlash(r.nightFolder) + "CaptureStats.log");
    NightLogLines lines = PickNightLogLines(logText);
    page += "<h2>Calibration</h2>\n";
    Quoted(page, lines.calibration, "No calibration lines in the capture log.");
    page += "<h2>Health</h2>\n";
    // Tells a missing log from a quiet one, so that an empty health section is not taken for a
    // good night when there was nothing to read.
    Quoted(page, lines.health,
           logText.empty() ? "No capture log (CaptureStats.log) found."
                           : "Nothing to report in the capture log.");
    page += "<h2>Warnings of the pictures</h2>\n";
    Quoted(page, r.warnings, "None.");

    page += "<h2>Disk</h2>\n<p>";
    char disk[200];
    // Decimal units: 1,500,000 bytes print as 1.5 MB.
    std::snprintf(disk, sizeof disk, "This folder holds %.1f MB", FolderBytes(r.nightFolder) / 1e6);
    page += disk;
    std::error_code ec;
    // equivalent compares the folders themselves, not their spelling, so a capture folder that is
    // the night folder under another path is not counted a second time.
    if (!r.ffFolder.empty() && fs::is_directory(r.ffFolder, ec) &&
        !fs::equivalent(r.ffFolder, r.nightFolder, ec)) {
        std::snprintf(disk, sizeof disk, ", the captured files %.1f MB", FolderBytes(r.ffFolder) / 1e6);
        page += disk;
    }
    // A negative value means the free space is not known, and the clause is left out.
    int64_t free = platform::FreeBytes(r.nightFolder);
    if (free >= 0) {
        std::snprintf(disk, sizeof disk, "; %.1f GB free on its volume when this page was written",
                      free / 1e9);
        page += disk;
    }
    page += ".</p>\n";
    // Drops the last four characters without checking them, as for an extension like .txt:
    // night.txt leads to night.csv and night.jsonl. A path of four characters or fewer is used
    // whole.
    std::string base = r.logPath.size() > 4 ? r.logPath.substr(0, r.logPath.size() - 4) : r.logPath;
    page += "<p>Files: " + LinkTo(r.logPath, folder, "detection log");
    // Tested here because LinkTo would print the bare label for a missing file; an absent export
    // should not be listed at all.
    for (const char* ext : {".csv", ".jsonl"})
        if (fs::exists(base + ext, ec))
            page += " &middot; " + LinkTo(base + ext, folder, std::string("meteors ") + ext);
    page += "</p>\n</body>\n</html>\n";
    return page;
}

// The page is written to a .part file in the same folder and renamed over report.html, so a
// browser finds the old page or the new one but not half of one. error is written on failure
// without a test, so it must not be null.
bool WriteNightReport(const NightReport& r, const std::string& folder, std::string* error) {
    std::string path = platform::WithTrailingSlash(folder) + "report.html";
    std::string temp = path + ".part";
    std::string page = NightReportHtml(r, folder);
    std::FILE* f = std::fopen(temp.c_str(), "w");
    bool ok = f && std::fwrite(page.data(), 1, page.size(), f) == page.size();
    // fclose stands first so that it runs even after a short write. It also flushes the last
    // buffered bytes, so a full disk may show only here.
    if (f) ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) fs::rename(temp, path, ec);
    if (!ok || ec) {
        *error = "cannot write " + path + ": " + (ec ? ec.message() : std::string(std::strerror(errno)));
        // The message is already built, so ec can be reused; whether this removal succeeds is
        // ignored.
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace ffview
