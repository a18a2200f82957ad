// SPDX-License-Identifier: Zlib
// The platform table of sfxpack's Windows build. The tool hands its readers
// tables of its own (the memory seam, the extraction seam), so this table
// only answers what those ask of the system once: the time-zone bias. (The
// native build takes src/platform/platform_posix.cpp instead of this file.)
#include <windows.h>

#include "platform/platform.h"

namespace {

uint32_t g_lastError = 0;

PlatformFile* NoOpen(const Platform*, const char*, int) {
    g_lastError = ERROR_ACCESS_DENIED;
    return nullptr;
}
int32_t NoRead(const Platform*, PlatformFile*, void*, uint32_t) { return -1; }
int32_t NoWrite(const Platform*, PlatformFile*, const void*, uint32_t) { return -1; }
int NoSeek(const Platform*, PlatformFile*, int64_t, int) { return 0; }
int64_t NoLength(const Platform*, PlatformFile*) { return -1; }
int NoClose(const Platform*, PlatformFile*) { return 0; }
int NoTime(const Platform*, PlatformFile*, uint16_t, uint16_t, int) { return 0; }
int NoAttributes(const Platform*, const char*, uint32_t) { return 0; }
int NoPath(const Platform*, const char*) {
    g_lastError = ERROR_ACCESS_DENIED;
    return 0;
}
uint32_t NoCwd(const Platform*, char*, uint32_t) { return 0; }
uint32_t LastError(const Platform*) { return g_lastError; }

int32_t Bias(const Platform*) {
    TIME_ZONE_INFORMATION tz;
    if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return 0;
    return (int32_t)tz.Bias;
}

// The tool chooses no work directory: these questions have no answer here.
uint32_t NoText(const Platform*, char* buf, uint32_t size) {
    if (size) buf[0] = '\0';
    return 0;
}
int NoEnvironment(const Platform*, const char*, char*, uint32_t) { return 0; }
int NotRemovable(const Platform*, const char*) { return 0; }
int NoFreeSpace(const Platform*, const char*, uint32_t*, uint32_t*, uint32_t*) { return 0; }

const Platform kToolPlatform = {
    kSingleByteSteps,
    NoOpen, NoRead, NoWrite, NoSeek, NoLength, NoClose, NoTime, NoAttributes,
    NoPath, NoPath, NoPath, NoCwd, NoPath, LastError, Bias,
    NoText, NoEnvironment, NoText, NotRemovable, NoFreeSpace,
    nullptr,
};

}  // namespace

extern "C" {

Platform platform = kToolPlatform;
void platformReset(void) { platform = kToolPlatform; }

}
