// Extracting a package natively, never running anything: the records are
// read by the stub's own readers (the scan of package_reader) and every
// record's archive is unpacked by the stub's own archive reader
// (ExtractArchiveHere) over a seam whose member file is the real target file.
#ifndef SFXPACK_PACKAGE_EXTRACT_H
#define SFXPACK_PACKAGE_EXTRACT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sfxpack/package_reader.h"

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
};

struct ExtractReport {
    uint32_t files = 0;           // files written
    uint64_t bytes = 0;           // bytes written
    std::vector<std::string> written;  // the target paths, in record order
};

// Extract every record into targetDir + relative directory + file name, the
// names converted from the package's code page to UTF-8, each file dated
// with its record's date and time (local time). Nothing is written unless
// the whole record stream reads, every name is safe and converts, the
// password (when the package has one) is right and, without force, no
// target file exists. Returns an ExitCode; `error` holds every message.
int ExtractPackage(const ExtractOptions& options, ExtractReport* report, std::string* error);

// The POSIX time of a record's dosDateTime read as local time (TZ); false
// when the value is not a date and time.
bool UnixTimeFromDosDateTime(uint32_t dosDateTime, int64_t* out);

}  // namespace sfxpack

#endif
