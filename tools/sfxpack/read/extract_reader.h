// SPDX-License-Identifier: Zlib
// Extraction through the stub's own archive reader: a target's records are
// unpacked in turn by ExtractArchiveHere over the extract seam
// (extract_seam.h), their one member going to a temporary file beside the
// target, which is renamed over it only when the reader reports one member
// with a matching CRC-32. Also what a run's workers share: the targets'
// state, each record's outcome, and the stop after the first failure.
#ifndef SFXPACK_EXTRACT_READER_H
#define SFXPACK_EXTRACT_READER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sfxpack/base/exit_codes.h"
#include "sfxpack/read/extract_plan.h"
#include "sfxpack/read/extract_seam.h"
#include "sfxpack/read/package_reader.h"
#include "sfxpack/read/package_source.h"

namespace sfxpack {

struct RecordOutcome {
    int exitCode = EXIT_OK_CODE;
    std::string error;
    uint64_t bytes = 0;
    uint64_t order = 0;  // when it failed, among the failures: 0 first
};

// A target's state in a run; each is written by the one thread that
// finishes the target.
struct TargetState {
    bool done = false;   // in place, complete
    uint64_t bytes = 0;  // of the file written
};

// One extraction's shared state.
struct ExtractRun {
    ExtractRun(const PackageSource& source, const PackageScan& scan, const std::vector<Target>& targets,
               std::string root, int codePage, int outputFd, std::FILE* diag);
    ExtractRun(const ExtractRun&) = delete;
    ExtractRun& operator=(const ExtractRun&) = delete;

    const PackageSource& src;
    const PackageScan& scan;
    const std::vector<Target>& targets;
    const std::string root;  // the target folder
    const int codePage;
    const int outputFd;      // >= 0: every file's bytes to it, in record order
    const bool toOutput;
    std::FILE* const diag;   // warnings; null: none
    std::vector<TargetState> state;       // by target
    std::vector<RecordOutcome> outcomes;  // by record
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> failures{0};

    // The record failed: its outcome is kept, in the order of the failures,
    // and every thread stops taking work.
    void Fail(size_t record, const RecordOutcome& out);
};

// Every record of the target in turn, through the stub's reader on this
// thread's seam; to an output, only the last, which is the file's content.
// The target is done when all are; the first failure is the run's.
void ExtractTarget(ExtractRun& run, MemberSeam& seam, size_t target);

// Date the finished temporary file as the record says and put it in place
// of the target; marked read-only after the rename when `readOnly`. A
// failure is put in `out` and leaves no temporary file.
void Commit(const ExtractRun& run, const std::string& tempPath, const RecordView& v, const Target& t, bool readOnly,
            RecordOutcome* out);

}  // namespace sfxpack

#endif
