// SPDX-License-Identifier: Zlib
// The OS seam under the stub's archive reader while extract runs it: the
// reader opens exactly two files, the temporary archive, served here from
// the package in bounded pieces, and one member file, whose name must be the
// record's file name (anything else is refused as access denied, so nothing
// lands outside the target folder). The member goes to a temporary file
// beside its target (or to an output descriptor) and the reader's results
// are kept for the caller to judge. Each reader call gets a table of its
// own (MemberSeamTable), whose entries work on the MemberSeam it names, so
// threads share nothing through the seam.
#ifndef SFXPACK_EXTRACT_SEAM_H
#define SFXPACK_EXTRACT_SEAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sfxpack/os/interrupt_cleanup.h"
#include "sfxpack/read/package_source.h"

namespace sfxpack {

// What one thread's reader call may see, and what it did.
struct MemberSeam {
    const PackageSource* source = nullptr;
    uint64_t archiveOffset = 0;         // the record's archive in the package
    uint64_t archiveSize = 0;
    const char* memberName = nullptr;  // code-page bytes, as the record names the file
    std::string directory;             // on disk, ending in '/'
    std::string targetPath;            // the file meant, for messages
    int outputFd = -1;                 // write the member here instead of a file
    // Results.
    std::string tempPath;              // the member's file, once created
    TempFileRegistration tempRegistration;  // until it is renamed or removed
    uint64_t written = 0;
    int created = 0;
    bool closed = false;
    bool attributesSet = false;
    uint32_t attributes = 0;
    std::string ioError;               // an OS failure, for the message
    uint32_t lastError = 0;
    std::vector<unsigned char> buffer;
    // The archive's bytes from aheadStart, read ahead of the reader.
    std::vector<unsigned char> ahead;
    uint64_t aheadStart = 0;
};

// The table to hand the reader (ExtractArchiveHere) for `seam`, which must
// outlive its use: the names stepped by the characters of `codePage` (932,
// or else 1252, which has no lead bytes).
Platform MemberSeamTable(MemberSeam* seam, int codePage);

}  // namespace sfxpack

#endif
