// SPDX-License-Identifier: Zlib
// PE headers and the PE checksum.
//
// Format notes: the DOS header's e_lfanew (0x3C) gives the offset of the
// "PE\0\0" signature; the 20-byte COFF header follows (section count at 2,
// optional header size at 16), then the optional header (magic 0x10B for
// PE32, 0x20B for PE32+), whose CheckSum lies at 64 in both, and whose data
// directories (8 bytes each: RVA, size) start at 96 (PE32) or 112 (PE32+)
// after a count at 92 or 108. The section table follows the optional
// header: 40 bytes per section (name 8, VirtualSize, VirtualAddress,
// SizeOfRawData, PointerToRawData, ..., Characteristics at 36).
#include "sfxpack/pe_image.h"

#include <cstring>

#include "sfxpack/byte_cursor.h"

namespace sfxpack {
namespace {

enum {
    DOS_LFANEW_OFS = 0x3C,
    COFF_SECTIONS_OFS = 4 + 2,
    COFF_OPTIONAL_SIZE_OFS = 4 + 16,
    OPT_OFS = 4 + 20,
    OPT_SECTION_ALIGNMENT_OFS = 32,
    OPT_FILE_ALIGNMENT_OFS = 36,
    OPT_SIZE_OF_IMAGE_OFS = 56,
    OPT_SIZE_OF_HEADERS_OFS = 60,
    OPT_CHECKSUM_OFS = 64,
    OPT_PE32_DIR_COUNT_OFS = 92,
    OPT_PE32PLUS_DIR_COUNT_OFS = 108,
    SECTION_HEADER_SIZE = 40,
    // No image has more: the COFF header's count is 16-bit, and the loader
    // refuses more than 96 sections.
    MAX_SECTIONS = 96,
};

uint32_t Le32(const std::vector<unsigned char>& b, uint64_t at) {
    if (at + 4 > b.size()) return 0;
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

}  // namespace

uint32_t PeHeaders::DirRva(uint32_t i, const std::vector<unsigned char>& image) const {
    return i < dirCount ? Le32(image, dirsOffset + 8ull * i) : 0;
}

uint32_t PeHeaders::DirSize(uint32_t i, const std::vector<unsigned char>& image) const {
    return i < dirCount ? Le32(image, dirsOffset + 8ull * i + 4) : 0;
}

bool ReadPeHeaders(const unsigned char* image, size_t size, PeHeaders* out, std::string* error) {
    *out = PeHeaders();
    ByteReader r(image, size);
    uint32_t lfanew, signature;
    uint16_t sections, optionalSize, magic;
    if (size < 2 || image[0] != 'M' || image[1] != 'Z' || !r.Seek(DOS_LFANEW_OFS) || !r.U32(&lfanew) ||
        !r.Seek(lfanew) || !r.U32(&signature) || signature != 0x00004550) {
        *error = "not a Windows program (no PE header)";
        return false;
    }
    out->peOffset = lfanew;
    out->optionalOffset = (uint64_t)lfanew + OPT_OFS;
    if (!r.Seek(lfanew + COFF_SECTIONS_OFS) || !r.U16(&sections) || !r.Seek(lfanew + COFF_OPTIONAL_SIZE_OFS) ||
        !r.U16(&optionalSize) || !r.Seek((size_t)out->optionalOffset) || !r.U16(&magic)) {
        *error = "truncated PE header";
        return false;
    }
    if (magic != 0x10B && magic != 0x20B) {
        *error = "not a Windows program (unknown optional header)";
        return false;
    }
    out->pe32plus = magic == 0x20B;
    size_t opt = (size_t)out->optionalOffset;
    size_t countOfs = opt + (out->pe32plus ? OPT_PE32PLUS_DIR_COUNT_OFS : OPT_PE32_DIR_COUNT_OFS);
    if (!r.Seek(opt + OPT_SECTION_ALIGNMENT_OFS) || !r.U32(&out->sectionAlignment) || !r.U32(&out->fileAlignment) ||
        !r.Seek(opt + OPT_SIZE_OF_IMAGE_OFS) || !r.U32(&out->sizeOfImage) || !r.U32(&out->sizeOfHeaders) ||
        !r.Seek(countOfs) || !r.U32(&out->dirCount)) {
        *error = "truncated PE header";
        return false;
    }
    out->checksumOffset = opt + OPT_CHECKSUM_OFS;
    out->dirsOffset = countOfs + 4;
    if (out->dirCount > 16) out->dirCount = 16;
    if (out->dirsOffset + 8ull * out->dirCount > opt + optionalSize) {
        *error = "the PE header's data directories pass its optional header";
        return false;
    }
    if (sections > MAX_SECTIONS) {
        *error = "the PE header names " + std::to_string(sections) + " sections";
        return false;
    }
    uint64_t table = opt + optionalSize;
    for (uint16_t i = 0; i < sections; ++i) {
        PeSection s;
        s.headerOffset = table + (uint64_t)i * SECTION_HEADER_SIZE;
        std::string name;
        if (!r.Seek((size_t)s.headerOffset) || !r.Bytes(8, &name) || !r.U32(&s.virtualSize) ||
            !r.U32(&s.virtualAddress) || !r.U32(&s.rawSize) || !r.U32(&s.rawPointer) || !r.Skip(12) ||
            !r.U32(&s.characteristics)) {
            *error = "the section table lies outside the file";
            return false;
        }
        s.name = name.substr(0, name.find('\0'));
        out->sections.push_back(s);
    }
    return true;
}

void PeChecksum::Add(const unsigned char* p, size_t n) {
    if (n == 0) return;
    size_t i = 0;
    if (pos_ & 1) {
        sum_ += (uint64_t)p[0] << 8;
        i = 1;
    }
    for (; i + 1 < n; i += 2) sum_ += (uint32_t)p[i] | ((uint32_t)p[i + 1] << 8);
    if (i < n) sum_ += p[i];
    pos_ += n;
}

uint32_t PeChecksum::Value(uint64_t length) const {
    uint64_t s = sum_;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return (uint32_t)(s + length);
}

uint32_t ComputePeChecksum(const unsigned char* file, size_t size, uint64_t checksumOffset) {
    PeChecksum c;
    size_t skipEnd = checksumOffset + 4 <= size ? (size_t)checksumOffset + 4 : size;
    size_t skipStart = checksumOffset < size ? (size_t)checksumOffset : size;
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    c.Add(file, skipStart);
    c.Add(zeros, skipEnd - skipStart);
    c.Add(file + skipEnd, size - skipEnd);
    return c.Value(size);
}

}  // namespace sfxpack
