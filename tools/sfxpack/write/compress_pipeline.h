// SPDX-License-Identifier: Zlib
// Compressing the files of a build into payload records on several threads,
// written out in order as they are finished.
//
// A file of up to CHUNK_SIZE bytes is one piece of work: its whole record,
// deflated as one stream (or stored when deflating does not pay). A larger
// file is split into chunks of CHUNK_SIZE bytes, each deflated on its own
// by any thread, and the chunks are joined into one ordinary deflate stream
// that every ZIP reader, the stub's among them, reads as any other member;
// since no chunk refers back into another, a reader that knows where the
// chunks start can also inflate them in parallel. The chunking depends on
// the file's size alone, so the bytes are the same for every thread count.
#ifndef SFXPACK_COMPRESS_PIPELINE_H
#define SFXPACK_COMPRESS_PIPELINE_H

#include <cstdint>
#include <cstdio>
#include <chrono>
#include <string>
#include <vector>

#include "sfxpack/image/package_metadata.h"
#include "sfxpack/write/source_tree.h"

namespace sfxpack {

struct BuildOptions;

// The chunks a file of `size` bytes is written in; 0 when it is deflated as
// one stream (small files, and every file with wholeFiles).
uint32_t FileChunkCount(uint64_t size, bool wholeFiles);

// Where the records go, in order: the package being written.
class RecordStream {
public:
    virtual ~RecordStream() = default;
    // A record begins; with `patched` some of its bytes are rewritten by
    // Patch before RecordDone (its sizes and CRC-32, known only at its end).
    virtual void BeginRecord(size_t file, bool patched) = 0;
    // Add bytes at the end; false stops the build (the stream keeps the why).
    virtual bool Append(const unsigned char* data, size_t n, size_t file) = 0;
    // Rewrite bytes appended before, at an absolute position.
    virtual bool Patch(uint64_t position, const unsigned char* data, size_t n) = 0;
    // The position of the next byte appended.
    virtual uint64_t Position() const = 0;
    // A record is complete (its last byte appended and patched); false
    // stops the build.
    virtual bool RecordDone(size_t file, int32_t dataSize) = 0;
    // So many input bytes of so many whole files are written.
    virtual void Progress(uint64_t inputBytes, size_t files) = 0;
};

// Compress on `jobs` threads and write every record to `out` in order, with
// at most a window of work (a few pieces per thread) ahead of the writer:
// memory is a fixed amount plus jobs x chunk buffers, whatever the package's
// size. Records of chunked members are listed in `chunked`. False on the
// first failure: with its message and exit code, or with both left alone
// when `out` refused (and holds the why).
bool CompressAll(const BuildOptions& options, const std::vector<SourceFile>& files, int jobs,
                 RecordStream* out, std::vector<ChunkIndexEntry>* chunked, std::string* error, int* exitCode);

// The bar, drawn only once the build has taken a while.
class ProgressBar {
public:
    ProgressBar(std::FILE* out, bool enabled, uint64_t total)
        : out_(out), enabled_(enabled && out != nullptr), total_(total ? total : 1),
          start_(std::chrono::steady_clock::now()) {}
    void Update(uint64_t done, uint32_t files, uint32_t allFiles) {
        if (!enabled_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(2)) return;
        if (drawn_ && now - last_ < std::chrono::milliseconds(100) && files != allFiles) return;
        last_ = now;
        drawn_ = true;
        int percent = (int)(done * 100 / total_);
        int filled = percent * 30 / 100;
        std::fprintf(out_, "\r[%.*s%.*s] %3d%%  %u/%u files", filled,
                     "##############################", 30 - filled, "                              ",
                     percent, files, allFiles);
        std::fflush(out_);
    }
    ~ProgressBar() {
        if (drawn_) {
            std::fprintf(out_, "\r%60s\r", "");
            std::fflush(out_);
        }
    }

private:
    std::FILE* out_;
    bool enabled_;
    uint64_t total_;
    std::chrono::steady_clock::time_point start_, last_;
    bool drawn_ = false;
};

}  // namespace sfxpack

#endif
