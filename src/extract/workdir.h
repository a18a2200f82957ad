// SPDX-License-Identifier: Zlib
// The work directory: where every packaged file goes, and whether this run
// created it. The rules (candidate text, root path, space rule) are plain
// computation; ChooseWorkDir asks the system through the seam.
#ifndef SFX_WORKDIR_H
#define SFX_WORKDIR_H

#include <stdint.h>

#include "base/sizes.h"

extern char WorkDir[WORK_DIR_SIZE];
extern int ownsWorkDir;

// The TEMP candidate from the variable's value: a backslash appended when
// the last byte is not one (bytewise, no double-byte rules), then ASCII
// letters upper-cased. 0 when the result would not fit `size` bytes: the
// candidate is then refused, never cut.
int MakeTempCandidate(const char* tempValue, char* candidate, int size);

// The fallback candidate: the Windows directory, a backslash, "~TEMPEX.DIR",
// upper-cased, without the final backslash (added after the directory is
// created). 0 when it would not fit with its final backslash.
int MakeFallbackCandidate(const char* windowsDir, char* candidate, int size);

// The first three characters of the candidate ("C:\", "\\S", "\").
void RootPathOf(const char* candidate, char root[4]);

// needed sectors = length / bytesPerSector + 1 < free clusters x sectors per
// cluster, all unsigned 32-bit.
int HasRoom(uint32_t programLength, uint32_t sectorsPerCluster, uint32_t bytesPerSector,
            uint32_t freeClusters);

// Choose the work directory into `workDir` (WORK_DIR_SIZE bytes) and set
// ownsWorkDir: the TEMP candidate when TEMP exists and fits, its drive is not
// removable and has room for the program's whole file; else the fallback
// under the Windows directory, created when missing (then owned), with the
// same drive test. 1 when one was chosen; 0 with `workDir` empty otherwise.
int ChooseWorkDir(char* workDir);

#endif
