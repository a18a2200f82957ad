// SPDX-License-Identifier: Zlib
// PE resource directory walk (the fields and rules: pe_format.h). The
// resource directory's RVA is turned into a file offset through the section
// that holds it; offsets within the tree are relative to its start.
#include "sfxpack/image/pe_resources.h"

#include <cstring>
#include <set>

#include "base/little_endian.h"

namespace sfxpack {
namespace {

// A bounded view of the image: every getter fails past the end.
struct Image {
    const unsigned char* bytes;
    size_t size;
    bool Has(uint64_t offset, uint64_t need) const {
        // Subtracting only after offset <= size is known keeps the test from wrapping. With 100
        // bytes, offset 98 and need 4 fails because only 2 remain; offset 100 with need 0 passes.
        return offset <= size && need <= size - offset;
    }
    bool Le32(uint64_t offset, uint32_t* v) const {
        // On failure `*v` is left untouched; LocateDirectory relies on this when it presets a
        // value and ignores the result.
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

// Only the table's place is kept. RvaToOffset reads the section headers from the image again on
// each call, with bounds checks.
struct Sections {
    uint64_t tableOffset = 0;
    uint16_t count = 0;
};

// The file offset of an RVA, through the section that holds it. With
// `atEnd` the RVA may also be the section's end (where an empty resource's
// data may lie: it needs no bytes).
bool RvaToOffset(const Image& im, const Sections& s, uint32_t rva, uint64_t* out, bool atEnd = false) {
    // The first section in table order that holds the RVA decides; if its raw data does not reach
    // that far, the search fails rather than trying later sections.
    for (uint16_t i = 0; i < s.count; ++i) {
        uint64_t h = s.tableOffset + (uint64_t)i * PE_SECTION_HEADER_SIZE;
        uint32_t vsize, va, rawSize, rawPtr;
        if (!im.Le32(h + PE_SEC_VIRTUAL_SIZE_OFS, &vsize) || !im.Le32(h + PE_SEC_VIRTUAL_ADDRESS_OFS, &va) ||
            !im.Le32(h + PE_SEC_RAW_SIZE_OFS, &rawSize) || !im.Le32(h + PE_SEC_RAW_POINTER_OFS, &rawPtr))
            return false;
        if (PeSectionHolds(va, vsize, rawSize, rva) ||
            (atEnd && rva >= va && (uint64_t)rva - va == PeSectionSpan(vsize, rawSize))) {
            // For a section at 0x3000 with raw size 0x400 and raw pointer 0x800, RVA 0x3010 gives
            // file offset 0x810. RVA 0x3500 fails even when the virtual size is 0x1000, because
            // its delta 0x500 passes the raw data.
            uint64_t delta = (uint64_t)rva - va;
            // Bytes beyond the raw data exist only in memory.
            if (delta > rawSize || (delta == rawSize && !atEnd)) return false;
            *out = (uint64_t)rawPtr + delta;
            return true;
        }
    }
    return false;
}

// A resource name string (UTF-16LE, length first) is the same key as
// `name`, as FindResourceA compares.
bool NameMatches(const Image& im, uint64_t at, const char* name) {
    uint16_t length;
    // The lengths are compared first, so a name of another length is rejected before its
    // characters are looked at. The Has test then covers every code unit the loop reads.
    if (!im.Le16(at, &length) || length != std::strlen(name) || !im.Has(at + 2, 2ull * length)) return false;
    ResourceKey stored;
    stored.named = true;
    for (uint16_t i = 0; i < length; ++i) stored.name += (char16_t)ReadLE16(im.bytes + at + 2 + 2u * i);
    return stored.Matches(ResourceKey::Name(name));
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
    // The sum is held in 32 bits because two 16-bit counts can add up to 131070. Named and id
    // entries form one contiguous array, so a single loop covers both.
    uint32_t total = (uint32_t)named + ids;
    for (uint32_t i = 0; i < total; ++i) {
        uint64_t e = dir + RES_DIR_HEADER_SIZE + (uint64_t)i * RES_ENTRY_SIZE;
        uint32_t nameField, targetField;
        if (!im.Le32(e, &nameField) || !im.Le32(e + 4, &targetField)) return false;
        bool isNamed = (nameField & RES_HIGH_BIT) != 0;
        // With `first` set the entry at index 0 is taken whatever its key; FindResource uses this
        // to accept any language.
        bool hit = first;
        if (!first && name != nullptr && isNamed)
            hit = NameMatches(im, base + (nameField & RES_OFFSET_MASK), name);
        // The high bit is known to be clear here, so the cast to int cannot turn the field
        // negative.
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
    uint32_t signature;
    // The Has test covers the signature and the whole COFF header, 24 bytes, which is why the two
    // Le16 reads of the section count and optional size below need no check of their own.
    if (!PeDosMagic(bytes, im.size) || !im.Le32(PE_DOS_LFANEW_OFS, &peOffset) ||
        !im.Has(peOffset, PE_OPTIONAL_OFS) || !im.Le32(peOffset, &signature) || signature != PE_SIGNATURE) {
        *error = "not a Windows program (no PE header)";
        return false;
    }
    uint16_t sectionCount = 0, optionalSize = 0, magic;
    im.Le16((uint64_t)peOffset + PE_COFF_SECTION_COUNT_OFS, &sectionCount);
    im.Le16((uint64_t)peOffset + PE_COFF_OPTIONAL_SIZE_OFS, &optionalSize);
    uint64_t opt = (uint64_t)peOffset + PE_OPTIONAL_OFS;
    if (!im.Le16(opt + PE_OPT_MAGIC_OFS, &magic) || !PeOptionalMagicKnown(magic)) {
        *error = "not a Windows program (unknown optional header)";
        return false;
    }
    uint32_t dirCount;
    uint64_t countAt = opt + PeDirCountOffset(magic == PE_OPT_MAGIC_PE32PLUS), dirs = countAt + 4;
    if (!im.Le32(countAt, &dirCount)) {
        *error = "truncated PE header";
        return false;
    }
    uint32_t resourceRva = 0;
    // If the directory entry lies past the end of the file, resourceRva stays 0 and the image
    // counts as having no resources.
    if (dirCount > PE_DIR_RESOURCE) im.Le32(dirs + PE_DIR_RESOURCE * PE_DIR_ENTRY_SIZE, &resourceRva);
    sections->tableOffset = opt + optionalSize;
    sections->count = sectionCount;
    // Having no resources is reported through `none` and not as an error, since callers differ:
    // ReadResources succeeds with an empty list, FindResource fails.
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
    // The image view and the section table are held by reference and must outlive the reader.
    TreeReader(const Image& im, const Sections& s, uint64_t base, std::vector<Resource>* out)
        : im_(im), s_(s), base_(base), out_(out) {}

    // error_ has to be set before the walk starts, because Fail writes through it. One Resource is
    // passed down all levels: each level fills in its own part, and Leaf stores a copy of the
    // result.
    bool Read(std::string* error) {
        error_ = error;
        Resource r;
        return Level(0, 0, &r);
    }

private:
    // Returns false so that a caller can report and give up in one statement.
    bool Fail(const std::string& why) {
        *error_ = "damaged resource directory: " + why;
        return false;
    }

    // The same key object is reused for sibling entries, so the half that `named` does not select
    // may keep an older value. Compare and Text look only at the selected half.
    bool Key(uint32_t nameField, ResourceKey* k) {
        k->named = (nameField & RES_HIGH_BIT) != 0;
        if (!k->named) {
            if (nameField > 0xFFFF) return Fail("an id above 65535");
            k->id = (uint16_t)nameField;
            return true;
        }
        uint64_t at = base_ + (nameField & RES_OFFSET_MASK);
        uint16_t length;
        if (!im_.Le16(at, &length) || !im_.Has(at + 2, 2ull * length)) return Fail("a name outside the file");
        // Without this, the characters would be appended to the name of the previous sibling.
        k->name.clear();
        for (uint16_t i = 0; i < length; ++i) k->name += (char16_t)ReadLE16(im_.bytes + at + 2 + 2u * i);
        return true;
    }

    bool Level(int depth, uint32_t dirOffset, Resource* r) {
        // Directory offsets arrive with the high bit masked off, while Leaf stores its offsets
        // with that bit set. One set thus serves both kinds, and a directory and a data entry at
        // the same offset do not count as a repeat.
        if (!seen_.insert(dirOffset).second) return Fail("a directory reached twice");
        uint64_t dir = base_ + dirOffset;
        uint16_t named, ids;
        if (!im_.Le16(dir + RES_DIR_NAMED_COUNT_OFS, &named) || !im_.Le16(dir + RES_DIR_ID_COUNT_OFS, &ids))
            return Fail("a directory outside the file");
        uint32_t total = (uint32_t)named + ids;
        // Checking the whole entry array once up front is what allows the unchecked ReadLE32 calls
        // in the loop.
        if (!im_.Has(dir + RES_DIR_HEADER_SIZE, (uint64_t)total * RES_ENTRY_SIZE))
            return Fail("a directory's entries outside the file");
        for (uint32_t i = 0; i < total; ++i) {
            uint64_t e = dir + RES_DIR_HEADER_SIZE + (uint64_t)i * RES_ENTRY_SIZE;
            uint32_t nameField = ReadLE32(im_.bytes + e), target = ReadLE32(im_.bytes + e + 4);
            bool isDir = (target & RES_HIGH_BIT) != 0;
            // Depth 0 entries carry the type, depth 1 the name and depth 2 the language. Values
            // set at an outer level stay in `r` while the inner levels are walked.
            if (depth == 0 && !Key(nameField, &r->type)) return false;
            if (depth == 1 && !Key(nameField, &r->name)) return false;
            if (depth == 2) {
                if ((nameField & RES_HIGH_BIT) || nameField > 0xFFFF) return Fail("a language that is not an id");
                r->language = (uint16_t)nameField;
            }
            if (depth < 2) {
                if (!isDir) return Fail("data where a directory belongs");
                // Recursion stops at depth 2, where a further directory is refused, so the stack
                // use is bounded whatever the tree contains.
                if (!Level(depth + 1, target & RES_OFFSET_MASK, r)) return false;
                continue;
            }
            if (isDir) return Fail("more than three levels");
            if (!Leaf(target, r)) return false;
        }
        return true;
    }

    bool Leaf(uint32_t target, Resource* r) {
        // The caller has already refused targets with the high bit set, so setting it here loses
        // nothing.
        if (!seen_.insert(target | RES_HIGH_BIT).second) return Fail("a data entry reached twice");
        uint64_t at = base_ + target;
        uint32_t rva, size;
        uint64_t offset;
        if (!im_.Has(at, RES_DATA_ENTRY_SIZE)) return Fail("a data entry outside the file");
        rva = ReadLE32(im_.bytes + at);
        size = ReadLE32(im_.bytes + at + 4);
        r->codePage = ReadLE32(im_.bytes + at + 8);
        // An empty resource may point at the very end of its section, hence the size == 0
        // argument. RvaToOffset checks only where the data starts, so Has must still confirm that
        // all of it lies in the file.
        if (!RvaToOffset(im_, s_, rva, &offset, size == 0) || !im_.Has(offset, size))
            return Fail("the data of resource " + r->name.Text() + " of type " + r->type.Text() +
                        " lies outside the file");
        // The bytes are copied, so the resulting list does not depend on the image buffer. assign
        // also replaces the data left by the previous leaf.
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
    // The type and name entries must lead to subdirectories and the language entry to data, so the
    // high bit is required twice and then refused. A tree of the wrong shape therefore gives the
    // same "no resource" error as a missing key.
    if (!FindEntry(im, base, 0, nullptr, typeId, false, &typeTarget) || !(typeTarget & RES_HIGH_BIT) ||
        !FindEntry(im, base, typeTarget & RES_OFFSET_MASK, name, nameId, false, &nameTarget) ||
        !(nameTarget & RES_HIGH_BIT) ||
        !FindEntry(im, base, nameTarget & RES_OFFSET_MASK, nullptr, 0, true, &langTarget) ||
        (langTarget & RES_HIGH_BIT)) {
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
    // `out` is written only once every check has passed, so a failed search leaves it as it was.
    // The offset counts from the start of the file, and no data is copied.
    out->fileOffset = dataOffset;
    out->size = dataSize;
    return true;
}

}  // namespace

// Code units outside ASCII each become '?', so the text suits messages but not comparison: two
// different names can give the same text.
std::string ResourceKey::Text() const {
    if (!named) return "#" + std::to_string(id);
    std::string s;
    for (char16_t c : name) s += c < 0x80 ? (char)c : '?';
    return s;
}

// When the tree is damaged, `out` may still hold the resources read before the fault, so the
// result must be checked before the list is used.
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
    // The id 0 is a filler that is ignored while `name` is set; a null name would turn this into a
    // search for id 0.
    return FindResource(bytes, size, typeId, name, 0, out, error);
}

bool FindResourceById(const unsigned char* bytes, size_t size, uint16_t typeId, uint16_t nameId,
                      ResourceLocation* out, std::string* error) {
    // The null name is what selects the search by id.
    return FindResource(bytes, size, typeId, nullptr, nameId, out, error);
}

}  // namespace sfxpack
