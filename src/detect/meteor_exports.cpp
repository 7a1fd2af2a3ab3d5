// CSV and JSON Lines exports of the logged meteors (see meteor_exports.h).
#include "detect/meteor_exports.h"

#include "capture/four_product.h"
#include "detect/detection_log.h"
#include "platform/fs.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace detect {

namespace {

// Keeps three exports beside a detection log: a CSV with one row per measured frame, a JSON Lines
// file with one object per meteor, and a CSV with one summary row per meteor. Stations are
// registered by camera, OpenMeteorExports opens the three streams together or none,
// WriteMeteorExports adds a meteor to each, and CloseMeteorExports ends the run. The streams, the
// stations and a count of failed writes live in MeteorExports. The header texts both start a new
// file and identify an existing one, so changing a header makes files with the old one be refused.
const char kCsvHeader[] =
    "station_code,station_latitude_deg,station_longitude_west_deg,station_height,ff_file,cal_file,camera,"
    "meteor,fps,hnr,mle,bin,pixels_per_frame,rho,phi,frame,utc,column,row,ra_deg,dec_deg,azimuth_deg,"
    "elevation_deg,intensity\n";

// The first station registered for the camera wins. Without one the result is null, and the meteor
// is still exported with empty station fields in the CSV files and a null station in JSON.
const ExportStation* StationOf(const MeteorExports* e, int32_t camera) {
    for (int32_t i = 0; i < e->stationCount; ++i)
        if (e->station[i].camera == camera) return &e->station[i];
    return nullptr;
}

// A CSV field: quoted when it holds a separator, a quote or a line end.
std::string CsvText(const char* s) {
    if (!std::strpbrk(s, ",\"\r\n")) return s;
    std::string q = "\"";
    // An inner quote is doubled, as CSV readers expect: a"b,c becomes "a""b,c".
    for (const char* p = s; *p; ++p) q += *p == '"' ? std::string("\"\"") : std::string(1, *p);
    return q + "\"";
}

std::string JsonText(const char* s) {
    std::string q = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            q += '\\';
            q += static_cast<char>(*p);
        } else if (*p < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", *p);
            q += u;
        } else {
            q += static_cast<char>(*p);
        }
    }
    return q + "\"";
}

// A number for JSON: finite values only (JSON has no NaN), else null.
std::string JsonNumber(double v, const char* format) {
    if (!std::isfinite(v)) return "null";
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

const char kMeteorsHeader[] =
    "station_code,camera,meteor,ff_file,cal_file,fps,frames,start_utc,end_utc,duration_s,peak_utc,"
    "peak_intensity,start_column,start_row,end_column,end_row,start_ra_deg,start_dec_deg,end_ra_deg,"
    "end_dec_deg,start_azimuth_deg,start_elevation_deg,end_azimuth_deg,end_elevation_deg\n";

// A camera run without calibration carries the placeholder plate (centre at the pole): its sky values
// mean nothing and are left empty.
bool HasSkyPositions(const MeteorDetection& d) {
    return d.calName[0] != '\0' && std::strcmp(d.calName, "Uncalibrated") != 0;
}

// The four sky values of an entry as CSV fields (empty without calibration).
std::string CsvSky(const MeteorDetection& d, int32_t k, bool sky) {
    // Three commas make four empty fields, which keeps the columns after them in place. The
    // separators around the group come from the caller's format.
    if (!sky) return ",,,";
    char b[128];
    std::snprintf(b, sizeof b, "%.6f,%.6f,%.6f,%.6f", d.ra[k], d.dec[k], d.azimuth[k], d.elevation[k]);
    return b;
}

// The summary row of a meteor: its first and last measured frames, the brightest one, and the places.
// The meteor's summary row: start, end and peak, and its first and last place on the image and the sky.
std::string MeteorSummaryRow(const MeteorDetection& d, const std::string& code, int32_t n) {
    std::string ff = CsvText(d.ffName), cal = CsvText(d.calName);
    char head[1024];
    // The first seven columns, ending in a comma, so that what follows starts at start_utc. code
    // arrives already quoted for CSV, while the two names are quoted here.
    std::snprintf(head, sizeof head, "%s,%ld,%ld,%s,%s,%.4f,%ld,", code.c_str(), static_cast<long>(d.camera),
                  static_cast<long>(d.meteor), ff.c_str(), cal.c_str(), d.fps, static_cast<long>(n));
    std::string row = head;
    // A meteor without entries still gets its row, the remaining columns empty; the arrays must
    // not be read in that case.
    if (n <= 0) return row + ",,,,,,,,,,,,,,,,\n";
    // The entries need not be in frame order, so first and last are searched for. The strict
    // comparisons keep the earlier entry when two are equal, also for the peak.
    int32_t first = 0, last = 0, peak = 0;
    for (int32_t k = 1; k < n; ++k) {
        if (d.frame[k] < d.frame[first]) first = k;
        if (d.frame[k] > d.frame[last]) last = k;
        if (d.intensity[k] > d.intensity[peak]) peak = k;
    }
    // These stay empty, and so do their fields, when FrameTimeText cannot work out a time.
    char start[40] = "", end[40] = "", top[40] = "";
    FrameTimeText(d.ffName, d.frame[first], d.fps, start, sizeof start);
    FrameTimeText(d.ffName, d.frame[last], d.fps, end, sizeof end);
    FrameTimeText(d.ffName, d.frame[peak], d.fps, top, sizeof top);
    char duration[32] = "";
    // Time between the first and last measured frames, not a count of frames: 10 to 35 at 25 fps
    // gives 1.000, and a single entry gives 0.000. Without a positive fps the field stays empty.
    if (d.fps > 0) std::snprintf(duration, sizeof duration, "%.3f", (d.frame[last] - d.frame[first]) / d.fps);
    const bool sky = HasSkyPositions(d);
    char skyText[256] = ",,,,,,,";
    if (sky)
        std::snprintf(skyText, sizeof skyText, "%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f", d.ra[first],
                      d.dec[first], d.ra[last], d.dec[last], d.azimuth[first], d.elevation[first],
                      d.azimuth[last], d.elevation[last]);
    char tail[1024];
    std::snprintf(tail, sizeof tail, "%s,%s,%s,%s,%ld,%.4f,%.4f,%.4f,%.4f,%s\n", start, end, duration, top,
                  static_cast<long>(d.intensity[peak]), d.column[first], d.row[first], d.column[last],
                  d.row[last], skyText);
    return row + tail;
}

} // namespace

void AddExportStation(MeteorExports* e, const ExportStation& s) {
    // A station beyond kMaxExportStations is not stored, and its camera is then exported like one
    // without a station.
    if (e->stationCount < kMaxExportStations) e->station[e->stationCount++] = s;
}

namespace {

// Opens path to add to it: created when missing, else continued when check accepts what is there. A
// file this station did not write whole is left as it is (nullptr). *empty: nothing in it yet.
std::FILE* OpenToContinue(const std::string& path, bool (*check)(const std::string&), bool* empty) {
    // Mode a+ creates a missing file, allows reading and puts all writes at the end, so the rows
    // already there cannot be overwritten. The rewind makes the read start at the first byte.
    std::FILE* f = std::fopen(path.c_str(), "a+");
    if (!f) return nullptr;
    std::string text;
    char buf[65536];
    std::rewind(f);
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    *empty = text.empty();
    // The checks read the last character, so they must not be called with empty text. An empty
    // file counts as new and needs no check.
    if (!text.empty() && !check(text)) {
        std::printf(" The meteor export %s is there already and is not one this station wrote whole: it is "
                    "left as it is\n",
                    path.c_str());
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// Tests the start and the end only: the present header must open the file, and a final line end
// shows that the last row was not cut short. Rows between are not examined.
bool CsvWritten(const std::string& text) {
    return text.rfind(kCsvHeader, 0) == 0 && text.back() == '\n';
}

bool MeteorsWritten(const std::string& text) {
    return text.rfind(kMeteorsHeader, 0) == 0 && text.back() == '\n';
}

bool JsonLinesWritten(const std::string& text) {
    // This test must come first: with a line end closing the text, each find in the loop succeeds
    // and the step past it reaches text.size() exactly.
    if (text.back() != '\n') return false;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        size_t end = text.find('\n', at);
        // An empty line already fails the comparison of its first 11 characters, so text[end - 1]
        // is read only on a line that has content. The expected start and end are those
        // WriteMeteorExports gives its objects.
        if (text.compare(at, 11, "{\"station\":") != 0 || text[end - 1] != '}') return false;
    }
    return true;
}

} // namespace

MeteorExportPaths MeteorExportPathsFor(const std::string& detectionLogPath) {
    std::string base = detectionLogPath;
    // night.txt gives night.csv, night.jsonl and night_meteors.csv. A path with another ending
    // keeps it and gets the suffixes after it, and a path that is just .txt is not shortened.
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".txt") == 0) base.resize(base.size() - 4);
    return {base + ".csv", base + ".jsonl", base + "_meteors.csv"};
}

bool OpenMeteorExports(MeteorExports* e, const std::string& detectionLogPath) {
    MeteorExportPaths paths = MeteorExportPathsFor(detectionLogPath);
    bool csvEmpty = false, jsonEmpty = false, meteorsEmpty = false;
    // Each file is opened only when the one before it was, and one failure closes them all. A file
    // newly created before the failure stays behind empty, which the next attempt takes as new and
    // gives its header. The old stream pointers are overwritten, so an already open e must be
    // closed first.
    e->csv = OpenToContinue(paths.csv, CsvWritten, &csvEmpty);
    e->jsonl = e->csv ? OpenToContinue(paths.jsonl, JsonLinesWritten, &jsonEmpty) : nullptr;
    e->meteors = e->jsonl ? OpenToContinue(paths.meteors, MeteorsWritten, &meteorsEmpty) : nullptr;
    if (!e->csv || !e->jsonl || !e->meteors) {
        CloseMeteorExports(e);
        return false;
    }
    // Only a new file gets a header; a continued one has it already. JSON Lines has no header.
    if (csvEmpty) std::fputs(kCsvHeader, e->csv);
    std::fflush(e->csv);
    if (meteorsEmpty) std::fputs(kMeteorsHeader, e->meteors);
    std::fflush(e->meteors);
    return true;
}

bool FrameTimeText(const char* ffName, double frame, double fps, char* out, size_t size) {
    int32_t camera = -1, first = 0;
    capture::TimeStamp ts = {};
    capture::ParseFFname(ffName, &camera, &ts, &first);
    // A year of 0 is taken to mean that the name held no time. On this return out is untouched, so
    // callers set it to an empty string beforehand and can test that instead of the result.
    if (ts.year == 0 || !(fps > 0)) return false;
    std::tm t = {};
    t.tm_year = ts.year - 1900;
    t.tm_mon = ts.month - 1;
    t.tm_mday = ts.day;
    t.tm_hour = ts.hour;
    t.tm_min = ts.minute;
    t.tm_sec = ts.second;
    // The name's time is read as UTC, free of the machine's time zone, and the frame's offset is
    // added in milliseconds: frame 12.5 at 25 fps adds 500. Going through one count lets the sum
    // carry over seconds and days, so 23:59:59.900 becomes 00:00:00.400 of the next day.
    int64_t ms =
        static_cast<int64_t>(timegm(&t)) * 1000 + ts.millisecond + std::llround(frame / fps * 1000.0);
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1 ms
    // gives second -1 and 999 ms, not a negative millisecond part.
    std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    int32_t milli = static_cast<int32_t>(ms - static_cast<int64_t>(secs) * 1000);
    std::tm u = {};
    gmtime_r(&secs, &u);
    int n = std::snprintf(out, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", u.tm_year + 1900, u.tm_mon + 1,
                          u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, milli);
    // snprintf returns the length the text needs, so a result of size or more means it was cut.
    return n > 0 && static_cast<size_t>(n) < size;
}

void WriteMeteorExports(MeteorExports* e, const MeteorDetection& d) {
    if (!e || !e->csv || !e->jsonl || !e->meteors) return;
    const ExportStation* st = StationOf(e, d.camera);
    std::string code = st ? CsvText(st->code) : "";
    char station[160] = "";
    if (st)
        std::snprintf(station, sizeof station, "%.6f,%.6f,%.3f", st->latitude, st->longitudeWest, st->height);
    else
        std::snprintf(station, sizeof station, ",,");
    // Holds the count between 0 and kMaxEntries before it bounds any loop over the entry arrays.
    // With 0 the JSON object has an empty frames list and the summary row empty columns.
    int32_t n = d.segments < 0 ? 0 : (d.segments > kMaxEntries ? kMaxEntries : d.segments);
    std::string ff = CsvText(d.ffName), cal = CsvText(d.calName);
    const bool sky = HasSkyPositions(d);

    // JsonLinesWritten recognises a line by this very beginning, so station must remain the first
    // key, without added spaces, or the next run refuses the file.
    std::string json = "{\"station\":";
    if (st)
        json += "{\"code\":" + JsonText(st->code) + ",\"latitude_deg\":" + JsonNumber(st->latitude, "%.6f") +
                ",\"longitude_west_deg\":" + JsonNumber(st->longitudeWest, "%.6f") +
                ",\"height\":" + JsonNumber(st->height, "%.3f") + "}";
    else
        json += "null";
    char head[512];
    std::snprintf(head, sizeof head, ",\"camera\":%ld,\"meteor\":%ld,\"fps\":%s,",
                  static_cast<long>(d.camera), static_cast<long>(d.meteor),
                  JsonNumber(d.fps, "%.4f").c_str());
    json += ",\"ff_file\":" + JsonText(d.ffName) + ",\"cal_file\":" + JsonText(d.calName) + head;
    json += "\"scores\":{\"hnr\":" + JsonNumber(d.hnr, "%.3f") + ",\"mle\":" + JsonNumber(d.mle, "%.3f") +
            ",\"bin\":" + JsonNumber(d.bin, "%.3f") +
            "},\"pixels_per_frame\":" + JsonNumber(d.pixelsPerFrame, "%.3f") +
            ",\"rho\":" + JsonNumber(d.rho, "%.3f") + ",\"phi\":" + JsonNumber(d.phi, "%.3f") +
            ",\"frames\":[";

    std::string rows;
    // One pass builds both forms of an entry, so the CSV rows and the JSON frames keep the same
    // order. A time that cannot be worked out is an empty field in the one and null in the other.
    for (int32_t k = 0; k < n; ++k) {
        char utc[40] = "";
        FrameTimeText(d.ffName, d.frame[k], d.fps, utc, sizeof utc);
        char row[2048];
        std::snprintf(row, sizeof row,
                      "%s,%s,%s,%s,%ld,%ld,%.4f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.1f,%s,%.4f,%.4f,%s,%ld\n",
                      code.c_str(), station, ff.c_str(), cal.c_str(), static_cast<long>(d.camera),
                      static_cast<long>(d.meteor), d.fps, d.hnr, d.mle, d.bin, d.pixelsPerFrame, d.rho, d.phi,
                      d.frame[k], utc, d.column[k], d.row[k], CsvSky(d, k, sky).c_str(),
                      static_cast<long>(d.intensity[k]));
        rows += row;
        json += k ? ",{" : "{";
        json +=
            "\"frame\":" + JsonNumber(d.frame[k], "%.1f") + ",\"utc\":" + (utc[0] ? JsonText(utc) : "null") +
            ",\"column\":" + JsonNumber(d.column[k], "%.4f") + ",\"row\":" + JsonNumber(d.row[k], "%.4f") +
            ",\"ra_deg\":" + (sky ? JsonNumber(d.ra[k], "%.6f") : "null") +
            ",\"dec_deg\":" + (sky ? JsonNumber(d.dec[k], "%.6f") : "null") +
            ",\"azimuth_deg\":" + (sky ? JsonNumber(d.azimuth[k], "%.6f") : "null") +
            ",\"elevation_deg\":" + (sky ? JsonNumber(d.elevation[k], "%.6f") : "null") +
            ",\"intensity\":" + std::to_string(d.intensity[k]) + "}";
    }
    json += "]}\n";
    // Each meteor whole or not at all (a full disk must not leave a row cut in two), and on the disk as
    // the detection log's block is.
    std::string why;
    if (!platform::AppendWhole(e->csv, rows, &why)) {
        ++e->failedWrites;
        std::printf(" ====> ERROR: Cannot write meteor %ld of %s to the CSV export: %s\n",
                    static_cast<long>(d.meteor), d.ffName, why.c_str());
    }
    // The three writes are independent: a failure in one file does not stop the others, so a
    // meteor can be in some of them only and can add up to 3 to failedWrites.
    if (!platform::AppendWhole(e->jsonl, json, &why)) {
        ++e->failedWrites;
        std::printf(" ====> ERROR: Cannot write meteor %ld of %s to the JSON Lines export: %s\n",
                    static_cast<long>(d.meteor), d.ffName, why.c_str());
    }
    if (!platform::AppendWhole(e->meteors, MeteorSummaryRow(d, code, n), &why)) {
        ++e->failedWrites;
        std::printf(" ====> ERROR: Cannot write meteor %ld of %s to the meteor summary export: %s\n",
                    static_cast<long>(d.meteor), d.ffName, why.c_str());
    }
}

// Also serves a half-finished open, where some streams are null. Clearing the pointers makes a
// second call harmless and makes WriteMeteorExports return at its first test.
void CloseMeteorExports(MeteorExports* e) {
    if (e->csv) std::fclose(e->csv);
    if (e->jsonl) std::fclose(e->jsonl);
    if (e->meteors) std::fclose(e->meteors);
    e->csv = e->jsonl = e->meteors = nullptr;
}

} // namespace detect
