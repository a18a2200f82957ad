// ExtractArchiveHere over zlib.
#include "archive/zip_reader.h"

// NOT BUILT YET: the ZIP reader; every archive fails until it is.
int32_t ExtractArchiveHere(const char* archivePath) {
    (void)archivePath;
    return -1;
}
