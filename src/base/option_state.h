// SPDX-License-Identifier: Zlib
// The command-line option state: set once by the entry point's option
// parsing (run/options), before anything reads it; every floor may read it.
#ifndef SFX_OPTION_STATE_H
#define SFX_OPTION_STATE_H

#include "base/sizes.h"

extern int silentMode;
extern char cmdPassword[CMD_PASSWORD_SIZE];
extern char logPath[LOG_PATH_SIZE];
// A -p value longer than 39 bytes: it is kept as given-but-unmatchable, so
// that no prefix of it can ever open a package.
extern int cmdPasswordTooLong;

// Back to the state before any option: no silent mode, no -p, no -f2.
void ResetOptions(void);

// True when -p gave a non-empty text (also an over-long one).
int CommandPasswordGiven(void);
// True when the -p text equals the package password (case-sensitive).
int CommandPasswordMatches(const char* packagePassword);

#endif
