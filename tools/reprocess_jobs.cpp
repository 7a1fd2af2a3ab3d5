// Parallel and distributed reprocessing (see reprocess_jobs.h).
#include "reprocess_jobs.h"

#include <signal.h>

#include "detect/meteor_exports.h"
#include "platform/child_process.h"
#include "platform/fs.h"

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
constexpr long kMaxSegmentRows = 512; // rows a block can hold (two per frame of the longest block)

struct Block {
    std::string ffName;
    long meteor = 0;
    std::string text; // every line of the block, each with its line end
};

// One detection log as the merge takes it.
struct WholeLog {
    std::vector<std::string> header; // the lines before the first block
    std::vector<Block> blocks;
    std::string folders; // its "FF  folder" and "CAL folder" lines: what the run was given
};

// Reads a detection log and checks that it is whole: every line ended, every block with its name, CAL
// and figures lines and as many rows as its figures say, and the count line saying how many blocks there
// are (a run that was ended before its wrap-up leaves "000000" or an older count). False with message.
bool ReadWholeLog(const std::string& path, WholeLog* log, std::string* message) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    if (in) all << in.rdbuf();
    const std::string text = all.str();
    if (!in || text.empty()) {
        *message = "cannot read the detection log " + path;
        return false;
    }
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    long count = 0;
    if (std::sscanf(lines[0].c_str(), "Meteor Count = %ld", &count) != 1) {
        *message = "not a detection log (no \"Meteor Count\" line): " + path;
        return false;
    }
    auto cut = [&](size_t at, const std::string& why) {
        *message = "the detection log " + path + " is cut short at line " + std::to_string(at + 1) + " (" +
                   why + "): the run that wrote it did not finish; not merged";
        return false;
    };
    if (text.back() != '\n') return cut(lines.size() - 1, "its last line has no end");
    size_t i = 0;
    for (; i < lines.size() && lines[i] != kBlockLine; ++i) {
        log->header.push_back(lines[i]);
        if (lines[i].rfind("FF  folder = ", 0) == 0 || lines[i].rfind("CAL folder = ", 0) == 0)
            log->folders += lines[i] + "\n";
    }
    while (i < lines.size()) {
        Block b;
        b.text = lines[i] + "\n";
        long camera = 0, rows = 0;
        if (i + 3 >= lines.size()) return cut(lines.size() - 1, "a meteor block without its figures");
        b.ffName = lines[i + 1].substr(0, lines[i + 1].find(' '));
        if (std::sscanf(lines[i + 3].c_str(), "%ld %ld %ld", &camera, &b.meteor, &rows) != 3 || rows < 0 ||
            rows > kMaxSegmentRows) {
            *message = "the detection log " + path + " line " + std::to_string(i + 4) +
                       " is not a meteor's figures line; not merged";
            return false;
        }
        for (size_t k = 1; k <= 3; ++k) b.text += lines[i + k] + "\n";
        i += 4;
        for (long r = 0; r < rows; ++r, ++i) {
            double v[7];
            long intensity = 0;
            if (i >= lines.size() || lines[i] == kBlockLine)
                return cut(i, "meteor " + std::to_string(b.meteor) + " of " + b.ffName + " has " +
                                  std::to_string(r) + " of its " + std::to_string(rows) + " rows");
            if (std::sscanf(lines[i].c_str(), "%lf %lf %lf %lf %lf %lf %lf %ld", &v[0], &v[1], &v[2], &v[3],
                            &v[4], &v[5], &v[6], &intensity) != 8)
                return cut(i, "a row of meteor " + std::to_string(b.meteor) + " of " + b.ffName +
                                  " is not whole");
            b.text += lines[i] + "\n";
        }
        if (i < lines.size() && lines[i] != kBlockLine) {
            *message = "the detection log " + path + " line " + std::to_string(i + 1) + " follows meteor " +
                       std::to_string(b.meteor) + " of " + b.ffName + " but is not a block line; not merged";
            return false;
        }
        log->blocks.push_back(std::move(b));
    }
    if (count != static_cast<long>(log->blocks.size())) {
        *message = "the detection log " + path + " says Meteor Count = " + std::to_string(count) +
                   " but holds " + std::to_string(log->blocks.size()) +
                   " meteor blocks: a run that was ended before its wrap-up, or a damaged log; not merged";
        return false;
    }
    return true;
}

// Writes text to path through a file beside it, so that path appears only whole: replacing it when
// replace is set, else never (an existing path is left as it was).
MergeResult WriteWhole(const std::string& path, const std::string& text, bool replace, std::string* message) {
    const std::string tmp = path + ".merging." + std::to_string(getpid());
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = f != nullptr && std::fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    MergeResult result = MergeResult::kMerged;
    if (!ok)
        result = MergeResult::kCannotWrite;
    else if (replace ? std::rename(tmp.c_str(), path.c_str()) != 0 : link(tmp.c_str(), path.c_str()) != 0)
        result = !replace && errno == EEXIST ? MergeResult::kOutputExists : MergeResult::kCannotWrite;
    std::remove(tmp.c_str()); // after link, the other name of the written file; after rename, nothing
    if (result == MergeResult::kOutputExists)
        *message = path + " already exists; give --out another name or --force to replace it";
    else if (result == MergeResult::kCannotWrite)
        *message = "cannot write the merged log " + path;
    return result;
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

MergeResult MergeShardLogs(const std::string& out, const std::vector<std::string>& logs, std::string* message,
                           const MergeRules& rules) {
    std::error_code ec;
    if (!rules.replace && fs::exists(fs::symlink_status(out, ec))) {
        *message = out + " already exists; give --out another name or --force to replace it";
        return MergeResult::kOutputExists;
    }
    std::vector<WholeLog> read(logs.size());
    std::vector<Block> blocks;
    std::map<std::string, size_t> seen; // "<FF name> <meteor>": the log it came from
    bool mixed = false;
    for (size_t li = 0; li < logs.size(); ++li) {
        if (!ReadWholeLog(logs[li], &read[li], message)) return MergeResult::kBadLog;
        if (read[li].folders != read[0].folders) {
            if (!rules.mixedRuns) {
                *message = "the detection log " + logs[li] + " is of another run than " + logs[0] +
                           " (its FF or CAL folder line differs): logs of different nights or cameras are "
                           "joined only with --mixed-nights; not merged";
                return MergeResult::kBadLog;
            }
            mixed = true;
        }
        for (Block& b : read[li].blocks) {
            auto [at, added] = seen.emplace(b.ffName + " " + std::to_string(b.meteor), li);
            if (!added && at->second != li) {
                *message = "meteor " + std::to_string(b.meteor) + " of " + b.ffName + " is in both " +
                           logs[at->second] + " and " + logs[li] +
                           " (a log given twice, or shards of overlapping file lists); not merged";
                return MergeResult::kBadLog;
            }
            blocks.push_back(std::move(b));
        }
    }
    // File-name order (or the given order); a file's own meteors stay in the order they were written.
    if (rules.order) {
        std::map<std::string, size_t> position;
        for (size_t i = 0; i < rules.order->size(); ++i)
            position.emplace(fs::path((*rules.order)[i]).filename().string(), i);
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
    std::snprintf(countLine, sizeof countLine, "Meteor Count = %06ld", static_cast<long>(blocks.size()));
    std::string text = std::string(countLine) + "\n";
    for (size_t i = 1; i < read[0].header.size(); ++i) {
        std::string h = read[0].header[i];
        // No one folder holds the files of different runs: a reader must not look for them in the first's.
        if (mixed && h.rfind("FF  folder = ", 0) == 0) h = "FF  folder = ";
        if (mixed && h.rfind("CAL folder = ", 0) == 0) h = "CAL folder = ";
        text += h + "\n";
    }
    for (const Block& b : blocks) text += b.text;
    return WriteWhole(out, text, rules.replace, message);
}

std::string CorruptLogPathFor(const std::string& out) {
    std::string base = out;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".txt") == 0) base.resize(base.size() - 4);
    return base + "_FFCorruptFiles.txt";
}

namespace {

// The running workers of a -j run, for the stop-signal handler: a fixed table (a handler may not
// allocate), an entry set to 0 once its worker is reaped (its number may then be reused).
constexpr int kMaxWorkers = 256;
pid_t g_workers[kMaxWorkers];
volatile sig_atomic_t g_workerCount = 0;
volatile sig_atomic_t g_stopSignal = 0;
const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A stop for this process is a stop for its workers: without it they would run on as orphans.
void PassStopToWorkers(int signal) {
    g_stopSignal = signal;
    for (int i = 0; i < g_workerCount; ++i)
        if (g_workers[i] > 0) kill(-g_workers[i], signal); // each worker leads its own group
}

std::string StatusText(const platform::ChildResult& result) {
    if (result.signal != 0) return "was ended by signal " + std::to_string(result.signal);
    return "ended with status " + std::to_string(result.exitCode);
}

// The workers' exports joined beside the merged log, as one process writes them: each file's rows in
// worker order under one header (the CSV files' first line). The caller has claimed the paths (absent,
// or --force given).
bool JoinShardExports(const std::string& out, const std::vector<std::string>& parts, std::string* message) {
    const detect::MeteorExportPaths joined = detect::MeteorExportPathsFor(out);
    const std::string targets[3] = {joined.csv, joined.jsonl, joined.meteors};
    for (int kind = 0; kind < 3; ++kind) {
        std::string text;
        bool header = false;
        for (const std::string& part : parts) {
            const detect::MeteorExportPaths e = detect::MeteorExportPathsFor(part);
            const std::string& from = kind == 0 ? e.csv : kind == 1 ? e.jsonl : e.meteors;
            std::ifstream in(from, std::ios::binary);
            if (!in) continue;
            std::string line;
            bool first = true;
            while (std::getline(in, line)) {
                const bool isHeader = first && kind != 1;
                first = false;
                if (isHeader && header) continue;
                header = header || isHeader;
                text += line;
                text += '\n';
            }
        }
        // Written whole and synced, as the night's exports are: a full disk leaves no cut row behind.
        std::string why;
        std::FILE* f = std::fopen(targets[kind].c_str(), "wb");
        if (f == nullptr || !platform::AppendWhole(f, text, &why)) {
            if (f != nullptr) std::fclose(f);
            *message = "cannot write the export " + targets[kind] + (why.empty() ? "" : ": " + why);
            return false;
        }
        std::fclose(f);
    }
    return true;
}

} // namespace

int RunReprocessJobs(int argc, char** argv, int jobs, const std::string& out, const std::string& corruptOut,
                     const std::vector<std::string>& files) {
    if (jobs > kMaxWorkers) jobs = kMaxWorkers;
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
    // Each worker runs in its own process group (platform/child_process.h), so the terminal's Ctrl-C no
    // longer reaches it by itself: a stop signal reaching this process is passed on to every worker's
    // group. The signals are held while a worker is started, so that none arrives between its start
    // and its entry in the table. A signal this process was told to ignore (SIGHUP under nohup) stays
    // ignored.
    struct sigaction pass = {}, previous[3];
    bool passed[3] = {false, false, false};
    pass.sa_handler = PassStopToWorkers;
    sigemptyset(&pass.sa_mask);
    sigset_t stops, unblocked;
    sigemptyset(&stops);
    for (int k = 0; k < 3; ++k) {
        if (sigaction(kStopSignals[k], nullptr, &previous[k]) != 0 || previous[k].sa_handler == SIG_IGN)
            continue;
        passed[k] = sigaction(kStopSignals[k], &pass, nullptr) == 0;
        sigaddset(&stops, kStopSignals[k]);
    }
    g_workerCount = 0;
    g_stopSignal = 0;
    std::vector<platform::ChildProcess> workers;
    std::vector<std::string> parts;
    for (int k = 1; k <= jobs && g_stopSignal == 0; ++k) {
        std::string folder = work + std::to_string(k) + "/";
        fs::create_directories(folder, ec);
        parts.push_back(folder + fs::path(out).filename().string());
        platform::ChildSpec request;
        request.argv = {"/proc/self/exe"};
        request.argv.insert(request.argv.end(), base.begin(), base.end());
        request.argv.push_back("--shard");
        request.argv.push_back(std::to_string(k) + "/" + std::to_string(jobs));
        request.argv.push_back("--out"); // the last --out given is the one used
        request.argv.push_back(parts.back());
        request.output = platform::ChildOutput::Inherit;
        request.keepErrors = true;
        request.stopOnSignal = false; // this process passes its stop on to the groups itself
        platform::ChildProcess worker;
        platform::ChildResult started;
        sigprocmask(SIG_BLOCK, &stops, &unblocked);
        const bool ok = platform::ChildStart(request, &worker, &started);
        if (ok) {
            g_workers[g_workerCount] = worker.pid;
            g_workerCount = g_workerCount + 1;
        }
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        if (!ok) {
            std::fprintf(stderr, "KVR_Reprocess: cannot start worker %d\n", k);
            break;
        }
        workers.push_back(worker);
    }
    int worst = workers.size() == static_cast<size_t>(jobs) ? 0 : 1;
    std::vector<int> failed; // shards (1-based) whose worker did not finish its part
    for (size_t w = 0; w < workers.size(); ++w) {
        platform::ChildResult result;
        result.started = true;
        platform::ChildWait(&workers[w], &result);
        g_workers[w] = 0;
        int code = result.signal == 0 && result.exitCode >= 0
                       ? result.exitCode
                       : 128 + (result.signal ? result.signal : SIGTERM);
        worst = std::max(worst, code);
        // 1: a file could not be found or read, the rest of the part is done, as one process would.
        if (code > 1 || !fs::exists(parts[w])) {
            failed.push_back(static_cast<int>(w) + 1);
            if (g_stopSignal == 0)
                std::fprintf(stderr, "KVR_Reprocess: the worker of shard %zu/%d %s\n", w + 1, jobs,
                             StatusText(result).c_str());
        }
    }
    for (int k = static_cast<int>(workers.size()) + 1; k <= jobs; ++k) failed.push_back(k);
    g_workerCount = 0;
    for (int k = 0; k < 3; ++k)
        if (passed[k]) sigaction(kStopSignals[k], &previous[k], nullptr);

    std::string message;
    bool merged = false;
    if (failed.empty()) {
        MergeRules rules;
        rules.replace = true; // the caller has refused an existing out unless told to replace it
        rules.order = &files;
        if (MergeShardLogs(out, parts, &message, rules) == MergeResult::kMerged) {
            merged = true;
            // The workers' refused-file lines, in worker order, beside the merged log.
            for (const std::string& p : parts) {
                std::ifstream in(CorruptLogPathFor(p), std::ios::binary);
                if (!in) continue;
                std::ofstream o(corruptOut, std::ios::binary | std::ios::app);
                o << in.rdbuf();
            }
            if (!JoinShardExports(out, parts, &message)) {
                std::fprintf(stderr, "KVR_Reprocess: %s\n", message.c_str());
                worst = std::max(worst, 1);
            }
            std::printf("\n %d worker processes: detection logs merged into %s\n", jobs, out.c_str());
        } else {
            std::fprintf(stderr, "KVR_Reprocess: %s\n", message.c_str());
            worst = std::max(worst, 1);
        }
    }
    if (merged) {
        fs::remove_all(work, ec);
        return worst;
    }
    // Nothing finished is thrown away: the finished shards' logs stay where they are, and the message
    // says which shards are to be run again.
    std::string failedList, keptList;
    for (int k : failed) failedList += " " + std::to_string(k) + "/" + std::to_string(jobs);
    for (size_t w = 0; w < parts.size(); ++w)
        if (std::find(failed.begin(), failed.end(), static_cast<int>(w) + 1) == failed.end())
            keptList += "\n   " + parts[w];
    if (g_stopSignal != 0)
        std::fprintf(stderr, "KVR_Reprocess: stopped by signal %d; the workers were stopped with it\n",
                     static_cast<int>(g_stopSignal));
    if (!failed.empty())
        std::fprintf(
            stderr,
            "KVR_Reprocess: shard%s%s failed; no merged log is written. The finished shard logs "
            "are kept:%s\n Run each failed shard again (--shard K/%d, the same PATHs and options, an "
            "--out of its own), then join every part with --merge.\n",
            failed.size() == 1 ? "" : "s", failedList.c_str(),
            keptList.empty() ? " (none)" : keptList.c_str(), jobs);
    else
        std::fprintf(stderr, "KVR_Reprocess: the shard logs are kept in %s\n", work.c_str());
    if (g_stopSignal != 0) {
        // Ended as the signal asked, so that whatever stopped this run sees it stopped.
        const int s = g_stopSignal;
        std::fflush(stdout);
        std::fflush(stderr);
        signal(s, SIG_DFL);
        raise(s);
    }
    return std::max(worst, 1);
}

} // namespace reprocess
