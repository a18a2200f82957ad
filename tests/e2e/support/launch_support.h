// SPDX-License-Identifier: Zlib
// Helpers for the end-to-end tests of the follow-on program, the clean-up
// and the session end: package folders with the recorder as their program,
// the recorder's record file, folder listings, polling, and the UI driver
// in a private prefix.
#ifndef SFX_E2E_LAUNCH_SUPPORT_H
#define SFX_E2E_LAUNCH_SUPPORT_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/wine_harness.h"

namespace e2e {

// One run of recorder.exe, as it appended it to its record file.
struct RecorderRun {
    std::string cmdline, cwd, temp;
    std::vector<std::string> argv;   // argv[0] included
    std::vector<std::string> files;  // RECORDER_LIST entries, sorted, "\" for directories
    bool ended = false;              // the "end" line: the record is complete
    bool done = false;               // the "done" line: after its wait, sleep and window
};

// Every run in the record file, in order (empty when the file is missing).
std::vector<RecorderRun> ReadRecorderRuns(const fs::path& recordFile);

// A file of the package: its path below the source folder ('/' separated)
// and its bytes. An empty `bytes` with `recorder` set copies recorder.exe.
struct SourceFile {
    std::string path;
    std::string bytes;
    bool recorder = false;
};

// Write the files below `source` (emptied first).
void MakeSource(const fs::path& source, const std::vector<SourceFile>& files);

// Every file and directory below `dir`, relative, with '\' separators and a
// trailing '\' for directories, sorted: the same form as the recorder's list.
std::vector<std::string> TreeOf(const fs::path& dir);

// What the package's files look like below the work directory: each file's
// path and every directory level above it, in TreeOf's form.
std::vector<std::string> ExpectedTree(const std::vector<SourceFile>& files,
                                      const std::vector<std::string>& alsoPresent = {});

// Poll `ready` every 20 ms until it holds or the timeout runs out.
bool WaitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The work directory the stub makes of a TEMP value: letters a to z raised,
// a backslash added when missing.
std::string WorkDirOf(const std::string& temp);

// uidriver.exe in the given prefix (empty: the shared one).
ProcessResult UiDriverIn(const fs::path& prefix, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(40));

// The hwnd of a window of class `cls` of process `pid`, visible or not; empty
// when none appeared in time.
std::string FindWindowOf(const fs::path& prefix, unsigned pid, const std::string& cls,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Whether the window still exists (uidriver "gone" with no wait).
bool WindowExists(const fs::path& prefix, const std::string& hwnd);

}  // namespace e2e

#endif
