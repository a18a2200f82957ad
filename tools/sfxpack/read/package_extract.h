// SPDX-License-Identifier: Zlib
// Extracting a package natively, never running anything: the records are
// read by the stub's own readers (the scan of package_reader) and every
// record's archive is unpacked by the stub's own archive reader
// (ExtractArchiveHere) over a seam whose member file is the real target file;
// a member written in independent chunks, whose chunks' offsets the package
// lists, is inflated on several threads at once instead, to the same bytes.
#ifndef SFXPACK_PACKAGE_EXTRACT_H
#define SFXPACK_PACKAGE_EXTRACT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sfxpack/base/exit_codes.h"
#include "sfxpack/read/package_reader.h"

namespace sfxpack {

struct ExtractOptions {
    std::string package;
    std::string targetDir = ".";  // made when missing
    bool havePassword = false;
    std::string password;         // UTF-8, converted to the package's code page
    bool force = false;           // replace files that exist
    int jobs = 0;                 // 0: all cores
    ScanOptions scan;             // key and code page
    std::FILE* diag = nullptr;    // warnings; null: none
    // Only the files whose relative path (UTF-8, '/' between folders)
    // matches one of these; every pattern must match a file. Empty: all.
    std::vector<std::string> patterns;
    // The files' bytes to this descriptor, one after the other in record
    // order, instead of files below targetDir; -1: files.
    int outputFd = -1;
    // Where the chunks of chunked members start, instead of the chunk index
    // in the package's metadata (a test's); null: the package's.
    const std::vector<ChunkIndexEntry>* chunkIndex = nullptr;
    bool strict = false;          // a warning is an error, found before anything is written
};

struct ExtractReport {
    uint32_t files = 0;                // files written
    uint64_t bytes = 0;                // bytes written
    std::vector<std::string> written;  // the target paths, in record order
    // After a failure: the selected files that are not there as the
    // package has them (not begun, stopped, or failed), in record order.
    std::vector<std::string> notWritten;
    uint32_t chunkedMembers = 0;       // members inflated chunk by chunk in parallel
};

// Extract the selected records into targetDir + relative directory + file
// name, the names converted from the package's code page to UTF-8, each file
// dated with its record's date and time (local time). Nothing is written
// unless the whole record stream reads, every name is safe and converts, the
// password (when the package has one) is right, every pattern matches and,
// without force, no target file exists. A file appears under its name only
// once it is complete; a failure midway (a full disk) leaves the files
// finished before it, no temporary file, and both lists in the report.
// Returns an ExitCode; `error` holds every message.
int ExtractPackage(const ExtractOptions& options, ExtractReport* report, std::string* error);

// Whether `path` (UTF-8, '/' between folders) is selected by `pattern`: the
// globs of path_glob.h matched against the whole relative path ('*' and '?'
// within a name, '**' as a whole part for any number of folders), a pattern
// that matches a folder selecting everything below it. A backslash in the
// pattern is a folder separator, as in the package's stored names. Case
// counts, as in unzip without -C: the names are shown as stored.
bool PatternSelects(const std::string& pattern, const std::string& path);

// The POSIX time of a record's dosDateTime read as local time (TZ); false
// when the value is not a date and time.
bool UnixTimeFromDosDateTime(uint32_t dosDateTime, int64_t* out);

}  // namespace sfxpack

#endif
