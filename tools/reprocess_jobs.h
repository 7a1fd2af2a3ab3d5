// Parallel and distributed reprocessing for KVR_Reprocess. The detection engine is one process-wide
// instance, so parallel work is parallel processes: `-j N` runs N shards of the file list as worker
// processes of this same program and merges their logs; `--shard K/N` processes only the K-th of N
// interleaved parts of the list (for a cluster's job array); `--merge` joins shard logs into one
// detection log, meteor blocks in FF file-name order, with the summed count.
//
// A merge takes only whole logs of one run: a log whose count line is not the number of its blocks (a
// run that was ended before it wrote its count), a block cut short, a meteor (FF file and number) found
// in two logs, or logs whose FF and CAL folder lines differ (other nights or cameras; joined only when
// asked for) are refused, and out is then not written.
#pragma once
#include <string>
#include <vector>

namespace reprocess {

// "K/N" with 1 <= K <= N. False when the text is not such a pair.
bool ParseShard(const std::string& text, int* k, int* n);

// Files i (0-based, in list order) with i % n == k - 1: shards of a list interleave, so the parts of
// a night's files are of like size and every file is in exactly one part.
std::vector<std::string> ShardFiles(const std::vector<std::string>& files, int k, int n);

// Runs `jobs` worker processes of this program with argv less its -j option, each with --shard k/jobs
// and its own part log in a temporary folder beside out, waits for all, merges their logs into out and
// their corrupt-file lines into corruptOut, and removes the folder. Returns the
// highest exit status of the workers (or 1 when the merge fails).
// A worker that fails (ended by a signal, or an exit status above 1) does not cost the others' work: the
// folder is kept with the finished shard logs, and the message names the failed shards and the kept
// logs (run those shards again with --shard, then --merge). SIGTERM, SIGINT or SIGHUP to this process
// is passed on to the workers; once they have ended, this process ends by the same signal.
// files is the whole list in processing order: the merged log follows it, as one process's would.
int RunReprocessJobs(int argc, char** argv, int jobs, const std::string& out, const std::string& corruptOut,
                     const std::vector<std::string>& files);

// The corrupt-file log that belongs to a detection log: beside it, named after it.
std::string CorruptLogPathFor(const std::string& out);

struct MergeRules {
    bool replace = false;   // out may exist and is replaced (--force); else an existing out is refused
    bool mixedRuns = false; // logs of different runs (FF or CAL folder lines differ) may be joined
    const std::vector<std::string>* order = nullptr; // file order (paths or bare names); null: by name
};

enum class MergeResult {
    kMerged,
    kBadLog,       // a log cannot be read, is not whole, or does not belong with the others
    kOutputExists, // out exists and rules.replace is false
    kCannotWrite,  // out cannot be written
};

// Merges detection logs into out: the first log's header with the summed "Meteor Count", then every
// meteor block of every log, stably ordered by FF file name, or by the position of its file in
// rules.order. Logs of different runs joined under rules.mixedRuns get empty folder lines (no one folder
// holds their files). Anything but kMerged sets message (naming the file) and leaves out as it was; out
// appears only when the whole merge is written.
MergeResult MergeShardLogs(const std::string& out, const std::vector<std::string>& logs, std::string* message,
                           const MergeRules& rules = MergeRules());

} // namespace reprocess
