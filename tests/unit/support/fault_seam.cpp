// SPDX-License-Identifier: Zlib
// The recording, fault-injecting and escape-watching seam of the unit tests.
#include "support/fault_seam.h"

#include <unistd.h>

#include <cstring>

#include "platform/platform_posix.h"
#include "ui/progress.h"

namespace {

// Wraps the platform table and the stub hooks for one test at a time, with the table's functions
// reaching the live FaultSeam through this pointer. A wrapped file call is counted by Hit, which
// decides whether it fails; otherwise it goes on to the table saved in `real`. Calls that name a
// path to be changed are first passed to CheckInside, which notes those outside the work directory
// but does not stop them. Open remembers each handle's path, so that a later failure on the handle
// can name its file.
FaultSeam* g_seam;

// Indexed by FaultKind, so the order must follow the enum; a kind added there without a name here
// would leave a null pointer at the end.
const char* const kKindNames[FK_KIND_COUNT] = {
    "open", "read", "write", "seek", "length", "close", "set file time", "set attributes",
    "create dir", "remove dir", "delete", "get current dir", "set current dir"};

// Modes that only read: the program's own file and archives being read.
bool ReadsOnly(int mode) {
    return mode == PF_OPEN_READ_DENY_WRITE || mode == PF_OPEN_READ || mode == PF_OPEN_READ_WRITE;
}

PlatformFile* Open(const Platform*, const char* path, int mode) {
    FaultSeam& s = *g_seam;
    std::string e = "open " + std::to_string(mode) + " " + path;
    // Checked before the fault decision, so an escape is noted even when the open is made to fail.
    if (!ReadsOnly(mode)) s.CheckInside("open", path);
    if (s.Hit(FK_OPEN, mode)) {
        // These follow Hit, which has just set the mode to -1 and onSelf to false.
        s.fired.mode = mode;
        s.fired.path = path;
        s.fired.onSelf = s.IsSelf(path);
        s.Event(e, false);
        return nullptr;
    }
    PlatformFile* f = s.real.openFile(&s.real, path, mode);
    s.Event(e, f != nullptr);
    if (f != nullptr) s.handles[f] = path;
    return f;
}

// The call on a handle that is to fail names its file.
bool HitOn(FaultKind k, PlatformFile* f) {
    FaultSeam& s = *g_seam;
    if (!s.Hit(k)) return false;
    s.fired.path = s.PathOf(f);
    s.fired.onSelf = s.IsSelf(s.fired.path.c_str());
    return true;
}

int32_t Read(const Platform*, PlatformFile* f, void* buf, uint32_t n) {
    if (HitOn(FK_READ, f)) return -1;
    return g_seam->real.readFile(&g_seam->real, f, buf, n);
}

int32_t Write(const Platform*, PlatformFile* f, const void* buf, uint32_t n) {
    if (HitOn(FK_WRITE, f)) {
        if (!g_seam->writeFaultLandsHalf) return 0;
        // Half of one byte is nothing, so such a write is refused outright. Larger ones land
        // rounded down: of 7 bytes, 3 are written and the native count is returned.
        if (n < 2) return -1;
        return g_seam->real.writeFile(&g_seam->real, f, buf, n / 2);
    }
    return g_seam->real.writeFile(&g_seam->real, f, buf, n);
}

int Seek(const Platform*, PlatformFile* f, int64_t offset, int whence) {
    if (HitOn(FK_SEEK, f)) return 0;
    return g_seam->real.seekFile(&g_seam->real, f, offset, whence);
}

int64_t Length(const Platform*, PlatformFile* f) {
    // Failure is -1 because 0 is the length of an empty file.
    if (HitOn(FK_LENGTH, f)) return -1;
    return g_seam->real.fileLength(&g_seam->real, f);
}

// A failed close still releases the handle, as CloseHandle does.
int Close(const Platform*, PlatformFile* f) {
    FaultSeam& s = *g_seam;
    // Decided while the handle is still in the map, since HitOn looks up its path. The native
    // close runs even when a failure is reported, so no descriptor leaks.
    bool fail = HitOn(FK_CLOSE, f);
    s.Event("close " + s.PathOf(f), true);
    s.handles.erase(f);
    int ok = s.real.closeFile(&s.real, f);
    return fail ? 0 : ok;
}

int SetTime(const Platform*, PlatformFile* f, uint16_t date, uint16_t time, int mode) {
    if (HitOn(FK_SET_TIME, f)) return 0;
    return g_seam->real.setFileTime(&g_seam->real, f, date, time, mode);
}

int SetAttributes(const Platform*, const char* path, uint32_t a) {
    FaultSeam& s = *g_seam;
    // This call is checked and counted but adds nothing to `events`.
    s.CheckInside("set attributes", path);
    if (s.Hit(FK_SET_ATTRIBUTES)) {
        s.fired.path = path;
        return 0;
    }
    return s.real.setFileAttributes(&s.real, path, a);
}

// `check`: the call changes what lies at `path` (changing the directory
// writes nothing: it is counted and failed, not checked).
int PathCall(FaultKind k, const char* call, const char* event, bool check,
             int (*real)(const Platform*, const char*), const char* path) {
    FaultSeam& s = *g_seam;
    // Events and escapes use different words for one call: a removal is "rmdir C:\x" in `events`
    // and "remove dir C:\x" in `escapes`.
    std::string e = std::string(event) + " " + path;
    if (check) s.CheckInside(call, path);
    if (s.Hit(k)) {
        s.fired.path = path;
        s.Event(e, false);
        return 0;
    }
    int ok = real(&s.real, path);
    s.Event(e, ok != 0);
    return ok;
}

int CreateDir(const Platform*, const char* p) {
    return PathCall(FK_CREATE_DIR, "create dir", "mkdir", true, g_seam->real.createDirectory, p);
}
int RemoveDir(const Platform*, const char* p) {
    return PathCall(FK_REMOVE_DIR, "remove dir", "rmdir", true, g_seam->real.removeDirectory, p);
}
int Delete(const Platform*, const char* p) {
    return PathCall(FK_DELETE, "delete", "delete", true, g_seam->real.deleteFile, p);
}
int SetCwd(const Platform*, const char* p) {
    return PathCall(FK_SET_CWD, "set current dir", "cd", false, g_seam->real.setCurrentDirectory, p);
}

uint32_t GetCwd(const Platform*, char* buf, uint32_t size) {
    if (g_seam->Hit(FK_GET_CWD)) return 0;
    const std::string& fake = g_seam->fakeCurrentDirectory;
    if (fake.empty()) return g_seam->real.getCurrentDirectory(&g_seam->real, buf, size);
    if (fake.size() + 1 > size) return 0;
    memcpy(buf, fake.c_str(), fake.size() + 1);
    return (uint32_t)fake.size();
}

uint32_t LastError(const Platform*) {
    // A separate flag, not a nonzero code, selects the injected error, so a rule may inject 0. It
    // holds until the next counted call, as Hit clears it.
    return g_seam->useInjected ? g_seam->injectedError : g_seam->real.lastError(&g_seam->real);
}

void Pump(int32_t ratio) {
    g_seam->pumps.push_back({ratio, progressState.blocksDone, progressState.recordStartPercent,
                             progressState.recordEndPercent});
    if (g_seam->onPump) g_seam->onPump(ratio);
}

int ShowMessage(int owner, const char* text, const char* title, unsigned type) {
    g_seam->messages.push_back(text);
    g_seam->messageOwners.push_back(owner);
    return g_seam->realHooks.showMessage(owner, text, title, type);
}

void ShowProgress(int withBar) { g_seam->Event("show " + std::to_string(withBar), true); }

void Launch(const char* command) {
    g_seam->launches.push_back(command);
    g_seam->Event(std::string("launch ") + command, true);
}

// Lexically resolve "." and ".." in an absolute POSIX path.
std::string Normalise(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The loop runs one past the end so that the last part is closed too. "/w/a/../b/./c" becomes
    // "/w/b/c", and ".." at the root is dropped. Symbolic links are not looked at.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string c = path.substr(start, i - start);
        start = i + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

}  // namespace

const char* FaultKindName(FaultKind k) { return k < FK_KIND_COUNT ? kKindNames[k] : "none"; }

FaultSeam::FaultSeam() { Install(); }

FaultSeam::FaultSeam(const std::string& hostWorkDir, const std::string& selfHostPath)
    : work_(Normalise(hostWorkDir)), self_(Normalise(selfHostPath)) {
    Install();
}

void FaultSeam::Install() {
    // Both resets must come before the copies into `real` and `realHooks`; a copy that held these
    // wrappers would make them call themselves without end.
    platformReset();
    g_seam = this;
    real = platform;
    platform.openFile = Open;
    platform.readFile = Read;
    platform.writeFile = Write;
    platform.seekFile = Seek;
    platform.fileLength = Length;
    platform.closeFile = Close;
    platform.setFileTime = SetTime;
    platform.setFileAttributes = SetAttributes;
    platform.createDirectory = CreateDir;
    platform.removeDirectory = RemoveDir;
    platform.deleteFile = Delete;
    platform.getCurrentDirectory = GetCwd;
    platform.setCurrentDirectory = SetCwd;
    platform.lastError = LastError;
    stubHooksReset();
    realHooks = stubHooks;
    stubHooks.pumpProgress = Pump;
    stubHooks.showMessage = ShowMessage;
    stubHooks.showProgressWindow = ShowProgress;
    stubHooks.launchFollowOn = Launch;
}

FaultSeam::~FaultSeam() {
    platformReset();
    stubHooksReset();
    g_seam = nullptr;
}

void FaultSeam::FailNth(FaultKind kind, int nth, uint32_t win32Error, int mode) {
    // The count runs from the seam's construction, not from this call: after three reads, nth 4
    // fails the next read and nth 2 can no longer fire.
    rules_.push_back({kind, nth, win32Error, mode});
}

bool FaultSeam::Hit(FaultKind kind, int mode) {
    int n = ++calls[kind];
    int nm = kind == FK_OPEN ? ++openCounts_[mode] : 0;
    // Only the injected error is cleared here; `fired` keeps describing the last failure through
    // later calls that succeed.
    useInjected = false;
    for (const Rule& r : rules_) {
        if (r.kind != kind) continue;
        if (r.mode >= 0 ? (r.mode == mode && r.nth == nm) : r.nth == n) {
            useInjected = true;
            injectedError = r.error;
            fired.fired = true;
            fired.mode = -1;
            fired.onSelf = false;
            return true;
        }
    }
    return false;
}

std::vector<std::string> FaultSeam::EventsOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e.substr(prefix.size()));
    return out;
}

std::string FaultSeam::HostPathOf(const char* path) const {
    char p[4096];
    // A path that cannot be converted becomes "?", which matches no work directory, so CheckInside
    // reports it as an escape.
    if (!platformPosixPath(path, p, sizeof p)) return "?";
    std::string s = p;
    if (s.empty() || s[0] != '/') {
        char cwd[4096];
        // Relative paths are joined to the real current directory, even when fakeCurrentDirectory
        // is set.
        s = std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "/" + s;
    }
    return Normalise(s);
}

void FaultSeam::CheckInside(const char* call, const char* path) {
    if (work_.empty()) return;  // made without a work directory: nothing watched
    std::string h = HostPathOf(path);
    // The slash in the comparison keeps siblings out: with /tmp/work, the path /tmp/work/a is
    // inside and /tmp/work2 is not. The work directory itself counts as inside.
    if (h == work_ || h.compare(0, work_.size() + 1, work_ + "/") == 0) return;
    escapes.push_back(std::string(call) + " " + path);
}

bool FaultSeam::IsSelf(const char* path) const { return !self_.empty() && HostPathOf(path) == self_; }

std::string FaultSeam::PathOf(PlatformFile* f) const {
    auto it = handles.find(f);
    return it == handles.end() ? "?" : it->second;
}
