// The clean-up pass over the record stream.
#include "extract/cleanup.h"

// NOT BUILT YET: the clean-up walk; nothing is deleted until it is.
void CleanUpRecords(const unsigned char* descriptorBytes, uint32_t descriptorSize,
                    const char* selfPath, const char* workDir, int ownsWorkDir) {
    (void)descriptorBytes;
    (void)descriptorSize;
    (void)selfPath;
    (void)workDir;
    (void)ownsWorkDir;
}
