// SPDX-License-Identifier: Zlib
// Version information: the VS_VERSIONINFO resource (RT_VERSION, id 1) that
// Explorer's Details tab and GetFileVersionInfo read: the fixed binary file
// and product versions, and the strings of one language (the package's
// fallback language; the stub's own is Spanish, 0x040A), in UTF-16.
#ifndef SFXPACK_VERSION_INFO_H
#define SFXPACK_VERSION_INFO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sfxpack/image/pe_format.h"

namespace sfxpack {

enum { VERSION_RESOURCE_ID = 1, VERSION_LANGUAGE = 0x040A, VERSION_CODE_PAGE = 1200 };

// The names that --version-info sets, in the order they are written: every
// standard name of a version resource's string table.
enum { VERSION_NAME_COUNT = 12 };
extern const char* const kVersionNames[VERSION_NAME_COUNT];

// The longest value, in UTF-16 units: far below what the format's 16-bit
// lengths allow, and longer than any name a product has.
enum { VERSION_VALUE_MAX = 1024 };

struct VersionInfo {
    // (name, value) in UTF-8, in the order of kVersionNames; names absent
    // are not written.
    std::vector<std::pair<std::string, std::string>> strings;
    uint16_t fileVersion[4] = {0, 0, 0, 0};
    uint16_t productVersion[4] = {0, 0, 0, 0};
    uint16_t language = VERSION_LANGUAGE;  // of the string table and the translation

    const std::string* Get(const std::string& name) const;
    void Set(const std::string& name, const std::string& value);  // empty: removed
};

// "NAME=VALUE" with a known NAME (its case as listed, any case accepted).
// False with the reason otherwise.
bool ParseVersionAssignment(const std::string& arg, std::string* name, std::string* value, std::string* error);

// ParseVersionAssignment, then the value checked as ApplyVersionAssignments
// would: what the command line refuses before anything is read.
bool CheckVersionAssignment(const std::string& arg, std::string* name, std::string* value, std::string* error);

// "1", "1.2", "1.2.3" or "1.2.3.4": each number 0 to 65535; missing ones 0.
bool ParseDottedVersion(const std::string& text, uint16_t out[4], std::string* error);

// The numbers a version text starts with, for the fixed fields: "1.2.3"
// of "1.2.3-beta", "1.2.3+build.7" and "10.0.19041.1 (WinBuild.160101.0800)"
// alike (at most four; the text itself is free). VERSION_NUMBERS_NONE when
// it starts with no number; VERSION_NUMBERS_TOO_BIG (with the reason) when
// one of them is above 65535.
enum VersionNumbers { VERSION_NUMBERS_FOUND, VERSION_NUMBERS_NONE, VERSION_NUMBERS_TOO_BIG };
VersionNumbers LeadingVersion(const std::string& text, uint16_t out[4], std::string* error);

// Apply assignments (already parsed) to `info`: string values checked
// (UTF-8, length), a version given alone taken for the other one as well,
// and the fixed fields of the versions given set from the numbers their
// texts start with (a text with none takes the other version's numbers;
// neither having any is an error).
bool ApplyVersionAssignments(const std::vector<std::pair<std::string, std::string>>& assignments,
                             VersionInfo* info, std::string* error);

// FileDescription, when `assignments` do not name it, set to the product
// name: Task Manager and the elevation prompt show it, and a program
// without one shows its file name there.
void DefaultFileDescription(const std::vector<std::pair<std::string, std::string>>& assignments, VersionInfo* info);

// Whether `assignments` name `name`.
bool VersionNameGiven(const std::vector<std::pair<std::string, std::string>>& assignments, const std::string& name);

std::vector<unsigned char> EncodeVersionInfo(const VersionInfo& info);

// Decode untrusted bytes (any language's first string table). False with
// the reason when the structure is damaged.
bool DecodeVersionInfo(const unsigned char* data, size_t size, VersionInfo* out, std::string* error);

}  // namespace sfxpack

#endif
