// File-system services of the station: sizes, folders, listings, copies, moves, free space and the
// program's own folder. Every folder string handed out ends in '/'.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Size of a file in bytes, or -1 when it cannot be read.
int64_t FileSize(const std::string& path);

bool FolderExists(const std::string& path);
bool FileExists(const std::string& path);

// Creates a folder with every missing parent. True when it exists afterwards.
bool MakeFolders(const std::string& path);

// Copies src to dst, replacing dst: every write checked, the copy's data and its name synced to the disk
// and its size compared with the original's. False with *why (naming the file and the error, as "No
// space left on device") otherwise; a partial copy is then removed, so no 0-byte or cut file stands
// for the original, which is never touched.
bool CopyFile(const std::string& src, const std::string& dst, std::string* why = nullptr);

// Moves src to dst: a rename (both folders synced), or across volumes a checked copy and then the
// removal of the original. False with *why; the original stays unless the copy is whole.
bool MoveFile(const std::string& src, const std::string& dst, std::string* why = nullptr);

// Free bytes available to this user on the volume that holds path (-1 when unknown).
int64_t FreeBytes(const std::string& path);

// Names (not paths) of the regular files in folder whose names start with prefix and end with suffix,
// sorted by name.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix);

// Folder of the station's settings files, ending in '/': KVR_PROGRAM_DIR when set; else the running
// executable's folder, or <prefix>/etc/kvr when the executable is installed under <prefix>/bin without
// settings beside it.
std::string ProgramFolder();

// Durability: what a log line or a file says was written must survive a power cut.
// SyncFile flushes the stream and waits until its data is on the disk (fdatasync). SyncFolderOf waits
// until the folder holding path has its entries on the disk, which keeps a newly created file's name.
// Both return false when the disk reports an error; what cannot be synced (a pipe, a special file, a
// folder this user may not read) is taken as synced.
bool SyncFile(std::FILE* f);
bool SyncFolderOf(const std::string& path);

// Appends text to the end of the open stream f as one whole piece and syncs it (fdatasync). On a
// failure (a full disk) the file is cut back to where it ended, so that no half line or half record
// is left in it, and false is returned with *why.
bool AppendWhole(std::FILE* f, const std::string& text, std::string* why);
// Folder of the running executable, ending in '/'.
std::string ExecutableFolder();

// Appends '/' when the string does not already end in one.
std::string WithTrailingSlash(const std::string& folder);

} // namespace platform
