// SPDX-License-Identifier: Zlib
// Chunked members: the chunks on every thread, the member finished by the
// last.
#include "sfxpack/read/extract_chunks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "archive/zip_format.h"
#include "sfxpack/zip/deflate_backend.h"
#include "sfxpack/os/interrupt_cleanup.h"
#include "sfxpack/os/os_files.h"

namespace sfxpack {

// A member inflated chunk by chunk: shared by the threads that take its
// chunks.
struct ChunkedMembers::Job {
    ChunkPlan plan;
    // The temporary file, made by the first chunk to be written (so that
    // only the members being inflated hold one), until renamed or removed.
    std::string directory;
    std::string tempPath;
    TempFileRegistration tempRegistration;
    int fd = -1;
    std::vector<uint32_t> crcs;  // each chunk's
    std::atomic<uint32_t> left{0};
    std::atomic<bool> unfit{false};  // a chunk did not inflate alone
    std::mutex m;
    std::string ioError;
};

ChunkedMembers::ChunkedMembers(ExtractRun& run, const std::vector<ChunkPlan>& plans) : run_(run) {
    for (const ChunkPlan& p : plans) {
        auto job = std::make_unique<Job>();
        job->plan = p;
        job->crcs.assign(p.index->offsets.size(), 0);
        job->left = (uint32_t)p.index->offsets.size();
        job->directory = run_.root + "/" + run_.targets[p.target].directory;
        jobs_.push_back(std::move(job));
    }
}

ChunkedMembers::~ChunkedMembers() = default;

void ChunkedMembers::Take(ChunkBuffers& buffers, MemberSeam& seam, size_t member, uint32_t chunk) {
    Job& job = *jobs_[member];
    Inflate(buffers, job, chunk);
    if (job.left.fetch_sub(1) == 1) Finish(seam, job);
}

void ChunkedMembers::RemoveUnfinished() {
    for (const std::unique_ptr<Job>& job : jobs_) {
        if (job->fd >= 0) os::Close(job->fd);
        job->fd = -1;
        RemoveFile(*job);
    }
}

// The job's I/O failure, once: the first is the member's; the others stop
// where they are.
void ChunkedMembers::FailJob(Job& job, const std::string& why) {
    if (!job.ioError.empty()) return;
    job.ioError = why;
    RecordOutcome out;
    out.exitCode = EXIT_IO;
    out.error = RecordLabel(run_.scan.records[job.plan.record], run_.codePage) + ": " + why;
    run_.Fail(job.plan.record, out);
}

// The temporary file of the job, made once; false when it cannot be.
bool ChunkedMembers::OpenFile(Job& job) {
    std::lock_guard<std::mutex> lock(job.m);
    if (job.fd >= 0) return true;
    if (!job.ioError.empty()) return false;
    bool tableFull = false;
    job.fd = MakeRegisteredTemp(job.directory + ".sfxpack-", false, &job.tempPath, &job.tempRegistration, &tableFull);
    if (job.fd >= 0) return true;
    job.tempPath.clear();
    FailJob(job, job.directory + (tableFull ? ": too many temporary files at once"
                                            : ": cannot create a file there: " + std::string(std::strerror(errno))));
    return false;
}

void ChunkedMembers::Inflate(ChunkBuffers& w, Job& job, uint32_t k) {
    if (run_.stop.load() || job.unfit.load()) return;
    const ChunkPlan& p = job.plan;
    const ChunkSpan c = ChunkAt(*p.index, p.compressedSize, p.uncompressedSize, k);
    const size_t n = (size_t)(c.to - c.from);
    const size_t outSize = c.outSize;
    const uint64_t at = c.outAt;
    w.Reserve(n, outSize);
    if (!run_.src.ReadAt(p.dataStart + c.from, w.in.get(), n) || !InflateProvedChunk(w, n, c)) {
        job.unfit.store(true);  // the reader reads it again and says what is wrong
        return;
    }
    job.crcs[k] = ZipCrc32(w.out.get(), outSize);
    if (!OpenFile(job)) return;
    if (!os::WriteAt(job.fd, at, w.out.get(), outSize)) {
        std::string why = run_.root + "/" + run_.targets[p.target].relative + ": " + std::strerror(errno);
        std::lock_guard<std::mutex> lock(job.m);
        FailJob(job, why);
    }
}

// The last chunk is in: check the whole, date it, put it in place; or, when
// a chunk did not fit, let the stub's reader unpack the member.
void ChunkedMembers::Finish(MemberSeam& seam, Job& job) {
    const ChunkPlan& p = job.plan;
    const Target& t = run_.targets[p.target];
    const RecordView& v = run_.scan.records[p.record];
    // Closed as the reader's member files are: what a write could not store
    // was reported by the write.
    if (job.fd >= 0) os::Close(job.fd);
    job.fd = -1;
    if (!job.ioError.empty()) {  // reported by the write that failed
        RemoveFile(job);
        return;
    }
    if (job.unfit.load() || !ChunkCrcsProve(p, job.crcs)) {
        RemoveFile(job);
        if (run_.stop.load()) return;
        ExtractTarget(run_, seam, p.target);
        if (run_.state[p.target].done && run_.diag)
            std::fprintf(run_.diag, "sfxpack: warning: %s: its chunks do not prove the package's chunk index; "
                                    "it was extracted in one stream\n",
                         RecordLabel(v, run_.codePage).c_str());
        return;
    }
    RecordOutcome out;
    out.bytes = p.uncompressedSize;
    Commit(run_, job.tempPath, v, t, (p.attributes & ZIP_ATTRIBUTE_READ_ONLY) != 0, &out);
    job.tempPath.clear();
    job.tempRegistration.Drop();
    if (out.exitCode != EXIT_OK_CODE) {
        run_.Fail(p.record, out);
        return;
    }
    run_.state[p.target].bytes = out.bytes;
    run_.state[p.target].done = true;
    finished_.fetch_add(1);
}

void ChunkedMembers::RemoveFile(Job& job) {
    if (!job.tempPath.empty()) (void)os::Remove(job.tempPath);
    job.tempPath.clear();
    job.tempRegistration.Drop();
}

}  // namespace sfxpack
