// SPDX-License-Identifier: Zlib
// A recording, fault-injecting seam wrapper. Every call of the platform table
// that touches the file system is counted by kind and passed on to the native
// seam, except those a rule makes fail (the N-th call of one kind), which fail
// the way the system reports such a failure. It records what the code under
// test did: file and directory calls in order, messages, progress pumps and
// follow-on launches. Made with a work directory, it also checks every path
// that a call could change against it and keeps those outside as escapes.
#ifndef FAULT_SEAM_H
#define FAULT_SEAM_H

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/stub_hooks.h"
#include "base/win32_errors.h"
#include "platform/platform.h"

enum FaultKind {
    FK_OPEN,
    FK_READ,
    FK_WRITE,
    FK_SEEK,
    FK_LENGTH,
    FK_CLOSE,
    FK_SET_TIME,
    FK_SET_ATTRIBUTES,
    FK_CREATE_DIR,
    FK_REMOVE_DIR,
    FK_DELETE,
    FK_GET_CWD,
    FK_SET_CWD,
    FK_KIND_COUNT
};

const char* FaultKindName(FaultKind k);

// What the last failed call was.
struct FaultFired {
    bool fired = false;
    int mode = -1;         // the open mode, for FK_OPEN
    std::string path;      // the path named, or the file a handle belongs to
    bool onSelf = false;   // the program's own file
};

// One progress pump with the counters as they stood at that moment.
struct SeamPump {
    int32_t ratio;
    int32_t blocksDone;
    int32_t startPercent;
    int32_t endPercent;
};

// Installs itself over a freshly reset `platform` and `stubHooks` when made
// and resets both when destroyed; one at a time.
class FaultSeam {
public:
    FaultSeam();
    // `hostWorkDir`: the work directory on the host, without a final slash,
    // against which changing calls are checked; `selfHostPath`: the
    // program's own file (read only, never an escape).
    FaultSeam(const std::string& hostWorkDir, const std::string& selfHostPath);
    ~FaultSeam();
    FaultSeam(const FaultSeam&) = delete;
    FaultSeam& operator=(const FaultSeam&) = delete;

    // Make the nth (1-based) call of `kind` fail; failing opens, directory
    // calls and deletions leave `win32Error` for lastError. For FK_OPEN,
    // `mode` >= 0 counts only opens with that PlatformOpenMode.
    void FailNth(FaultKind kind, int nth, uint32_t win32Error, int mode = -1);
    // No call fails from here on.
    void Disarm() { rules_.clear(); }

    // A failing write delivers nothing (false) or lands half of its bytes
    // and refuses the rest (true), as a disk that fills up mid-write does.
    bool writeFaultLandsHalf = false;

    int calls[FK_KIND_COUNT] = {};
    FaultFired fired;
    std::vector<std::string> escapes;   // "<call> <path>" outside the work directory

    // Events in call order: "open <mode> <path>", "close <path>",
    // "mkdir <path>", "rmdir <path>", "delete <path>", "cd <path>",
    // "show <withBar>", "launch <command>"; a failed call ends in " FAILED".
    std::vector<std::string> events;
    std::vector<std::string> messages;  // showMessage texts
    std::vector<int> messageOwners;
    std::vector<SeamPump> pumps;
    std::vector<std::string> launches;
    // When not empty, getCurrentDirectory reports this text (a caller on
    // another drive, say) instead of the real directory.
    std::string fakeCurrentDirectory;
    // Run inside every pumpProgress call (after it is recorded), as a
    // message dispatched there would run.
    std::function<void(int32_t ratio)> onPump;

    // The events that begin with `prefix` (e.g. "rmdir "), prefix removed.
    std::vector<std::string> EventsOf(const std::string& prefix) const;
    // The host path a seam path names, "." and ".." resolved.
    std::string HostPathOf(const char* path) const;

    // Internals the table's entries reach; not for tests.
    bool Hit(FaultKind kind, int mode = -1);
    void CheckInside(const char* call, const char* path);
    std::string PathOf(PlatformFile* f) const;
    bool IsSelf(const char* path) const;
    void Event(const std::string& text, bool ok) { events.push_back(ok ? text : text + " FAILED"); }
    Platform real;
    StubHooks realHooks;
    std::map<PlatformFile*, std::string> handles;
    uint32_t injectedError = 0;
    bool useInjected = false;

private:
    struct Rule {
        FaultKind kind;
        int nth;
        uint32_t error;
        int mode;
    };
    void Install();
    std::string work_, self_;
    std::vector<Rule> rules_;
    std::map<int, int> openCounts_;  // per mode
};

#endif
