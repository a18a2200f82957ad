// SPDX-License-Identifier: Zlib
// The native (POSIX) seam's path rule, for tests that look at the disk.
#ifndef SFX_PLATFORM_POSIX_H
#define SFX_PLATFORM_POSIX_H

#ifdef __cplusplus
extern "C" {
#endif

// Turn a system path (backslashes, an optional "X:" drive) into a POSIX path:
// the drive is dropped and every backslash becomes a slash. `out` holds
// `size` bytes; returns 0 when the path does not fit.
int platformPosixPath(const char* path, char* out, unsigned size);

#ifdef __cplusplus
}
#endif

#endif
