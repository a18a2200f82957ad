// SPDX-License-Identifier: Zlib
// A package's bytes in bounded pieces.
//
// The image on disk ends where the last section's raw data ends, or where
// its headers end (the fields: pe_format.h).
#include "sfxpack/read/package_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/little_endian.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/image/pe_format.h"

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
    if (head.size() >= PE_DOS_HEADER_SIZE && PeDosMagic(head.data(), head.size())) {
        uint64_t pe = ReadLE32(&head[PE_DOS_LFANEW_OFS]);
        if (pe <= head.size() - PE_OPTIONAL_OFS && ReadLE32(&head[pe]) == PE_SIGNATURE) {
            uint32_t sections = ReadLE16(&head[pe + PE_COFF_SECTION_COUNT_OFS]);
            uint64_t optional = pe + PE_OPTIONAL_OFS;
            uint64_t table = optional + ReadLE16(&head[pe + PE_COFF_OPTIONAL_SIZE_OFS]);
            if (optional + PE_OPT_SIZE_OF_HEADERS_OFS + 4 <= head.size())
                end = std::max<uint64_t>(end, ReadLE32(&head[optional + PE_OPT_SIZE_OF_HEADERS_OFS]));
            for (uint32_t i = 0; i < sections && table + PE_SECTION_HEADER_SIZE * (i + 1) <= head.size(); ++i) {
                const unsigned char* s = &head[table + PE_SECTION_HEADER_SIZE * i];
                end = std::max<uint64_t>(end, (uint64_t)ReadLE32(s + PE_SEC_RAW_POINTER_OFS) + ReadLE32(s + PE_SEC_RAW_SIZE_OFS));
            }
        }
    }
    end = std::min<uint64_t>(std::min<uint64_t>(end, size_), IMAGE_READ_MAX);
    std::vector<unsigned char> image((size_t)end);
    image.resize(ReadSome(0, image.data(), image.size()));
    return image;
}

}  // namespace sfxpack
