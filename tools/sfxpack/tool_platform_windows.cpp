// SPDX-License-Identifier: Zlib
// The platform table of sfxpack's Windows build. The tool reaches files
// through its own seams (the memory seam, the extraction seam), so this
// table only answers what the portable rules ask of the system: the
// time-zone bias. It also provides
// the code-page setting that the native (POSIX) table offers, under the
// same names, so that the tool's sources are the same for both builds (the
// native build takes src/platform/platform_posix.cpp instead of this file).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "base/code_page.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"

namespace {

int g_codePage = 1252;
uint32_t g_lastError = 0;

PlatformFile* NoOpen(const char*, int) {
    g_lastError = ERROR_ACCESS_DENIED;
    return nullptr;
}
int32_t NoRead(PlatformFile*, void*, uint32_t) { return -1; }
int32_t NoWrite(PlatformFile*, const void*, uint32_t) { return -1; }
int NoSeek(PlatformFile*, int64_t, int) { return 0; }
int64_t NoLength(PlatformFile*) { return -1; }
int NoClose(PlatformFile*) { return 0; }
int NoTime(PlatformFile*, uint16_t, uint16_t, int) { return 0; }
int NoAttributes(const char*, uint32_t) { return 0; }
int NoPath(const char*) {
    g_lastError = ERROR_ACCESS_DENIED;
    return 0;
}
uint32_t NoCwd(char*, uint32_t) { return 0; }
uint32_t LastError() { return g_lastError; }

int32_t Bias() {
    TIME_ZONE_INFORMATION tz;
    if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return 0;
    return (int32_t)tz.Bias;
}

// The tool chooses no work directory: these questions have no answer here.
uint32_t NoText(char* buf, uint32_t size) {
    if (size) buf[0] = '\0';
    return 0;
}
int NoEnvironment(const char*, char*, uint32_t) { return 0; }
int NotRemovable(const char*) { return 0; }
int NoFreeSpace(const char*, uint32_t*, uint32_t*, uint32_t*) { return 0; }

const Platform kToolPlatform = {
    NoOpen, NoRead, NoWrite, NoSeek, NoLength, NoClose, NoTime, NoAttributes,
    NoPath, NoPath, NoPath, NoCwd, NoPath, LastError, Bias,
    NoText, NoEnvironment, NoText, NotRemovable, NoFreeSpace,
};

}  // namespace

extern "C" {

Platform platform = kToolPlatform;
void platformReset(void) { platform = kToolPlatform; }
void platformPosixSetCodePage(int cp) {
    g_codePage = cp;
    codePage = CodePageStepsOf(cp);
}
int platformPosixCodePage(void) { return g_codePage; }
int platformPosixPath(const char* path, char* out, unsigned size) {
    size_t n = std::strlen(path);
    if (n + 1 > size) return 0;
    std::memcpy(out, path, n + 1);
    return 1;
}

}
