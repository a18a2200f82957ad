// A seam wrapper for the extraction tests: it passes every call on to the
// native seam, records what the code under test did (messages, progress
// pumps, follow-on launches, file and directory calls in order) and makes the
// N-th call of a given kind fail with a chosen Win32 error.
#ifndef EXTRACT_FAULT_PLATFORM_H
#define EXTRACT_FAULT_PLATFORM_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

enum ExtractFaultKind {
    FAULT_OPEN,
    FAULT_READ,
    FAULT_WRITE,
    FAULT_CREATE_DIR,
    FAULT_REMOVE_DIR,
    FAULT_DELETE,
    FAULT_SET_CWD,
    FAULT_KIND_COUNT
};

// One progress pump with the counters as they stood at that moment.
struct ExtractPump {
    int32_t ratio;
    int32_t blocksDone;
    int32_t startPercent;
    int32_t endPercent;
};

// Installs itself over `platform` when made and calls platformReset() when
// destroyed; one at a time.
class ExtractFaultPlatform {
public:
    ExtractFaultPlatform();
    ~ExtractFaultPlatform();

    // Make the nth (1-based) call of `kind` fail with `win32Error`. For
    // FAULT_OPEN, `mode` >= 0 counts only opens with that PlatformOpenMode.
    void FailNth(ExtractFaultKind kind, int nth, uint32_t win32Error, int mode = -1);

    // Events in call order: "open <mode> <path>", "close <path>",
    // "mkdir <path>", "rmdir <path>", "delete <path>", "cd <path>",
    // "show <withBar>", "launch <command>"; a failed call ends in " FAILED".
    std::vector<std::string> events;
    std::vector<std::string> messages;  // showMessage texts
    std::vector<int> messageOwners;
    std::vector<ExtractPump> pumps;
    std::vector<std::string> launches;
    // When not empty, getCurrentDirectory reports this text (a caller on
    // another drive, say) instead of the real directory.
    std::string fakeCurrentDirectory;
    // Run inside every pumpProgress call (after it is recorded), as a
    // message dispatched there would run.
    std::function<void(int32_t ratio)> onPump;

    // The events that begin with `prefix` (e.g. "rmdir "), prefix removed.
    std::vector<std::string> EventsOf(const std::string& prefix) const;
};

#endif
