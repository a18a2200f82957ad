// SPDX-License-Identifier: Zlib
// The command-line options (the state they set is in base/option_state.h)
// and the run outcome table.
#ifndef SFX_OPTIONS_H
#define SFX_OPTIONS_H

#include "base/extract_result.h"
#include "base/option_state.h"

#include <stdint.h>

// Apply every argument after the program name, in order: "-p..." sets the
// password (the last one counts), "-s..." silent mode, "-f2..." the log path
// (the last one counts). Bytes are compared exactly. A -f2 value of 260 bytes
// or more does not fit a path and counts as no value (the default log).
void ParseOptions(int argc, char** argv);

// What the entry point does with a result code.
typedef struct Outcome {
    int destroyWindow;  // 1 for success: the progress window is destroyed
    int hideWindow;     // 1 for every failure, before the message
    unsigned stringId;  // the message to show, 0 for none
    int formatCode;     // 1 when the string takes the code (%d)
    int formatName;     // 1 when the string takes the failed record's name (%s)
    int cleanUp;        // 1 when the clean-up pass runs after the message
} Outcome;

Outcome OutcomeFor(ExtractResult code);

// The process exit code of a run. A package whose descriptor mode is not
// DESCRIPTOR_EXIT_CODES_REPORT always exits 0. One that reports exits with
// `followOnCode` after a success (the follow-on program's own exit code, the
// Win32 error of its failed start, 1603 when its code is unknown, 0 when the
// package names none), 1602 when the user declined, 86 for a wrong or
// missing password, 1392 when the package is damaged (-1, -2, -3, -5, -6,
// -7, -9) and 1603 for every other failure.
uint32_t ExitCodeFor(int32_t mode, ExtractResult code, uint32_t followOnCode);

#endif
