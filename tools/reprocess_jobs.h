// Parallel and distributed reprocessing for KVR_Reprocess. The detection engine is one process-wide
// instance, so parallel work is parallel processes: `-j N` runs N shards of the file list as worker
// processes of this same program and merges their logs; `--shard K/N` processes only the K-th of N
// interleaved parts of the list (for a cluster's job array); `--merge` joins shard logs into one
// detection log, meteor blocks in FF file-name order, with the summed count.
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
// files is the whole list in processing order: the merged log follows it, as one process's would.
int RunReprocessJobs(int argc, char** argv, int jobs, const std::string& out, const std::string& corruptOut,
                     const std::vector<std::string>& files);

// The corrupt-file log that belongs to a detection log: beside it, named after it.
std::string CorruptLogPathFor(const std::string& out);

// Merges detection logs into out: the first log's header with the summed "Meteor Count", then every
// meteor block of every log, stably ordered by FF file name, or by the position of its file in order
// when order (paths or bare names) is given. False (message set) when a log cannot be read or out
// cannot be written; out is replaced only when the whole merge is written.
bool MergeShardLogs(const std::string& out, const std::vector<std::string>& logs, std::string* message,
                    const std::vector<std::string>* order = nullptr);

} // namespace reprocess
