// SPDX-License-Identifier: Zlib
// The tool's OS layer on Windows: every path through the wide-character
// calls (UTF-8 in the tool, UTF-16 for the system), so that any name works
// whatever the ANSI code page; the code pages through
// MultiByteToWideChar and WideCharToMultiByte.
#include "sfxpack/os/os_files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <sys/utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace sfxpack {
namespace os {
namespace {

// Through UTF-16. Strict both ways: a byte that is no character of the code
// page, or a character the code page lacks (no best-fit substitutes), fails.
bool ToWide(const std::string& in, UINT cp, std::wstring* out) {
    out->clear();
    if (in.empty()) return true;
    int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), nullptr, 0);
    if (n <= 0) return false;
    out->resize((size_t)n);
    return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), &(*out)[0], n) == n;
}

bool FromWide(const std::wstring& in, UINT cp, std::string* out) {
    out->clear();
    if (in.empty()) return true;
    BOOL usedDefault = FALSE;
    bool utf8 = cp == CP_UTF8;
    DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(cp, flags, in.data(), (int)in.size(), nullptr, 0, nullptr,
                                utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out->resize((size_t)n);
    n = WideCharToMultiByte(cp, flags, in.data(), (int)in.size(), &(*out)[0], n, nullptr,
                            utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) return false;
    // The round trip tells a real character from a substitute.
    if (!utf8) {
        std::wstring back;
        if (!ToWide(*out, cp, &back) || back != in) return false;
    }
    return true;
}

// A path or an argument: UTF-8 in the tool, UTF-16 for the system. A text
// that is not UTF-8 converts with U+FFFD in place of what is not.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], n);
    return w;
}

std::string Narrow(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

const int64_t UNIX_EPOCH_AS_FILETIME = 116444736000000000LL;  // 100 ns units since 1601
// ReadFile and WriteFile take 32-bit counts: larger requests go in parts.
const DWORD IO_PART_MAX = 0x40000000;

// The offset of a positional read or write.
OVERLAPPED At(uint64_t where) {
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    at.Offset = (DWORD)where;
    at.OffsetHigh = (DWORD)(where >> 32);
    return at;
}

}  // namespace

// ---- files -----------------------------------------------------------------------

int OpenRead(const std::string& path) { return _wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY); }

int MakeTemp(const std::string& prefix, std::string* path) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += kChars[rd() % 36];
        int fd = _wopen(Wide(name).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            *path = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

long long Read(int fd, void* buf, size_t n) { return _read(fd, buf, (unsigned)std::min<size_t>(n, IO_PART_MAX)); }

// Positional reads and writes on the descriptor's handle: ReadFile and
// WriteFile with an offset in OVERLAPPED, so that threads sharing the
// descriptor do not move each other's position (a seek and a read would).
long long ReadAt(int fd, uint64_t offset, void* buf, size_t n) {
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    size_t got = 0;
    while (got < n) {
        OVERLAPPED at = At(offset + got);
        DWORD want = (DWORD)std::min<size_t>(n - got, IO_PART_MAX), read = 0;
        if (!ReadFile(h, (char*)buf + got, want, &read, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            errno = EIO;
            return -1;
        }
        if (read == 0) break;
        got += read;
    }
    return (long long)got;
}

long long WriteSome(int fd, const void* data, size_t n) {
    return _write(fd, data, (unsigned)std::min<size_t>(n, IO_PART_MAX));
}

bool WriteAt(int fd, uint64_t offset, const void* data, size_t n) {
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The descriptor's own position is kept: appends go on where they were.
    long long here = _telli64(fd);
    size_t put = 0;
    while (put < n) {
        OVERLAPPED at = At(offset + put);
        DWORD want = (DWORD)std::min<size_t>(n - put, IO_PART_MAX), wrote = 0;
        if (!WriteFile(h, (const char*)data + put, want, &wrote, &at) || wrote == 0) {
            errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
            return false;
        }
        put += wrote;
    }
    return here < 0 || _lseeki64(fd, here, SEEK_SET) >= 0;
}

bool SyncAndClose(int fd) {
    bool ok = _commit(fd) == 0;
    return _close(fd) == 0 && ok;
}

void Close(int fd) { (void)_close(fd); }

bool RenameReplace(const std::string& from, const std::string& to) {
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

bool Remove(const std::string& path) { return _wunlink(Wide(path).c_str()) == 0; }

bool MakeDir(const std::string& path) {
    if (_wmkdir(Wide(path).c_str()) == 0) return true;
    if (errno != EEXIST) return false;
    Info i;
    return Stat(path, true, &i) && i.isDir;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A path as the C runtime's stat takes it: it finds no folder named with a
// final separator ("dist\", as shells complete folders, or "dist/") nor a
// drive alone ("C:", the current folder of that drive). The full path, then,
// without final separators unless they make the root of a drive ("C:\") or
// of a share ("\\server\share\").
std::wstring StatPath(const std::wstring& given) {
    DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0) return given;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(given.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return given;
    full.resize(n);
    size_t root = 0;  // the length of the root, which keeps its separator
    if (full.size() >= 3 && full[1] == L':' && IsSeparator(full[2])) {
        root = 3;
    } else if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) {
        size_t server = full.find_first_of(L"\\/", 2);
        size_t share = server == std::wstring::npos ? server : full.find_first_of(L"\\/", server + 1);
        root = share == std::wstring::npos ? full.size() : share + 1;
    }
    while (full.size() > root && IsSeparator(full.back())) full.pop_back();
    return full;
}

}  // namespace

bool Stat(const std::string& path, bool followLinks, Info* out) {
    *out = Info();
    std::wstring w = StatPath(Wide(path));
    DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
        errno = EACCES;
        return false;
    }
    out->exists = true;
    out->isLink = !followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    struct _stat64 st;
    if (_wstat64(w.c_str(), &st) != 0) return false;
    out->isDir = (st.st_mode & _S_IFDIR) != 0;
    out->isRegular = (st.st_mode & _S_IFREG) != 0;
    out->isDevice = (st.st_mode & _S_IFCHR) != 0;  // NUL, CON
    out->isFifo = (st.st_mode & _S_IFIFO) != 0;
    out->size = (uint64_t)st.st_size;
    out->mtime = (int64_t)st.st_mtime;
    return true;
}

bool SetTimes(const std::string& path, int64_t t) {
    struct __utimbuf64 times;
    times.actime = t;
    times.modtime = t;
    return _wutime64(Wide(path).c_str(), &times) == 0;
}

void KeepOwnerAndMode(const std::string&, const std::string&) {}

bool ReadLink(const std::string& path, std::string* target) {
    std::error_code ec;
    std::filesystem::path t = std::filesystem::read_symlink(Path(path), ec);
    if (ec) {
        errno = EINVAL;
        return false;
    }
    *target = Utf8(t);
    return true;
}

void MakeReadOnly(const std::string& path) { (void)_wchmod(Wide(path).c_str(), _S_IREAD); }

void ApplyDefaultMode(int, bool) {}

bool FolderWritable(const std::string&) { return true; }

std::filesystem::path Path(const std::string& utf8) { return std::filesystem::path(Wide(utf8)); }
std::string Utf8(const std::filesystem::path& p) { return Narrow(p.wstring()); }
std::string GenericUtf8(const std::filesystem::path& p) { return Narrow(p.generic_wstring()); }

// ---- times -----------------------------------------------------------------------

bool LocalTime(int64_t t, struct tm* out) {
    ULARGE_INTEGER u;
    u.QuadPart = (ULONGLONG)(t * 10000000LL + UNIX_EPOCH_AS_FILETIME);
    FILETIME ft;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
    std::memset(out, 0, sizeof *out);
    out->tm_year = local.wYear - 1900;
    out->tm_mon = local.wMonth - 1;
    out->tm_mday = local.wDay;
    out->tm_hour = local.wHour;
    out->tm_min = local.wMinute;
    out->tm_sec = local.wSecond;
    return true;
}

bool UtcTime(int64_t t, struct tm* out) {
    time_t tt = (time_t)t;
    return gmtime_s(out, &tt) == 0;
}

bool FromLocalTime(const struct tm& in, int64_t* out) {
    SYSTEMTIME local, utc;
    std::memset(&local, 0, sizeof local);
    local.wYear = (WORD)(in.tm_year + 1900);
    local.wMonth = (WORD)(in.tm_mon + 1);
    local.wDay = (WORD)in.tm_mday;
    local.wHour = (WORD)in.tm_hour;
    local.wMinute = (WORD)in.tm_min;
    local.wSecond = (WORD)in.tm_sec;
    FILETIME check;
    // SystemTimeToFileTime refuses a day the month does not have.
    if (!SystemTimeToFileTime(&local, &check) || !TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc))
        return false;
    FILETIME ft;
    if (!SystemTimeToFileTime(&utc, &ft)) return false;
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    *out = ((int64_t)u.QuadPart - UNIX_EPOCH_AS_FILETIME) / 10000000LL;
    return true;
}

// ---- the console and the arguments ----------------------------------------------

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> args;
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 0; wide != nullptr && i < n; ++i) args.push_back(Narrow(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    if (args.empty()) args.assign(argv, argv + argc);
    return args;
}

void UseUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

void UseBinaryMode(int fd) { (void)_setmode(fd, _O_BINARY); }

// The C runtime writes stdout at the end of each printf unless it has a
// buffer of its own: then, onto a file or a pipe, the last flush writes all
// of a short output and finds the cause of a failure while it is fresh.
void WatchStandardOutput() {
    if (!IsTerminal(1)) (void)std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

bool CloseStandardOutput(std::string* cause) {
    // The C runtime's stdout keeps no cause, and sets no errno for it: the
    // system's error of the last failed write (the last flush, which writes
    // all of a short output) tells it, when nothing ran since.
    SetLastError(0);
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    DWORD system = GetLastError();
    int err = errno;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        err = errno;
        system = GetLastError();
    }
    if (!failed) return true;
    if (err == 0 && (system == ERROR_DISK_FULL || system == ERROR_HANDLE_DISK_FULL)) err = ENOSPC;
    if (err == 0 && (system == ERROR_BROKEN_PIPE || system == ERROR_NO_DATA)) err = EPIPE;
    *cause = err != 0 ? std::strerror(err)
             : system != 0 ? "write failed (Windows error " + std::to_string(system) + ")"
                           : "write failed";
    return false;
}

// ---- running a program -----------------------------------------------------------

namespace {

// One argument as the C runtime splits command lines: quoted, backslashes
// doubled only where they precede a quote.
std::wstring QuoteArgument(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(slashes * 2, L'\\');
    return q + L"\"";
}

}  // namespace

bool RunProgram(const std::vector<std::string>& args, void (*track)(long pid), int* exitCode, std::string* output,
                std::string* why) {
    output->clear();
    *exitCode = -1;
    std::wstring line;
    for (const std::string& a : args) line += (line.empty() ? L"" : L" ") + QuoteArgument(Wide(a));
    // Its stdout and stderr go into one pipe, whose reading end it does not
    // inherit; its stdin is the tool's.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0) || !SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) {
        *why = "error " + std::to_string(GetLastError());
        if (readEnd) CloseHandle(readEnd);
        if (writeEnd) CloseHandle(writeEnd);
        return false;
    }
    STARTUPINFOW si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi;
    BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    DWORD startError = GetLastError();
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        *why = startError == ERROR_FILE_NOT_FOUND || startError == ERROR_PATH_NOT_FOUND
                   ? ErrorText(ENOENT)
                   : "error " + std::to_string(startError);
        return false;
    }
    if (track) track((long)pi.dwProcessId);
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) output->append(buf, got);
    CloseHandle(readEnd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (track) track(0);
    *exitCode = (int)code;
    return true;
}

// ---- interruptions ---------------------------------------------------------------

namespace {

void (*g_onInterrupt)() = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    g_onInterrupt();
    return FALSE;  // the default handler ends the process
}

}  // namespace

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_onInterrupt = onInterrupt;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// The console's handler runs on a thread of its own, not in a signal: any
// call may be made there.
void RemoveFromHandler(const char* path) { (void)Remove(path); }

void EndChildFromHandler(long) {}

void WaitForTheEnd() {
    for (;;) Sleep(INFINITE);
}

// ---- code pages ------------------------------------------------------------------

bool ConvertCodePage(const std::string& in, int from, int to, std::string* out, size_t* stopAt) {
    std::wstring wide;
    bool ok = ToWide(in, (UINT)from, &wide) && FromWide(wide, (UINT)to, out);
    if (!ok && stopAt) {
        // The first byte that does not convert on its own (single-byte
        // pages; a double-byte page reports the whole text).
        *stopAt = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            std::wstring w;
            std::string o;
            if (!ToWide(in.substr(i, 1), (UINT)from, &w) || !FromWide(w, (UINT)to, &o)) {
                *stopAt = i;
                break;
            }
        }
    }
    if (ok && stopAt) *stopAt = in.size();
    return ok;
}

std::string UpperCase(const std::string& utf8) {
    std::wstring wide;
    if (!ToWide(utf8, CP_UTF8, &wide)) return utf8;
    if (!wide.empty()) CharUpperBuffW(&wide[0], (DWORD)wide.size());
    std::string out;
    return FromWide(wide, CP_UTF8, &out) ? out : utf8;
}

bool BackslashSeparates() { return true; }

bool HasCertificateStore() { return true; }

}  // namespace os
}  // namespace sfxpack
