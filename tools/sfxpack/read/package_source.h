// SPDX-License-Identifier: Zlib
// The bytes of a package for the reading commands, taken in bounded pieces:
// from a file with positional reads (any number of threads at once), or
// from memory (tests and fuzzing). Nothing maps or loads the whole file, so
// what a command holds does not grow with the package.
#ifndef SFXPACK_PACKAGE_SOURCE_H
#define SFXPACK_PACKAGE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sfxpack {

class PackageSource {
public:
    PackageSource() = default;
    PackageSource(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    ~PackageSource();
    PackageSource(const PackageSource&) = delete;
    PackageSource& operator=(const PackageSource&) = delete;

    // A regular file; false with the reason (naming the path) in `error`.
    bool Open(const std::string& path, std::string* error);

    uint64_t size() const { return size_; }
    // True for a file: reads cost a system call, so callers read ahead.
    bool isFile() const { return fd_ >= 0; }
    // Exactly n bytes from `offset`; false when the file ends before them
    // or a read fails (errno then says why).
    bool ReadAt(uint64_t offset, void* buf, size_t n) const;
    // Up to n bytes from `offset`: the count, short only at the end.
    size_t ReadSome(uint64_t offset, void* buf, size_t n) const;

    // The program image at the start: its headers and sections as the PE
    // headers place them (the descriptor and the other resources lie
    // there), at most IMAGE_READ_MAX bytes; the first bytes of the file
    // when it is no PE image.
    std::vector<unsigned char> ReadImage() const;
    enum : uint64_t { IMAGE_READ_MAX = 64u << 20 };

private:
    const unsigned char* data_ = nullptr;
    uint64_t size_ = 0;
    int fd_ = -1;
};

}  // namespace sfxpack

#endif
