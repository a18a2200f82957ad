// SPDX-License-Identifier: Zlib
// A platform seam over memory, so that the stub's own readers (the record
// reader and the archive reader) can run on a package without touching the
// disk: files opened for reading are served from byte ranges registered by
// path, and every file created becomes a sink that counts its bytes and their
// CRC-32. Directory creation, deletion and directory changes are recorded
// and refused or ignored; nothing reaches the file system.
//
// Each seam has a table of its own (Os()), which the caller hands to the
// readers; every thread that runs a reader makes a seam of its own. What a
// seam serves and records belongs to it alone.
#ifndef SFXPACK_MEMORY_SEAM_H
#define SFXPACK_MEMORY_SEAM_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sfxpack/read/package_source.h"

namespace sfxpack {

struct SinkFile {
    std::string path;        // as the caller named it
    uint64_t size = 0;
    uint32_t crc32 = 0;
    bool timeSet = false;
    uint16_t dosDate = 0, dosTime = 0;
    bool attributesSet = false;
    uint32_t attributes = 0;
    bool closed = false;
};

class MemorySeam {
public:
    // What the seam's getCurrentDirectory reports.
    static constexpr const char* kCurrentDirectory = "C:\\SFXPACK.VFY";

    // A seam whose names step by the characters of `codePage` (932, or else
    // a single-byte code page); it reads the time zone's bias of the
    // system's table, which is not for several threads at once.
    explicit MemorySeam(int codePage = 1252);
    // A seam for another thread, with the code page and bias of `first`;
    // nothing it serves or records is shared.
    explicit MemorySeam(const MemorySeam& first);
    MemorySeam& operator=(const MemorySeam&) = delete;

    // The table to pass to the readers while the seam lives.
    const Platform* Os() const { return &table_; }

    // Serve `size` bytes at `data`, or `size` bytes of `source` from
    // `offset`, under `path` (compared exactly) until the seam goes away or
    // the entry is replaced.
    void Serve(const std::string& path, const unsigned char* data, size_t size);
    void Serve(const std::string& path, const PackageSource* source, uint64_t offset, uint64_t size);
    void ClearSinks() { sinks_.clear(); directoriesMade_.clear(); }

    const std::vector<SinkFile>& Sinks() const { return sinks_; }
    const std::vector<std::string>& DirectoriesAttempted() const { return directoriesMade_; }
    int OpenHandles() const { return openHandles_; }

private:
    struct Served {
        const PackageSource* source;
        uint64_t offset;
        uint64_t size;
    };
    friend struct MemorySeamAccess;
    // Sources made for the byte ranges served from memory.
    std::vector<std::unique_ptr<PackageSource>> memory_;
    std::map<std::string, Served> served_;
    std::vector<SinkFile> sinks_;
    std::vector<std::string> directoriesMade_;
    int openHandles_ = 0;
    uint32_t lastError_ = 0;
    int codePage_;
    int32_t bias_;  // the time zone's, read by the first seam
    Platform table_;
};

}  // namespace sfxpack

#endif
