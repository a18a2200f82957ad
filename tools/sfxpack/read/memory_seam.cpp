// SPDX-License-Identifier: Zlib
// The memory seam's table entries.
#include "sfxpack/read/memory_seam.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/win32_errors.h"

namespace sfxpack {

// The seam's handles are these; the platform hands them out as opaque
// PlatformFile pointers and they are cast back here only.
struct MemoryHandle {
    // Borrowed, and null for a created file.
    const PackageSource* source = nullptr;  // served file: size bytes from offset
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t pos = 0;
    // An index and not a pointer, because sinks_ may move its elements as it grows. The value -1
    // marks a served file. ClearSinks must wait until created files are closed, or the index
    // points past the end.
    size_t sink = (size_t)-1;             // index into the sinks when created
    // Read ahead of the reader's small reads when the source is a file:
    // `ahead` holds the served file's bytes from aheadStart.
    std::vector<unsigned char> ahead;
    uint64_t aheadStart = 0;
};

// The reader asks for 4 KiB at a time; a file is read in larger pieces.
const size_t READ_AHEAD = 256 * 1024;

// The table needs plain functions, so the entries are static members of this one friend, which
// lets them reach the seam's private state through os->user.
struct MemorySeamAccess {
    static MemorySeam& S(const Platform* os) { return *static_cast<MemorySeam*>(os->user); }

    // Creating never fails for a name already used: each creation appends a sink of its own.
    // Opening to read needs a path that was registered with Serve.
    static PlatformFile* Open(const Platform* os, const char* path, int mode) {
        MemorySeam& s = S(os);
        bool create = mode == PF_CREATE_WRITE_DENY_WRITE || mode == PF_CREATE_READ_WRITE ||
                      mode == PF_CREATE_WRITE || mode == PF_CREATE_READ;
        MemoryHandle* h = new MemoryHandle;
        if (create) {
            SinkFile f;
            f.path = path;
            // The CRC-32 of no bytes, from which Write carries on.
            f.crc32 = (uint32_t)crc32(0L, Z_NULL, 0);
            s.sinks_.push_back(f);
            h->sink = s.sinks_.size() - 1;
        } else {
            auto it = s.served_.find(path);
            if (it == s.served_.end()) {
                delete h;
                s.lastError_ = WIN32_ERROR_FILE_NOT_FOUND;
                return nullptr;
            }
            // The range is copied into the handle, so replacing the path's entry later does not
            // disturb a file already open.
            h->source = it->second.source;
            h->offset = it->second.offset;
            h->size = it->second.size;
        }
        // Counted only after the open has succeeded; Close takes it back, so a count above zero
        // shows handles left open.
        ++s.openHandles_;
        return reinterpret_cast<PlatformFile*>(h);
    }
    static MemoryHandle* H(PlatformFile* f) { return reinterpret_cast<MemoryHandle*>(f); }

    static int32_t Read(const Platform* os, PlatformFile* f, void* buf, uint32_t n) {
        MemoryHandle* h = H(f);
        if (h->sink != (size_t)-1) return 0;  // sinks keep nothing to read back
        if (h->pos >= h->size) return 0;
        uint64_t left = h->size - h->pos;
        uint32_t take = left < n ? (uint32_t)left : n;
        // The result is signed and -1 means failure, so one call gives at most 2^31 - 1 bytes.
        if (take > 0x7FFFFFFFu) take = 0x7FFFFFFFu;
        // Only small reads from a file go through the window; sources in memory and requests of
        // 256 KiB or more are read straight into the caller's buffer.
        if (h->source->isFile() && take < READ_AHEAD) {
            bool inside = h->pos >= h->aheadStart && h->pos - h->aheadStart + take <= h->ahead.size();
            if (!inside) {
                // Enough for the request, since take is below READ_AHEAD and not above left. With
                // 300 KiB served, the window is 256 KiB at position 0 and 44 KiB at position 256
                // KiB.
                h->ahead.resize((size_t)std::min<uint64_t>(READ_AHEAD, left));
                h->aheadStart = h->pos;
                if (!h->source->ReadAt(h->offset + h->pos, h->ahead.data(), h->ahead.size())) {
                    // Drops the window that was not filled; pos has not moved, so a repeated call
                    // tries the same bytes again.
                    h->ahead.clear();
                    S(os).lastError_ = WIN32_ERROR_READ_FAULT;
                    return -1;
                }
            }
            std::memcpy(buf, &h->ahead[(size_t)(h->pos - h->aheadStart)], take);
        } else if (!h->source->ReadAt(h->offset + h->pos, buf, take)) {
            S(os).lastError_ = WIN32_ERROR_READ_FAULT;
            return -1;
        }
        h->pos += take;
        return (int32_t)take;
    }
    // Keeps no data, only the running CRC-32 and size. Both follow the order of the calls and not
    // pos, so they describe the file when it is written front to back.
    static int32_t Write(const Platform* os, PlatformFile* f, const void* buf, uint32_t n) {
        MemoryHandle* h = H(f);
        if (h->sink == (size_t)-1) {
            S(os).lastError_ = WIN32_ERROR_ACCESS_DENIED;
            return -1;
        }
        SinkFile& s = S(os).sinks_[h->sink];
        s.crc32 = (uint32_t)crc32_z(s.crc32, (const Bytef*)buf, n);
        s.size += n;
        return (int32_t)n;
    }
    // The end is taken from Length, which for a sink is the bytes written so far. A target past
    // the end is allowed and reads as end of file; a negative one leaves pos as it was.
    static int Seek(const Platform* os, PlatformFile* f, int64_t offset, int whence) {
        MemoryHandle* h = H(f);
        int64_t base = whence == PF_SEEK_SET ? 0 : whence == PF_SEEK_CUR ? (int64_t)h->pos : (int64_t)Length(os, f);
        int64_t to = base + offset;
        if (to < 0) {
            S(os).lastError_ = WIN32_ERROR_NEGATIVE_SEEK;
            return 0;
        }
        h->pos = (uint64_t)to;
        return 1;
    }
    static int64_t Length(const Platform* os, PlatformFile* f) {
        MemoryHandle* h = H(f);
        if (h->sink != (size_t)-1) return (int64_t)S(os).sinks_[h->sink].size;
        return (int64_t)h->size;
    }
    // The sink outlives its handle, so Sinks() still shows the file, now marked closed. A null
    // handle returns 0 and leaves the count alone.
    static int Close(const Platform* os, PlatformFile* f) {
        if (f == nullptr) return 0;
        MemoryHandle* h = H(f);
        if (h->sink != (size_t)-1) S(os).sinks_[h->sink].closed = true;
        --S(os).openHandles_;
        delete h;
        return 1;
    }
    // Keeps the DOS date and time words unconverted; a served file cannot be stamped.
    static int SetTime(const Platform* os, PlatformFile* f, uint16_t dosDate, uint16_t dosTime, int) {
        MemoryHandle* h = H(f);
        if (h->sink == (size_t)-1) return 0;
        SinkFile& s = S(os).sinks_[h->sink];
        s.timeSet = true;
        s.dosDate = dosDate;
        s.dosTime = dosTime;
        return 1;
    }
    // Goes by path and not by handle, so it also works after Close. The loop tests i before
    // lowering it: three sinks are visited as 2, 1, 0, and an empty list ends at once without
    // wrapping.
    static int SetAttributes(const Platform* os, const char* path, uint32_t attributes) {
        // The newest sink of that name is the file meant.
        for (size_t i = S(os).sinks_.size(); i-- > 0;) {
            if (S(os).sinks_[i].path == path) {
                S(os).sinks_[i].attributesSet = true;
                S(os).sinks_[i].attributes = attributes;
                return 1;
            }
        }
        S(os).lastError_ = WIN32_ERROR_FILE_NOT_FOUND;
        return 0;
    }
    // The attempt is noted before the refusal, so DirectoriesAttempted() lists it although the
    // reader is told it failed.
    static int CreateDir(const Platform* os, const char* path) {
        S(os).directoriesMade_.push_back(path);
        S(os).lastError_ = WIN32_ERROR_ACCESS_DENIED;  // nothing is made
        return 0;
    }
    static int Refuse(const Platform* os, const char*) {
        S(os).lastError_ = WIN32_ERROR_ACCESS_DENIED;
        return 0;
    }
    // The text has 14 characters. A buffer of 14 is too small and gets 15, the size needed with
    // the terminator; a buffer of 15 is filled and gets 14. The caller tells the cases apart by
    // comparing the result with its size.
    static uint32_t GetCwd(const Platform*, char* buf, uint32_t size) {
        size_t n = std::strlen(MemorySeam::kCurrentDirectory);
        if (size < n + 1) return (uint32_t)(n + 1);
        std::memcpy(buf, MemorySeam::kCurrentDirectory, n + 1);
        return (uint32_t)n;
    }
    // Reports success but changes nothing: GetCwd keeps giving the same directory.
    static int SetCwd(const Platform*, const char*) { return 1; }
    static uint32_t LastError(const Platform* os) { return S(os).lastError_; }
    static int32_t Bias(const Platform* os) { return S(os).bias_; }

    // The questions of the work directory are not the readers'.
    static uint32_t NoText(const Platform*, char* buf, uint32_t size) {
        if (size) buf[0] = '\0';
        return 0;
    }
    static int NoEnvironment(const Platform*, const char*, char*, uint32_t) { return 0; }
    static int NotRemovable(const Platform*, const char*) { return 0; }
    static int NoFreeSpace(const Platform*, const char*, uint32_t*, uint32_t*, uint32_t*) { return 0; }

    // Positional like Platform's fields, so the order must be kept. The final `s` is the pointer
    // that S() casts back.
    static Platform Table(MemorySeam* s, int codePage) {
        using A = MemorySeamAccess;
        Platform t = {
            CodePageStepsOf(codePage),
            A::Open, A::Read, A::Write, A::Seek, A::Length, A::Close, A::SetTime, A::SetAttributes,
            A::CreateDir, A::Refuse, A::Refuse, A::GetCwd, A::SetCwd, A::LastError, A::Bias,
            A::NoText, A::NoEnvironment, A::NoText, A::NotRemovable, A::NoFreeSpace,
            s,
        };
        return t;
    }
};

// The table is built anew because a copied one would still name `first` as its seam. table_ is
// declared after codePage_, which its initializer reads.
MemorySeam::MemorySeam(const MemorySeam& first)
    : codePage_(first.codePage_), bias_(first.bias_), table_(MemorySeamAccess::Table(this, codePage_)) {}

// The bias is read once here: the POSIX seam's tzset() and `timezone` are
// not for several threads at once.
MemorySeam::MemorySeam(int codePage)
    : codePage_(codePage), bias_(platform.timeZoneBias(&platform)),
      table_(MemorySeamAccess::Table(this, codePage)) {}

// served_ holds a plain pointer, so the source is held by unique_ptr and keeps its address while
// memory_ grows. Replacing the path leaves the old source in memory_, where handles already open
// can still read it.
void MemorySeam::Serve(const std::string& path, const unsigned char* data, size_t size) {
    memory_.push_back(std::make_unique<PackageSource>(data, size));
    served_[path] = Served{memory_.back().get(), 0, size};
}

// The source is borrowed and must outlive the reads. Positions count from `offset`: with offset
// 1000, a read at position 24 starts at byte 1024 of the source.
void MemorySeam::Serve(const std::string& path, const PackageSource* source, uint64_t offset, uint64_t size) {
    served_[path] = Served{source, offset, size};
}

}  // namespace sfxpack
