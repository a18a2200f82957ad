// SPDX-License-Identifier: Zlib
// The package tool's own thin OS layer: files with UTF-8 paths, times,
// threads, the console and the program's arguments, running another
// program, the handlers of an interruption, and the system's code-page
// conversion. Every call the tool makes to its system is here but for the
// C++ library's own portable faces of it (std::thread, std::filesystem with
// paths from Path(), std::getenv), one home per system:
// os_files_posix.cpp (POSIX calls and iconv) and
// os_files_windows.cpp (the wide-character Win32 calls, so that any name
// works whatever the ANSI code page); each build takes its system's file.
// What is the same on both lives in os_files.cpp.
#ifndef SFXPACK_OS_FILES_H
#define SFXPACK_OS_FILES_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <time.h>
#include <vector>

namespace sfxpack {
namespace os {

// ---- threads ---------------------------------------------------------------------

// The threads for `items` pieces of work: `requested` when above 0, else one
// per core; never more than the pieces, never fewer than one.
int WorkerCount(int requested, size_t items);

// `work` on `threads` threads at once (this one among them); returns when
// every one has returned.
void RunOnThreads(int threads, const std::function<void()>& work);

// ---- files -----------------------------------------------------------------------

// Each returns -1 / false and leaves errno on failure.
int OpenRead(const std::string& path);
// A new file of a unique name: `prefix` and six more characters; the name in *path.
int MakeTemp(const std::string& prefix, std::string* path);
long long Read(int fd, void* buf, size_t n);
// Up to n bytes from `offset`, without the descriptor's position (threads
// may share the descriptor); the count is short only at the end of the file.
long long ReadAt(int fd, uint64_t offset, void* buf, size_t n);
// One write: the count written, or -1 with errno.
long long WriteSome(int fd, const void* data, size_t n);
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
// Read a whole (small) file, such as a stub or a password file; only a
// regular file. False with the message, in the words every command uses,
// in `error`.
bool LoadFile(const std::string& path, std::vector<unsigned char>* out, std::string* error);

struct Info {
    bool exists = false, isDir = false, isLink = false, isRegular = false;
    uint64_t size = 0;
    int64_t mtime = 0;  // POSIX seconds
    // What else it is, when neither a folder, a file nor a link.
    bool isDevice = false, isFifo = false, isSocket = false;
};
// Without followLinks a symbolic link (a reparse point on Windows) is itself
// described. A missing file gives true with exists false.
bool Stat(const std::string& path, bool followLinks, Info* out);

bool SetTimes(const std::string& path, int64_t t);  // access and modification
// `path` gets the permissions of `from` and, where the system allows it, its
// owner and group (the group alone when the owner cannot be given), as an
// editor keeps them when it saves a file anew. POSIX; nothing on Windows.
void KeepOwnerAndMode(const std::string& path, const std::string& from);
// What a symbolic link holds (a relative one is relative to its folder).
bool ReadLink(const std::string& path, std::string* target);
void MakeReadOnly(const std::string& path);
// The mode new files get (0666 less the umask), applied to temporary files.
void ApplyDefaultMode(int fd, bool executable);
// Whether files can be made (and renamed) in `folder`; false with errno.
// Windows answers only when a file is made, so there it is always true.
bool FolderWritable(const std::string& folder);

std::filesystem::path Path(const std::string& utf8);
std::string Utf8(const std::filesystem::path& p);         // native separators
std::string GenericUtf8(const std::filesystem::path& p);  // '/' separators

std::string ErrorText(int err);

// Whether a backslash separates folders in the paths users type (Windows),
// and so cannot escape a character in a pattern.
bool BackslashSeparates();

// Whether the system keeps certificates and their keys in a certificate
// store that signtool.exe signs with (Windows).
bool HasCertificateStore();

// ---- times -----------------------------------------------------------------------

// Local time of the system's time zone, with the offset in force at that
// date (TZ on POSIX; the Windows time-zone settings on Windows, where the C
// runtime would misread a POSIX TZ such as Wine passes on).
bool LocalTime(int64_t t, struct tm* out);
bool UtcTime(int64_t t, struct tm* out);
// The inverse of LocalTime, for tm_year..tm_sec as given; false when that
// is no time.
bool FromLocalTime(const struct tm& local, int64_t* out);

// ---- the console and the arguments ----------------------------------------------

// The program's arguments in UTF-8: argv as it is on POSIX, the wide
// command line on Windows (argv there is in the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);
// The console shows UTF-8 (Windows; POSIX terminals do already).
void UseUtf8Console();
bool IsTerminal(int fd);
// Bytes written to `fd` go out as they are (Windows would turn LF into CR LF).
void UseBinaryMode(int fd);
// From now on stdout keeps the cause of its first failed write (POSIX: a
// stream of the tool's own over descriptor 1; Windows keeps the C
// runtime's, whose cause is known when the failure is the last flush).
void WatchStandardOutput();
// stdout flushed and closed, as GNU tools do at their end: false when a
// write to it failed, now or before, with the cause in *cause.
bool CloseStandardOutput(std::string* cause);

// ---- running a program -----------------------------------------------------------

// Runs args[0], looked up in PATH, with these arguments, no shell, and
// waits for it. `track` (may be null) is called with its process id as soon
// as it runs, before an interruption can come, and with 0 once it has been
// reaped. False when it could not start, with the cause in *why. *exitCode
// is its exit code (-1 when a signal ended it); *output what it wrote on
// stdout and stderr (one pipe; its stdin is the tool's).
bool RunProgram(const std::vector<std::string>& args, void (*track)(long pid), int* exitCode,
                std::string* output, std::string* why);

// ---- interruptions (interrupt_cleanup.cpp) ---------------------------------------

// From now on SIGINT, SIGTERM and SIGHUP (on Windows the console's Ctrl+C,
// Ctrl+Break and close) call `onInterrupt` and then end the process as the
// event would have without it (by the same signal, so that a shell shows
// 130, 143 or 129). A signal the caller set to be ignored stays ignored.
// onInterrupt runs in a signal handler: it may call only what is safe there,
// as the three below are.
void InstallInterruptHandler(void (*onInterrupt)());
void RemoveFromHandler(const char* path);
// Ends the child and waits for it (POSIX; on Windows the console's event
// reaches the child by itself).
void EndChildFromHandler(long pid);
// The process is ending: the calling thread waits for that.
[[noreturn]] void WaitForTheEnd();

// ---- code pages (codepage.cpp) ---------------------------------------------------

enum { UTF8_CODE_PAGE = 65001 };

// `in` from code page `from` to code page `to`, strictly: false at a byte
// that is no character of `from`, or at a character that `to` lacks (no
// best-fit substitutes). *stopAt, when given, gets the offset of the first
// byte that does not convert (the length of `in` after a success).
bool ConvertCodePage(const std::string& in, int from, int to, std::string* out, size_t* stopAt);

// A UTF-8 text in capitals by the system's Unicode case mapping (Windows'
// own on Windows, the C library's elsewhere); bytes that are not UTF-8 stay.
std::string UpperCase(const std::string& utf8);

}  // namespace os
}  // namespace sfxpack

#endif
