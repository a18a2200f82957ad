// SPDX-License-Identifier: Zlib
// The record extraction loop: everything RunExtraction does after the
// descriptor, the confirmation and the password: open the program's own
// file, walk the records, make their directories, copy each archive to the
// temporary file, decompress it there, stamp the file, and start the
// follow-on program.
#ifndef SFX_EXTRACTION_H
#define SFX_EXTRACTION_H

#include "base/extract_result.h"
#include "package/descriptor.h"
#include "package/record.h"

// `selfPath` is the program's own file, `workDir` the work directory (ends
// with a backslash, or is empty). On EXTRACT_DECOMPRESS_FAILED `failedName`
// (RECORD_NAME_MAX + 1 bytes) holds the record's file name for string 11.
// Files go through the table `os` (platform/platform.h), which the loop
// hands on to the record and archive readers; progress, messages, the window
// and the follow-on program through the stub's hooks (`stubHooks`,
// base/stub_hooks.h).
ExtractResult ExtractRecords(const Platform* os, const PackageDescriptor* d, const char* selfPath, const char* workDir,
                             char* failedName);

// The stub's extraction driver (run_extraction_win32.cpp): the descriptor of
// the program's own resource, the confirmation and the password, then
// ExtractRecords over the program's own file into WorkDir.
ExtractResult RunExtraction(char* failedName);

// The descriptor's exit-code mode (DESCRIPTOR_EXIT_CODES_*), set by
// RunExtraction once the descriptor is read, also when it is refused; 0 when
// there is none.
extern int32_t packageExitCodes;

#endif
