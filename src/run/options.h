// The command-line options and the run outcome table.
#ifndef SFX_OPTIONS_H
#define SFX_OPTIONS_H

#include "run/extract_result.h"

enum { CMD_PASSWORD_SIZE = 40, LOG_PATH_SIZE = 260 };

// Set once by ParseOptions, only read afterwards.
extern int silentMode;
extern char cmdPassword[CMD_PASSWORD_SIZE];
extern char logPath[LOG_PATH_SIZE];
// A -p value longer than 39 bytes: it is kept as given-but-unmatchable, so
// that no prefix of it can ever open a package.
extern int cmdPasswordTooLong;

// Apply every argument after the program name, in order: "-p..." sets the
// password (the last one counts), "-s..." silent mode, "-f2..." the log path
// (the last one counts). Bytes are compared exactly. A -f2 value of 260 bytes
// or more does not fit a path and counts as no value (the default log).
void ParseOptions(int argc, char** argv);
void ResetOptions(void);

// True when -p gave a non-empty text (also an over-long one).
int CommandPasswordGiven(void);
// True when the -p text equals the package password (case-sensitive).
int CommandPasswordMatches(const char* packagePassword);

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

#endif
