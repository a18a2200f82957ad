// SPDX-License-Identifier: Zlib
// sfxpack extract, in order: scan the package and refuse what the stub
// refuses, plan every target (extract_plan.h) and check them all, make the
// folders, then take the work on several threads: a target unpacked by the
// stub's own archive reader (extract_reader.h), or a chunk of a member
// inflated chunk by chunk (extract_chunks.h); last, the report and the
// failures in the order they happened.
#include "sfxpack/read/package_extract.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "sfxpack/read/chunk_proof.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/read/extract_chunks.h"
#include "sfxpack/read/extract_plan.h"
#include "sfxpack/read/extract_reader.h"
#include "sfxpack/read/extract_seam.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/read/package_source.h"

namespace sfxpack {

namespace {

// The target folder and every directory level the targets need.
int MakeDirectories(const std::string& root, const std::vector<Target>& targets, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(os::Path(root), ec);
    if (ec) {
        *error = root + ": " + ec.message();
        return EXIT_IO;
    }
    for (const std::string& rel : DirectoryLevels(targets)) {
        std::string p = root + "/" + rel;
        if (!os::MakeDir(p)) {
            *error = p + ": " + std::strerror(errno);
            return EXIT_IO;
        }
    }
    return EXIT_OK_CODE;
}

// Each thread takes the next task until none is left or one failed.
void RunTasks(ExtractRun& run, ChunkedMembers& chunked, const std::vector<Task>& tasks, int threads) {
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        MemberSeam seam;
        ChunkBuffers chunks;
        for (;;) {
            size_t k = next.fetch_add(1);
            if (k >= tasks.size() || run.stop.load()) break;
            const Task& task = tasks[k];
            if (task.chunked < 0) ExtractTarget(run, seam, task.target);
            else chunked.Take(chunks, seam, (size_t)task.chunked, task.chunk);
        }
    };
    os::RunOnThreads(threads, worker);
}

// The files written and those not, in record order.
void Report(const ExtractRun& run, uint32_t chunkedMembers, ExtractReport* report) {
    for (size_t i = 0; i < run.targets.size(); ++i) {
        const Target& t = run.targets[i];
        std::string path = run.toOutput ? t.relative : run.root + "/" + t.relative;
        if (run.state[i].done) {
            report->written.push_back(path);
            report->bytes += run.state[i].bytes;
        } else {
            report->notWritten.push_back(path);
        }
    }
    report->files = (uint32_t)report->written.size();
    report->chunkedMembers = chunkedMembers;
}

// The records' failures as the error, in the order they happened: with
// several threads the first line is the failure that stopped the others,
// as it is with one.
int Failures(const std::vector<RecordOutcome>& outcomes, std::string* error) {
    int exitCode = EXIT_OK_CODE;
    std::vector<const RecordOutcome*> failed;
    for (const RecordOutcome& r : outcomes) {
        if (r.exitCode == EXIT_OK_CODE) continue;
        failed.push_back(&r);
        // An I/O failure outweighs a bad record: it says the disk, not the
        // package, needs attention.
        if (exitCode != EXIT_IO) exitCode = r.exitCode;
    }
    std::stable_sort(failed.begin(), failed.end(),
                     [](const RecordOutcome* a, const RecordOutcome* b) { return a->order < b->order; });
    std::vector<std::string> errors;
    for (const RecordOutcome* r : failed) errors.push_back(r->error);
    if (exitCode != EXIT_OK_CODE) *error = Lines(errors);
    return exitCode;
}

// The work on every thread, then what it left: the report, and the
// records' failures as the error.
int Run(const ExtractOptions& o, const PackageSource& file, const PackageScan& s, const std::string& root,
        const std::vector<Target>& targets, const std::vector<ChunkIndexEntry>* chunkIndex, ExtractReport* report,
        std::string* error) {
    const bool toOutput = o.outputFd >= 0;
    auto dataStart = [&](const RecordView& v, const ZipEntry& e, uint64_t* start) {
        return ZipDataStart(ZipSpan{&file, v.dataOffset, (uint64_t)v.rec.dataSize}, e, start);
    };
    WorkPlan work = PlanWork(targets, s.records, chunkIndex, toOutput, o.scan.codePage, dataStart);
    if (o.diag)
        for (const std::string& w : work.refused) std::fprintf(o.diag, "sfxpack: warning: %s\n", w.c_str());
    ExtractRun run(file, s, targets, root, o.scan.codePage, o.outputFd, o.diag);
    ChunkedMembers chunked(run, work.chunked);
    RunTasks(run, chunked, work.tasks, toOutput ? 1 : os::WorkerCount(o.jobs, work.tasks.size()));
    // Chunked members left unfinished by a stop leave no temporary file.
    chunked.RemoveUnfinished();
    Report(run, chunked.Finished(), report);
    return Failures(run.outcomes, error);
}

}  // namespace

int ExtractPackage(const ExtractOptions& given, ExtractReport* report, std::string* error) {
    PackageSource file;
    if (!file.Open(given.package, error)) return EXIT_IO;
    PackageScan s;
    ScanPackage(file, given.scan, &s);
    // The names in the code page the scan read them in: the one given, else
    // the package's own.
    ExtractOptions o = given;
    o.scan.codePage = s.identity.codePage;
    int rc = CheckExtractable(s, o.package, error);
    if (rc == EXIT_OK_CODE)
        rc = CheckPassword(o.package, o.havePassword ? &o.password : nullptr, o.scan.codePage, s.descriptor, error);
    if (rc != EXIT_OK_CODE) return rc;
    std::vector<std::string> warnings;
    for (const Problem& p : s.problems) warnings.push_back(Shown(o.package) + ": " + p.text);
    // The chunk index of the package's own metadata (none in a package
    // built elsewhere: its members are unpacked in one stream each).
    const std::vector<ChunkIndexEntry>* chunkIndex = o.chunkIndex;
    if (chunkIndex == nullptr && s.identity.metadataFound) chunkIndex = &s.identity.metadata.chunks;
    const std::string root = TargetRoot(o.targetDir);
    std::vector<Target> targets;
    rc = PlanTargets(s.records, o.patterns, o.scan.codePage, o.outputFd >= 0, &targets, &warnings, error);
    if (rc != EXIT_OK_CODE) return rc;
    if (o.strict && !warnings.empty()) {
        *error = StrictError(warnings);
        return EXIT_BAD_INPUT;
    }
    PrintWarnings(o.diag, warnings);
    if (o.outputFd >= 0) {
        os::UseBinaryMode(o.outputFd);
    } else {
        auto stat = [](const std::string& path, os::Info* st, int* err) {
            bool ok = os::Stat(path, false, st);
            *err = ok ? 0 : errno;
            return ok;
        };
        rc = CheckTargets(targets, root, o.force, stat, error);
        if (rc == EXIT_OK_CODE) rc = MakeDirectories(root, targets, error);
        if (rc != EXIT_OK_CODE) return rc;
    }
    return Run(o, file, s, root, targets, chunkIndex, report, error);
}

}  // namespace sfxpack
