// Reading a detection log back in tests: each meteor block's FF file and its measured frames.
#pragma once
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace log_test {

struct Detection {
    std::string ff;
    std::vector<double> frame, col, row;
};

// The meteor blocks of a detection log (after its eleven-line header).
inline std::vector<Detection> ParseLog(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    std::vector<Detection> out;
    for (size_t i = 11; i + 3 < lines.size();) {
        if (lines[i] != std::string(55, '-')) break;
        Detection d;
        d.ff = lines[i + 1].substr(0, 37);
        long cam, met, seg;
        std::sscanf(lines[i + 3].c_str(), "%ld %ld %ld", &cam, &met, &seg);
        for (long k = 0; k < seg; ++k) {
            double f, c, r;
            std::sscanf(lines[i + 4 + k].c_str(), "%lf %lf %lf", &f, &c, &r);
            d.frame.push_back(f);
            d.col.push_back(c);
            d.row.push_back(r);
        }
        out.push_back(d);
        i += 4 + seg;
    }
    return out;
}

} // namespace log_test
