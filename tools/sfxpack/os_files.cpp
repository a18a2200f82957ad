// The package tool's file operations: POSIX calls, or their wide-character
// Windows counterparts.
#include "sfxpack/os_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#if SFXPACK_THREADS
#include <thread>
#endif
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <sys/utime.h>
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace sfxpack {
namespace os {

std::string ErrorText(int err) { return std::strerror(err); }

bool ReadWhole(const std::string& path, std::vector<unsigned char>* out, uint64_t limit) {
    int fd = OpenRead(path);
    if (fd < 0) return false;
    out->clear();
    Info info;
    if (Stat(path, true, &info) && info.isRegular) out->reserve((size_t)std::min(info.size, limit));
    unsigned char buf[1 << 16];
    for (;;) {
        long long got = Read(fd, buf, sizeof buf);
        if (got < 0) {
            int err = errno;
            Close(fd);
            errno = err;
            return false;
        }
        if (got == 0) break;
        out->insert(out->end(), buf, buf + got);
        if (out->size() >= limit) break;
    }
    Close(fd);
    return true;
}

#ifdef _WIN32

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], n);
    return w;
}

std::string FromWide(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

}  // namespace

namespace {

const int64_t UNIX_EPOCH_AS_FILETIME = 116444736000000000LL;  // 100 ns units since 1601

}  // namespace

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

long long Read(int fd, void* buf, size_t n) { return _read(fd, buf, (unsigned)(n > 0x40000000 ? 0x40000000 : n)); }

// Positional reads and writes on the descriptor's handle: ReadFile and
// WriteFile with an offset in OVERLAPPED, so that threads sharing the
// descriptor do not move each other's position (a seek and a read would).
long long ReadAt(int fd, uint64_t offset, void* buf, size_t n) {
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    size_t got = 0;
    while (got < n) {
        OVERLAPPED at;
        std::memset(&at, 0, sizeof at);
        uint64_t where = offset + got;
        at.Offset = (DWORD)where;
        at.OffsetHigh = (DWORD)(where >> 32);
        DWORD want = (DWORD)std::min<size_t>(n - got, 0x40000000), read = 0;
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
static long long WriteSome(int fd, const void* data, size_t n) {
    return _write(fd, data, (unsigned)(n > 0x40000000 ? 0x40000000 : n));
}

bool WriteAt(int fd, uint64_t offset, const void* data, size_t n) {
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The descriptor's own position is kept: appends go on where they were.
    long long here = _telli64(fd);
    size_t put = 0;
    while (put < n) {
        OVERLAPPED at;
        std::memset(&at, 0, sizeof at);
        uint64_t where = offset + put;
        at.Offset = (DWORD)where;
        at.OffsetHigh = (DWORD)(where >> 32);
        DWORD want = (DWORD)std::min<size_t>(n - put, 0x40000000), wrote = 0;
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

bool Stat(const std::string& path, bool followLinks, Info* out) {
    *out = Info();
    std::wstring w = Wide(path);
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

void MakeReadOnly(const std::string& path) { (void)_wchmod(Wide(path).c_str(), _S_IREAD); }

void ApplyDefaultMode(int, bool) {}

std::filesystem::path Path(const std::string& utf8) { return std::filesystem::path(Wide(utf8)); }
std::string Utf8(const std::filesystem::path& p) { return FromWide(p.wstring()); }
std::string GenericUtf8(const std::filesystem::path& p) { return FromWide(p.generic_wstring()); }

#else

bool LocalTime(int64_t t, struct tm* out) {
    time_t tt = (time_t)t;
    return localtime_r(&tt, out) != nullptr;
}

bool FromLocalTime(const struct tm& in, int64_t* out) {
    struct tm check = in;
    check.tm_isdst = -1;  // the offset in force at that date, as TZ says
    time_t t = mktime(&check);
    // A day the month does not have is no date (mktime would roll it over).
    if (t == (time_t)-1 || check.tm_mday != in.tm_mday || check.tm_mon != in.tm_mon) return false;
    *out = (int64_t)t;
    return true;
}

int OpenRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int MakeTemp(const std::string& prefix, std::string* path) {
    std::string pattern = prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) *path = name.data();
    return fd;
}

long long Read(int fd, void* buf, size_t n) {
    ssize_t got;
    do got = ::read(fd, buf, n); while (got < 0 && errno == EINTR);
    return got;
}

long long ReadAt(int fd, uint64_t offset, void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, (char*)buf + got, n - got, (off_t)(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += (size_t)r;
    }
    return (long long)got;
}

static long long WriteSome(int fd, const void* data, size_t n) { return ::write(fd, data, n); }

bool WriteAt(int fd, uint64_t offset, const void* data, size_t n) {
    return ::pwrite(fd, data, n, (off_t)offset) == (ssize_t)n;
}

bool SyncAndClose(int fd) {
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

void Close(int fd) { (void)::close(fd); }

bool RenameReplace(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool Remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

bool Stat(const std::string& path, bool followLinks, Info* out) {
    *out = Info();
    struct stat st;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno == ENOENT;
    out->exists = true;
    out->isDir = S_ISDIR(st.st_mode);
    out->isLink = S_ISLNK(st.st_mode);
    out->isRegular = S_ISREG(st.st_mode);
    out->size = (uint64_t)st.st_size;
    out->mtime = (int64_t)st.st_mtime;
    return true;
}

bool SetTimes(const std::string& path, int64_t t) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = (time_t)t;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

void MakeReadOnly(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) (void)::chmod(path.c_str(), st.st_mode & 07555);
}

void ApplyDefaultMode(int fd, bool executable) {
    // umask can only be read by setting it; this runs before any thread.
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    (void)::fchmod(fd, (executable ? 0777 : 0666) & ~mask);
}

std::filesystem::path Path(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8(const std::filesystem::path& p) { return p.string(); }
std::string GenericUtf8(const std::filesystem::path& p) { return p.generic_string(); }

#endif

int WorkerCount(int requested, size_t items) {
#if SFXPACK_THREADS
    size_t n = requested > 0 ? (size_t)requested : std::max(1u, std::thread::hardware_concurrency());
#else
    (void)requested;
    size_t n = 1;
#endif
    return (int)std::max<size_t>(1, std::min(n, items));
}

// WriteSome is each system's single write: its count, or -1 and errno.
bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = (const char*)data;
    while (n > 0) {
        long long w = WriteSome(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace os
}  // namespace sfxpack
