// SPDX-License-Identifier: Zlib
// Choosing what a build packages: every regular file below the source
// directory, its stored name in the package's code page, its date, and the
// checks the stub's name rules make on it, in the order of the stored names.
#ifndef SFXPACK_SOURCE_TREE_H
#define SFXPACK_SOURCE_TREE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sfxpack {

struct BuildOptions;
struct BuildReport;

struct SourceFile {
    std::filesystem::path path;           // on disk
    std::string display;     // the relative path as given, for messages
    std::string storedName;  // prefix + relative path, code page, backslashes
    std::string fileName;    // the member's name: the last component
    std::string relativeDir;
    uint64_t size = 0;
    uint32_t dosDateTime = 0;
};

// Every regular file below options.sourceDir, sorted by stored name, with
// `prefix` (code-page bytes, ending in a backslash or empty) in front of
// each relative path. Returns an ExitCode; warnings go to report.
int ScanSource(const BuildOptions& options, const std::string& prefix, std::vector<SourceFile>* files,
               BuildReport* report, std::string* error);

// A warning when the program that `command` (code-page bytes) starts is not
// among the files.
void CheckCommand(const std::string& command, int codePage, const std::vector<SourceFile>& files,
                  BuildReport* report);

// Local time (or, with utc, UTC) of a POSIX time as the record's
// dosDateTime: the date in the low half, the time in the high half; times
// outside 1980..2107 are clamped to the nearest representable one.
uint32_t DosDateTimeFromUnix(int64_t t, bool utc);

// One record to be written, as -v and --dry-run show it: size, date and
// time, and the stored name (UTF-8).
std::string RecordLine(const SourceFile& file, int codePage);

}  // namespace sfxpack

#endif
