// SPDX-License-Identifier: Zlib
// The clean-up pass: the record stream walked a second time, with the
// extraction's reading rules and in its field order, deleting each record's
// file and directories instead of extracting them.
#include "extract/cleanup.h"

#include <stddef.h>

#include "base/path_helpers.h"
#include "extract/dir_tree.h"
#include "package/descriptor.h"
#include "package/record.h"
#include "platform/platform.h"

// Delete every record's file and directories; 1 when every record was read,
// 0 when the walk stopped at a record it could not read or would not accept.
static int WalkAndDelete(PlatformFile* f, const PackageDescriptor* d, const char* workDir) {
    int64_t length = platform.fileLength(&platform, f);
    if (length < 0 || length < d->dataOffset) return 0;
    // As in the extraction: within the file, and a wrong place would show as
    // a refused first record.
    (void)platform.seekFile(&platform, f, d->dataOffset, PF_SEEK_SET);
    for (int32_t i = 0; i < d->recordCount; ++i) {
        PayloadRecord rec;
        // A name the extraction refused is refused here too, before anything
        // is deleted for it: no path outside the work directory is formed.
        if (ReadRecordName(&platform, f, d->pathPrefix, workDir, &rec) != EXTRACT_OK) return 0;
        char path[PATH_BUFFER_SIZE];
        // The file may be gone already, never have been extracted, or be in
        // use; every failure is the same silence.
        if (JoinPath(path, workDir, rec.relativeDir, rec.fileName)) (void)platform.deleteFile(&platform, path);
        RemoveDirTree(&platform, workDir, rec.relativeDir);
        if (ReadRecordTail(&platform, f, &rec) != EXTRACT_OK) return 0;
        // A size past the end shows as an unreadable next record.
        (void)platform.seekFile(&platform, f, rec.dataSize, PF_SEEK_CUR);
    }
    return 1;
}

void CleanUpRecords(const unsigned char* descriptorBytes, uint32_t descriptorSize,
                    const char* selfPath, const char* workDir, int ownsWorkDir) {
    if (descriptorBytes == NULL) return;
    PackageDescriptor d;
    // Magic, version and record count stop the pass as they stop the
    // extraction; so does a block total below 1, which the extraction refuses
    // before it writes anything: there is then nothing of this run to delete.
    if (ParseDescriptor(descriptorBytes, descriptorSize, &d) != EXTRACT_OK) return;

    PlatformFile* f = platform.openFile(&platform, selfPath, PF_OPEN_READ_DENY_WRITE);
    if (f == NULL) return;
    int walked = WalkAndDelete(f, &d, workDir);
    (void)platform.closeFile(&platform, f);
    // A pass that stopped early leaves the work directory.
    if (!walked || !ownsWorkDir || workDir[0] == '\0') return;

    char dir[PATH_BUFFER_SIZE];
    if (!JoinPath(dir, workDir, "", "")) return;
    StripTrailingBackslash(&platform.codePage, dir);
    // The work directory may be the current one; it cannot be removed then.
    (void)platform.setCurrentDirectory(&platform, "c:\\");
    (void)platform.removeDirectory(&platform, dir);  // fails while anything is left in it
}
