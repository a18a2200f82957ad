// SPDX-License-Identifier: Zlib
// Option parsing and the outcome table: plain rules over the argument vector
// and the result code.
#include "run/options.h"

#include <string.h>

#include "base/option_state.h"
#include "base/texts.h"
#include "base/win32_errors.h"
#include "package/descriptor.h"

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

// The codes with a treatment of their own. Every other code is the generic
// failure: string 3 with the code, then the clean-up pass.
typedef struct OutcomeRow {
    signed char code;
    unsigned char stringId, formatCode, formatName, cleanUp;
} OutcomeRow;

static const OutcomeRow kOutcomes[] = {
    {EXTRACT_OK, 0, 0, 0, 0},
    {EXTRACT_BAD_SIZE, STR_BAD_SIZE, 0, 0, 0},
    {EXTRACT_WRONG_PASSWORD, STR_WRONG_PASSWORD, 0, 0, 0},
    {EXTRACT_DECLINED, 0, 0, 0, 0},
    {EXTRACT_DECOMPRESS_FAILED, STR_DECOMPRESS_FAILED, 0, 1, 0},
};

Outcome OutcomeFor(ExtractResult code) {
    OutcomeRow row = {code, STR_EXTRACT_FAILED, 1, 0, 1};
    for (size_t i = 0; i < sizeof kOutcomes / sizeof kOutcomes[0]; ++i)
        if (kOutcomes[i].code == code) row = kOutcomes[i];
    // Success destroys the progress window; every failure hides it before
    // its message.
    Outcome o = {code == EXTRACT_OK, code != EXTRACT_OK, row.stringId,
                 row.formatCode,     row.formatName,     row.cleanUp};
    return o;
}

uint32_t ExitCodeFor(int32_t mode, ExtractResult code, uint32_t followOnCode) {
    if (mode != DESCRIPTOR_EXIT_CODES_REPORT) return 0;
    if (code == EXTRACT_OK) return followOnCode;
    if (code == EXTRACT_DECLINED) return WIN32_ERROR_INSTALL_USEREXIT;
    if (code == EXTRACT_WRONG_PASSWORD) return WIN32_ERROR_INVALID_PASSWORD;
    // The codes of a package whose bytes are not what its builder wrote, one
    // bit each by the code's magnitude: the descriptor (-1, -2, -3), the
    // program file's length (-5), a record header (-6, -7) and its data (-9).
    // A disk that is full or refuses a file (-8, -10, -13, -14) and a
    // package that cannot be opened (-4) are the installers' fatal error.
    const unsigned damaged = 1u << 1 | 1u << 2 | 1u << 3 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 9;
    unsigned magnitude = (unsigned)-code;
    if (magnitude < 16 && (damaged >> magnitude & 1u)) return WIN32_ERROR_FILE_CORRUPT;
    return WIN32_ERROR_INSTALL_FAILURE;
}
