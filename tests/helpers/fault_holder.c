// SPDX-License-Identifier: Zlib
/* fault_holder.exe: holds a file open with no sharing, so that no other
 * program can open, replace or delete it meanwhile.
 *
 *   fault_holder.exe FILE MS
 *
 * Creates FILE (or opens it when it exists) for reading and writing with no
 * sharing, writes "held" into a new one, then creates FILE.ready to say that
 * the file is held, sleeps MS milliseconds and closes the file. Exit code 0,
 * or 1 when FILE could not be opened. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD put;
    if (GetLastError() != ERROR_ALREADY_EXISTS) WriteFile(h, "held", 4, &put, NULL);
    char ready[MAX_PATH + 8];
    snprintf(ready, sizeof ready, "%s.ready", argv[1]);
    HANDLE r = CreateFileA(ready, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (r != INVALID_HANDLE_VALUE) CloseHandle(r);
    Sleep((DWORD)strtoul(argv[2], NULL, 10));
    CloseHandle(h);
    return 0;
}
