// Building a package: the stub image with its descriptor filled in, followed
// by one payload record per regular file below the source directory.
#ifndef SFXPACK_PACKAGE_WRITER_H
#define SFXPACK_PACKAGE_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package/descriptor.h"
#include "sfxpack/signing.h"

namespace sfxpack {

enum ExitCode { EXIT_OK_CODE = 0, EXIT_USAGE = 1, EXIT_BAD_INPUT = 2, EXIT_IO = 3 };

// libdeflate level 12: on the benchmark's "mixed" corpus (2,000 files,
// 200 MB, bench/) it writes 108.07 MB in 4.2 s on 15 threads, 0.974 of
// zip -9's 110.97 MB in 0.2 of its time; level 9 writes 110.36 MB (0.994) in
// 1.6 s, level 10 108.29 MB. On a copy of /usr/share/doc (5848 files,
// 175 MB) level 9 took 1.9 s for 106.1 MB and level 12 0.4 % less in 9.7 s.
enum { DEFAULT_LEVEL = 12, MAX_LEVEL = 12 };

// The default table, the one the stub is built with unless told otherwise.
extern const unsigned char kDefaultScrambleKey[SCRAMBLE_KEY_SIZE];

// A margin for the work directory the stub will choose (the user's TEMP
// directory, such as C:\Users\NAME\AppData\Local\Temp): names whose paths
// could pass 259 bytes under it are warned about.
enum { WORK_DIR_RESERVE = 64 };

struct BuildOptions {
    std::string sourceDir;
    std::string output;
    // Texts as given (UTF-8); converted to the code page.
    std::string product, password, command, prefix;
    int level = DEFAULT_LEVEL;
    int jobs = 0;  // 0: all cores
    int codePage = 1252;
    unsigned char key[SCRAMBLE_KEY_SIZE];
    std::vector<unsigned char> stub;
    std::string stubName = "the embedded stub";  // for messages
    bool haveEpoch = false;
    int64_t sourceDateEpoch = 0;  // with haveEpoch: every file's time (UTC)
    bool progress = false;        // draw a bar on `diag`
    std::FILE* diag = nullptr;    // warnings and progress; null: none
    // The stub manifest's execution level to write; empty: keep the stub's.
    std::string executionLevel;
    // Authenticode signing of the finished package, before it is renamed
    // into place (a failed signing leaves no package).
    SignOptions sign;
    BuildOptions();
};

struct BuildReport {
    uint32_t records = 0;
    uint64_t inputBytes = 0;
    uint64_t packageSize = 0;
    std::vector<std::string> warnings;
};

// Build the package. Returns an ExitCode; on failure `error` names the file
// and the reason and no package (and no temporary file) is left.
int BuildPackage(const BuildOptions& options, BuildReport* report, std::string* error);

// Local time (or, with utc, UTC) of a POSIX time as the record's
// dosDateTime: the date in the low half, the time in the high half; times
// outside 1980..2107 are clamped to the nearest representable one.
uint32_t DosDateTimeFromUnix(int64_t t, bool utc);

}  // namespace sfxpack

#endif
