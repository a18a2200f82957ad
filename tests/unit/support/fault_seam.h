// A seam for fault injection: every call of the platform table that touches
// the file system is counted by kind and passed on to the native seam, except
// the armed one (the N-th call of one kind), which fails the way the system
// reports such a failure. Every path that a call could change is checked
// against the work directory; those that lie outside it are kept as escapes.
#ifndef FAULT_SEAM_H
#define FAULT_SEAM_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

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

// What the armed call was, once it has failed.
struct FaultFired {
    bool fired = false;
    int mode = -1;         // the open mode, for FK_OPEN
    std::string path;      // the path named, or the file a handle belongs to
    bool onSelf = false;   // the program's own file
};

// Installs itself over `platform` when made, platformReset() when destroyed.
class FaultSeam {
public:
    // `hostWorkDir`: the work directory on the host, without a final slash;
    // `selfHostPath`: the program's own file (read only, never an escape).
    FaultSeam(const std::string& hostWorkDir, const std::string& selfHostPath);
    ~FaultSeam();
    FaultSeam(const FaultSeam&) = delete;
    FaultSeam& operator=(const FaultSeam&) = delete;

    // Make the nth (1-based) call of `kind` fail; failing opens, directory
    // calls and deletions leave `win32Error` for lastError.
    void Arm(FaultKind kind, int nth, uint32_t win32Error);
    void Disarm() { armedKind_ = FK_KIND_COUNT; }

    int calls[FK_KIND_COUNT] = {};
    FaultFired fired;
    std::vector<std::string> escapes;   // "<call> <path>" outside the work directory
    std::vector<std::string> messages;  // texts shown or logged

    // Internals the table's entries reach; not for tests.
    bool Hit(FaultKind kind);
    void CheckInside(const char* call, const char* path);
    std::string HostPathOf(const char* path) const;
    std::string PathOf(PlatformFile* f) const;
    bool IsSelf(const char* path) const;
    Platform real;
    std::map<PlatformFile*, std::string> handles;
    uint32_t injectedError = 0;
    bool useInjected = false;

private:
    std::string work_, self_;
    FaultKind armedKind_ = FK_KIND_COUNT;
    int armedNth_ = 0;
    uint32_t armedError_ = 0;
};

#endif
