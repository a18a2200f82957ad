// SPDX-License-Identifier: Zlib
// Oracles shared by the fuzz targets, written apart from the code they check.
#ifndef SFX_FUZZ_ORACLE_H
#define SFX_FUZZ_ORACLE_H

#include <string>

// True when `relative` (a path below a work directory, backslashes or
// slashes as separators) resolves, the way Windows resolves names, to a place
// strictly below that directory: no drive, no colon, no root, never above it.
// With `shiftJis` the second byte of a double-byte character is no separator.
bool ResolvesBelow(const std::string& relative, bool shiftJis = false);

#endif
