// The few file operations the package tool makes, with UTF-8 paths, for
// POSIX and for Windows (where every path goes through the wide-character
// calls, so that any name works whatever the ANSI code page).
#ifndef SFXPACK_OS_FILES_H
#define SFXPACK_OS_FILES_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <time.h>
#include <vector>

// Threads where the C++ library has them (MinGW's win32 thread model has
// none: its builds work on one thread).
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define SFXPACK_THREADS 1
#else
#define SFXPACK_THREADS 0
#endif

namespace sfxpack {
namespace os {

// The threads for `items` pieces of work: `requested` when above 0, else one
// per core; never more than the pieces, never fewer than one (one thread
// without thread support).
int WorkerCount(int requested, size_t items);

// Each returns -1 / false and leaves errno on failure.
int OpenRead(const std::string& path);
// A new file of a unique name: `prefix` and six more characters; the name in *path.
int MakeTemp(const std::string& prefix, std::string* path);
long long Read(int fd, void* buf, size_t n);
// Up to n bytes from `offset`, without the descriptor's position (threads
// may share the descriptor); the count is short only at the end of the file.
long long ReadAt(int fd, uint64_t offset, void* buf, size_t n);
bool WriteAll(int fd, const void* data, size_t n);
// n bytes at `offset`, positional too (threads may write different parts at
// once); the descriptor's position for appends is kept.
bool WriteAt(int fd, uint64_t offset, const void* data, size_t n);
bool SyncAndClose(int fd);
void Close(int fd);
bool RenameReplace(const std::string& from, const std::string& to);
bool Remove(const std::string& path);
bool MakeDir(const std::string& path);  // an existing directory counts as made
// The whole file into *out, or its first bytes: reading stops once `limit`
// or more have arrived (a caller that refuses such sizes sees them).
bool ReadWhole(const std::string& path, std::vector<unsigned char>* out, uint64_t limit = UINT64_MAX);

struct Info {
    bool exists = false, isDir = false, isLink = false, isRegular = false;
    uint64_t size = 0;
    int64_t mtime = 0;  // POSIX seconds
};
// Without followLinks a symbolic link (a reparse point on Windows) is itself
// described. A missing file gives true with exists false.
bool Stat(const std::string& path, bool followLinks, Info* out);

bool SetTimes(const std::string& path, int64_t t);  // access and modification
void MakeReadOnly(const std::string& path);
// The mode new files get (0666 less the umask), applied to temporary files.
void ApplyDefaultMode(int fd, bool executable);

std::filesystem::path Path(const std::string& utf8);
std::string Utf8(const std::filesystem::path& p);         // native separators
std::string GenericUtf8(const std::filesystem::path& p);  // '/' separators

std::string ErrorText(int err);

// Local time of the system's time zone, with the offset in force at that
// date (TZ on POSIX; the Windows time-zone settings on Windows, where the C
// runtime would misread a POSIX TZ such as Wine passes on).
bool LocalTime(int64_t t, struct tm* out);
// The inverse, for tm_year..tm_sec as given; false when that is no time.
bool FromLocalTime(const struct tm& local, int64_t* out);

}  // namespace os
}  // namespace sfxpack

#endif
