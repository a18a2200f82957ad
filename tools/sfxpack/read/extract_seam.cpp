// SPDX-License-Identifier: Zlib
// The extract seam: the stub's archive reader over the package and one
// member file per call.
#include "sfxpack/read/extract_seam.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/texts.h"
#include "base/win32_errors.h"
#include "sfxpack/os/os_files.h"

namespace sfxpack {
namespace {

// Bytes a member file collects before one write: the reader hands over 4 KiB
// at a time.
const size_t WRITE_BUFFER_SIZE = 1 << 20;
// The archive is read ahead of the reader's 4 KiB requests in pieces of this.
const size_t READ_AHEAD = 256 * 1024;


// One open handle, told apart by isArchive: the archive handle uses only pos, the member handle
// only fd. The buffers are kept in the MemberSeam, so deleting a handle loses no results.
struct SeamFile {
    bool isArchive = false;
    uint64_t pos = 0;
    int fd = -1;
};

// The two casts every entry starts with: the opaque handle back to a SeamFile, and the table's
// user pointer back to the seam it was built for.
SeamFile* F(PlatformFile* f) { return reinterpret_cast<SeamFile*>(f); }
MemberSeam& S(const Platform* os) { return *static_cast<MemberSeam*>(os->user); }

// Writes out all that is collected and empties the buffer either way. After a failure this keeps
// SeamClose from writing the same bytes again, and the ioError set here makes SeamWrite refuse
// further data. `written` counts only flushed bytes.
bool FlushBuffer(MemberSeam& s, SeamFile* h) {
    if (!os::WriteAll(h->fd, s.buffer.data(), s.buffer.size())) {
        s.ioError = (s.outputFd >= 0 ? std::string("the output") : s.targetPath) + ": " + std::strerror(errno);
        s.lastError = WIN32_ERROR_DISK_FULL;  // or near enough: the write failed
        s.buffer.clear();
        return false;
    }
    s.written += s.buffer.size();
    s.buffer.clear();
    return true;
}

bool IsReadMode(int mode) {
    return mode == PF_OPEN_READ_DENY_WRITE || mode == PF_OPEN_READ_WRITE || mode == PF_OPEN_READ;
}

// A read mode with the archive's fixed name gives the archive handle; otherwise only the creation
// of the member gets through. Each refusal returns null with lastError set.
PlatformFile* SeamOpen(const Platform* os, const char* path, int mode) {
    MemberSeam& s = S(os);
    if (IsReadMode(mode) && std::strcmp(path, SFX_TEMP_ARCHIVE_NAME) == 0) {
        SeamFile* h = new SeamFile;
        h->isArchive = true;
        return reinterpret_cast<PlatformFile*>(h);
    }
    // Only the record's own file, once: a member of another name, or a
    // second member, is refused as access denied.
    if (mode != PF_CREATE_READ_WRITE || std::strcmp(path, s.memberName) != 0 || s.created > 0) {
        s.lastError = WIN32_ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // With an output descriptor no temporary file is made, so tempPath stays empty and the
    // descriptor remains the caller's to close.
    int fd = s.outputFd;
    if (fd < 0) {
        bool tableFull = false;
        fd = MakeRegisteredTemp(s.directory + ".sfxpack-", false, &s.tempPath, &s.tempRegistration, &tableFull);
        if (fd < 0) {
            s.ioError = s.directory + (tableFull ? ": too many temporary files at once"
                                                 : ": cannot create a file there: " + std::string(std::strerror(errno)));
            s.lastError = WIN32_ERROR_ACCESS_DENIED;
            return nullptr;
        }
    }
    // Set only once a descriptor is in hand, so a failed creation does not count as the one file
    // allowed.
    s.created = 1;
    s.buffer.reserve(WRITE_BUFFER_SIZE);
    SeamFile* h = new SeamFile;
    h->fd = fd;
    return reinterpret_cast<PlatformFile*>(h);
}

// Serves the archive from the window `ahead`, refilling it when the request is not wholly inside.
// Returns the bytes copied, 0 at or past the end, or -1 on failure with pos unmoved.
int32_t SeamRead(const Platform* os, PlatformFile* f, void* buf, uint32_t n) {
    SeamFile* h = F(f);
    MemberSeam& s = S(os);
    if (!h->isArchive) {
        s.lastError = WIN32_ERROR_ACCESS_DENIED;
        return -1;
    }
    if (h->pos >= s.archiveSize) return 0;
    uint64_t left = s.archiveSize - h->pos;
    uint32_t take = left < n ? (uint32_t)left : n;
    // Testing pos against aheadStart first keeps the unsigned subtraction from wrapping when the
    // reader has sought backwards.
    bool inside = h->pos >= s.aheadStart && h->pos - s.aheadStart + take <= s.ahead.size();
    if (!inside) {
        // The window never passes the archive's end, so what follows it in the package is not
        // read. For a 300 KiB archive read in order, the first fill takes 256 KiB and the second
        // the remaining 44 KiB.
        s.ahead.resize((size_t)std::min<uint64_t>(std::max<uint64_t>(READ_AHEAD, take), left));
        s.aheadStart = h->pos;
        if (!s.source->ReadAt(s.archiveOffset + h->pos, s.ahead.data(), s.ahead.size())) {
            s.ioError = std::string("the package: ") + (errno ? std::strerror(errno) : "cut short");
            // An emptied window cannot satisfy a later request with bytes that were never read.
            s.ahead.clear();
            s.lastError = WIN32_ERROR_READ_FAULT;
            return -1;
        }
    }
    std::memcpy(buf, &s.ahead[(size_t)(h->pos - s.aheadStart)], take);
    h->pos += take;
    return (int32_t)take;
}

// Reports n as soon as the bytes are buffered, so a disk error shows only at a later flush,
// perhaps the one in SeamClose. With 4 KiB writes the 256th reaches 1 MiB and flushes.
int32_t SeamWrite(const Platform* os, PlatformFile* f, const void* buf, uint32_t n) {
    SeamFile* h = F(f);
    MemberSeam& s = S(os);
    if (h->isArchive || !s.ioError.empty()) {
        s.lastError = WIN32_ERROR_ACCESS_DENIED;
        return -1;
    }
    const unsigned char* p = (const unsigned char*)buf;
    s.buffer.insert(s.buffer.end(), p, p + n);
    if (s.buffer.size() >= WRITE_BUFFER_SIZE && !FlushBuffer(s, h)) return -1;
    return (int32_t)n;
}

int SeamSeek(const Platform* os, PlatformFile* f, int64_t offset, int whence) {
    SeamFile* h = F(f);
    MemberSeam& s = S(os);
    if (!h->isArchive) {  // the reader never seeks in a member's file
        s.lastError = WIN32_ERROR_INVALID_FUNCTION;
        return 0;
    }
    // Any whence other than the two named counts from the end: offset -22 in a 1000-byte archive
    // gives 978. A position past the end is accepted, and SeamRead then returns 0.
    int64_t base = whence == PF_SEEK_SET ? 0 : whence == PF_SEEK_CUR ? (int64_t)h->pos : (int64_t)s.archiveSize;
    if (base + offset < 0) {
        s.lastError = WIN32_ERROR_NEGATIVE_SEEK;
        return 0;
    }
    h->pos = (uint64_t)(base + offset);
    return 1;
}

int64_t SeamLength(const Platform* os, PlatformFile* f) {
    if (F(f)->isArchive) return (int64_t)S(os).archiveSize;
    S(os).lastError = WIN32_ERROR_INVALID_FUNCTION;
    return -1;
}

// Flushes the tail that never filled the buffer, so a small member is written only here. `closed`
// is set even when that flush fails; the failure is told by the result and ioError.
int SeamClose(const Platform* os, PlatformFile* f) {
    if (f == nullptr) return 0;
    SeamFile* h = F(f);
    int ok = 1;
    if (!h->isArchive) {
        MemberSeam& s = S(os);
        if (!s.buffer.empty() && !FlushBuffer(s, h)) ok = 0;
        if (s.outputFd < 0) os::Close(h->fd);
        s.closed = true;
    }
    delete h;
    return ok;
}

// The archive's own time is replaced by the record's afterwards, as the
// stub does; so the bias it is converted with does not matter either.
int SeamSetTime(const Platform*, PlatformFile*, uint16_t, uint16_t, int) { return 1; }
int32_t SeamBias(const Platform*) { return 0; }

// Only records the attributes for the caller; nothing on disk is changed here.
int SeamSetAttributes(const Platform* os, const char* path, uint32_t attributes) {
    MemberSeam& s = S(os);
    if (std::strcmp(path, s.memberName) != 0) {
        s.lastError = WIN32_ERROR_FILE_NOT_FOUND;
        return 0;
    }
    s.attributesSet = true;
    s.attributes = attributes;
    return 1;
}

// Fills four slots of the table that take a path, so a request to change the file system or the
// current directory fails.
int SeamRefuse(const Platform* os, const char*) {
    S(os).lastError = WIN32_ERROR_ACCESS_DENIED;
    return 0;
}
uint32_t SeamGetCwd(const Platform* os, char*, uint32_t) {
    S(os).lastError = WIN32_ERROR_ACCESS_DENIED;
    return 0;
}
// Successful calls do not reset the code, so it means something only right after a failure.
uint32_t SeamLastError(const Platform* os) { return S(os).lastError; }

// The questions of the work directory are not the reader's.
uint32_t SeamNoText(const Platform*, char* buf, uint32_t size) {
    if (size) buf[0] = '\0';
    return 0;
}
int SeamNoEnvironment(const Platform*, const char*, char*, uint32_t) { return 0; }
int SeamNotRemovable(const Platform*, const char*) { return 0; }
int SeamNoFreeSpace(const Platform*, const char*, uint32_t*, uint32_t*, uint32_t*) { return 0; }

}  // namespace

// The initializers are positional and must follow the order of Platform's fields. The last one,
// `seam`, is what S() reads back as os->user.
Platform MemberSeamTable(MemberSeam* seam, int codePage) {
    Platform t = {
        CodePageStepsOf(codePage),
        SeamOpen, SeamRead, SeamWrite, SeamSeek, SeamLength, SeamClose, SeamSetTime, SeamSetAttributes,
        SeamRefuse, SeamRefuse, SeamRefuse, SeamGetCwd, SeamRefuse, SeamLastError, SeamBias,
        SeamNoText, SeamNoEnvironment, SeamNoText, SeamNotRemovable, SeamNoFreeSpace,
        seam,
    };
    return t;
}

}  // namespace sfxpack
