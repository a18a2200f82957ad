// SPDX-License-Identifier: Zlib
// Numbers of the string table's texts and the fixed names the program uses.
// The texts themselves live in one place only: res/sfxstub.rc.
#ifndef SFX_TEXTS_H
#define SFX_TEXTS_H

#include "base/resource_ids.h"

enum {
    STR_TITLE = 1,          // "Autoextractor EXE de Zandrel"
    STR_NO_SPACE = 2,       // no room for the files
    STR_EXTRACT_FAILED = 3, // "...=%d" with the ExtractResult
    STR_START_FAILED = 4,   // "...=%d" with the Win32 error
    STR_CANNOT_CREATE = 5,  // "%s ... %d": temporary archive, error number
    STR_CANNOT_OPEN = 6,    // "%s": temporary archive
    STR_WRONG_PASSWORD = 7,
    STR_CONFIRM = 8,        // "%s": product name
    STR_CANNOT_MAKE_DIR = 9,// "%s": the directory level
    STR_BAD_SIZE = 10,
    STR_DECOMPRESS_FAILED = 11 // "%s": the record's file name
};

#define SFX_TEMP_ARCHIVE_NAME "~QX_CMPX.~~~"
#define SFX_PROBE_FILE_NAME "p~~~~~~~.zxw"
#define SFX_FALLBACK_DIR_NAME "~TEMPEX.DIR"
#define SFX_DEFAULT_LOG_NAME "SETUP.LOG"
#define SFX_DESCRIPTOR_NAME "MYRESOURCE"
#define SFX_WAIT_WINDOW_CLASS "qxdelete"
#define SFX_PROGRESS_CLASS "Progress"

#endif
