// The counting, fault-injecting and escape-watching seam of the fault
// injection tests.
#include "support/fault_seam.h"

#include <unistd.h>

#include <cstring>

#include "platform/platform_posix.h"

namespace {

FaultSeam* g_seam;

const char* const kKindNames[FK_KIND_COUNT] = {
    "open", "read", "write", "seek", "length", "close", "set file time", "set attributes",
    "create dir", "remove dir", "delete", "get current dir", "set current dir"};

// Modes that only read: the program's own file and archives being read.
bool ReadsOnly(int mode) {
    return mode == PF_OPEN_READ_DENY_WRITE || mode == PF_OPEN_READ || mode == PF_OPEN_READ_WRITE;
}

PlatformFile* Open(const char* path, int mode) {
    FaultSeam& s = *g_seam;
    if (!ReadsOnly(mode)) s.CheckInside("open", path);
    if (s.Hit(FK_OPEN)) {
        s.fired.mode = mode;
        s.fired.path = path;
        s.fired.onSelf = s.IsSelf(path);
        return nullptr;
    }
    PlatformFile* f = s.real.openFile(path, mode);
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

int32_t Read(PlatformFile* f, void* buf, uint32_t n) {
    if (HitOn(FK_READ, f)) return -1;
    return g_seam->real.readFile(f, buf, n);
}

// A full disk takes part of a write: half of it lands, the rest is refused.
int32_t Write(PlatformFile* f, const void* buf, uint32_t n) {
    if (HitOn(FK_WRITE, f)) {
        if (n < 2) return -1;
        return g_seam->real.writeFile(f, buf, n / 2);
    }
    return g_seam->real.writeFile(f, buf, n);
}

int Seek(PlatformFile* f, int64_t offset, int whence) {
    if (HitOn(FK_SEEK, f)) return 0;
    return g_seam->real.seekFile(f, offset, whence);
}

int64_t Length(PlatformFile* f) {
    if (HitOn(FK_LENGTH, f)) return -1;
    return g_seam->real.fileLength(f);
}

// A failed close still releases the handle, as CloseHandle does.
int Close(PlatformFile* f) {
    bool fail = HitOn(FK_CLOSE, f);
    g_seam->handles.erase(f);
    int ok = g_seam->real.closeFile(f);
    return fail ? 0 : ok;
}

int SetTime(PlatformFile* f, uint16_t date, uint16_t time, int mode) {
    if (HitOn(FK_SET_TIME, f)) return 0;
    return g_seam->real.setFileTime(f, date, time, mode);
}

int PathCall(FaultKind k, const char* call, int (*real)(const char*), const char* path) {
    FaultSeam& s = *g_seam;
    s.CheckInside(call, path);
    if (s.Hit(k)) {
        s.fired.path = path;
        return 0;
    }
    return real(path);
}

int SetAttributes(const char* path, uint32_t a) {
    FaultSeam& s = *g_seam;
    s.CheckInside("set attributes", path);
    if (s.Hit(FK_SET_ATTRIBUTES)) {
        s.fired.path = path;
        return 0;
    }
    return s.real.setFileAttributes(path, a);
}
int CreateDir(const char* p) { return PathCall(FK_CREATE_DIR, "create dir", g_seam->real.createDirectory, p); }
int RemoveDir(const char* p) { return PathCall(FK_REMOVE_DIR, "remove dir", g_seam->real.removeDirectory, p); }
int Delete(const char* p) { return PathCall(FK_DELETE, "delete", g_seam->real.deleteFile, p); }

uint32_t GetCwd(char* buf, uint32_t size) {
    if (g_seam->Hit(FK_GET_CWD)) return 0;
    return g_seam->real.getCurrentDirectory(buf, size);
}

// Changing the directory writes nothing: it is counted and failed, not
// checked.
int SetCwd(const char* path) {
    FaultSeam& s = *g_seam;
    if (s.Hit(FK_SET_CWD)) {
        s.fired.path = path;
        return 0;
    }
    return s.real.setCurrentDirectory(path);
}

uint32_t LastError() { return g_seam->useInjected ? g_seam->injectedError : g_seam->real.lastError(); }

int ShowMessage(int, const char* text, unsigned type) {
    g_seam->messages.push_back(text);
    return type == PF_MB_YESNO ? PF_IDYES : PF_IDOK;
}

// Lexically resolve "." and ".." in an absolute POSIX path.
std::string Normalise(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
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

FaultSeam::FaultSeam(const std::string& hostWorkDir, const std::string& selfHostPath)
    : work_(Normalise(hostWorkDir)), self_(Normalise(selfHostPath)) {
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
    platform.showMessage = ShowMessage;
}

FaultSeam::~FaultSeam() {
    platformReset();
    g_seam = nullptr;
}

void FaultSeam::Arm(FaultKind kind, int nth, uint32_t win32Error) {
    armedKind_ = kind;
    armedNth_ = nth;
    armedError_ = win32Error;
}

bool FaultSeam::Hit(FaultKind kind) {
    int n = ++calls[kind];
    useInjected = kind == armedKind_ && n == armedNth_;
    if (!useInjected) return false;
    injectedError = armedError_;
    fired.fired = true;
    return true;
}

std::string FaultSeam::HostPathOf(const char* path) const {
    char p[4096];
    if (!platformPosixPath(path, p, sizeof p)) return "?";
    std::string s = p;
    if (s.empty() || s[0] != '/') {
        char cwd[4096];
        s = std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "/" + s;
    }
    return Normalise(s);
}

void FaultSeam::CheckInside(const char* call, const char* path) {
    std::string h = HostPathOf(path);
    if (h == work_ || h.compare(0, work_.size() + 1, work_ + "/") == 0) return;
    escapes.push_back(std::string(call) + " " + path);
}

bool FaultSeam::IsSelf(const char* path) const { return HostPathOf(path) == self_; }

std::string FaultSeam::PathOf(PlatformFile* f) const {
    auto it = handles.find(f);
    return it == handles.end() ? "?" : it->second;
}
