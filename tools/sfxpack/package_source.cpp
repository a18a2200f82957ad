// SPDX-License-Identifier: Zlib
// A package's bytes in bounded pieces.
//
// Format notes (PE/COFF): the DOS header's e_lfanew (offset 60) places the
// "PE\0\0" signature; the COFF header after it gives the section count
// (offset 2) and the optional header's size (offset 16); the optional header
// gives SizeOfHeaders (offset 60); each 40-byte section header after it
// gives SizeOfRawData (16) and PointerToRawData (20). The image on disk ends
// where the last section's raw data ends.
#include "sfxpack/package_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/little_endian.h"
#include "sfxpack/messages.h"
#include "sfxpack/os_files.h"

namespace sfxpack {

PackageSource::~PackageSource() {
    if (fd_ >= 0) os::Close(fd_);
}

bool PackageSource::Open(const std::string& path, std::string* error) {
    // Every command words these causes the same way (messages.h).
    os::Info st;
    bool stated = os::Stat(path, true, &st);
    if (!stated || !st.exists) {
        *error = FileError(path, !stated ? errno : ENOENT);
        return false;
    }
    if (!st.isRegular) {
        *error = NotARegularFile(path, st.isDir);
        return false;
    }
    fd_ = os::OpenRead(path);
    if (fd_ < 0) {
        *error = FileError(path, errno);
        return false;
    }
    size_ = st.size;
    return true;
}

size_t PackageSource::ReadSome(uint64_t offset, void* buf, size_t n) const {
    if (offset >= size_) return 0;
    size_t take = (size_t)std::min<uint64_t>(n, size_ - offset);
    if (data_ != nullptr) {
        std::memcpy(buf, data_ + offset, take);
        return take;
    }
    long long got = os::ReadAt(fd_, offset, buf, take);
    return got < 0 ? 0 : (size_t)got;
}

bool PackageSource::ReadAt(uint64_t offset, void* buf, size_t n) const {
    if (offset > size_ || size_ - offset < n) {
        errno = 0;
        return false;
    }
    return ReadSome(offset, buf, n) == n;
}

std::vector<unsigned char> PackageSource::ReadImage() const {
    enum { HEADERS_READ = 4096 };
    std::vector<unsigned char> head((size_t)std::min<uint64_t>(size_, HEADERS_READ));
    head.resize(ReadSome(0, head.data(), head.size()));
    uint64_t end = head.size();
    // The headers are read where they are; anything that does not add up is
    // left to the resource walk, which reports what is wrong.
    if (head.size() >= 64 && head[0] == 'M' && head[1] == 'Z') {
        uint64_t pe = ReadLE32(&head[60]);
        if (pe <= head.size() - 24 && std::memcmp(&head[pe], "PE\0\0", 4) == 0) {
            uint64_t coff = pe + 4;
            uint32_t sections = ReadLE16(&head[coff + 2]);
            uint64_t optional = coff + 20;
            uint64_t table = optional + ReadLE16(&head[coff + 16]);
            if (optional + 64 <= head.size()) end = std::max<uint64_t>(end, ReadLE32(&head[optional + 60]));
            for (uint32_t i = 0; i < sections && table + 40 * (i + 1) <= head.size(); ++i) {
                const unsigned char* s = &head[table + 40 * i];
                end = std::max<uint64_t>(end, (uint64_t)ReadLE32(s + 20) + ReadLE32(s + 16));
            }
        }
    }
    end = std::min<uint64_t>(std::min<uint64_t>(end, size_), IMAGE_READ_MAX);
    std::vector<unsigned char> image((size_t)end);
    image.resize(ReadSome(0, image.data(), image.size()));
    return image;
}

}  // namespace sfxpack
