// SPDX-License-Identifier: Zlib
// Building the follow-on program's command line: the quoted program path
// below the work directory, the caller's arguments except "-p...", the
// command's own arguments, and "-sms" for a SETUP program.
#ifndef SFX_COMMAND_LINE_H
#define SFX_COMMAND_LINE_H

#include <stddef.h>

// Windows' own limit for a command line, terminator included.
enum { COMMAND_LINE_LIMIT = 32767 };

// Length the line needs (without terminator) for `command` under `workDir`
// with the caller's arguments argv[1..argc-1].
size_t FollowOnLineLength(const char* command, const char* workDir, int argc, char** argv);

// Write the line into `out` (`size` bytes). 0 when it does not fit.
int BuildFollowOnLine(const char* command, const char* workDir, int argc, char** argv, char* out,
                      size_t size);

#endif
