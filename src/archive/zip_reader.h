// SPDX-License-Identifier: Zlib
// ExtractArchiveHere: unpack every member of one ZIP archive file into the
// current directory, checking CRC-32s, stamping times and attributes, and
// reporting progress through the seam.
#ifndef SFX_ZIP_READER_H
#define SFX_ZIP_READER_H

#include <stdint.h>

#include "platform/platform.h"

enum { ARCHIVE_BUFFER_SIZE = 4096 };

// Every file and name goes through `os`, whose code page steps the member
// names. Returns the number of members extracted when no failure was
// recorded, otherwise a negative value. `archivePath` holds at most 259
// bytes.
int32_t ExtractArchiveHere(const Platform* os, const char* archivePath);

#endif
