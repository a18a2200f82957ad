// SPDX-License-Identifier: Zlib
// The Win32 error codes that the portable code gives or tests for, by name.
// The OS seam's lastError speaks Win32 on every system: the native seam
// turns errno into the code that the same failure gives on Windows, and the
// rules above it (the error-number table, the archive reader's retry) read
// these codes. The values are Windows' own (winerror.h).
#ifndef SFX_WIN32_ERRORS_H
#define SFX_WIN32_ERRORS_H

enum Win32Error {
    WIN32_ERROR_INVALID_FUNCTION = 1,
    WIN32_ERROR_FILE_NOT_FOUND = 2,
    WIN32_ERROR_PATH_NOT_FOUND = 3,
    WIN32_ERROR_TOO_MANY_OPEN_FILES = 4,
    WIN32_ERROR_ACCESS_DENIED = 5,
    WIN32_ERROR_INVALID_HANDLE = 6,
    WIN32_ERROR_NOT_ENOUGH_MEMORY = 8,
    WIN32_ERROR_READ_FAULT = 30,
    WIN32_ERROR_SHARING_VIOLATION = 32,
    WIN32_ERROR_INVALID_PARAMETER = 87,
    WIN32_ERROR_DISK_FULL = 112,
    WIN32_ERROR_NEGATIVE_SEEK = 131,
    WIN32_ERROR_DIR_NOT_EMPTY = 145,
    WIN32_ERROR_ALREADY_EXISTS = 183,
    WIN32_ERROR_FILENAME_EXCED_RANGE = 206,
    // The codes a package that reports its outcome exits with: those that
    // deployment tools read as a wrong password, a damaged file, "cancelled
    // by the user" and the installers' "fatal error".
    WIN32_ERROR_INVALID_PASSWORD = 86,
    WIN32_ERROR_FILE_CORRUPT = 1392,
    WIN32_ERROR_INSTALL_USEREXIT = 1602,
    WIN32_ERROR_INSTALL_FAILURE = 1603
};

#endif
