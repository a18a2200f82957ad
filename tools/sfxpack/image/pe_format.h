// SPDX-License-Identifier: Zlib
// The PE/COFF format as sfxpack reads and writes it (the Microsoft PE
// format; integers little-endian): the headers' fields, the section and
// resource rules, and the resource types the stub carries. Every reader and
// writer of program images takes its offsets and rules from here.
//
//   DOS header        "MZ"; at 0x3C the offset of the PE signature.
//   PE signature      "PE\0\0", then the 20-byte COFF header (section count
//                     at 2, optional header size at 16).
//   optional header   magic 0x10B (PE32) or 0x20B (PE32+); the fields below
//                     lie at the same offsets in both up to the CheckSum;
//                     the data directories (8 bytes each: RVA, size) follow
//                     their count, at 92 (PE32) or 108 (PE32+).
//   section table     after the optional header, 40 bytes a section.
//   resources         data directory 2: a tree of three levels (type, name,
//                     language) of 16-byte directory headers and 8-byte
//                     entries; 16-byte data entries (RVA, size, code page).
#ifndef SFXPACK_PE_FORMAT_H
#define SFXPACK_PE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ascii.h"

namespace sfxpack {

enum {
    PE_DOS_HEADER_SIZE = 64,
    PE_DOS_LFANEW_OFS = 0x3C,

    // From the PE signature: the COFF header, then the optional header.
    PE_SIGNATURE_SIZE = 4,
    PE_COFF_SECTION_COUNT_OFS = PE_SIGNATURE_SIZE + 2,
    PE_COFF_OPTIONAL_SIZE_OFS = PE_SIGNATURE_SIZE + 16,
    PE_OPTIONAL_OFS = PE_SIGNATURE_SIZE + 20,

    // From the optional header.
    PE_OPT_MAGIC_OFS = 0,
    PE_OPT_MAGIC_PE32 = 0x10B,
    PE_OPT_MAGIC_PE32PLUS = 0x20B,
    PE_OPT_SIZE_OF_INITIALIZED_DATA_OFS = 8,
    PE_OPT_SECTION_ALIGNMENT_OFS = 32,
    PE_OPT_FILE_ALIGNMENT_OFS = 36,
    PE_OPT_SIZE_OF_IMAGE_OFS = 56,
    PE_OPT_SIZE_OF_HEADERS_OFS = 60,
    PE_OPT_CHECKSUM_OFS = 64,
    PE_OPT_PE32_DIR_COUNT_OFS = 92,
    PE_OPT_PE32PLUS_DIR_COUNT_OFS = 108,

    // The data directories, after their 4-byte count.
    PE_DIR_ENTRY_SIZE = 8,
    PE_DIR_COUNT_MAX = 16,
    PE_DIR_RESOURCE = 2,
    PE_DIR_SECURITY = 4,  // the certificate table: a file offset, not an RVA
    PE_DIR_RELOC = 5,

    // A section header.
    PE_SECTION_HEADER_SIZE = 40,
    PE_SECTION_NAME_SIZE = 8,
    PE_SEC_VIRTUAL_SIZE_OFS = 8,
    PE_SEC_VIRTUAL_ADDRESS_OFS = 12,
    PE_SEC_RAW_SIZE_OFS = 16,
    PE_SEC_RAW_POINTER_OFS = 20,
    PE_SEC_CHARACTERISTICS_OFS = 36,
    PE_SCN_CNT_INITIALIZED_DATA = 0x40,
    // No image has more: the COFF header's count is 16-bit, and the loader
    // refuses more than 96 sections.
    PE_SECTIONS_MAX = 96,

    // The resource tree.
    RES_DIR_HEADER_SIZE = 16,
    RES_DIR_NAMED_COUNT_OFS = 12,
    RES_DIR_ID_COUNT_OFS = 14,
    RES_ENTRY_SIZE = 8,
    RES_DATA_ENTRY_SIZE = 16,
    RES_ENTRIES_MAX = 0xFFFF,  // each of a directory's two 16-bit counts

    // Resource types.
    RT_ICON_TYPE = 3,
    RT_DIALOG_TYPE = 5,
    RT_STRING_TYPE = 6,
    RT_GROUP_ICON_TYPE = 14,
    RT_VERSION_TYPE = 16,
    RT_MANIFEST_TYPE = 24
};

// "PE\0\0", read as a little-endian 32-bit value.
const uint32_t PE_SIGNATURE = 0x00004550;

// An entry's first field with the high bit set is the offset of a name, its
// second the offset of a subdirectory; the other bits are the offset.
const uint32_t RES_HIGH_BIT = 0x80000000u;
const uint32_t RES_OFFSET_MASK = 0x7FFFFFFFu;

inline bool PeDosMagic(const unsigned char* image, size_t size) {
    return size >= 2 && image[0] == 'M' && image[1] == 'Z';
}

inline bool PeOptionalMagicKnown(uint16_t magic) {
    return magic == PE_OPT_MAGIC_PE32 || magic == PE_OPT_MAGIC_PE32PLUS;
}

// Where the optional header keeps the count of data directories; the
// directories follow it.
inline uint32_t PeDirCountOffset(bool pe32plus) {
    return pe32plus ? PE_OPT_PE32PLUS_DIR_COUNT_OFS : PE_OPT_PE32_DIR_COUNT_OFS;
}

// The bytes from a section's virtual address that belong to it when an RVA
// is placed: the larger of its virtual and raw sizes.
inline uint64_t PeSectionSpan(uint32_t virtualSize, uint32_t rawSize) {
    return virtualSize > rawSize ? virtualSize : rawSize;
}

inline bool PeSectionHolds(uint32_t virtualAddress, uint32_t virtualSize, uint32_t rawSize, uint32_t rva) {
    return rva >= virtualAddress && (uint64_t)rva - virtualAddress < PeSectionSpan(virtualSize, rawSize);
}

// A resource type or name: a 16-bit id or a string (UTF-16 code units).
struct ResourceKey {
    bool named = false;
    uint16_t id = 0;
    std::u16string name;
    static ResourceKey Id(uint16_t id) {
        ResourceKey k;
        k.id = id;
        return k;
    }
    static ResourceKey Name(const char* ascii) {
        ResourceKey k;
        k.named = true;
        for (; *ascii; ++ascii) k.name += (char16_t)(unsigned char)*ascii;
        return k;
    }
    // The loader's order of a directory's entries, which it searches: names
    // before ids; names by their code units with ASCII letters raised, a
    // name before the longer names it begins; ids ascending. Two keys are
    // the same resource key when neither comes first.
    int Compare(const ResourceKey& o) const {
        if (named != o.named) return named ? -1 : 1;
        if (!named) return id == o.id ? 0 : id < o.id ? -1 : 1;
        size_t n = name.size() < o.name.size() ? name.size() : o.name.size();
        for (size_t i = 0; i < n; ++i) {
            int a = AsciiUpper(name[i]), b = AsciiUpper(o.name[i]);
            if (a != b) return a < b ? -1 : 1;
        }
        return name.size() == o.name.size() ? 0 : name.size() < o.name.size() ? -1 : 1;
    }
    bool Matches(const ResourceKey& o) const { return Compare(o) == 0; }
    std::string Text() const;  // "#14" or the name, for messages
};

struct ResourceKeyOrder {
    bool operator()(const ResourceKey& a, const ResourceKey& b) const { return a.Compare(b) < 0; }
};

}  // namespace sfxpack

#endif
