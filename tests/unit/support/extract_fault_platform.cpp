// The recording, fault-injecting seam wrapper of the extraction tests.
#include "support/extract_fault_platform.h"

#include <string.h>

#include <map>

#include "ui/progress.h"

namespace {

// Stands between the code under test and the native platform table: the constructor saves that
// table in g_real and puts these functions in its place. Opens, path calls, reads and writes first
// go through Inject, which counts them and picks the ones to fail; the rest are forwarded to
// g_real. The table's entries take no object, so they find the live one through g_self, and the
// counts and rules are globals too. Hence only one object may exist at a time, and its
// construction starts the counts afresh.
struct Rule {
    ExtractFaultKind kind;
    int nth;
    uint32_t error;
    int mode;
};

ExtractFaultPlatform* g_self;
Platform g_real;
std::vector<Rule> g_rules;
int g_counts[FAULT_KIND_COUNT];
std::map<int, int> g_openCounts;  // per mode
uint32_t g_injectedError;
std::map<PlatformFile*, std::string> g_openPaths;

// True when this call of `kind` is to fail; counts the call.
bool Inject(ExtractFaultKind kind, int mode = -1) {
    // The counts rise whether or not a rule matches, so a rule fires at most once. With a rule for
    // the 2nd open in mode 1, opens in modes 0, 1 and 1 fail at the third: n is 3 there, but nm is
    // 2.
    int n = ++g_counts[kind];
    int nm = kind == FAULT_OPEN ? ++g_openCounts[mode] : 0;
    for (const Rule& r : g_rules) {
        if (r.kind != kind) continue;
        if (r.mode >= 0 ? (r.mode == mode && r.nth == nm) : r.nth == n) {
            g_injectedError = r.error;
            return true;
        }
    }
    // A counted call that is not made to fail drops the injected code, so LastError goes back to
    // the native error.
    g_injectedError = 0;
    return false;
}

void Event(const std::string& text, bool ok) { g_self->events.push_back(ok ? text : text + " FAILED"); }

PlatformFile* Open(const char* path, int mode) {
    std::string e = "open " + std::to_string(mode) + " " + path;
    if (Inject(FAULT_OPEN, mode)) {
        Event(e, false);
        return nullptr;
    }
    PlatformFile* f = g_real.openFile(path, mode);
    Event(e, f != nullptr);
    if (f) g_openPaths[f] = path;
    return f;
}

int32_t Read(PlatformFile* f, void* buf, uint32_t n) {
    if (Inject(FAULT_READ)) return -1;
    return g_real.readFile(f, buf, n);
}

int32_t Write(PlatformFile* f, const void* buf, uint32_t n) {
    // A failed write delivers nothing, as a full disk does.
    if (Inject(FAULT_WRITE)) return 0;
    return g_real.writeFile(f, buf, n);
}

int Close(PlatformFile* f) {
    // The path is read before the erase, which must happen because a later open may return the
    // same pointer.
    Event("close " + g_openPaths[f], true);
    g_openPaths.erase(f);
    return g_real.closeFile(f);
}

int PathCall(ExtractFaultKind kind, const char* name, int (*real)(const char*), const char* path) {
    std::string e = std::string(name) + " " + path;
    if (Inject(kind)) {
        Event(e, false);
        return 0;
    }
    int ok = real(path);
    Event(e, ok != 0);
    return ok;
}

int CreateDir(const char* p) { return PathCall(FAULT_CREATE_DIR, "mkdir", g_real.createDirectory, p); }
int RemoveDir(const char* p) { return PathCall(FAULT_REMOVE_DIR, "rmdir", g_real.removeDirectory, p); }
int DeleteF(const char* p) { return PathCall(FAULT_DELETE, "delete", g_real.deleteFile, p); }
int SetCwd(const char* p) { return PathCall(FAULT_SET_CWD, "cd", g_real.setCurrentDirectory, p); }

uint32_t GetCwd(char* buf, uint32_t size) {
    const std::string& fake = g_self->fakeCurrentDirectory;
    if (fake.empty()) return g_real.getCurrentDirectory(buf, size);
    // The size must cover the terminating null: "D:\X" needs 5 bytes and returns 4, while a
    // smaller buffer is left untouched and gets 0.
    if (fake.size() + 1 > size) return 0;
    memcpy(buf, fake.c_str(), fake.size() + 1);
    return (uint32_t)fake.size();
}

uint32_t LastError() { return g_injectedError ? g_injectedError : g_real.lastError(); }

void Pump(int32_t ratio) {
    // The counters are copied before onPump runs, so nothing the callback changes shows in this
    // entry.
    g_self->pumps.push_back({ratio, progressState.blocksDone, progressState.recordStartPercent,
                             progressState.recordEndPercent});
    if (g_self->onPump) g_self->onPump(ratio);
}

int ShowMessage(int owner, const char* text, unsigned type) {
    g_self->messages.push_back(text);
    g_self->messageOwners.push_back(owner);
    return g_real.showMessage(owner, text, type);
}

void ShowProgress(int withBar) { Event("show " + std::to_string(withBar), true); }

void Launch(const char* command) {
    g_self->launches.push_back(command);
    Event(std::string("launch ") + command, true);
}

}  // namespace

ExtractFaultPlatform::ExtractFaultPlatform() {
    // The reset comes before the copy; otherwise g_real could hold these wrappers, and forwarding
    // would call itself without end.
    platformReset();
    g_real = platform;
    g_self = this;
    g_rules.clear();
    for (int& c : g_counts) c = 0;
    g_openCounts.clear();
    g_injectedError = 0;
    g_openPaths.clear();
    platform.openFile = Open;
    platform.readFile = Read;
    platform.writeFile = Write;
    platform.closeFile = Close;
    platform.createDirectory = CreateDir;
    platform.removeDirectory = RemoveDir;
    platform.deleteFile = DeleteF;
    platform.setCurrentDirectory = SetCwd;
    platform.getCurrentDirectory = GetCwd;
    platform.lastError = LastError;
    platform.pumpProgress = Pump;
    platform.showMessage = ShowMessage;
    platform.showProgressWindow = ShowProgress;
    platform.launchFollowOn = Launch;
}

ExtractFaultPlatform::~ExtractFaultPlatform() {
    platformReset();
    g_self = nullptr;
}

void ExtractFaultPlatform::FailNth(ExtractFaultKind kind, int nth, uint32_t win32Error, int mode) {
    g_rules.push_back({kind, nth, win32Error, mode});
}

std::vector<std::string> ExtractFaultPlatform::EventsOf(const std::string& prefix) const {
    std::vector<std::string> out;
    // A failed call keeps its mark: "rmdir C:\a FAILED" is returned for "rmdir " as "C:\a FAILED".
    for (const std::string& e : events)
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e.substr(prefix.size()));
    return out;
}
