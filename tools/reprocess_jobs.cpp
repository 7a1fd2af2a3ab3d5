// Parallel and distributed reprocessing (see reprocess_jobs.h).
#include "reprocess_jobs.h"

#include "platform/child_process.h"
#include "platform/signals.h"

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace reprocess {

namespace fs = std::filesystem;

namespace {

const std::string kBlockLine(55, '-');

struct Block {
    std::string ffName;
    std::string text; // every line of the block, each with its line end
};

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    for (std::string l; std::getline(in, l);) lines->push_back(l);
    return true;
}

} // namespace

bool ParseShard(const std::string& text, int* k, int* n) {
    char extra = 0;
    if (std::sscanf(text.c_str(), "%d/%d%c", k, n, &extra) != 2) return false;
    return *n >= 1 && *k >= 1 && *k <= *n;
}

std::vector<std::string> ShardFiles(const std::vector<std::string>& files, int k, int n) {
    std::vector<std::string> part;
    for (size_t i = 0; i < files.size(); ++i)
        if (static_cast<int>(i % static_cast<size_t>(n)) == k - 1) part.push_back(files[i]);
    return part;
}

bool MergeShardLogs(const std::string& out, const std::vector<std::string>& logs, std::string* message,
                    const std::vector<std::string>* order) {
    std::vector<std::string> header;
    std::vector<Block> blocks;
    long total = 0;
    for (size_t li = 0; li < logs.size(); ++li) {
        std::vector<std::string> lines;
        if (!ReadLines(logs[li], &lines) || lines.empty()) {
            *message = "cannot read the detection log " + logs[li];
            return false;
        }
        long count = 0;
        if (std::sscanf(lines[0].c_str(), "Meteor Count = %ld", &count) != 1) {
            *message = "not a detection log (no \"Meteor Count\" line): " + logs[li];
            return false;
        }
        total += count;
        size_t i = 0;
        while (i < lines.size() && lines[i] != kBlockLine) {
            if (li == 0) header.push_back(lines[i]);
            ++i;
        }
        while (i < lines.size()) {
            Block b;
            b.text = lines[i] + "\n";
            if (i + 1 < lines.size()) b.ffName = lines[i + 1].substr(0, lines[i + 1].find(' '));
            for (++i; i < lines.size() && lines[i] != kBlockLine; ++i) b.text += lines[i] + "\n";
            blocks.push_back(b);
        }
    }
    // File-name order (or the given order); a file's own meteors stay in the order they were written.
    if (order) {
        std::map<std::string, size_t> position;
        for (size_t i = 0; i < order->size(); ++i)
            position.emplace(fs::path((*order)[i]).filename().string(), i);
        auto at = [&position](const Block& b) {
            auto it = position.find(b.ffName);
            return it == position.end() ? position.size() : it->second;
        };
        std::stable_sort(blocks.begin(), blocks.end(),
                         [&at](const Block& a, const Block& b) { return at(a) < at(b); });
    } else {
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const Block& a, const Block& b) { return a.ffName < b.ffName; });
    }
    char countLine[64];
    std::snprintf(countLine, sizeof countLine, "Meteor Count = %06ld", total);
    header[0] = countLine;
    std::string tmp = out + ".merging";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        for (const std::string& h : header) f << h << "\n";
        for (const Block& b : blocks) f << b.text;
        f.flush();
        if (!f) {
            std::error_code ec;
            fs::remove(tmp, ec);
            *message = "cannot write the merged log " + out;
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, out, ec);
    if (ec) {
        fs::remove(tmp, ec);
        *message = "cannot write the merged log " + out;
        return false;
    }
    return true;
}

std::string CorruptLogPathFor(const std::string& out) {
    std::string base = out;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".txt") == 0) base.resize(base.size() - 4);
    return base + "_FFCorruptFiles.txt";
}

int RunReprocessJobs(int argc, char** argv, int jobs, const std::string& out, const std::string& corruptOut,
                     const std::vector<std::string>& files) {
    std::string outFolder = fs::path(out).parent_path().string();
    if (outFolder.empty()) outFolder = ".";
    std::string work = outFolder + "/.KVR_Reprocess_jobs_" + std::to_string(getpid()) + "/";
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) {
        std::fprintf(stderr, "KVR_Reprocess: cannot create the work folder %s\n", work.c_str());
        return 1;
    }
    // The worker's arguments: this program's, less -j N.
    std::vector<std::string> base;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-j" || a == "--jobs") {
            ++i;
            continue;
        }
        if (a.rfind("-j", 0) == 0 && a.size() > 2) continue;
        base.push_back(a);
    }
    // Each worker in its own process group, stopped with the parent's stop signal (the group no longer
    // gets the terminal's Ctrl-C by itself).
    platform::SignalsInstall();
    std::vector<platform::ChildProcess> workers;
    std::vector<std::string> parts;
    for (int k = 1; k <= jobs; ++k) {
        std::string folder = work + std::to_string(k) + "/";
        fs::create_directories(folder, ec);
        parts.push_back(folder + fs::path(out).filename().string());
        platform::ChildSpec spec;
        spec.argv = {"/proc/self/exe"};
        spec.argv.insert(spec.argv.end(), base.begin(), base.end());
        spec.argv.push_back("--shard");
        spec.argv.push_back(std::to_string(k) + "/" + std::to_string(jobs));
        spec.argv.push_back("--out"); // the last --out given is the one used
        spec.argv.push_back(parts.back());
        spec.output = platform::ChildOutput::Inherit;
        spec.keepErrors = true;
        platform::ChildProcess worker;
        platform::ChildResult started;
        if (!platform::ChildStart(spec, &worker, &started)) {
            std::fprintf(stderr, "KVR_Reprocess: cannot start worker %d\n", k);
            break;
        }
        workers.push_back(worker);
    }
    int worst = workers.size() == static_cast<size_t>(jobs) ? 0 : 1;
    for (platform::ChildProcess& worker : workers) {
        platform::ChildResult result;
        result.started = true;
        platform::ChildWait(&worker, &result);
        if (result.stopped)
            for (platform::ChildProcess& other : workers) platform::ChildStop(&other, &result);
        int code = result.signal == 0 && result.exitCode >= 0
                       ? result.exitCode
                       : 128 + (result.signal ? result.signal : SIGTERM);
        worst = std::max(worst, code);
    }
    std::string message;
    if (worst == 0 || worst == 1) {
        std::vector<std::string> present;
        for (const std::string& p : parts)
            if (fs::exists(p)) present.push_back(p);
        if (present.size() != parts.size() || !MergeShardLogs(out, present, &message, &files)) {
            std::fprintf(stderr, "KVR_Reprocess: %s\n",
                         message.empty() ? "a worker left no detection log" : message.c_str());
            worst = std::max(worst, 1);
        } else {
            // The workers' refused-file lines, in worker order, beside the merged log.
            for (const std::string& p : parts) {
                std::ifstream in(CorruptLogPathFor(p), std::ios::binary);
                if (!in) continue;
                std::ofstream o(corruptOut, std::ios::binary | std::ios::app);
                o << in.rdbuf();
            }
            std::printf("\n %d worker processes: detection logs merged into %s\n", jobs, out.c_str());
        }
    } else {
        std::fprintf(stderr, "KVR_Reprocess: a worker ended with status %d; its log is not merged\n", worst);
    }
    fs::remove_all(work, ec);
    return worst;
}

} // namespace reprocess
