// SPDX-License-Identifier: Zlib
// Members inflated chunk by chunk on all threads at once: each chunk, taken
// by whichever thread comes, is inflated alone and written at its place in
// the member's temporary file; every chunk must prove that it gives the
// bytes the stub's reader gives there (chunk_proof.h), and the chunks'
// CRC-32s, combined, must give the member's. The thread that finishes a
// member's last chunk finishes the file: in place when it proved itself,
// else unpacked by the stub's reader after all (extract_reader.h), which
// has the last word.
#ifndef SFXPACK_EXTRACT_CHUNKS_H
#define SFXPACK_EXTRACT_CHUNKS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "sfxpack/read/chunk_proof.h"
#include "sfxpack/read/extract_plan.h"
#include "sfxpack/read/extract_reader.h"
#include "sfxpack/read/extract_seam.h"

namespace sfxpack {

class ChunkedMembers {
public:
    ChunkedMembers(ExtractRun& run, const std::vector<ChunkPlan>& plans);
    ~ChunkedMembers();
    ChunkedMembers(const ChunkedMembers&) = delete;
    ChunkedMembers& operator=(const ChunkedMembers&) = delete;

    // Inflate chunk `chunk` of member `member` (an index of the plans) with
    // this thread's buffers; when it is the member's last chunk to be
    // taken, finish the member, through `seam` should it not prove itself.
    void Take(ChunkBuffers& buffers, MemberSeam& seam, size_t member, uint32_t chunk);

    // The temporary files of members a stop left unfinished, removed.
    void RemoveUnfinished();

    // Members inflated chunk by chunk and put in place.
    uint32_t Finished() const { return finished_.load(); }

private:
    struct Job;

    void Inflate(ChunkBuffers& w, Job& job, uint32_t k);
    void Finish(MemberSeam& seam, Job& job);
    bool OpenFile(Job& job);
    void FailJob(Job& job, const std::string& why);
    static void RemoveFile(Job& job);

    ExtractRun& run_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::atomic<uint32_t> finished_{0};
};

}  // namespace sfxpack

#endif
