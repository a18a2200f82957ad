// SPDX-License-Identifier: Zlib
// The result of an extraction run and its codes. 0 is success; every failure
// has its own negative code, and only the entry point's outcome table turns a
// code into what the user sees.
#ifndef SFX_EXTRACT_RESULT_H
#define SFX_EXTRACT_RESULT_H

typedef signed char ExtractResult;

enum {
    EXTRACT_OK = 0,
    EXTRACT_NO_DESCRIPTOR = -1,
    EXTRACT_BAD_DESCRIPTOR = -2,
    EXTRACT_NO_RECORDS = -3,
    EXTRACT_CANNOT_OPEN_SELF = -4,
    EXTRACT_BAD_SIZE = -5,
    EXTRACT_READ_ERROR = -6,
    EXTRACT_BAD_RECORD = -7,
    EXTRACT_CANNOT_CREATE_TEMP = -8,
    EXTRACT_COPY_READ_ERROR = -9,
    EXTRACT_COPY_WRITE_ERROR = -10,
    EXTRACT_WRONG_PASSWORD = -11,
    EXTRACT_DECLINED = -12,
    EXTRACT_CANNOT_MAKE_DIR = -13,
    EXTRACT_DECOMPRESS_FAILED = -14
};

#endif
