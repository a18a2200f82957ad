// SPDX-License-Identifier: Zlib
// The silent-mode log: its path rules and its writes, through the seam.
#include "run/silent_log.h"

#include <string.h>

#include "base/path_helpers.h"
#include "base/texts.h"
#include "platform/platform.h"

// The size check comes before the first copy, so a failed join leaves `out` untouched. No
// separator is added between the parts.
static int Join(const char* dir, const char* name, char* out, int size) {
    size_t a = strlen(dir), b = strlen(name);
    if (a + b + 1 > (size_t)size) return 0;
    memcpy(out, dir, a);
    memcpy(out + a, name, b + 1);
    return 1;
}

int ComposeLogPath(const char* option, const char* programPath, char* out, int size) {
    char programDir[520], programName[520], dir[520], rest[520];
    out[0] = '\0';
    // The split is given no buffer sizes, so each input must fit 520 bytes with its terminator.
    if (strlen(programPath) >= sizeof programDir || strlen(option) >= sizeof dir) return 0;
    SplitAtLastSeparator(&platform.codePage, programPath, programDir, programName, '\\');
    if (option[0] != '\0') {
        SplitAtLastSeparator(&platform.codePage, option, dir, rest, '\\');
        // When this path does not fit `size`, the default log is not tried: `out` stays empty and
        // 0 is returned.
        if (dir[0] != '\0') return Join(option, "", out, size);
        if (Join(programDir, option, out, size)) return 1;
    }
    if (Join(programDir, SFX_DEFAULT_LOG_NAME, out, size)) return 1;
    out[0] = '\0';
    return 0;
}

int LogPathIsRelative(const char* path) {
    if (path[0] == '\\' && path[1] == '\\') return 0;
    // A drive without a backslash after it, as in "C:a.log", counts as relative.
    if (path[0] != '\0' && path[1] == ':' && path[2] == '\\') return 0;
    return 1;
}

void AppendLogLine(const char* path, const char* text) {
    PlatformFile* f = platform.openFile(&platform, path, PF_OPEN_APPEND);
    if (f == NULL) return;
    char line[LOG_LINE_SIZE];
    int n = 0;
    // The last pass can start at n = 1019 and add two bytes for a line feed, giving 1021; the
    // closing CR LF makes 1023, within the 1024 of `line`.
    for (const char* p = text; *p && n < (int)sizeof line - 4; ++p) {
        if (*p == '\n') line[n++] = '\r';
        line[n++] = *p;
    }
    line[n++] = '\r';
    line[n++] = '\n';
    (void)platform.writeFile(&platform, f, line, (uint32_t)n);
    (void)platform.closeFile(&platform, f);
}

void CreateEmptyLog(const char* path) {
    PlatformFile* f = platform.openFile(&platform, path, PF_CREATE_WRITE);
    if (f != NULL) (void)platform.closeFile(&platform, f);
}
