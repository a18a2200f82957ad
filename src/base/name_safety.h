// SPDX-License-Identifier: Zlib
// The one rule for names that come from a package: a record's relative
// directory and file name, and an archive member's name, are used below the
// work directory only when they cannot lead out of it.
#ifndef SFX_NAME_SAFETY_H
#define SFX_NAME_SAFETY_H

#include "base/code_page.h"

// True when relativeDir and fileName cannot lead out of the work directory:
// no ".." or other all-dot component, no empty component, no leading
// backslash, no drive or colon anywhere (alternate data streams), no slash, no
// reserved device name (CON, NUL, COM1, ...), and a non-empty file name.
// The names are stepped by the code page's steps `cp`.
int RecordNameIsSafe(const CodePageSteps* cp, const char* relativeDir, const char* fileName);

#endif
