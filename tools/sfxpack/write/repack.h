// SPDX-License-Identifier: Zlib
// repack: a package's settings or its stub changed without recompressing a
// record. The records are copied byte for byte (the record stream holds no
// absolute offsets; only the descriptor's dataOffset and packageSize follow
// the new image's size); the stub image is prepared and finished as a build
// does it.
#ifndef SFXPACK_REPACK_H
#define SFXPACK_REPACK_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sfxpack/image/icon.h"
#include "sfxpack/image/languages.h"
#include "sfxpack/read/package_reader.h"
#include "sfxpack/write/signing.h"

namespace sfxpack {

struct RepackOptions {
    std::string package, output;
    ScanOptions scan;  // the scramble key; the code page (0: the package's own)
    // Each setting is kept unless set. Texts are UTF-8.
    bool setProduct = false, setCommand = false, setPassword = false;
    std::string product, command, password;  // setPassword with "": no password
    bool setExitCodes = false;
    int32_t exitCodes = 0;                   // DESCRIPTOR_EXIT_CODES_*
    std::string executionLevel;              // empty: kept
    bool haveIcon = false;
    IconFile icon;
    bool stockIcon = false;  // --no-icon: the built-in stub's icon again
    std::vector<std::pair<std::string, std::string>> versionInfo;  // NAME=VALUE, checked
    // --language: the stub's texts in these languages; empty: the
    // package's own kept.
    std::vector<const Language*> languages;
    bool noVersionInfo = false;  // --no-version-info: none at all
    // --stub: a bare stub to use in place of the package's own image; the
    // package's execution level, its icon (when it is not the built-in
    // stub's) and its version information move to it.
    bool haveStub = false;
    std::vector<unsigned char> stub;
    std::string stubName;
    std::vector<unsigned char> builtInStub;  // to tell a package's own icon from the stub's
    SignOptions sign;
};

struct RepackReport {
    uint32_t records = 0;
    uint64_t packageSize = 0;
    bool signatureDropped = false;  // the input was signed and the output is not
    bool passwordSet = false;       // the output asks for a password
    // The chunk index entries that did not prove themselves, and so were
    // left out of the new package: "record N (NAME): why", in record order.
    std::vector<std::string> chunkIndexDropped;
};

// Returns an ExitCode; on failure `error` says why and nothing is written.
int RepackPackage(const RepackOptions& options, RepackReport* report, std::string* error);

}  // namespace sfxpack

#endif
