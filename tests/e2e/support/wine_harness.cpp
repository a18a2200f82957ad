// SPDX-License-Identifier: Zlib
// The end-to-end harness: host processes, Wine paths, package runs through
// launcher.exe, descriptor patches and the UI driver.
#include "support/wine_harness.h"

#include "base/texts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace e2e {

using namespace std::chrono;

// ---- Host processes ---------------------------------------------------------

namespace {

// Starts a program with its output and error streams on two pipes. On success the caller owns both
// read ends, which Collect later closes; on failure the result is -1 and no descriptor stays open.
int SpawnChild(const std::vector<std::string>& argv, const EnvList& env, int* outFd, int* errFd) {
    int out[2], err[2];
    if (pipe(out) != 0) return -1;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Own process group, so a timeout kills wine and everything it started.
        setpgid(0, 0);
        // Standard input comes from /dev/null, so a program that reads it meets the end of file
        // instead of waiting on the terminal.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // The variables are laid over the inherited environment in list order, overwriting, so the
        // last entry for a name counts.
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        // execvp wants an array of char* ended by a null pointer. It does not write to the
        // strings, and `argv` outlives the call, so pointing into it is enough.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached when execvp fails. _exit skips the exit handlers and stdio buffers copied from
        // the test program, which exit would run a second time; 127 is the shell's code for a
        // command not found.
        _exit(127);
    }
    // The parent must give up its write ends, or the pipes would not reach end of file while it
    // holds them.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return -1;
    }
    // Set in the parent as well as in the child: whichever runs first, the group exists before
    // Collect or the destructor sends a signal to it.
    setpgid(pid, pid);
    // Drain reads until nothing is left, so an empty pipe has to return an error at once instead
    // of blocking the loop that watches the deadline.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    *outFd = out[0];
    *errFd = err[0];
    return pid;
}

// Appends what the pipe holds now. It stops at end of file or at an error, which includes the
// "would block" of an empty pipe, and repeats a read broken off by a signal.
void Drain(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) into->append(buf, (size_t)n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
}

// Collect output until the child exits (not until the pipes close: a server
// that wine starts on its own would keep them open) or the deadline passes.
ProcessResult Collect(int pid, int outFd, int errFd, milliseconds timeout) {
    ProcessResult r;
    auto deadline = steady_clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        // At most 20 ms pass before the child and the clock are looked at again, even if no output
        // comes. The result is not needed, since both pipes are drained either way; the steady
        // draining keeps a talkative child from blocking on a full pipe.
        poll(fds, 2, 20);
        Drain(outFd, &r.out);
        Drain(errFd, &r.err);
        int status = 0;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            // The child may have written between the drain above and its exit, so the pipes are
            // read once more or its last lines would be lost.
            Drain(outFd, &r.out);
            Drain(errFd, &r.err);
            // A child ended by a signal has no exit status of its own and is reported as -1.
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (steady_clock::now() >= deadline) {
            // The negative number addresses the whole process group. The waitpid after it blocks
            // until the child is reaped, so no zombie is left behind.
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.timedOut = true;
            break;
        }
    }
    close(outFd);
    close(errFd);
    return r;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const EnvList& env,
                         milliseconds timeout) {
    int outFd, errFd;
    int pid = SpawnChild(argv, env, &outFd, &errFd);
    if (pid < 0) return ProcessResult{};
    return Collect(pid, outFd, errFd, timeout);
}

Process::Process(const std::vector<std::string>& argv, const EnvList& env) {
    pid_ = SpawnChild(argv, env, &outFd_, &errFd_);
    // A failed start counts as done, so neither Wait nor the destructor touches a pid or
    // descriptors that do not exist.
    done_ = pid_ < 0;
}

Process::~Process() {
    if (!done_) {
        // The group is killed first; Collect with a zero timeout then reaps the child and closes
        // the pipes.
        kill(-pid_, SIGKILL);
        (void)Collect(pid_, outFd_, errFd_, milliseconds(0));
    }
}

ProcessResult Process::Wait(milliseconds timeout) {
    // The result can be fetched once: Collect closes the descriptors and reaps the pid, so a
    // second call, or one after a failed start, gets a default result.
    if (done_) return ProcessResult{};
    done_ = true;
    return Collect(pid_, outFd_, errFd_, timeout);
}

// ---- Wine, prefix and paths -------------------------------------------------

fs::path WinePrefix() {
    const char* p = getenv("WINEPREFIX");
    if (p && *p) return fs::path(p);
    return fs::path(SFX_HOST_BUILD).parent_path() / "wineprefix";
}

fs::path Win32Build() { return fs::path(SFX_WIN32_BUILD); }
fs::path StubExe() { return Win32Build() / "sfxstub.exe"; }
fs::path HelperExe(const std::string& name) { return Win32Build() / (name + ".exe"); }
fs::path SfxpackExe() { return fs::path(SFX_HOST_BUILD) / "sfxpack"; }
fs::path WindowsToolExe(const std::string& arch) {
    return fs::path(SFX_WINDOWS_TOOL_BUILDS) / ("win-" + arch) / "sfxpack.exe";
}

fs::path WinePrefix64() {
    const char* p = getenv("SFX_WINEPREFIX64");
    if (p && *p) return fs::path(p);
    return fs::path(SFX_HOST_BUILD).parent_path() / "wineprefix64";
}

ProcessResult BuildPackage(const fs::path& source, const fs::path& package,
                           const std::vector<std::string>& options, const EnvList& env) {
    // The packer is run directly on the host, without Wine, and has five minutes. `options` follow
    // the fixed arguments.
    std::vector<std::string> argv = {SfxpackExe().string(), "build", source.string(), "-o",
                                     package.string(), "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunProcess(argv, env, std::chrono::milliseconds(300000));
}

fs::path RemovableRoot() {
    std::error_code ec;
    // A drive letter is a symbolic link in dosdevices; canonical follows it to the real folder.
    // Without an "r:" drive it fails and the result is an empty path.
    fs::path p = fs::canonical(WinePrefix() / "dosdevices" / "r:", ec);
    return ec ? fs::path() : p;
}

EnvList WineEnv(const EnvList& extra, const fs::path& prefix) {
    EnvList env = {{"WINEPREFIX", (prefix.empty() ? WinePrefix() : prefix).string()},
                   {"WINEDEBUG", "-all"}};
    // The extras come last because SpawnChild sets the variables in order: a WINEPREFIX or
    // WINEDEBUG given by the caller replaces the one above.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

ProcessResult RunWine(const fs::path& program, const std::vector<std::string>& args,
                      milliseconds timeout, const EnvList& extraEnv) {
    std::vector<std::string> argv = {"wine", program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, WineEnv(extraEnv), timeout);
}

namespace {

// A string shorter than the prefix simply compares unequal, so an empty or half-written exit file
// needs no check of its own.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string Backslashes(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

}  // namespace

// Maps a host path to the drive under which Wine sees it. With the shared prefix at /w,
// "/w/drive_c/a/b" becomes "C:\a\b" and "/tmp/x" becomes "Z:\tmp\x".
std::string ToWindows(const fs::path& host) {
    std::string abs = fs::absolute(host).lexically_normal().string();
    std::string driveC = (WinePrefix() / "drive_c").lexically_normal().string();
    if (abs == driveC) return "C:\\";
    // The slash is part of the comparison so that a sibling such as "drive_c2" is not taken for a
    // folder on C:.
    if (StartsWith(abs, driveC + "/")) return "C:" + Backslashes(abs.substr(driveC.size()));
    return "Z:" + Backslashes(abs);
}

fs::path ToHost(const std::string& windows) {
    // A path without a drive letter is handed back unchanged, backslashes included.
    if (windows.size() < 2 || windows[1] != ':') return fs::path(windows);
    // For "C:\a\b" the rest is "\a\b", then "/a/b", then "a/b". The leading slashes must go,
    // because joining an absolute path to `root` would discard `root`.
    std::string rest = windows.substr(2);
    for (char& c : rest)
        if (c == '\\') c = '/';
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    char drive = (char)tolower((unsigned char)windows[0]);
    // Z: is taken to be the host's root and C: the prefix's drive_c; other letters go through
    // their link in dosdevices, whose names are lower case.
    fs::path root = drive == 'z'   ? fs::path("/")
                    : drive == 'c' ? WinePrefix() / "drive_c"
                                   : WinePrefix() / "dosdevices" / (std::string(1, drive) + ":");
    return rest.empty() ? root : root / rest;
}

// The scratch folders live in the build tree, but Wine is shown them through
// a short link in /tmp: the stub refuses a TEMP of 127 characters or more, and
// a checkout's own path must not decide whether a test passes.
static fs::path ScratchRoot() {
    static fs::path root;
    if (!root.empty()) return root;
    fs::path real = fs::path(SFX_HOST_BUILD) / "e2e-scratch";
    std::error_code ec;
    fs::create_directories(real, ec);
    char name[64];
    // The name comes from the scratch folder's full path, cut to 32 bits or 8 hex digits, so test
    // programs of one build tree share a link and other trees normally get their own.
    snprintf(name, sizeof name, "/tmp/sfxe2e-%08zx",
             std::hash<std::string>()(fs::absolute(real).string()) & 0xFFFFFFFFu);
    fs::path link(name);
    // The test programs start together and all make this link: each one makes
    // its own under a private name and renames it over the shared one, so the
    // link is replaced in one step and never missing while another program
    // already works through it.
    if (fs::read_symlink(link, ec) != fs::absolute(real)) {
        // The process id makes the name private. A link of that name may remain from an earlier
        // process with the same id, hence the removal before it is made.
        fs::path mine = link.string() + "." + std::to_string(getpid());
        fs::remove(mine, ec);
        fs::create_directory_symlink(fs::absolute(real), mine, ec);
        if (!ec) fs::rename(mine, link, ec);
        if (ec) fs::remove(mine, ec);
    }
    // The link is read back instead of trusting the steps above. If it does not lead to this
    // build's folder, the long real path is used.
    root = fs::read_symlink(link, ec) == fs::absolute(real) ? link : real;
    return root;
}

// The folder of the running test, emptied at the first call in that test and kept for the later
// ones, so helpers can call this freely without losing files.
fs::path ScratchDir() {
    static std::string current;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
    // Parameterised tests have slashes in their names, which would otherwise create nested
    // folders.
    for (char& c : name)
        if (c == '/' || c == ' ') c = '_';
    fs::path dir = ScratchRoot() / name;
    if (current != name) {
        current = name;
        std::error_code ec;
        fs::remove_all(dir, ec);
        // WriteJob keeps its job, pid and exit files here, apart from the files of the test
        // itself.
        fs::create_directories(dir / ".harness");
    }
    return dir;
}

// ---- Bytes and code pages ---------------------------------------------------

namespace {

// Code points of cp1252's 0x80..0x9F (0 where the code page has no character).
const char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes one to three bytes, which is enough here: the table and Latin-1 stay below 0x10000. For
// 0x20AC the bytes are E2 82 AC.
void PutUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        *out += (char)c;
    } else if (c < 0x800) {
        *out += (char)(0xC0 | (c >> 6));
        *out += (char)(0x80 | (c & 0x3F));
    } else {
        *out += (char)(0xE0 | (c >> 12));
        *out += (char)(0x80 | ((c >> 6) & 0x3F));
        *out += (char)(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string Cp1252ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        char32_t c = b;
        // Outside 0x80..0x9F a cp1252 byte equals its code point. Inside, the table decides, and a
        // gap such as 0x81 becomes U+FFFD, the replacement character.
        if (b >= 0x80 && b < 0xA0) c = kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : 0xFFFD;
        PutUtf8(c, &out);
    }
    return out;
}

std::string Utf8ToCp1252(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = (unsigned char)utf8[i];
        char32_t c;
        // The lead byte alone gives the length; the input is expected to be valid UTF-8. A
        // sequence cut off at the end of the string is decoded from the bytes present, without
        // reading past the end.
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (len == 1) c = b;
        else if (len == 2) c = b & 0x1F;
        else if (len == 3) c = b & 0x0F;
        else c = b & 0x07;
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
        i += len;
        // These code points have the same value in cp1252. The range 0x80..0x9F is left out, since
        // those bytes stand for other characters there.
        if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
            out += (char)c;
            continue;
        }
        char mapped = '?';
        // Searches the table backwards, from character to byte: 0x20AC is found at index 0 and
        // gives 0x80. A character with no entry stays '?'.
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] == c && c != 0) mapped = (char)(0x80 + k);
        out += mapped;
    }
    return out;
}

// ---- Running a package ------------------------------------------------------

namespace {

struct LaunchFiles {
    fs::path job, pid, exit;
};

// Numbers the launches of this test program, so several runs within one test do not share job, pid
// or exit files.
std::atomic<int> g_launchCount{0};

// Writes the launcher's instructions as a text file, one per line, and returns the three paths
// that belong together. The pid and exit files are only named here; nothing creates them yet.
LaunchFiles WriteJob(const fs::path& exe, const RunOptions& o) {
    fs::path scratch = ScratchDir();
    int n = ++g_launchCount;
    LaunchFiles f;
    f.job = scratch / ".harness" / ("launch" + std::to_string(n) + ".job");
    f.pid = scratch / ".harness" / ("launch" + std::to_string(n) + ".pid");
    f.exit = scratch / ".harness" / ("launch" + std::to_string(n) + ".exit");

    std::string job;
    bool namesTemp = false;
    // Windows ignores case in variable names, so "Temp" counts too. A test that sets or unsets
    // TEMP keeps its choice; otherwise the package gets a folder inside the scratch directory.
    for (const auto& [k, v] : o.env)
        if (strcasecmp(k.c_str(), "TEMP") == 0) namesTemp = true;
    if (!namesTemp) {
        fs::create_directories(scratch / "temp");
        job += "env TEMP=" + ToWindows(scratch / "temp") + "\\\n";
    }
    // An entry without a value asks for the variable to be removed, which is different from
    // setting it to an empty string.
    for (const auto& [k, v] : o.env) job += v ? "env " + k + "=" + *v + "\n" : "unset " + k + "\n";
    job += "cwd " + (o.cwd.empty() ? ToWindows(scratch) : o.cwd) + "\n";
    job += "exit-file " + ToWindows(f.exit) + "\n";
    job += "pid-file " + ToWindows(f.pid) + "\n";
    job += "timeout " + std::to_string(o.timeout.count()) + "\n";
    // A given command line replaces the whole line, program name included. Otherwise the quoted
    // path of the package is used and `args` is appended as it stands, with no quoting added.
    std::string line = o.commandLine;
    if (line.empty()) {
        line = "\"" + ToWindows(exe) + "\"";
        if (!o.args.empty()) line += " " + o.args;
    }
    job += "cmd " + line + "\n";
    WriteBytes(f.job, job);
    return f;
}

std::vector<std::string> LauncherArgv(const LaunchFiles& f) {
    return {"wine", HelperExe("launcher").string(), "--job", ToWindows(f.job)};
}

EnvList LauncherEnv(const RunOptions& o) {
    EnvList extra = {{"TZ", o.tz}};
    // An empty setting adds nothing, so the LC_ALL of the test program, if it has one, is
    // inherited.
    if (!o.lcAll.empty()) extra.push_back({"LC_ALL", o.lcAll});
    return WineEnv(extra, o.prefix);
}

// Turns the exit file into a result. The file decides, not the launcher's own exit code, which
// keeps a package that ended apart from one that did not start or ran out of time.
RunResult ReadOutcome(const fs::path& exitFile, const ProcessResult& p) {
    RunResult r;
    r.launcherOutput = p.out + p.err;
    std::string text = ReadBytes(exitFile);
    if (StartsWith(text, "exit ")) {
        r.started = true;
        // The number starts after the 5 characters of "exit ". It is kept unsigned because Windows
        // exit codes use all 32 bits: "exit 3221225477" is 0xC0000005.
        r.exitCode = (uint32_t)strtoul(text.c_str() + 5, nullptr, 10);
    } else if (StartsWith(text, "error ")) {
        r.startError = (uint32_t)strtoul(text.c_str() + 6, nullptr, 10);
    } else if (StartsWith(text, "timeout")) {
        r.started = true;
        r.timedOut = true;
    } else {
        // No usable exit file, so nothing is known about the package. `started` is not set, and a
        // note in the output says which of the two cases it was.
        r.timedOut = p.timedOut;
        r.launcherOutput += p.timedOut ? "\n[harness: launcher killed at its deadline]"
                                       : "\n[harness: launcher wrote no exit file]";
    }
    return r;
}

}  // namespace

RunResult RunPackage(const fs::path& exe, const RunOptions& options) {
    LaunchFiles f = WriteJob(exe, options);
    // The launcher ends the package at the timeout; the host deadline comes later.
    ProcessResult p = RunProcess(LauncherArgv(f), LauncherEnv(options), options.timeout + seconds(15));
    return ReadOutcome(f.exit, p);
}

BackgroundRun::BackgroundRun(const fs::path& exe, const RunOptions& options)
    : timeout_(options.timeout) {
    // The launcher runs on after the constructor returns; Pid and Ended learn of its progress by
    // polling the two files kept here.
    LaunchFiles f = WriteJob(exe, options);
    pidFile_ = f.pid;
    exitFile_ = f.exit;
    launcher_.emplace(LauncherArgv(f), LauncherEnv(options));
}

// Returns 0 if no pid appeared in time or the run ended before one was seen. A pid once read is
// remembered, and later calls return it at once.
unsigned BackgroundRun::Pid(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (pid_ == 0 && steady_clock::now() < deadline) {
        std::string text = ReadBytes(pidFile_);
        // The closing newline shows that the number is complete. Without this check a half-written
        // "12" of "1234" could be taken for the pid.
        if (!text.empty() && text.back() == '\n') pid_ = (unsigned)strtoul(text.c_str(), nullptr, 10);
        else if (!ReadBytes(exitFile_).empty()) break;  // it did not start
        else std::this_thread::sleep_for(milliseconds(20));
    }
    return pid_;
}

bool BackgroundRun::Ended() const { return !ReadBytes(exitFile_).empty(); }

// Waits for the launcher, then reads the exit file. If the timeout passes first, Wait kills the
// launcher's process group.
RunResult BackgroundRun::Finish(milliseconds timeout) {
    ProcessResult p = launcher_->Wait(timeout);
    return ReadOutcome(exitFile_, p);
}

// ---- The stub and its descriptor ---------------------------------------------

void CopyStub(const fs::path& dest) {
    fs::create_directories(dest.parent_path());
    fs::copy_file(StubExe(), dest, fs::copy_options::overwrite_existing);
}

PackageDescriptor PlaceholderDescriptor() {
    PackageDescriptor d;
    // Everything but the magic and the version is zero, so the encoded form can be computed again
    // and searched for in the stub's image.
    memset(&d, 0, sizeof d);
    d.magic = DESCRIPTOR_MAGIC;
    d.version = DESCRIPTOR_VERSION;
    return d;
}

// Returns the offset of the encoded placeholder, or -1 if there is none or more than one. It is
// found by encoding an equal descriptor and looking for the resulting bytes.
long FindDescriptorPlaceholder(const std::string& image) {
    unsigned char empty[DESCRIPTOR_SIZE];
    PackageDescriptor d = PlaceholderDescriptor();
    EncodeDescriptorWith(scrambleKey, &d, empty);
    long found = -1;
    // The first 8 bytes serve as a quick search key, and the memcmp below confirms the full
    // length. The search resumes one byte after a hit, so overlapping places are looked at as
    // well.
    for (size_t pos = image.find(std::string((const char*)empty, 8)); pos != std::string::npos;
         pos = image.find(std::string((const char*)empty, 8), pos + 1)) {
        // Too few bytes are left for a whole descriptor. Later hits would be closer still to the
        // end, so the search can stop.
        if (image.size() - pos < DESCRIPTOR_SIZE) break;
        if (memcmp(image.data() + pos, empty, DESCRIPTOR_SIZE) != 0) continue;
        if (found >= 0) return -1;  // two candidates: refuse to guess
        found = (long)pos;
    }
    return found;
}

// Needs a copy that still holds the placeholder: once other values are written, a second call
// finds nothing and returns false, leaving the file alone.
bool PatchDescriptor(const fs::path& exe, const PackageDescriptor& d) {
    std::string image = ReadBytes(exe);
    long at = FindDescriptorPlaceholder(image);
    if (at < 0) return false;
    unsigned char bytes[DESCRIPTOR_SIZE];
    EncodeDescriptorWith(scrambleKey, &d, bytes);
    // The new bytes are exactly as long as the old ones, so no other offset in the executable
    // moves.
    image.replace((size_t)at, DESCRIPTOR_SIZE, (const char*)bytes, DESCRIPTOR_SIZE);
    WriteBytes(exe, image);
    return true;
}

bool HideDescriptorResource(const fs::path& exe) {
    // A named resource entry points at a counted UTF-16 string: length 10,
    // then "MYRESOURCE". Changing its last letter leaves the directory sorted
    // (it is the only named entry of its type) and the lookup by name fails.
    std::string name;
    // The length is a 16-bit number with its low byte first, 0A 00, and each letter is likewise
    // followed by a zero byte. The zeros are added as single characters because a string literal
    // would end at them.
    name += '\x0a';
    name += '\0';
    for (char c : std::string(SFX_DESCRIPTOR_NAME)) {
        name += c;
        name += '\0';
    }
    std::string image = ReadBytes(exe);
    size_t at = image.find(name);
    // Changes nothing unless the name occurs exactly once, since a second match could be something
    // other than the directory entry.
    if (at == std::string::npos || image.find(name, at + 1) != std::string::npos) return false;
    // The last two bytes are the final letter and its zero. With 2 + 10 * 2 = 22 bytes the letter
    // is at offset 20, which is size - 2.
    image[at + name.size() - 2] = 'X';
    WriteBytes(exe, image);
    return true;
}

// ---- Windows of a running package (uidriver.exe) ------------------------------

ProcessResult UiDriver(const std::vector<std::string>& args, milliseconds timeout) {
    return RunWine(HelperExe("uidriver"), args, timeout);
}

// Splits a driver line at its tabs and each piece at its first '=', so a value may contain '='
// itself: "title=a=b" gives "a=b". Pieces without '=' are dropped. The values are still escaped.
std::map<std::string, std::string> UiDriverFields(const std::string& line) {
    std::map<std::string, std::string> f;
    std::stringstream s(line);
    std::string item;
    while (std::getline(s, item, '\t')) {
        size_t eq = item.find('=');
        if (eq != std::string::npos) f[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return f;
}

// Turns the two-character forms \t, \r and \n back into control characters. It must run after the
// split into fields, or a tab inside a title would look like a separator.
std::string UiDriverUnescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && strchr("trn", s[i + 1])) {
            out += s[i + 1] == 't' ? '\t' : s[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

namespace {

Rect ParseRect(const std::string& s) {
    Rect r;
    sscanf(s.c_str(), "%ld,%ld,%ld,%ld", &r.left, &r.top, &r.right, &r.bottom);
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        // Console output of a Windows program ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines carry no record, and dropping them means an element of the result can be
        // parsed as one.
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

WindowInfo ParseWindow(const std::string& line) {
    // The map's operator[] adds an empty string for a missing field, so an incomplete line gives
    // empty or false members instead of an exception.
    auto f = UiDriverFields(line);
    WindowInfo w;
    w.hwnd = f["hwnd"];
    w.cls = UiDriverUnescape(f["class"]);
    w.title = UiDriverUnescape(f["title"]);
    w.rect = ParseRect(f["rect"]);
    w.visible = f["visible"] == "1";
    return w;
}

}  // namespace

// An empty `cls` leaves the class filter off. The driver keeps the time, and the host's 15 extra
// seconds let it start and report; its failure and its timeout both come back as nullopt.
std::optional<WindowInfo> WaitWindow(unsigned pid, const std::string& cls, milliseconds timeout) {
    std::vector<std::string> args = {"wait", std::to_string(pid), "--timeout",
                                     std::to_string(timeout.count())};
    if (!cls.empty()) {
        args.push_back("--class");
        args.push_back(cls);
    }
    ProcessResult r = UiDriver(args, timeout + seconds(15));
    if (r.exitCode != 0 || r.out.empty()) return std::nullopt;
    return ParseWindow(Lines(r.out).at(0));
}

std::vector<WindowInfo> TopWindows(unsigned pid) {
    std::vector<WindowInfo> all;
    for (const auto& line : Lines(UiDriver({"windows", std::to_string(pid)}).out))
        all.push_back(ParseWindow(line));
    return all;
}

std::vector<ControlInfo> Controls(const std::string& hwnd) {
    std::vector<ControlInfo> all;
    for (const auto& line : Lines(UiDriver({"controls", hwnd}).out)) {
        auto f = UiDriverFields(line);
        ControlInfo c;
        // A missing id is an empty string here, which atoi turns into 0.
        c.id = atoi(f["id"].c_str());
        c.cls = UiDriverUnescape(f["class"]);
        c.text = UiDriverUnescape(f["text"]);
        c.rect = ParseRect(f["rect"]);
        c.visible = f["visible"] == "1";
        all.push_back(c);
    }
    return all;
}

bool PressButton(const std::string& hwnd, int id) {
    return UiDriver({"press", hwnd, std::to_string(id)}).exitCode == 0;
}

bool WaitWindowGone(const std::string& hwnd, milliseconds timeout) {
    return UiDriver({"gone", hwnd, std::to_string(timeout.count())}, timeout + seconds(15)).exitCode ==
           0;
}

std::optional<MessageBoxInfo> WaitMessageBox(unsigned pid, milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    for (;;) {
        // The time left is worked out again in each round, so several rounds together still keep
        // to the one timeout.
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto w = WaitWindow(pid, "#32770", left);
        if (!w) return std::nullopt;
        MessageBoxInfo box;
        box.hwnd = w->hwnd;
        box.title = w->title;
        bool hasText = false;
        for (const auto& c : Controls(w->hwnd)) {
            // 65535 is the id -1 seen as a 16-bit number, carried by the static that holds a
            // message box's text.
            if (c.id == 0xFFFF) {
                box.text = c.text;
                hasText = true;
            } else if (strcasecmp(c.cls.c_str(), "Button") == 0 && c.visible) {
                box.buttons.push_back(c.text);
                box.buttonIds.push_back(c.id);
            }
        }
        if (hasText) return box;
        std::this_thread::sleep_for(milliseconds(50));  // some other dialog: wait on
    }
}

// ---- A private copy of the prefix ----------------------------------------------

namespace {

// Set a string value in one of the prefix's registry files (its text form),
// before the server of that prefix has loaded it. `key` is written as the
// file writes it, with doubled backslashes.
bool SetRegistryString(const fs::path& file, const std::string& key, const std::string& name,
                       const std::string& value) {
    std::string reg = ReadBytes(file);
    if (reg.empty()) return false;
    std::string line = "\"" + name + "\"=\"" + value + "\"\n";
    // The newline in front and the closing bracket pin the match to a whole section header, so a
    // subkey whose header merely begins with the same text is not taken.
    size_t at = reg.find("\n[" + key + "]");
    if (at == std::string::npos) {
        reg += "\n[" + key + "] 0\n" + line;
    } else {
        // The search starts at at + 1 to skip the newline matched in front of the header; eol is
        // then the end of the header line.
        size_t eol = reg.find('\n', at + 1);
        if (eol == std::string::npos) return false;
        // A "#time=" line belongs to the header above it, so the value goes in after that line.
        if (reg.compare(eol + 1, 6, "#time=") == 0) eol = reg.find('\n', eol + 1);
        if (eol == std::string::npos) return false;
        reg.insert(eol + 1, line);
    }
    WriteBytes(file, reg);
    return true;
}

}  // namespace

ClonedPrefix::ClonedPrefix(const fs::path& dir) : dir_(dir) {
    std::error_code ec;
    if (fs::exists(dir_ / "system.reg"))  // left by a run that was killed: stop its server
        (void)RunProcess({"wineserver", "-k"}, WineEnv({}, dir_), seconds(20));
    fs::create_directories(dir_.parent_path());
    // Hard links cost nothing; the registry files are written by the clone's
    // server and must be copies of their own. The shared server keeps
    // working in its prefix meanwhile (it saves the registry through a
    // temporary file beside system.reg, reg<n>.tmp, renamed when written), so
    // a name cp has listed may be gone when it links it: copy again.
    ProcessResult cp;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A partial copy has to go before each attempt: if the target folder existed, cp would put
        // the copy inside it, one level too deep.
        fs::remove_all(dir_, ec);
        cp = RunProcess({"cp", "-al", WinePrefix().string(), dir_.string()}, {}, seconds(60));
        if (cp.exitCode == 0) break;
        std::this_thread::sleep_for(milliseconds(200));
    }
    // The test is marked as failed, but a constructor cannot return a result, so it leaves before
    // the registry is edited.
    if (cp.exitCode != 0) {
        ADD_FAILURE() << "cannot copy the prefix to " << dir_ << ": " << cp.err;
        return;
    }
    // Temporary files of the shared server may have been linked along. Removing them here takes
    // away the clone's names for them, not the originals.
    for (const fs::directory_entry& e : fs::directory_iterator(dir_, ec))
        if (e.path().extension() == ".tmp") fs::remove(e.path(), ec);
    for (const char* reg : {"system.reg", "user.reg", "userdef.reg"}) {
        fs::path p = dir_ / reg;
        // The order matters: the file is still a hard link, and writing to it directly would
        // change the shared prefix. Removing the name first makes WriteBytes create a separate
        // file.
        std::string bytes = ReadBytes(p);
        fs::remove(p, ec);
        WriteBytes(p, bytes);
    }
    for (const char* marker : {".sfx-ready", ".sfx-drives"}) fs::remove(dir_ / marker, ec);
    // No windows on the shared display: a second virtual desktop there could
    // cover the pixels that other tests capture from the shared one.
    ok_ = SetRegistryString(dir_ / "user.reg", "Software\\\\Wine\\\\Drivers", "Graphics", "null");
}

// -k tells the clone's server to stop and -w waits until it has gone. Without the wait, it could
// still be saving its registry while the folder is being deleted.
ClonedPrefix::~ClonedPrefix() {
    (void)RunProcess({"wineserver", "-k"}, WineEnv({}, dir_), seconds(20));
    (void)RunProcess({"wineserver", "-w"}, WineEnv({}, dir_), seconds(20));
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Has to be called after construction and before any program runs in the clone. For 'r' it writes
// "r:"="floppy".
bool ClonedPrefix::MakeDriveRemovable(char letter) {
    // The mount manager reads drive types from this key when it starts, which
    // is when the first program of the clone runs.
    return SetRegistryString(dir_ / "system.reg", "Software\\\\Wine\\\\Drives",
                             std::string(1, letter) + ":", "floppy");
}

SmallDrive::SmallDrive(const fs::path& dir, int kib) : dir_(dir) {
    // The mount point must exist before mount is called.
    fs::create_directories(dir);
    std::string opts = "size=" + std::to_string(kib) + "k";
    // The size limit is what makes the drive small: kib = 64 gives "size=64k". Mounting needs
    // privileges the test may not have, so a failure is kept in ok_ and does not throw.
    ok_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

SmallDrive::~SmallDrive() {
    // Only a mount made here is undone. MNT_DETACH takes it out of the tree at once, even if a
    // process still has a file open on it.
    if (ok_) umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace e2e
