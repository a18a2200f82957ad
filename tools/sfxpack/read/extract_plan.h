// SPDX-License-Identifier: Zlib
// What extract will do, decided before anything is done: which records are
// selected and which file each writes, what is refused and why, which
// members are inflated chunk by chunk and in what order the work is taken.
// Nothing here reads the package or touches the disk; what must be asked of
// either (where a member's data starts, what is on disk) is asked of the
// caller's function.
#ifndef SFXPACK_EXTRACT_PLAN_H
#define SFXPACK_EXTRACT_PLAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sfxpack/os/os_files.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/read/package_reader.h"
#include "sfxpack/read/zip_inspect.h"

namespace sfxpack {

// One file on disk and the records that write it, in stream order (a later
// record replaces an earlier one, as in the stub).
struct Target {
    std::string relative;   // UTF-8, '/' separated, below the target folder
    std::string directory;  // its directory part, "" or ending in '/'
    std::vector<size_t> records;
    uint64_t weight = 0;    // the records' data sizes, summed
};

// "record N (NAME)", as every message of extract names a record.
std::string RecordLabel(const RecordView& v, int codePage);

// Problems joined into one message, one a line.
std::string Lines(const std::vector<std::string>& lines);

// Why the reader refused (or would refuse) a record's archive: the first of
// the problems found, else the reader's result.
std::string ArchiveRefusal(const std::vector<std::string>& problems, int32_t result);

// The target folder as given, without trailing slashes; "." for none.
std::string TargetRoot(const std::string& targetDir);

// What the stub refuses, extract refuses: a descriptor it cannot use, a
// file shorter than the package, a record stream it cannot read to the end
// (which includes every unsafe name). Totals that do not match the records
// are no obstacle to the stub; they are only reported.
int CheckExtractable(const PackageScan& s, const std::string& package, std::string* error);

// The password only gates access, as in the stub: it is compared byte for
// byte with the descriptor's and decrypts nothing. `given` is null when no
// password was given.
int CheckPassword(const std::string& package, const std::string* given, int codePage, const PackageDescriptor& d,
                  std::string* error);

// The targets: every selected record's file, the records that write it; a
// name that does not convert, or an archive the reader would refuse
// halfway, refuses the whole, as does a pattern that selects nothing. A
// file written by several records is a warning, except to an output (where
// only the last is written). Returns an ExitCode.
int PlanTargets(const std::vector<RecordView>& records, const std::vector<std::string>& patterns, int codePage,
                bool toOutput, std::vector<Target>* targets, std::vector<std::string>* warnings, std::string* error);

// What extract asks of the disk about a path (os::Stat without following a
// link): false with the error number when it cannot be asked.
using StatPath = std::function<bool(const std::string& path, os::Info* st, int* err)>;

// Everything that would stop the extraction halfway, found before a byte is
// written: a directory level that is a link or no directory, a target that
// is a directory, and (without force) a target that exists. Returns an
// ExitCode.
int CheckTargets(const std::vector<Target>& targets, const std::string& root, bool force, const StatPath& stat,
                 std::string* error);

// The directory levels below the target folder that the targets need,
// each once, parents first ("a", "a/b").
std::vector<std::string> DirectoryLevels(const std::vector<Target>& targets);

// A member to inflate chunk by chunk, as its archive records it.
struct ChunkPlan {
    size_t target = 0;
    size_t record = 0;
    const ChunkIndexEntry* index = nullptr;
    uint64_t dataStart = 0;  // the member's compressed data, in the package
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t crc32 = 0;      // the archive's
    uint32_t attributes = 0;  // the low byte of the external attributes
};

// A piece of work: a target unpacked by the stub's reader (chunked < 0), or
// chunk `chunk` of chunked member `chunked`.
struct Task {
    size_t target;
    long chunked;
    uint32_t chunk;
};

struct WorkPlan {
    std::vector<ChunkPlan> chunked;
    std::vector<Task> tasks;  // in the order they are taken
    // A warning for each member whose chunk index does not fit its
    // archive, in the order found; those are read in one stream.
    std::vector<std::string> refused;
};

// Where a member's data starts in its archive (the local header decides);
// false when the header is not there.
using DataStart = std::function<bool(const RecordView& v, const ZipEntry& e, uint64_t* start)>;

// The work in the order it is taken: the largest targets first, so that no
// thread is left with a big file at the end (to an output, in record order,
// and nothing chunked); a target written by one record whose one member
// the chunk index describes, and whose index fits the member, as one task
// per chunk. Of the index the first entry of each record counts.
WorkPlan PlanWork(const std::vector<Target>& targets, const std::vector<RecordView>& records,
                  const std::vector<ChunkIndexEntry>* chunkIndex, bool toOutput, int codePage,
                  const DataStart& dataStart);

// Whether the chunks' CRC-32s, one per chunk in order, combine to the
// member's: the last test of a chunked member, once every chunk inflated
// alone to its share.
bool ChunkCrcsProve(const ChunkPlan& p, const std::vector<uint32_t>& crcs);

}  // namespace sfxpack

#endif
