// The record extraction loop.
#include "extract/extraction.h"

// NOT BUILT YET: the record loop. Until it is, a package that passes the
// descriptor stage ends as a failed read of its first record, so that no run
// reports a success it did not have.
ExtractResult ExtractRecords(const PackageDescriptor* d, const char* selfPath, const char* workDir,
                             char* failedName) {
    (void)d;
    (void)selfPath;
    (void)workDir;
    failedName[0] = '\0';
    return EXTRACT_READ_ERROR;
}
