// Advisory locks on files (flock), for a station that must not run twice over one tree: a run takes the
// ORVE tree's lock file and holds its night's open logs locked for as long as it lives. The kernel lets
// go of a lock when its holder ends, however it ends (a crash, kill -9, a power cut), so a lock never
// outlives its run. Every descriptor here is closed on exec: a child program never keeps a lock.
#pragma once
#include <cstdio>
#include <string>

namespace platform {

// Takes the lock file at path (created when missing) without waiting, and writes this process's id into
// it. Returns the descriptor that holds the lock, or -1: then *holder is the id that the holder wrote
// (0 when it cannot be read) when another holds the lock, and -1 when the file cannot be created or
// locked at all (*error then holds the errno).
int TakeLockFile(const std::string& path, long* holder, int* error);

// Lets go of a lock taken by TakeLockFile (the file stays).
void ReleaseLockFile(int fd);

// Locks an open file for as long as it stays open (exclusive, without waiting). False when another
// holds it or the file cannot be locked.
bool LockOpenFile(std::FILE* f);

// True when another open file holds a lock on path (a file that does not exist is not held).
bool FileLockedByOther(const std::string& path);

} // namespace platform
