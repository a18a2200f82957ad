// SPDX-License-Identifier: Zlib
// The parts of a PE image's headers that the resource writer and the
// checksum need: where the optional header's fields, the data directories
// and the section table lie, read through bounds-checked getters.
#ifndef SFXPACK_PE_IMAGE_H
#define SFXPACK_PE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sfxpack/image/pe_format.h"

namespace sfxpack {

struct PeSection {
    std::string name;  // up to 8 bytes
    uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0, characteristics = 0;
    uint64_t headerOffset = 0;  // of its 40-byte header in the file
};

struct PeHeaders {
    uint64_t peOffset = 0;          // "PE\0\0"
    uint64_t optionalOffset = 0;    // the optional header
    bool pe32plus = false;
    uint32_t sectionAlignment = 0, fileAlignment = 0, sizeOfImage = 0, sizeOfHeaders = 0;
    uint64_t checksumOffset = 0;    // the CheckSum field
    uint64_t dirsOffset = 0;        // data directory 0
    uint32_t dirCount = 0;
    std::vector<PeSection> sections;
    uint32_t DirRva(uint32_t i, const std::vector<unsigned char>& image) const;
    uint32_t DirSize(uint32_t i, const std::vector<unsigned char>& image) const;
};

// Read the headers; false with the reason when the bytes are not a PE image
// or a header or the section table lies outside them.
bool ReadPeHeaders(const unsigned char* image, size_t size, PeHeaders* out, std::string* error);

// The PE checksum as CheckSumMappedFile and pefile compute it: the 16-bit
// little-endian words of the file summed with the carries folded back, the
// CheckSum field counted as zero, plus the file's length. The accumulator
// takes the file in pieces, in order, from any starting offset, so that the
// records of a package can be summed while they are written.
class PeChecksum {
public:
    explicit PeChecksum(uint64_t startOffset = 0) : pos_(startOffset) {}
    void Add(const unsigned char* p, size_t n);
    void Merge(const PeChecksum& later) { sum_ += later.sum_; }
    uint64_t end() const { return pos_; }
    // The checksum of a file `length` bytes long whose pieces were all added.
    uint32_t Value(uint64_t length) const;

private:
    uint64_t sum_ = 0;  // of 16-bit words; 2^48 words before it could wrap
    uint64_t pos_;
};

// The checksum of a whole file in memory (the field at `checksumOffset`
// counted as zero).
uint32_t ComputePeChecksum(const unsigned char* file, size_t size, uint64_t checksumOffset);

}  // namespace sfxpack

#endif
