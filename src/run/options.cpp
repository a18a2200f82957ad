// Option parsing and the outcome table: plain rules over the argument vector
// and the result code.
#include "run/options.h"

#include <string.h>

#include "base/option_state.h"
#include "base/texts.h"

void ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-') continue;
        if (a[1] == 'p') {
            size_t n = strlen(a + 2);
            cmdPasswordTooLong = n > CMD_PASSWORD_SIZE - 1;
            if (cmdPasswordTooLong) {
                cmdPassword[0] = '\0';
            } else {
                memcpy(cmdPassword, a + 2, n + 1);
            }
        } else if (a[1] == 's') {
            silentMode = 1;
        } else if (a[1] == 'f' && a[2] == '2') {
            size_t n = strlen(a + 3);
            if (n > LOG_PATH_SIZE - 1) {
                logPath[0] = '\0';
            } else {
                memcpy(logPath, a + 3, n + 1);
            }
        }
    }
}

Outcome OutcomeFor(ExtractResult code) {
    Outcome o = {0, 1, STR_EXTRACT_FAILED, 1, 0, 1};
    switch (code) {
    case EXTRACT_OK:
        o.destroyWindow = 1;
        o.hideWindow = 0;
        o.stringId = 0;
        o.formatCode = 0;
        o.cleanUp = 0;
        break;
    case EXTRACT_BAD_SIZE:
        o.stringId = STR_BAD_SIZE;
        o.formatCode = 0;
        o.cleanUp = 0;
        break;
    case EXTRACT_WRONG_PASSWORD:
        o.stringId = STR_WRONG_PASSWORD;
        o.formatCode = 0;
        o.cleanUp = 0;
        break;
    case EXTRACT_DECLINED:
        o.stringId = 0;
        o.formatCode = 0;
        o.cleanUp = 0;
        break;
    case EXTRACT_DECOMPRESS_FAILED:
        o.stringId = STR_DECOMPRESS_FAILED;
        o.formatCode = 0;
        o.formatName = 1;
        o.cleanUp = 0;
        break;
    default:
        break;  // the generic failure: string 3 with the code, then clean-up
    }
    return o;
}
