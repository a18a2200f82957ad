// SPDX-License-Identifier: Zlib
// The tool's OS layer on POSIX systems (Linux): the C library's file,
// time, process and signal calls, and iconv for the code pages.
#include "sfxpack/os/os_files.h"

#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sfxpack/base/utf8.h"

extern char** environ;

namespace sfxpack {
namespace os {

// ---- files -----------------------------------------------------------------------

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

long long WriteSome(int fd, const void* data, size_t n) { return ::write(fd, data, n); }

bool WriteAt(int fd, uint64_t offset, const void* data, size_t n) {
    // A short write is no failure yet: a disk that fills up takes part of
    // the bytes and refuses the rest with its own errno on the next try, the
    // cause the message must name (a short count sets none).
    const char* p = (const char*)data;
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, (off_t)offset);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= (size_t)w;
        offset += (uint64_t)w;
    }
    return true;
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
    out->isDevice = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    out->isFifo = S_ISFIFO(st.st_mode);
    out->isSocket = S_ISSOCK(st.st_mode);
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

void KeepOwnerAndMode(const std::string& path, const std::string& from) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return;
    // The owner first: a change of owner clears the set-user-ID bits that
    // the mode then puts back. Only root may give a file away; anyone may
    // give it a group they belong to.
    if (::chown(path.c_str(), st.st_uid, st.st_gid) != 0) (void)::chown(path.c_str(), (uid_t)-1, st.st_gid);
    (void)::chmod(path.c_str(), st.st_mode & 07777);
}

bool ReadLink(const std::string& path, std::string* target) {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if ((size_t)n < buf.size()) {
            target->assign(buf.data(), (size_t)n);
            return true;
        }
        buf.resize(buf.size() * 2);
    }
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

bool FolderWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

std::filesystem::path Path(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8(const std::filesystem::path& p) { return p.string(); }
std::string GenericUtf8(const std::filesystem::path& p) { return p.generic_string(); }

// ---- times -----------------------------------------------------------------------

bool LocalTime(int64_t t, struct tm* out) {
    time_t tt = (time_t)t;
    return localtime_r(&tt, out) != nullptr;
}

bool UtcTime(int64_t t, struct tm* out) {
    time_t tt = (time_t)t;
    return gmtime_r(&tt, out) != nullptr;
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

// ---- the console and the arguments ----------------------------------------------

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void UseUtf8Console() {}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

void UseBinaryMode(int) {}

namespace {

// The first failure of a write to stdout: the C library's stream drops
// what it could not write and keeps only a flag, and errno has changed by
// the time the command ends.
int g_stdoutError = 0;

ssize_t WriteStandardOutput(void*, const char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(1, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (g_stdoutError == 0) g_stdoutError = w == 0 ? ENOSPC : errno;
            return 0;  // the stream's error flag, and what is left is dropped
        }
        done += (size_t)w;
    }
    return (ssize_t)n;
}

int CloseStandardOutputFd(void*) {
    if (::close(1) == 0 || errno == EINTR) return 0;
    if (g_stdoutError == 0) g_stdoutError = errno;
    return -1;
}

}  // namespace

void WatchStandardOutput() {
    cookie_io_functions_t io = {nullptr, WriteStandardOutput, nullptr, CloseStandardOutputFd};
    FILE* watched = ::fopencookie(nullptr, "w", io);
    if (watched == nullptr) return;  // the C library's stdout, without the cause
    // Buffered as the C library buffers stdout: by line on a terminal.
    (void)::setvbuf(watched, nullptr, ::isatty(1) == 1 ? _IOLBF : _IOFBF, 1 << 16);
    stdout = watched;
}

bool CloseStandardOutput(std::string* cause) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    int err = errno;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        err = errno;
    }
    if (!failed) return true;
    if (g_stdoutError != 0) err = g_stdoutError;
    *cause = err != 0 ? std::strerror(err) : "write failed";
    return false;
}

// ---- running a program -----------------------------------------------------------

namespace {

const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kInterruptSignals) sigaddset(&set, sig);
    return set;
}

}  // namespace

bool RunProgram(const std::vector<std::string>& args, void (*track)(long pid), int* exitCode, std::string* output,
                std::string* why) {
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& a : words) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    output->clear();
    *exitCode = -1;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // The interruption signals wait from before the program starts until it
    // is tracked: one that came in between would find no program to end,
    // and it would be left running. The program starts with the mask as it was.
    sigset_t interrupts = InterruptSignals(), saved;
    ::pthread_sigmask(SIG_BLOCK, &interrupts, &saved);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &saved);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        ::close(pipeFds[0]);
        *why = std::strerror(rc);
        return false;
    }
    if (track) track(pid);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    char buf[4096];
    for (;;) {
        ssize_t got = ::read(pipeFds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output->append(buf, (size_t)got);
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (track) track(0);
    if (WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
    return true;
}

// ---- interruptions ---------------------------------------------------------------

namespace {

void (*g_onInterrupt)() = nullptr;

void OnSignal(int sig) {
    int savedErrno = errno;
    g_onInterrupt();
    // End by the same signal, so that the parent sees how the run ended.
    (void)::signal(sig, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    (void)::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    (void)::raise(sig);
    errno = savedErrno;
}

}  // namespace

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_onInterrupt = onInterrupt;
    for (int sig : kInterruptSignals) {
        struct sigaction old;
        // A signal the caller chose to ignore (nohup, a background job)
        // stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnSignal;
        sa.sa_mask = InterruptSignals();
        (void)::sigaction(sig, &sa, nullptr);
    }
}

void RemoveFromHandler(const char* path) { (void)::unlink(path); }

void EndChildFromHandler(long pid) {
    (void)::kill((pid_t)pid, SIGTERM);
    int status;
    while (::waitpid((pid_t)pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void WaitForTheEnd() {
    for (;;) ::pause();
}

// ---- code pages ------------------------------------------------------------------

namespace {

std::string IconvName(int codePage) { return codePage == UTF8_CODE_PAGE ? "UTF-8" : "CP" + std::to_string(codePage); }

}  // namespace

bool ConvertCodePage(const std::string& in, int from, int to, std::string* out, size_t* stopAt) {
    iconv_t cd = iconv_open(IconvName(to).c_str(), IconvName(from).c_str());
    if (cd == (iconv_t)-1) return false;
    out->clear();
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[1024];
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out->append(buf, (size_t)(dst - buf));
        if (rc == (size_t)-1 && errno != E2BIG) {
            ok = false;
            break;
        }
        // glibc counts characters it replaced "irreversibly"; none is
        // acceptable in a name.
        if (rc != (size_t)-1 && rc > 0) {
            ok = false;
            break;
        }
    }
    if (ok) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == (size_t)-1) ok = false;
        out->append(buf, (size_t)(dst - buf));
    }
    if (stopAt) *stopAt = in.size() - srcLeft;
    iconv_close(cd);
    return ok;
}

std::string UpperCase(const std::string& utf8) {
    // The C library's Unicode case mapping, from a UTF-8 locale of its own
    // (the process's locale is left alone); without one, ASCII only.
    static locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp;
        size_t n = DecodeUtf8(utf8, i, &cp);
        if (n == 0) {  // not UTF-8: kept
            out += utf8[i++];
            continue;
        }
        uint32_t up = utf8Locale != (locale_t)0 ? (uint32_t)towupper_l((wint_t)cp, utf8Locale)
                      : cp >= 'a' && cp <= 'z'  ? cp - 32
                                                : cp;
        if (up == cp) out.append(utf8, i, n);
        else AppendUtf8(&out, up);
        i += n;
    }
    return out;
}

bool BackslashSeparates() { return false; }

bool HasCertificateStore() { return false; }

}  // namespace os
}  // namespace sfxpack
