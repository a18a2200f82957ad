// SPDX-License-Identifier: Zlib
// PE resource directory walk.
//
// Format notes: the DOS header holds the offset of the "PE\0\0" signature at
// 0x3C; the COFF header follows the signature, the optional header the COFF
// header, the section table the optional header. The resource directory is
// data directory 2; its RVA is turned into a file offset through the section
// that contains it. Each directory level is a 16-byte header (named entry
// count at 12, id entry count at 14) and 8-byte entries (name or id, then
// the offset of a subdirectory, high bit set, or of a data entry), offsets
// relative to the start of the resource directory. A data entry holds the
// data's RVA and size.
#include "sfxpack/pe_resources.h"

#include <cctype>
#include <cstring>
#include <set>

#include "base/little_endian.h"

namespace sfxpack {
namespace {

enum {
    DOS_PE_OFFSET_OFS = 0x3C,
    COFF_SECTION_COUNT_OFS = 6,
    COFF_OPTIONAL_SIZE_OFS = 20,
    COFF_HEADER_SIZE = 24,  // with the signature
    OPT_MAGIC_OFS = 0,
    OPT_PE32_DIR_COUNT_OFS = 92,
    OPT_PE32_DIRS_OFS = 96,
    OPT_PE32PLUS_DIR_COUNT_OFS = 108,
    OPT_PE32PLUS_DIRS_OFS = 112,
    RESOURCE_DIRECTORY_INDEX = 2,
    SECTION_HEADER_SIZE = 40,
    SEC_VIRTUAL_SIZE_OFS = 8,
    SEC_VIRTUAL_ADDRESS_OFS = 12,
    SEC_RAW_SIZE_OFS = 16,
    SEC_RAW_POINTER_OFS = 20,
    RES_DIR_HEADER_SIZE = 16,
    RES_DIR_NAMED_COUNT_OFS = 12,
    RES_DIR_ID_COUNT_OFS = 14,
    RES_ENTRY_SIZE = 8,
    RES_DATA_ENTRY_SIZE = 16
};

// A bounded view of the image: every getter fails past the end.
struct Image {
    const unsigned char* bytes;
    size_t size;
    bool Has(uint64_t offset, uint64_t need) const {
        return offset <= size && need <= size - offset;
    }
    bool Le32(uint64_t offset, uint32_t* v) const {
        if (!Has(offset, 4)) return false;
        *v = ReadLE32(bytes + offset);
        return true;
    }
    bool Le16(uint64_t offset, uint16_t* v) const {
        if (!Has(offset, 2)) return false;
        *v = ReadLE16(bytes + offset);
        return true;
    }
};

struct Sections {
    uint64_t tableOffset = 0;
    uint16_t count = 0;
};

// The file offset of an RVA, through the section that holds it. With
// `atEnd` the RVA may also be the section's end (where an empty resource's
// data may lie: it needs no bytes).
bool RvaToOffset(const Image& im, const Sections& s, uint32_t rva, uint64_t* out, bool atEnd = false) {
    for (uint16_t i = 0; i < s.count; ++i) {
        uint64_t h = s.tableOffset + (uint64_t)i * SECTION_HEADER_SIZE;
        uint32_t vsize, va, rawSize, rawPtr;
        if (!im.Le32(h + SEC_VIRTUAL_SIZE_OFS, &vsize) || !im.Le32(h + SEC_VIRTUAL_ADDRESS_OFS, &va) ||
            !im.Le32(h + SEC_RAW_SIZE_OFS, &rawSize) || !im.Le32(h + SEC_RAW_POINTER_OFS, &rawPtr))
            return false;
        uint32_t span = vsize > rawSize ? vsize : rawSize;
        if (rva >= va && ((uint64_t)rva - va < span || (atEnd && (uint64_t)rva - va == span))) {
            uint64_t delta = (uint64_t)rva - va;
            // Bytes beyond the raw data exist only in memory.
            if (delta > rawSize || (delta == rawSize && !atEnd)) return false;
            *out = (uint64_t)rawPtr + delta;
            return true;
        }
    }
    return false;
}

// A resource name string (UTF-16LE, length first) equals `name`, ASCII case
// ignored, as FindResourceA compares.
bool NameMatches(const Image& im, uint64_t at, const char* name) {
    uint16_t length;
    if (!im.Le16(at, &length)) return false;
    if (length != std::strlen(name)) return false;
    for (uint16_t i = 0; i < length; ++i) {
        uint16_t c;
        if (!im.Le16(at + 2 + 2u * i, &c)) return false;
        if (c > 0x7F || std::toupper(c) != std::toupper((unsigned char)name[i])) return false;
    }
    return true;
}

// Find, in the directory at `dirOffset` (relative to `base`), the entry with
// id `id` (when name is null) or name `name`; or the first entry when both
// are absent. Returns the entry's target field.
bool FindEntry(const Image& im, uint64_t base, uint32_t dirOffset, const char* name, int id,
               bool first, uint32_t* target) {
    uint16_t named, ids;
    uint64_t dir = base + dirOffset;
    if (!im.Le16(dir + RES_DIR_NAMED_COUNT_OFS, &named) || !im.Le16(dir + RES_DIR_ID_COUNT_OFS, &ids))
        return false;
    uint32_t total = (uint32_t)named + ids;
    for (uint32_t i = 0; i < total; ++i) {
        uint64_t e = dir + RES_DIR_HEADER_SIZE + (uint64_t)i * RES_ENTRY_SIZE;
        uint32_t nameField, targetField;
        if (!im.Le32(e, &nameField) || !im.Le32(e + 4, &targetField)) return false;
        bool isNamed = (nameField & 0x80000000u) != 0;
        bool hit = first;
        if (!first && name != nullptr && isNamed)
            hit = NameMatches(im, base + (nameField & 0x7FFFFFFFu), name);
        if (!first && name == nullptr && !isNamed) hit = (int)nameField == id;
        if (hit) {
            *target = targetField;
            return true;
        }
    }
    return false;
}


// The resource directory's place: its file offset and the view around it.
bool LocateDirectory(const Image& im, Sections* sections, uint64_t* base, bool* none, std::string* error) {
    const unsigned char* bytes = im.bytes;
    uint32_t peOffset;
    *none = false;
    if (!im.Has(0, 2) || bytes[0] != 'M' || bytes[1] != 'Z' || !im.Le32(DOS_PE_OFFSET_OFS, &peOffset) ||
        !im.Has(peOffset, COFF_HEADER_SIZE) || std::memcmp(bytes + peOffset, "PE\0\0", 4) != 0) {
        *error = "not a Windows program (no PE header)";
        return false;
    }
    uint16_t sectionCount = 0, optionalSize = 0, magic;
    im.Le16((uint64_t)peOffset + COFF_SECTION_COUNT_OFS, &sectionCount);
    im.Le16((uint64_t)peOffset + COFF_OPTIONAL_SIZE_OFS, &optionalSize);
    uint64_t opt = (uint64_t)peOffset + COFF_HEADER_SIZE;
    if (!im.Le16(opt + OPT_MAGIC_OFS, &magic) || (magic != 0x10B && magic != 0x20B)) {
        *error = "not a Windows program (unknown optional header)";
        return false;
    }
    uint32_t dirCount;
    uint64_t dirs = opt + (magic == 0x10B ? OPT_PE32_DIRS_OFS : OPT_PE32PLUS_DIRS_OFS);
    if (!im.Le32(opt + (magic == 0x10B ? OPT_PE32_DIR_COUNT_OFS : OPT_PE32PLUS_DIR_COUNT_OFS), &dirCount)) {
        *error = "truncated PE header";
        return false;
    }
    uint32_t resourceRva = 0;
    if (dirCount > RESOURCE_DIRECTORY_INDEX) im.Le32(dirs + RESOURCE_DIRECTORY_INDEX * 8, &resourceRva);
    sections->tableOffset = opt + optionalSize;
    sections->count = sectionCount;
    if (resourceRva == 0) {
        *none = true;
        return true;
    }
    if (!RvaToOffset(im, *sections, resourceRva, base)) {
        *error = "the resource directory lies outside the file";
        return false;
    }
    return true;
}

// Reads the three levels of the tree; every directory and data entry may be
// reached once only, so a damaged tree cannot make the walk multiply.
class TreeReader {
public:
    TreeReader(const Image& im, const Sections& s, uint64_t base, std::vector<Resource>* out)
        : im_(im), s_(s), base_(base), out_(out) {}

    bool Read(std::string* error) {
        error_ = error;
        Resource r;
        return Level(0, 0, &r);
    }

private:
    bool Fail(const std::string& why) {
        *error_ = "damaged resource directory: " + why;
        return false;
    }

    bool Key(uint32_t nameField, ResourceKey* k) {
        k->named = (nameField & 0x80000000u) != 0;
        if (!k->named) {
            if (nameField > 0xFFFF) return Fail("an id above 65535");
            k->id = (uint16_t)nameField;
            return true;
        }
        uint64_t at = base_ + (nameField & 0x7FFFFFFFu);
        uint16_t length;
        if (!im_.Le16(at, &length) || !im_.Has(at + 2, 2ull * length)) return Fail("a name outside the file");
        k->name.clear();
        for (uint16_t i = 0; i < length; ++i) k->name += (char16_t)ReadLE16(im_.bytes + at + 2 + 2u * i);
        return true;
    }

    bool Level(int depth, uint32_t dirOffset, Resource* r) {
        if (!seen_.insert(dirOffset).second) return Fail("a directory reached twice");
        uint64_t dir = base_ + dirOffset;
        uint16_t named, ids;
        if (!im_.Le16(dir + RES_DIR_NAMED_COUNT_OFS, &named) || !im_.Le16(dir + RES_DIR_ID_COUNT_OFS, &ids))
            return Fail("a directory outside the file");
        uint32_t total = (uint32_t)named + ids;
        if (!im_.Has(dir + RES_DIR_HEADER_SIZE, (uint64_t)total * RES_ENTRY_SIZE))
            return Fail("a directory's entries outside the file");
        for (uint32_t i = 0; i < total; ++i) {
            uint64_t e = dir + RES_DIR_HEADER_SIZE + (uint64_t)i * RES_ENTRY_SIZE;
            uint32_t nameField = ReadLE32(im_.bytes + e), target = ReadLE32(im_.bytes + e + 4);
            bool isDir = (target & 0x80000000u) != 0;
            if (depth == 0 && !Key(nameField, &r->type)) return false;
            if (depth == 1 && !Key(nameField, &r->name)) return false;
            if (depth == 2) {
                if ((nameField & 0x80000000u) || nameField > 0xFFFF) return Fail("a language that is not an id");
                r->language = (uint16_t)nameField;
            }
            if (depth < 2) {
                if (!isDir) return Fail("data where a directory belongs");
                if (!Level(depth + 1, target & 0x7FFFFFFFu, r)) return false;
                continue;
            }
            if (isDir) return Fail("more than three levels");
            if (!Leaf(target, r)) return false;
        }
        return true;
    }

    bool Leaf(uint32_t target, Resource* r) {
        if (!seen_.insert(target | 0x80000000u).second) return Fail("a data entry reached twice");
        uint64_t at = base_ + target;
        uint32_t rva, size;
        uint64_t offset;
        if (!im_.Has(at, RES_DATA_ENTRY_SIZE)) return Fail("a data entry outside the file");
        rva = ReadLE32(im_.bytes + at);
        size = ReadLE32(im_.bytes + at + 4);
        r->codePage = ReadLE32(im_.bytes + at + 8);
        if (!RvaToOffset(im_, s_, rva, &offset, size == 0) || !im_.Has(offset, size))
            return Fail("the data of resource " + r->name.Text() + " of type " + r->type.Text() +
                        " lies outside the file");
        r->data.assign(im_.bytes + offset, im_.bytes + offset + size);
        out_->push_back(*r);
        return true;
    }

    const Image& im_;
    const Sections& s_;
    uint64_t base_;
    std::vector<Resource>* out_;
    std::string* error_ = nullptr;
    std::set<uint32_t> seen_;
};


// The walk: a name (when `name` is not null) or the id `nameId`.
bool FindResource(const unsigned char* bytes, size_t size, uint16_t typeId, const char* name, int nameId,
                  ResourceLocation* out, std::string* error) {
    Image im{bytes, size};
    Sections sections;
    uint64_t base = 0;
    bool none;
    if (!LocateDirectory(im, &sections, &base, &none, error)) return false;
    if (none) {
        *error = "the program has no resources";
        return false;
    }
    uint32_t typeTarget, nameTarget, langTarget;
    if (!FindEntry(im, base, 0, nullptr, typeId, false, &typeTarget) || !(typeTarget & 0x80000000u) ||
        !FindEntry(im, base, typeTarget & 0x7FFFFFFFu, name, nameId, false, &nameTarget) ||
        !(nameTarget & 0x80000000u) ||
        !FindEntry(im, base, nameTarget & 0x7FFFFFFFu, nullptr, 0, true, &langTarget) ||
        (langTarget & 0x80000000u)) {
        *error = std::string("no resource ") + (name ? std::string("\"") + name + "\"" : "#" + std::to_string(nameId)) +
                 " of type " + std::to_string(typeId);
        return false;
    }
    uint32_t dataRva, dataSize;
    uint64_t dataOffset;
    if (!im.Has(base + langTarget, RES_DATA_ENTRY_SIZE) || !im.Le32(base + langTarget, &dataRva) || !im.Le32(base + langTarget + 4, &dataSize) ||
        !RvaToOffset(im, sections, dataRva, &dataOffset, dataSize == 0) || !im.Has(dataOffset, dataSize)) {
        *error = std::string("the data of resource ") + (name ? name : "#" + std::to_string(nameId)) +
                 " lies outside the file";
        return false;
    }
    out->fileOffset = dataOffset;
    out->size = dataSize;
    return true;
}

}  // namespace

bool ResourceKey::Matches(const ResourceKey& o) const {
    if (named != o.named) return false;
    if (!named) return id == o.id;
    if (name.size() != o.name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t a = name[i], b = o.name[i];
        if (a >= 'a' && a <= 'z') a = (char16_t)(a - 32);
        if (b >= 'a' && b <= 'z') b = (char16_t)(b - 32);
        if (a != b) return false;
    }
    return true;
}

std::string ResourceKey::Text() const {
    if (!named) return "#" + std::to_string(id);
    std::string s;
    for (char16_t c : name) s += c < 0x80 ? (char)c : '?';
    return s;
}

bool ReadResources(const unsigned char* bytes, size_t size, std::vector<Resource>* out, std::string* error) {
    out->clear();
    Image im{bytes, size};
    Sections sections;
    uint64_t base = 0;
    bool none;
    if (!LocateDirectory(im, &sections, &base, &none, error)) return false;
    if (none) return true;
    return TreeReader(im, sections, base, out).Read(error);
}

bool FindNamedResource(const unsigned char* bytes, size_t size, uint16_t typeId, const char* name,
                       ResourceLocation* out, std::string* error) {
    return FindResource(bytes, size, typeId, name, 0, out, error);
}

bool FindResourceById(const unsigned char* bytes, size_t size, uint16_t typeId, uint16_t nameId,
                      ResourceLocation* out, std::string* error) {
    return FindResource(bytes, size, typeId, nullptr, nameId, out, error);
}

}  // namespace sfxpack
