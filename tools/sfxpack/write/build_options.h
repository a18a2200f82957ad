// SPDX-License-Identifier: Zlib
// What a build is asked to do (BuildOptions) and what it reports
// (BuildReport), shared by the source scan, the compression and the writer.
#ifndef SFXPACK_BUILD_OPTIONS_H
#define SFXPACK_BUILD_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package/descriptor.h"
#include "sfxpack/image/icon.h"
#include "sfxpack/image/languages.h"
#include "sfxpack/base/package_limits.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/write/signing.h"

namespace sfxpack {

// The Linux build's libdeflate at level 12 (the Windows build's zlib stops
// at 9 and takes 10 to 12 as 9): on the benchmark's "mixed" corpus (2,000 files,
// 200 MB, bench/) it writes 108.07 MB in 4.2 s on 15 threads, 0.974 of
// zip -9's 110.97 MB in 0.2 of its time; level 9 writes 110.36 MB (0.994) in
// 1.6 s, level 10 108.29 MB. On a copy of /usr/share/doc (5848 files,
// 175 MB) level 9 took 1.9 s for 106.1 MB and level 12 0.4 % less in 9.7 s.
enum { DEFAULT_LEVEL = 12, MAX_LEVEL = 12 };

// A margin for the work directory the stub will choose (the user's TEMP
// directory, such as C:\Users\NAME\AppData\Local\Temp): names whose paths
// could pass 259 bytes under it are warned about.
enum { WORK_DIR_RESERVE = 64 };

// A line of --files-from: a path relative to the source folder.
struct ListedPath {
    std::string path;
    size_t line = 0;  // from 1, for messages
};

struct BuildOptions {
    std::string sourceDir;
    std::string output;
    // Texts as given (UTF-8); converted to the code page.
    std::string product, password, command, prefix;
    // --exit-code: what the package's process exits with (DESCRIPTOR_EXIT_CODES_*).
    int32_t exitCodes = DESCRIPTOR_EXIT_CODES_ZERO;
    int level = DEFAULT_LEVEL;
    // Every file as one deflate stream, however big: the smallest output,
    // but a big file is held whole in memory and made on one thread.
    bool wholeFiles = false;
    int jobs = 0;  // 0: all cores
    int codePage = 1252;
    unsigned char key[SCRAMBLE_KEY_SIZE];
    std::vector<unsigned char> stub;
    std::string stubName = "the embedded stub";  // for messages
    bool haveEpoch = false;
    int64_t sourceDateEpoch = 0;  // with haveEpoch: every file's time (UTC)
    bool progress = false;        // draw a bar on `diag`
    std::FILE* recordList = nullptr;  // one line per record (-v: stderr, --dry-run: stdout)
    // Choosing the files: patterns on the relative paths, or a list.
    std::vector<std::string> include, exclude;
    bool haveList = false;
    std::vector<ListedPath> listed;
    std::string listName;         // the list's file, "-" for standard input
    bool strict = false;          // a warning is an error, found before anything is written
    bool dryRun = false;          // every check, the records listed, nothing written
    std::FILE* diag = nullptr;    // warnings and progress; null: none
    // The stub manifest's execution level to write; empty: keep the stub's.
    std::string executionLevel;
    // --icon: the package's icon, read and checked (haveIcon false: the
    // stub's own stays).
    bool haveIcon = false;
    IconFile icon;
    // --version-info NAME=VALUE, in the order given (names checked).
    std::vector<std::pair<std::string, std::string>> versionInfo;
    // --language: the stub's texts in these languages, the fallback first;
    // empty: the stub's own (Spanish).
    std::vector<const Language*> languages;
    // Authenticode signing of the finished package, before it is renamed
    // into place (a failed signing leaves no package).
    SignOptions sign;
    // The largest package to write: the format's limit, lowered by tests
    // that show the limit without writing 2 GiB.
    uint64_t packageSizeMax = PACKAGE_SIZE_MAX;
    BuildOptions();
};

struct BuildReport {
    uint32_t records = 0;
    uint64_t inputBytes = 0;
    uint64_t packageSize = 0;
    std::vector<std::string> warnings;
    // Where the chunks of each chunked member start (the metadata's chunk
    // index), in record order.
    std::vector<ChunkIndexEntry> chunked;
};

}  // namespace sfxpack

#endif
