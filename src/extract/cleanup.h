// SPDX-License-Identifier: Zlib
// The clean-up pass: walk the package a second time with the extraction's
// reading rules and delete every record's file and directory, and the work
// directory when this run created it. Silent in every failure; safe to run
// twice and nested inside a message dispatch.
#ifndef SFX_CLEANUP_H
#define SFX_CLEANUP_H

#include <stdint.h>

// `descriptorBytes` are the descriptor resource's bytes (NULL when it cannot
// be found), `selfPath` the program's own file.
void CleanUpRecords(const unsigned char* descriptorBytes, uint32_t descriptorSize,
                    const char* selfPath, const char* workDir, int ownsWorkDir);

// The stub's entry (cleanup_win32.cpp): reads its own resource and file.
void CleanUpExtracted(void);

#endif
