// SPDX-License-Identifier: Zlib
// The silent-mode log: where it goes and how a line reaches it.
#ifndef SFX_SILENT_LOG_H
#define SFX_SILENT_LOG_H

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

// Append `text` to the log at `path` as one line: each line feed written as
// CR LF (the log is a text-mode file) and CR LF at the end; a text of more
// than LOG_LINE_SIZE - 4 bytes is cut there. The log is opened and closed for
// every line, sharing reading and writing, so that the follow-on program
// (which gets the same -s and -f2) can write to it too. A line that cannot be
// written is lost without notice.
void AppendLogLine(const char* path, const char* text);

// Create the log empty, or cut an existing one to length 0; a failure is
// ignored (the lines are then lost).
void CreateEmptyLog(const char* path);

enum { LOG_LINE_SIZE = 1024 };

#endif
