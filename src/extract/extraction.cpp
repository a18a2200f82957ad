// SPDX-License-Identifier: Zlib
// The record extraction loop: open the program's own file, walk its records,
// make each record's directory, copy its archive in 8192-byte blocks to the
// temporary archive, decompress that in the record's directory, stamp the
// file, and at the end start the follow-on program.
#include "extract/extraction.h"

#include <string.h>

#include "archive/zip_reader.h"
#include "base/ascii.h"
#include "base/format.h"
#include "base/path_helpers.h"
#include "base/texts.h"
#include "extract/dir_tree.h"
#include "base/stub_hooks.h"
#include "platform/platform.h"
#include "ui/progress.h"
#include "ui/show_string.h"

// The drive number of a path that begins with a letter and a colon (1 = A),
// else 0: a relative path, a UNC path or an empty one names no drive.
static int DriveNumberOf(const char* path) {
    int c = (unsigned char)path[0];
    c = AsciiUpper(c);
    if (c < 'A' || c > 'Z' || path[1] != ':') return 0;
    return c - 64;
}

// Make drive `drive`'s own current directory the current one ("C:").
static void ChangeDrive(const Platform* os, int drive) {
    char driveName[3] = {(char)(drive + 64), ':', '\0'};
    (void)os->setCurrentDirectory(os, driveName);
}

// Copy the record's data, already positioned in `self`, to `temp` block by
// block, counting each block and pumping the progress after it.
static ExtractResult CopyRecordData(const Platform* os, PlatformFile* self, PlatformFile* temp, int32_t dataSize,
                                    unsigned char* copyBuffer) {
    int32_t blocks = BlockCount(dataSize);
    int32_t lastBlockSize = dataSize - (dataSize / COPY_BLOCK_SIZE) * COPY_BLOCK_SIZE;
    BeginRecordProgress(&progressState, blocks);
    for (int32_t i = 0; i < blocks; ++i) {
        uint32_t n = (i == blocks - 1 && lastBlockSize != 0) ? (uint32_t)lastBlockSize
                                                              : (uint32_t)COPY_BLOCK_SIZE;
        if (!ReadExact(os, self, copyBuffer, n)) return EXTRACT_COPY_READ_ERROR;
        if (os->writeFile(os, temp, copyBuffer, n) != (int32_t)n) return EXTRACT_COPY_WRITE_ERROR;
        ++progressState.blocksDone;
        stubHooks.pumpProgress(0);
    }
    return EXTRACT_OK;
}

// Decompress the temporary archive `tempPath` with the record's directory
// current, and bring the caller's directory and drive back afterwards. -1
// when the directory cannot be made current: the member is then not written
// into whatever directory happens to be current, where no clean-up would
// find it.
static int32_t DecompressInTarget(const Platform* os, const char* workDir, const char* relativeDir,
                                  const char* tempPath) {
    char saved[PATH_BUFFER_SIZE];
    if (os->getCurrentDirectory(os, saved, sizeof saved) == 0) saved[0] = '\0';

    // Only a final single-byte backslash is cut. A work directory that ends
    // in a double-byte character whose second byte is 0x5C (a TEMP ending in
    // the bytes 83 5C of code page 932 gets no backslash added) is, for a
    // record with no directory, the target as it stands, and the temporary
    // archive lies beside it, not inside it.
    char target[PATH_BUFFER_SIZE];
    (void)JoinPath(target, workDir, relativeDir, "");
    int cut = EndsWithChar(&os->codePage, target, '\\');
    if (cut) target[strlen(target) - 1] = '\0';

    // Setting a full path makes its drive current as well, so no drive is
    // selected on the way in; a target without a drive (an empty work
    // directory) is relative to the caller's directory, and an empty one is
    // that directory itself.
    if (target[0] != '\0' && !os->setCurrentDirectory(os, target)) return -1;

    // Inside the target the archive is named by its plain name: a temporary
    // path relative to the caller's directory (an empty or relative work
    // directory) no longer resolves from there. An archive beside the target
    // is named by its full path (an empty target is the caller's directory,
    // where that path is the plain name).
    int32_t members = ExtractArchiveHere(os, cut ? SFX_TEMP_ARCHIVE_NAME : tempPath);

    // Restoring a full directory restores its drive; the drive is selected
    // by itself only when the directory cannot be set back.
    int savedDrive = DriveNumberOf(saved);
    if (!os->setCurrentDirectory(os, saved) && savedDrive != 0) ChangeDrive(os, savedDrive);
    return members;
}

// Give the extracted file the record's local date and time. Every failure
// leaves the time the archive gave it.
static void StampFile(const Platform* os, const char* path, uint32_t dosDateTime) {
    PlatformFile* f = os->openFile(os, path, PF_OPEN_WRITE_EXISTING);
    if (f == NULL) return;
    (void)os->setFileTime(os, f, (uint16_t)(dosDateTime & 0xFFFF), (uint16_t)(dosDateTime >> 16),
                               PF_TIME_ALL_FROM_LOCAL);
    (void)os->closeFile(os, f);
}

// Create (or cut to length 0) the temporary archive and close it at once, as
// the low-level create does; on failure the Win32 error is kept in *error.
static int CreateEmptyTemp(const Platform* os, const char* tempPath, uint32_t* error) {
    PlatformFile* h = os->openFile(os, tempPath, PF_CREATE_READ);
    if (h == NULL) {
        *error = os->lastError(os);
        return 0;
    }
    (void)os->closeFile(os, h);
    return 1;
}

// A message about the temporary archive, shown once the program file is
// closed.
typedef struct TempMessage {
    unsigned id;  // 0 for none
    long number;
    char path[PATH_BUFFER_SIZE];
} TempMessage;

// One record, from its name to its stamp. `lastMadeDir` is the relative
// directory whose levels the previous record made.
static ExtractResult ExtractOneRecord(const Platform* os, PlatformFile* self, const PackageDescriptor* d,
                                      const char* workDir, char* lastMadeDir, char* failedName,
                                      TempMessage* message, unsigned char* copyBuffer) {
    PayloadRecord rec;
    ExtractResult r = ReadRecordName(os, self, d->pathPrefix, workDir, &rec);
    if (r != EXTRACT_OK) return r;

    // Records of one directory follow each other; their levels are made once
    // and made again only when the temporary archive finds them gone.
    int levelsKnown = rec.relativeDir[0] == '\0' || strcmp(rec.relativeDir, lastMadeDir) == 0;
    if (!levelsKnown) {
        if (!MakeDirTree(os, workDir, rec.relativeDir)) return EXTRACT_CANNOT_MAKE_DIR;
        (void)CopyText(lastMadeDir, RECORD_NAME_MAX + 1, rec.relativeDir);
    }

    // The record reader has checked that every path below the work directory
    // fits, so these joins succeed.
    char tempPath[PATH_BUFFER_SIZE];
    char finalPath[PATH_BUFFER_SIZE];
    (void)JoinPath(tempPath, workDir, rec.relativeDir, SFX_TEMP_ARCHIVE_NAME);
    (void)JoinPath(finalPath, workDir, rec.relativeDir, rec.fileName);

    uint32_t error = 0;
    int created = CreateEmptyTemp(os, tempPath, &error);
    if (!created && levelsKnown && rec.relativeDir[0] != '\0') {
        if (!MakeDirTree(os, workDir, rec.relativeDir)) return EXTRACT_CANNOT_MAKE_DIR;
        created = CreateEmptyTemp(os, tempPath, &error);
    }
    PlatformFile* temp = NULL;
    if (created) temp = os->openFile(os, tempPath, PF_CREATE_WRITE_DENY_WRITE);
    if (temp == NULL) {
        message->id = created ? STR_CANNOT_OPEN : STR_CANNOT_CREATE;
        message->number = ErrorNumberFromWin32(error);
        (void)CopyText(message->path, sizeof message->path, tempPath);
        return EXTRACT_CANNOT_CREATE_TEMP;
    }

    r = ReadRecordTail(os, self, &rec);
    if (r == EXTRACT_OK) r = CopyRecordData(os, self, temp, rec.dataSize, copyBuffer);
    (void)os->closeFile(os, temp);
    // A failed copy leaves the temporary archive as it stands.
    if (r != EXTRACT_OK) return r;

    int32_t members = DecompressInTarget(os, workDir, rec.relativeDir, tempPath);
    (void)os->deleteFile(os, tempPath);
    if (members != 1) {
        (void)CopyText(failedName, RECORD_NAME_MAX + 1, rec.fileName);
        return EXTRACT_DECOMPRESS_FAILED;
    }
    stubHooks.pumpProgress(100);
    StampFile(os, finalPath, rec.dosDateTime);
    return EXTRACT_OK;
}

ExtractResult ExtractRecords(const Platform* os, const PackageDescriptor* d, const char* selfPath, const char* workDir,
                             char* failedName) {
    failedName[0] = '\0';
    // The percentages divide by the block total; the descriptor stage refuses
    // a total below 1, and so does the loop for any other caller.
    if (d->totalBlocks < 1) return EXTRACT_BAD_DESCRIPTOR;
    progressState.totalBlocks = d->totalBlocks;

    stubHooks.showProgressWindow(0);
    PlatformFile* self = os->openFile(os, selfPath, PF_OPEN_READ_DENY_WRITE);
    if (self == NULL) return EXTRACT_CANNOT_OPEN_SELF;
    int64_t length = os->fileLength(os, self);
    if (length < 0 || length < d->dataOffset || length < d->packageSize) {
        (void)os->closeFile(os, self);
        return EXTRACT_BAD_SIZE;
    }
    progressState.blocksDone = 0;
    // The offset lies within the file (checked above), so the seek does not
    // fail; if it did, the first record would be read from the image's first
    // bytes, whose "MZ" makes a name length that every reader refuses.
    (void)os->seekFile(os, self, d->dataOffset, PF_SEEK_SET);

    // The one copy buffer, on the stack: a zeroed static one would be stored
    // in the program image.
    unsigned char copyBuffer[COPY_BLOCK_SIZE];
    char lastMadeDir[RECORD_NAME_MAX + 1] = "";
    TempMessage message;
    message.id = 0;
    for (int32_t i = 0; i < d->recordCount; ++i) {
        ExtractResult r = ExtractOneRecord(os, self, d, workDir, lastMadeDir, failedName, &message,
                                           copyBuffer);
        if (r != EXTRACT_OK) {
            (void)os->closeFile(os, self);
            if (message.id != 0)
                (void)ShowString(MSG_OWNER_PROGRESS, message.id, MSG_OK, message.path, message.number);
            return r;
        }
    }

    stubHooks.showProgressWindow(1);
    // The program file stays open, writing denied, while the follow-on
    // program and the clean-up pass after it run.
    if (d->command[0] != '\0') stubHooks.launchFollowOn(d->command);
    (void)os->closeFile(os, self);
    return EXTRACT_OK;
}
