// SPDX-License-Identifier: Zlib
// Temporary files removed when the run is interrupted. A command that makes
// a temporary file registers it as soon as it exists and drops the
// registration once the file is renamed into place or removed; SIGINT,
// SIGTERM and SIGHUP then remove every file still registered and end the
// process by the same signal (a shell shows 130, 143 or 129), so that an
// interrupted build or extraction leaves nothing of its own behind and every
// existing package or target file as it was.
//
// The handler is async-signal-safe: it walks a fixed table of slots, each
// claimed with an atomic compare-and-swap, and calls only what the OS layer
// offers for a handler (kill, waitpid, unlink, signal and raise on POSIX).
// On Windows the console's Ctrl+C, Ctrl+Break and close events do the same
// from the console's handler thread.
#ifndef SFXPACK_INTERRUPT_CLEANUP_H
#define SFXPACK_INTERRUPT_CLEANUP_H

#include <string>

namespace sfxpack {

// Files registered at one time, at most: one per extraction thread and a few
// for a build.
enum { MAX_REGISTERED_TEMP_FILES = 1100 };

// One registered temporary file; the registration ends with the object (or
// with Drop). Movable, so that it can live in per-record state.
class TempFileRegistration {
public:
    TempFileRegistration() = default;
    ~TempFileRegistration() { Drop(); }
    TempFileRegistration(TempFileRegistration&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    TempFileRegistration& operator=(TempFileRegistration&& other) noexcept;
    TempFileRegistration(const TempFileRegistration&) = delete;
    TempFileRegistration& operator=(const TempFileRegistration&) = delete;

    // Registers `path` (installing the handlers on first use). False when
    // the table is full; the caller then removes the file and gives up
    // rather than leave one that an interruption would not remove.
    bool Register(const std::string& path);
    // Forget the file: call it after the file was renamed or removed.
    void Drop();
    bool registered() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// A new temporary file, `prefix` and six more characters (its name in
// *path), registered in `registration` at once and given the mode new files
// get. The descriptor; -1 when it cannot be made (errno says why) or, with
// *tableFull set, when the table is full (the file is removed again).
int MakeRegisteredTemp(const std::string& prefix, bool executable, std::string* path,
                       TempFileRegistration* registration, bool* tableFull);

// The child process (the signing program) that writes a registered file,
// as os::RunProgram reports it: an interruption ends it, and waits for it,
// before removing the files. 0: none.
void TrackChildForInterrupt(long pid);

}  // namespace sfxpack

#endif
