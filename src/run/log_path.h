// Where the silent-mode log goes.
#ifndef SFX_LOG_PATH_H
#define SFX_LOG_PATH_H

// From the -f2 value (`option`, maybe empty) and the program's own path:
// an option with a directory part is taken as it is; a bare file name (no
// backslash, or only a leading one) goes beside the program; no option gives
// "SETUP.LOG" beside the program. When the bare name beside the program does
// not fit `size` bytes, the default log is used; when that does not fit
// either, `out` is empty (no log). Returns 1 when `out` names a log.
int ComposeLogPath(const char* option, const char* programPath, char* out, int size);

// True when `path` has a directory part that is relative to the current
// directory (it does not begin with "X:\" or "\\").
int LogPathIsRelative(const char* path);

#endif
