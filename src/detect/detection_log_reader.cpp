// Reading the meteor blocks of a detection log (see detection_log_reader.h).
#include "detect/detection_log_reader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace detect {

namespace {

// A separator line: hyphens only (the station writes 55, the peer as many), ignoring a trailing CR.
bool IsHyphenLine(const std::string& line) {
    size_t n = line.size();
    if (n > 0 && line[n - 1] == '\r') --n;
    // A run shorter than 20 hyphens is not taken as a separator, and an empty line ends here too.
    if (n < 20) return false;
    for (size_t i = 0; i < n; ++i)
        if (line[i] != '-') return false;
    return true;
}

// The first whitespace-separated word of a line.
std::string FirstWord(const std::string& line) {
    std::istringstream in(line);
    std::string w;
    in >> w;
    return w;
}

// An FF file's name line: one word starting "FF" (the log's "FF  folder = ..." header line is not).
bool IsNameLine(const std::string& line) {
    const std::string w = FirstWord(line);
    if (w.size() < 6 || w.compare(0, 2, "FF") != 0) return false;
    // A second word in the line leaves more non-empty, which rules the line out as a name.
    std::istringstream in(line);
    std::string first, more;
    in >> first >> more;
    return more.empty();
}

bool ParseNumber(const std::string& word, double* value) {
    if (word.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    // The whole word must be consumed, so "12a" fails. strtod also accepts "nan" and "inf", so
    // callers that need a finite value must check the range themselves.
    if (end == word.c_str() || *end != '\0') return false;
    *value = v;
    return true;
}

} // namespace

bool ParseDetectionLog(const std::string& text, const std::string& name, std::vector<LoggedMeteor>* meteors,
                       std::string* message) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    // A block's segment count is bounded by the lines that remain, so a damaged count cannot run away.
    std::vector<LoggedMeteor> out;
    // Takes a zero-based line index and reports it one-based. It returns false so that a caller
    // can return its result directly; *meteors is still untouched then, because blocks gather in
    // out until the end.
    auto fault = [&](size_t line, const std::string& what) {
        *message = "detection log " + name + " line " + std::to_string(line + 1) + ": " + what;
        return false;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        // Hyphen lines not followed by a name line are passed over, which is how header text and
        // stray separators are skipped.
        if (!IsHyphenLine(lines[i]) || i + 1 >= lines.size() || !IsNameLine(lines[i + 1])) continue;
        LoggedMeteor m;
        m.ffName = FirstWord(lines[i + 1]);
        // From the separator at i, the name is at i + 1, the calibration line at i + 2 (not
        // examined) and the header at i + 3.
        if (i + 3 >= lines.size()) return fault(i + 1, "meteor block of " + m.ffName + " cut short");
        std::istringstream head(lines[i + 3]);
        std::string camera, number, segments, fps, hnr;
        head >> camera >> number >> segments >> fps >> hnr;
        double meteor = 0, count = 0;
        // The range tests are negated so that NaN fails them, and they come before the cast to
        // long, which is undefined for values out of range. A count of 12.5 casts to 12 and is
        // refused.
        if (camera.empty() || !ParseNumber(number, &meteor) || !ParseNumber(segments, &count) ||
            !(count >= 0 && count <= 1e9) || count != static_cast<double>(static_cast<long>(count)) ||
            !(meteor >= -1e9 && meteor <= 1e9))
            return fault(i + 3, "not a meteor header line (camera, meteor number, segment count, ...)");
        m.camera = camera;
        m.meteor = static_cast<long>(meteor);
        // A missing or unreadable fifth field is tolerated as 0, unlike the number and the count.
        if (!ParseNumber(hnr, &m.hnr)) m.hnr = 0;
        const size_t n = static_cast<size_t>(count);
        // The check above ensures i + 4 <= lines.size(), so this unsigned subtraction cannot wrap.
        if (n > lines.size() - (i + 4))
            return fault(i + 3, "meteor block of " + m.ffName + " has fewer segment lines than its count");
        for (size_t k = 0; k < n; ++k) {
            std::istringstream seg(lines[i + 4 + k]);
            std::string f, c, r;
            seg >> f >> c >> r;
            double fv = 0, cv = 0, rv = 0;
            if (!ParseNumber(f, &fv) || !ParseNumber(c, &cv) || !ParseNumber(r, &rv))
                return fault(i + 4 + k, "not a segment line (frame, column, row, ...)");
            m.frame.push_back(fv);
            m.column.push_back(cv);
            m.row.push_back(rv);
        }
        out.push_back(std::move(m));
        i += 3 + n;
    }
    *meteors = std::move(out);
    return true;
}

bool ReadDetectionLog(const std::string& path, std::vector<LoggedMeteor>* meteors, std::string* message) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *message = "cannot read detection log " + path;
        return false;
    }
    std::ostringstream text;
    text << f.rdbuf();
    if (f.bad()) {
        *message = "cannot read detection log " + path;
        return false;
    }
    // An empty file parses successfully to an empty list.
    return ParseDetectionLog(text.str(), path, meteors, message);
}

} // namespace detect
