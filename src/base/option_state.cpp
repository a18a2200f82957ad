// SPDX-License-Identifier: Zlib
// The command-line option state and the two questions asked of the -p text.
#include "base/option_state.h"

#include <string.h>

int silentMode;
char cmdPassword[CMD_PASSWORD_SIZE];
char logPath[LOG_PATH_SIZE];
int cmdPasswordTooLong;

void ResetOptions(void) {
    silentMode = 0;
    cmdPassword[0] = '\0';
    logPath[0] = '\0';
    cmdPasswordTooLong = 0;
}

int CommandPasswordGiven(void) { return cmdPasswordTooLong || cmdPassword[0] != '\0'; }

int CommandPasswordMatches(const char* packagePassword) {
    if (cmdPasswordTooLong) return 0;
    return strcmp(cmdPassword, packagePassword) == 0;
}
