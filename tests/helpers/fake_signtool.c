// SPDX-License-Identifier: Zlib
/* fake_signtool.exe: stands in for Microsoft's signtool.exe in the end-to-end
 * tests, where no real one can run. It signs nothing: it appends to a record
 * file one line per argument it received, then "size=<bytes>" of the file
 * its last argument names (-1 when there is none), then "end". With
 * FAKE_SIGNTOOL_EXIT=N (N not 0) it says on stderr, as signtool does, that
 * no certificate was found, and exits with N.
 *
 * The record file is named by FAKE_SIGNTOOL_RECORD, else it is
 * FAKE_SIGNTOOL.TXT beside the program. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    char outPath[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("FAKE_SIGNTOOL_RECORD", outPath, sizeof outPath);
    if (n == 0 || n >= sizeof outPath) {
        n = GetModuleFileNameA(NULL, outPath, sizeof outPath);
        char* slash = strrchr(outPath, '\\');
        if (slash && (size_t)(slash + 1 - outPath) + sizeof "FAKE_SIGNTOOL.TXT" <= sizeof outPath)
            strcpy(slash + 1, "FAKE_SIGNTOOL.TXT");
    }
    FILE* out = fopen(outPath, "ab");
    if (!out) return 3;
    for (int i = 1; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
    long long size = -1;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (argc > 1 && GetFileAttributesExA(argv[argc - 1], GetFileExInfoStandard, &data))
        size = ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    fprintf(out, "size=%lld\nend\n", size);
    fclose(out);

    char exitText[16];
    n = GetEnvironmentVariableA("FAKE_SIGNTOOL_EXIT", exitText, sizeof exitText);
    int code = n > 0 && n < sizeof exitText ? atoi(exitText) : 0;
    if (code != 0) {
        fprintf(stderr, "SignTool Error: No certificates were found that met all the given criteria.\r\n");
        return code;
    }
    printf("Done Adding Additional Store\r\nSuccessfully signed: %s\r\n", argc > 1 ? argv[argc - 1] : "");
    return 0;
}
