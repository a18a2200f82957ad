// SPDX-License-Identifier: Zlib
// What a package says about itself: its stub part compared with the
// built-in stub, and its icon and version information (info, diff, repack).
// The record digest is checked where verify reads the records
// (package_reader).
#ifndef SFXPACK_PACKAGE_IDENTITY_H
#define SFXPACK_PACKAGE_IDENTITY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sfxpack/image/icon.h"
#include "sfxpack/image/version_info.h"

namespace sfxpack {

// The stub part of a package against a bare stub, after both are turned
// back into bare stubs: the descriptor placeholder, no metadata, the stub's
// own manifest level, icon and version information, resources written by
// the same writer. What remains are the code, the data, the headers and
// every other resource, so an equal result means the same stub.
struct StubComparison {
    bool compared = false;     // false: `problem` says why not
    bool identical = false;
    uint64_t differingBytes = 0;  // byte positions that differ, and the length difference
    std::string problem;
};
StubComparison CompareStub(const unsigned char* image, size_t size, const std::vector<unsigned char>& stub);
// Two packages' stub parts, each turned back into a bare stub with
// `reference`'s own descriptor placeholder, level, icon and version.
StubComparison CompareStubs(const unsigned char* a, size_t aSize, const unsigned char* b, size_t bSize,
                            const std::vector<unsigned char>& reference);

// The icon (group SFX_ICON_GROUP) and the version information of an image.
struct Branding {
    bool haveIcon = false;
    IconFile icon;
    bool haveVersionInfo = false;
    VersionInfo versionInfo;
    // The languages of the stub's texts, the fallback first: codes, or
    // "0x0419" for texts that are not sfxpack's.
    std::vector<std::string> languages;
    std::string problem;  // resources or version information that do not read
};
Branding ReadBranding(const unsigned char* image, size_t size);

// "fr (fallback), en, de"; "es" for one; "(none)" for none.
std::string LanguagesText(const std::vector<std::string>& languages);

// "1.2.3.4"
std::string DottedVersion(const uint16_t v[4]);

// The language of the version information as its string table names it:
// "040A".
std::string VersionLanguageText(uint16_t language);

}  // namespace sfxpack

#endif
