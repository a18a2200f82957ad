// SPDX-License-Identifier: Zlib
// The follow-on command line: "WorkDir + program" in quotes, the caller's
// arguments but its passwords, the command's own arguments, and "-sms" when
// the command names a SETUP program.
#include "launch/command_line.h"

#include <string.h>

#include "base/ascii.h"

// "-p..." (minus, lower-case p) carries the package password: never passed on.
static int IsPasswordArgument(const char* arg) { return arg[0] == '-' && arg[1] == 'p'; }

// The SETUP test works on the command alone, with the letters a to z raised
// byte by byte; a work directory or an argument naming SETUP counts for
// nothing.
static int CommandNamesSetup(const char* command) {
    static const char kWord[] = "SETUP";
    for (const char* p = command; *p != '\0'; ++p) {
        size_t k = 0;
        while (kWord[k] != '\0') {
            int c = AsciiUpper((unsigned char)p[k]);
            if (c != kWord[k]) break;
            ++k;
        }
        if (kWord[k] == '\0') return 1;
    }
    return 0;
}

// The program part ends at the first blank; the tail keeps that blank.
static size_t ProgramPartLength(const char* command) {
    const char* blank = strchr(command, ' ');
    return blank ? (size_t)(blank - command) : strlen(command);
}

static const char kSetupSwitch[] = " -sms";

size_t FollowOnLineLength(const char* command, const char* workDir, int argc, char** argv) {
    size_t length = 2 + strlen(workDir) + strlen(command);  // the quotes, program part and tail
    for (int i = 1; i < argc; ++i)
        if (!IsPasswordArgument(argv[i])) length += 1 + strlen(argv[i]);
    if (CommandNamesSetup(command)) length += sizeof kSetupSwitch - 1;
    return length;
}

static char* Put(char* out, const char* text, size_t n) {
    memcpy(out, text, n);
    return out + n;
}

int BuildFollowOnLine(const char* command, const char* workDir, int argc, char** argv, char* out,
                      size_t size) {
    size_t length = FollowOnLineLength(command, workDir, argc, argv);
    // Windows starts no program from a longer line.
    if (length + 1 > size || length + 1 > COMMAND_LINE_LIMIT) return 0;
    size_t programLength = ProgramPartLength(command);
    char* p = out;
    *p++ = '"';
    p = Put(p, workDir, strlen(workDir));
    p = Put(p, command, programLength);
    *p++ = '"';
    // No quotes are added: an argument with blanks reaches the program as
    // several words.
    for (int i = 1; i < argc; ++i) {
        if (IsPasswordArgument(argv[i])) continue;
        *p++ = ' ';
        p = Put(p, argv[i], strlen(argv[i]));
    }
    p = Put(p, command + programLength, strlen(command + programLength));
    if (CommandNamesSetup(command)) p = Put(p, kSetupSwitch, sizeof kSetupSwitch - 1);
    *p = '\0';
    return 1;
}
