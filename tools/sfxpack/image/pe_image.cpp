// SPDX-License-Identifier: Zlib
// PE headers and the PE checksum (the fields: pe_format.h).
#include "sfxpack/image/pe_image.h"

#include <cstring>

#include "sfxpack/base/byte_cursor.h"

namespace sfxpack {
namespace {

// Reads a PE image's header fields into a PeHeaders and computes its PE checksum. ReadPeHeaders
// goes from the DOS header to the PE signature, the optional header and the section table, since
// each step supplies the offset of the next. DirRva and DirSize later fetch directory values from
// the image bytes, using the offsets it stored. PeChecksum sums 16-bit words piece by piece, and
// ComputePeChecksum drives it over a whole file with the CheckSum field replaced by zeros.
uint32_t Le32(const std::vector<unsigned char>& b, uint64_t at) {
    if (at + 4 > b.size()) return 0;
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

}  // namespace

// An index at or past dirCount gives 0, the same value as an empty entry, so callers test for 0
// only. Directory 2 is read at dirsOffset + 16, its size at dirsOffset + 20.
uint32_t PeHeaders::DirRva(uint32_t i, const std::vector<unsigned char>& image) const {
    return i < dirCount ? Le32(image, dirsOffset + (uint64_t)PE_DIR_ENTRY_SIZE * i) : 0;
}

uint32_t PeHeaders::DirSize(uint32_t i, const std::vector<unsigned char>& image) const {
    return i < dirCount ? Le32(image, dirsOffset + (uint64_t)PE_DIR_ENTRY_SIZE * i + 4) : 0;
}

// On failure `out` keeps whatever was filled in before the failing step, so it is only meaningful
// after true.
bool ReadPeHeaders(const unsigned char* image, size_t size, PeHeaders* out, std::string* error) {
    *out = PeHeaders();
    ByteReader r(image, size);
    uint32_t lfanew, signature;
    uint16_t sections, optionalSize, magic;
    if (!PeDosMagic(image, size) || !r.Seek(PE_DOS_LFANEW_OFS) || !r.U32(&lfanew) || !r.Seek(lfanew) ||
        !r.U32(&signature) || signature != PE_SIGNATURE) {
        *error = "not a Windows program (no PE header)";
        return false;
    }
    out->peOffset = lfanew;
    out->optionalOffset = (uint64_t)lfanew + PE_OPTIONAL_OFS;
    if (!r.Seek(lfanew + PE_COFF_SECTION_COUNT_OFS) || !r.U16(&sections) || !r.Seek(lfanew + PE_COFF_OPTIONAL_SIZE_OFS) ||
        !r.U16(&optionalSize) || !r.Seek((size_t)out->optionalOffset) || !r.U16(&magic)) {
        *error = "truncated PE header";
        return false;
    }
    if (!PeOptionalMagicKnown(magic)) {
        *error = "not a Windows program (unknown optional header)";
        return false;
    }
    out->pe32plus = magic == PE_OPT_MAGIC_PE32PLUS;
    size_t opt = (size_t)out->optionalOffset;
    size_t countOfs = opt + PeDirCountOffset(out->pe32plus);
    if (!r.Seek(opt + PE_OPT_SECTION_ALIGNMENT_OFS) || !r.U32(&out->sectionAlignment) ||
        !r.Seek(opt + PE_OPT_FILE_ALIGNMENT_OFS) || !r.U32(&out->fileAlignment) ||
        !r.Seek(opt + PE_OPT_SIZE_OF_IMAGE_OFS) || !r.U32(&out->sizeOfImage) ||
        !r.Seek(opt + PE_OPT_SIZE_OF_HEADERS_OFS) || !r.U32(&out->sizeOfHeaders) ||
        !r.Seek(countOfs) || !r.U32(&out->dirCount)) {
        *error = "truncated PE header";
        return false;
    }
    out->checksumOffset = opt + PE_OPT_CHECKSUM_OFS;
    out->dirsOffset = countOfs + 4;
    // The clamp comes before the size check: a count of 0xFFFFFFFF becomes 16, which needs 128
    // bytes. In PE32 the directories start at 96, so the optional header must then be at least 224
    // bytes long.
    if (out->dirCount > PE_DIR_COUNT_MAX) out->dirCount = PE_DIR_COUNT_MAX;
    if (out->dirsOffset + (uint64_t)PE_DIR_ENTRY_SIZE * out->dirCount > opt + optionalSize) {
        *error = "the PE header's data directories pass its optional header";
        return false;
    }
    if (sections > PE_SECTIONS_MAX) {
        *error = "the PE header names " + std::to_string(sections) + " sections";
        return false;
    }
    // The table's place follows from the optional header's declared size, not from the directory
    // count.
    uint64_t table = opt + optionalSize;
    for (uint16_t i = 0; i < sections; ++i) {
        PeSection s;
        s.headerOffset = table + (uint64_t)i * PE_SECTION_HEADER_SIZE;
        std::string name;
        size_t h = (size_t)s.headerOffset;
        if (!r.Seek(h) || !r.Bytes(PE_SECTION_NAME_SIZE, &name) || !r.Seek(h + PE_SEC_VIRTUAL_SIZE_OFS) ||
            !r.U32(&s.virtualSize) || !r.Seek(h + PE_SEC_VIRTUAL_ADDRESS_OFS) || !r.U32(&s.virtualAddress) ||
            !r.Seek(h + PE_SEC_RAW_SIZE_OFS) || !r.U32(&s.rawSize) || !r.Seek(h + PE_SEC_RAW_POINTER_OFS) ||
            !r.U32(&s.rawPointer) || !r.Seek(h + PE_SEC_CHARACTERISTICS_OFS) || !r.U32(&s.characteristics)) {
            *error = "the section table lies outside the file";
            return false;
        }
        // A name that fills all 8 bytes has no NUL; find then returns npos and substr keeps the
        // whole name.
        s.name = name.substr(0, name.find('\0'));
        out->sections.push_back(s);
    }
    return true;
}

void PeChecksum::Add(const unsigned char* p, size_t n) {
    if (n == 0) return;
    size_t i = 0;
    // At an odd offset the first byte is the high half of a word whose low half an earlier piece
    // added. Bytes 11 | 22 33 (hex) add 0x11, then 0x2200, then 0x33, the same total as in one
    // piece.
    if (pos_ & 1) {
        sum_ += (uint64_t)p[0] << 8;
        i = 1;
    }
    for (; i + 1 < n; i += 2) sum_ += (uint32_t)p[i] | ((uint32_t)p[i + 1] << 8);
    if (i < n) sum_ += p[i];
    pos_ += n;
}

uint32_t PeChecksum::Value(uint64_t length) const {
    // Carries are folded until 16 bits remain: 0x1FFFF becomes 0x10000, then 1. The length is
    // added afterwards and is not folded.
    uint64_t s = sum_;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return (uint32_t)(s + length);
}

uint32_t ComputePeChecksum(const unsigned char* file, size_t size, uint64_t checksumOffset) {
    PeChecksum c;
    // Both ends are clamped to the file's size, so a field that lies partly or wholly past the end
    // shortens the zero piece instead of reading outside.
    size_t skipEnd = checksumOffset + 4 <= size ? (size_t)checksumOffset + 4 : size;
    size_t skipStart = checksumOffset < size ? (size_t)checksumOffset : size;
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    c.Add(file, skipStart);
    c.Add(zeros, skipEnd - skipStart);
    c.Add(file + skipEnd, size - skipEnd);
    return c.Value(size);
}

}  // namespace sfxpack
