// SPDX-License-Identifier: Zlib
// Settings of the native (POSIX) seam that tests and sfxpack choose.
#ifndef SFX_PLATFORM_POSIX_H
#define SFX_PLATFORM_POSIX_H

#ifdef __cplusplus
extern "C" {
#endif

// The code page of the names: 1252 (no lead bytes, the default) or 932
// (Shift-JIS: 0x81-0x9F and 0xE0-0xFC); its steps are put in force for the
// ground floor's text rules (base/code_page.h).
void platformPosixSetCodePage(int codePage);
int platformPosixCodePage(void);

// Turn a system path (backslashes, an optional "X:" drive) into a POSIX path:
// the drive is dropped and every backslash becomes a slash. `out` holds
// `size` bytes; returns 0 when the path does not fit.
int platformPosixPath(const char* path, char* out, unsigned size);

#ifdef __cplusplus
}
#endif

#endif
