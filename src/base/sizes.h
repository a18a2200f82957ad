// SPDX-License-Identifier: Zlib
// The fixed buffer sizes that more than one floor relies on. Every buffer of
// one of these kinds has this size, and every write into it is bounded by it.
#ifndef SFX_SIZES_H
#define SFX_SIZES_H

enum {
    // A path: at most 259 bytes of text and the terminator, the system's
    // MAX_PATH.
    PATH_BUFFER_SIZE = 260,
    // The work directory, final backslash included: the candidate is refused
    // rather than cut when it does not fit.
    WORK_DIR_SIZE = 128,
    // A text loaded from the string table, terminator included.
    LOADED_TEXT_SIZE = 128,
    // The -p password: 39 bytes of text, as the password field of the
    // descriptor and the password dialog's edit limit.
    CMD_PASSWORD_SIZE = 40,
    // The -f2 log path: a path.
    LOG_PATH_SIZE = 260
};

#endif
