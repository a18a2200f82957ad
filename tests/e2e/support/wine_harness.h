// SPDX-License-Identifier: Zlib
// The end-to-end harness: runs the real sfxstub.exe (and packages made from
// it) under Wine, through the Windows helpers of tests/helpers (launcher.exe
// for the environment and the exact command line, uidriver.exe for windows).
//
// Every test gets its own scratch folder, build/host/e2e-scratch/<Suite.Test>,
// with its own TEMP below it (so suite names must differ between the e2e
// executables, which ctest runs side by side). All tests of a run share one persistent
// wineserver and one virtual desktop (./run test starts both); nothing here
// restarts the server, so tests may run side by side.
#ifndef SFX_E2E_WINE_HARNESS_H
#define SFX_E2E_WINE_HARNESS_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "package/descriptor.h"
#include "tests/support/file_bytes.h"

namespace e2e {

namespace fs = std::filesystem;

// ---- Host processes ---------------------------------------------------------

struct ProcessResult {
    int exitCode = -1;      // the exit status, or -1 when killed or not started
    bool timedOut = false;  // killed (with its process group) at the deadline
    std::string out, err;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Run argv[0] (looked up in PATH) with extra environment variables, capture
// its output, kill its whole process group when the timeout runs out.
ProcessResult RunProcess(const std::vector<std::string>& argv, const EnvList& env,
                         std::chrono::milliseconds timeout);

// `sfxpack build SOURCE -o PACKAGE --quiet OPTIONS...` with the real tool;
// `env` adds to (or, with an empty value, overrides) the environment.
ProcessResult BuildPackage(const fs::path& source, const fs::path& package,
                           const std::vector<std::string>& options = {}, const EnvList& env = {});

// A process started in the background; killed on destruction if still running.
class Process {
public:
    Process(const std::vector<std::string>& argv, const EnvList& env);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Wait for the end (collecting output); kill it at the deadline.
    ProcessResult Wait(std::chrono::milliseconds timeout);

private:
    int pid_ = -1, outFd_ = -1, errFd_ = -1;
    bool done_ = false;
};

// ---- Wine, prefix and paths -------------------------------------------------

fs::path WinePrefix();   // WINEPREFIX, else build/wineprefix beside the host tree
fs::path Win32Build();   // the win32 tree: sfxstub.exe and the helpers
fs::path StubExe();      // build/win32/sfxstub.exe
fs::path HelperExe(const std::string& name);  // build/win32/<name>.exe
fs::path SfxpackExe();   // build/host/sfxpack
// sfxpack.exe of the Windows tool tree for `arch` ("x86" or "x64"):
// build/win-<arch>/sfxpack.exe.
fs::path WindowsToolExe(const std::string& arch);
// The 64-bit prefix that runs the x64 tool (the shared one is a 32-bit
// Windows): SFX_WINEPREFIX64, else build/wineprefix64 beside the host tree.
fs::path WinePrefix64();
fs::path RemovableRoot();  // the folder behind drive R: (DRIVE_REMOVABLE)

// The environment every wine call gets: WINEPREFIX, WINEDEBUG, plus `extra`.
EnvList WineEnv(const EnvList& extra = {}, const fs::path& prefix = {});

// `wine program args...` with a timeout, in the shared prefix unless
// `extraEnv` names another WINEPREFIX.
ProcessResult RunWine(const fs::path& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      const EnvList& extraEnv = {});

// Host path <-> Windows path: drive_c of the prefix is C:, R: is
// RemovableRoot(), everything else is Z: (the host's /).
std::string ToWindows(const fs::path& host);
fs::path ToHost(const std::string& windows);

// The per-test scratch folder, emptied when first asked for in a test.
fs::path ScratchDir();

// ---- Bytes and code pages ---------------------------------------------------

std::string Cp1252ToUtf8(const std::string& bytes);
std::string Utf8ToCp1252(const std::string& utf8);  // characters outside cp1252 become '?'

// ---- Running a package ------------------------------------------------------

struct RunOptions {
    // The whole command line, byte for byte. Empty: "<program path>" quoted,
    // then a blank and `args` when `args` is not empty.
    std::string commandLine;
    std::string args;
    // Windows environment of the package, in order. A value of nullopt unsets
    // the variable. TEMP defaults to <scratch>/temp (created) unless named here.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string cwd;           // Windows path; default: the scratch folder
    std::string tz = "UTC";    // Unix TZ of the Wine processes
    std::string lcAll;         // Unix LC_ALL (e.g. ja_JP.UTF-8 for code page 932)
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    fs::path prefix;           // another Wine prefix (see ClonedPrefix); default: the shared one
};

struct RunResult {
    bool started = false;    // CreateProcessA succeeded
    bool timedOut = false;   // the package was ended by the launcher's timeout
    uint32_t exitCode = 0;   // the package's exit code
    uint32_t startError = 0; // Win32 error when it did not start
    std::string launcherOutput;  // launcher's stdout and stderr, for failure messages
};

// Run the package and wait for it.
RunResult RunPackage(const fs::path& exe, const RunOptions& options = {});

// Run the package in the background, to drive its windows.
class BackgroundRun {
public:
    BackgroundRun(const fs::path& exe, const RunOptions& options = {});
    // The package's Windows process id, once it has started (0 when it did not).
    unsigned Pid(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    RunResult Finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // True once the package has ended (the launcher has written its outcome).
    bool Ended() const;

private:
    fs::path pidFile_, exitFile_;
    std::chrono::milliseconds timeout_;
    std::optional<Process> launcher_;
    unsigned pid_ = 0;
};

// ---- The stub and its descriptor ---------------------------------------------

// Copy sfxstub.exe to `dest` (folders created).
void CopyStub(const fs::path& dest);

// The descriptor of a bare stub: magic 404, version 6, no records, empty texts.
PackageDescriptor PlaceholderDescriptor();

// Offset of the descriptor placeholder in a program file, or -1 when the file
// holds no single clear placeholder (magic 404, version 6, empty scrambled texts).
long FindDescriptorPlaceholder(const std::string& image);

// A tmpfs of `kib` KiB at `dir` (a small drive to fill), unmounted on
// destruction; ok() false when mounting is not permitted here.
class SmallDrive {
public:
    SmallDrive(const fs::path& dir, int kib);
    ~SmallDrive();
    SmallDrive(const SmallDrive&) = delete;
    SmallDrive& operator=(const SmallDrive&) = delete;
    bool ok() const { return ok_; }

private:
    fs::path dir_;
    bool ok_ = false;
};

// Overwrite the placeholder of `exe` with `d`, its texts scrambled with the
// stub's own key. False when the placeholder is not found.
bool PatchDescriptor(const fs::path& exe, const PackageDescriptor& d);

// Rename the descriptor resource in the PE resource directory (its UTF-16 name
// "MYRESOURCE"), so that the program finds no descriptor. False when the name
// is not found exactly once.
bool HideDescriptorResource(const fs::path& exe);

// ---- Windows of a running package (uidriver.exe) ------------------------------

struct Rect {
    long left = 0, top = 0, right = 0, bottom = 0;
};

struct WindowInfo {
    std::string hwnd;  // as uidriver prints it, e.g. "0x0001006e"
    std::string cls, title;  // UTF-8
    Rect rect;
    bool visible = false;
};

struct ControlInfo {
    int id = 0;
    std::string cls, text;  // UTF-8
    Rect rect;
    bool visible = false;
};

ProcessResult UiDriver(const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
// A line of uidriver's output: tab-separated name=value fields; a value with
// its \t, \r and \n escapes undone.
std::map<std::string, std::string> UiDriverFields(const std::string& line);
std::string UiDriverUnescape(const std::string& value);

// Wait for a visible top-level window of process `pid` (of class `cls` when given).
std::optional<WindowInfo> WaitWindow(unsigned pid, const std::string& cls = "",
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
std::vector<WindowInfo> TopWindows(unsigned pid);  // visible or not
std::vector<ControlInfo> Controls(const std::string& hwnd);
bool PressButton(const std::string& hwnd, int id);
bool WaitWindowGone(const std::string& hwnd,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct MessageBoxInfo {
    std::string hwnd, title, text;     // text: the static control 65535
    std::vector<std::string> buttons;  // button texts, in control order
    std::vector<int> buttonIds;
};

// Wait for a message box (a visible dialog with the static 65535) of `pid`.
std::optional<MessageBoxInfo> WaitMessageBox(unsigned pid,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// ---- A private copy of the prefix ----------------------------------------------

// A copy of the shared prefix (hard links, registry files copied) with a
// server of its own, for cases that need a changed machine (such as a
// removable C: drive) without touching the shared server. It uses Wine's
// null graphics driver: windows and message boxes work, but nothing reaches
// the shared display (no pixels to capture there). The server is stopped and
// the copy removed on destruction. Programs that change files of the copy in
// place would change the shared prefix's (hard-linked) files too; the stub
// and the helpers only create files and folders.
class ClonedPrefix {
public:
    explicit ClonedPrefix(const fs::path& dir);
    ~ClonedPrefix();
    ClonedPrefix(const ClonedPrefix&) = delete;
    ClonedPrefix& operator=(const ClonedPrefix&) = delete;
    const fs::path& Dir() const { return dir_; }
    bool ok() const { return ok_; }
    // Declare drive `letter` (a lower-case letter) of the copy removable;
    // call before the first program runs in it.
    bool MakeDriveRemovable(char letter);

private:
    fs::path dir_;
    bool ok_ = false;
};

}  // namespace e2e

#endif
