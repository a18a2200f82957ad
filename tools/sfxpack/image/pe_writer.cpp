// SPDX-License-Identifier: Zlib
// Writing a resource section and putting it into the image.
//
// The tree's fields and the order of a directory's entries are pe_format.h's;
// offsets within the tree are relative to the section's start, and a
// directory's entries follow its header, named ones first.
#include "sfxpack/image/pe_writer.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/little_endian.h"
#include "sfxpack/base/byte_cursor.h"
#include "sfxpack/image/pe_layout.h"

namespace sfxpack {
namespace {

enum { DATA_ALIGNMENT = 8 };

// An image and every offset in it stay below 2 GiB: the package descriptor's
// dataOffset, the stub image's length, is a signed 32-bit field.
const uint64_t IMAGE_LIMIT = 0x80000000ull;

// type -> name -> language -> index into the resource list, each level in
// the loader's order
using LanguageMap = std::map<uint16_t, size_t>;
using NameMap = std::map<ResourceKey, LanguageMap, ResourceKeyOrder>;
using TypeMap = std::map<ResourceKey, NameMap, ResourceKeyOrder>;

uint32_t Align(uint64_t v, uint32_t a) { return (uint32_t)((v + a - 1) / a * a); }

bool CountsFit(size_t named, size_t ids, const std::string& where, std::string* error) {
    if (named > RES_ENTRIES_MAX || ids > RES_ENTRIES_MAX) {
        *error = "too many resources " + where + " for the resource directory";
        return false;
    }
    return true;
}

template <class Map>
void Counts(const Map& m, size_t* named, size_t* ids) {
    *named = *ids = 0;
    for (const auto& kv : m) ++(kv.first.named ? *named : *ids);
}

void DirHeader(ByteWriter& w, size_t named, size_t ids) {
    w.Zeros(12);  // characteristics, time stamp (none: the bytes stay reproducible), version
    w.U16((uint16_t)named);
    w.U16((uint16_t)ids);
}

// The tree of the resources, each directory's entries in the loader's order;
// false when two resources share type, name and language, or a name is too
// long for its 16-bit length.
bool BuildTree(const std::vector<Resource>& resources, TypeMap* tree, std::string* error) {
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        if (r.type.named && r.type.name.size() > 0xFFFF) {
            *error = "a resource type name is too long";
            return false;
        }
        if (r.name.named && r.name.name.size() > 0xFFFF) {
            *error = "a resource name is too long";
            return false;
        }
        if (!(*tree)[r.type][r.name].emplace(r.language, i).second) {
            *error = "two resources " + r.name.Text() + " of type " + r.type.Text() + " in language " +
                     std::to_string(r.language);
            return false;
        }
    }
    return true;
}

// Where the parts of the section begin, breadth first: the root, the type
// directories, the name directories; then the data entries, the names and
// the data.
struct SectionLayout {
    uint64_t entriesAt = 0, stringsAt = 0, dataAt = 0, end = 0;
};

bool Layout(const TypeMap& tree, const std::vector<Resource>& resources, uint32_t sectionRva, SectionLayout* l,
            std::string* error) {
    size_t named, ids;
    Counts(tree, &named, &ids);
    if (!CountsFit(named, ids, "types", error)) return false;
    uint64_t dirBytes = RES_DIR_HEADER_SIZE + RES_ENTRY_SIZE * (uint64_t)tree.size();
    for (const auto& t : tree) {
        Counts(t.second, &named, &ids);
        if (!CountsFit(named, ids, "of type " + t.first.Text(), error)) return false;
        dirBytes += RES_DIR_HEADER_SIZE + RES_ENTRY_SIZE * (uint64_t)t.second.size();
    }
    uint64_t leafCount = 0, stringBytes = 0;
    for (const auto& t : tree) {
        if (t.first.named) stringBytes += 2 + 2 * (uint64_t)t.first.name.size();
        for (const auto& n : t.second) {
            dirBytes += RES_DIR_HEADER_SIZE + RES_ENTRY_SIZE * (uint64_t)n.second.size();
            leafCount += n.second.size();
            if (n.first.named) stringBytes += 2 + 2 * (uint64_t)n.first.name.size();
        }
    }
    l->entriesAt = dirBytes;
    l->stringsAt = l->entriesAt + RES_DATA_ENTRY_SIZE * leafCount;
    l->dataAt = Align(l->stringsAt + stringBytes, DATA_ALIGNMENT);
    l->end = l->dataAt;
    for (const Resource& r : resources) l->end = Align(l->end, DATA_ALIGNMENT) + r.data.size();
    if (l->end >= IMAGE_LIMIT || (uint64_t)sectionRva + l->end >= IMAGE_LIMIT) {
        *error = "the resources would take " + std::to_string(l->end) + " bytes; an image holds less than 2 GiB";
        return false;
    }
    return true;
}

// The three levels of directories, the names collected into `strings`; the
// resources in the order of their data entries into `leafOrder`.
void WriteDirectories(const TypeMap& tree, const SectionLayout& l, ByteWriter& w, std::vector<unsigned char>* strings,
                      std::vector<size_t>* leafOrder) {
    uint64_t nextDir = RES_DIR_HEADER_SIZE + RES_ENTRY_SIZE * (uint64_t)tree.size();
    uint64_t nextString = l.stringsAt, nextEntry = l.entriesAt;
    auto keyField = [&](const ResourceKey& k) -> uint32_t {
        if (!k.named) return k.id;
        uint32_t at = (uint32_t)nextString;
        ByteWriter s;
        s.U16((uint16_t)k.name.size());
        for (char16_t c : k.name) s.U16((uint16_t)c);
        strings->insert(strings->end(), s.bytes.begin(), s.bytes.end());
        nextString += s.size();
        return RES_HIGH_BIT | at;
    };
    // Entries within a directory: named first; the maps' order already is.
    size_t named, ids;
    Counts(tree, &named, &ids);
    DirHeader(w, named, ids);
    for (const auto& t : tree) {
        w.U32(keyField(t.first));
        w.U32(RES_HIGH_BIT | (uint32_t)nextDir);
        nextDir += RES_DIR_HEADER_SIZE + RES_ENTRY_SIZE * (uint64_t)t.second.size();
    }
    for (const auto& t : tree) {
        Counts(t.second, &named, &ids);
        DirHeader(w, named, ids);
        for (const auto& n : t.second) {
            w.U32(keyField(n.first));
            w.U32(RES_HIGH_BIT | (uint32_t)nextDir);
            nextDir += RES_DIR_HEADER_SIZE + RES_ENTRY_SIZE * (uint64_t)n.second.size();
        }
    }
    for (const auto& t : tree)
        for (const auto& n : t.second) {
            DirHeader(w, 0, n.second.size());
            for (const auto& lang : n.second) {
                w.U32(lang.first);
                w.U32((uint32_t)nextEntry);
                nextEntry += RES_DATA_ENTRY_SIZE;
                leafOrder->push_back(lang.second);
            }
        }
}

}  // namespace

bool BuildResourceSection(const std::vector<Resource>& resources, uint32_t sectionRva, ResourceSection* out,
                          std::string* error) {
    TypeMap tree;
    SectionLayout layout;
    if (!BuildTree(resources, &tree, error) || !Layout(tree, resources, sectionRva, &layout, error)) return false;
    ByteWriter w;
    w.bytes.reserve((size_t)layout.end);
    std::vector<unsigned char> strings;
    std::vector<size_t> leafOrder;
    WriteDirectories(tree, layout, w, &strings, &leafOrder);
    // Data in the order of the entries, so that the section reads front to
    // back; an entry that shares another's data points at it.
    for (size_t i = 0; i < resources.size(); ++i) {
        int s = resources[i].sharesDataWith;
        if (s >= 0 && ((size_t)s >= i || resources[s].sharesDataWith >= 0 || resources[s].data != resources[i].data)) {
            *error = "resource " + resources[i].name.Text() + " shares the data of a resource that is not an earlier "
                     "one with the same bytes";
            return false;
        }
    }
    out->dataOffsets.assign(resources.size(), 0);
    uint64_t at = layout.dataAt;
    for (size_t i : leafOrder) {
        if (resources[i].sharesDataWith >= 0) continue;
        at = Align(at, DATA_ALIGNMENT);
        out->dataOffsets[i] = (uint32_t)at;
        at += resources[i].data.size();
    }
    for (size_t i : leafOrder) {
        const Resource& r = resources[i];
        if (r.sharesDataWith >= 0) out->dataOffsets[i] = out->dataOffsets[r.sharesDataWith];
        w.U32(sectionRva + out->dataOffsets[i]);
        w.U32((uint32_t)r.data.size());
        w.U32(r.codePage);
        w.U32(0);
    }
    w.Append(strings);
    w.AlignTo(DATA_ALIGNMENT);
    for (size_t i : leafOrder) {
        if (resources[i].sharesDataWith >= 0) continue;
        w.bytes.resize(out->dataOffsets[i], 0);
        w.Append(resources[i].data);
    }
    out->bytes = std::move(w.bytes);
    return true;
}

namespace {

// The sections a rewrite touches: the resources, which must begin a section
// of their own, and the base relocations when they follow them; nothing
// else may follow, no other directory may point into them, and after the
// sections only a certificate table may lie (it is dropped).
struct MovedSections {
    const PeSection* rsrc = nullptr;
    const PeSection* reloc = nullptr;
};

bool FindMovedSections(const PeHeaders& h, const std::vector<unsigned char>& image, MovedSections* m,
                       std::string* error) {
    // The section the reader takes: the layout check saw that it is the
    // only one holding the directory, and that the directory begins it.
    uint32_t resourceRva = h.DirRva(PE_DIR_RESOURCE, image);
    m->rsrc = ResourceSectionOf(h, image);
    if (m->rsrc == nullptr || m->rsrc->virtualAddress != resourceRva) {
        *error = resourceRva == 0 ? "the program has no resources"
                                  : "the resources do not begin a section of their own";
        return false;
    }
    const PeSection* rsrc = m->rsrc;
    uint32_t relocRva = h.DirRva(PE_DIR_RELOC, image);
    uint64_t fileEnd = h.sizeOfHeaders;
    for (const PeSection& s : h.sections) {
        if (s.rawSize) fileEnd = std::max<uint64_t>(fileEnd, (uint64_t)s.rawPointer + s.rawSize);
        if (&s == rsrc || s.virtualAddress < rsrc->virtualAddress) continue;
        if (relocRva != 0 && s.virtualAddress == relocRva && m->reloc == nullptr &&
            (s.rawSize == 0 || s.rawPointer >= (uint64_t)rsrc->rawPointer + rsrc->rawSize)) {
            m->reloc = &s;
            continue;
        }
        *error = "the section " + s.name + " follows the resources; only the base relocations can be moved";
        return false;
    }
    if (fileEnd > image.size()) {
        *error = "the program is cut short (its sections end at " + std::to_string(fileEnd) + ")";
        return false;
    }
    // Bytes after the sections: a certificate table is dropped (the
    // signature no longer holds); anything else is not ours to move.
    uint32_t certOffset = h.DirRva(PE_DIR_SECURITY, image), certSize = h.DirSize(PE_DIR_SECURITY, image);
    if (image.size() > fileEnd) {
        bool certificate = certOffset >= fileEnd && (uint64_t)certOffset + certSize == image.size();
        if (!certificate) {
            *error = std::to_string(image.size() - fileEnd) + " bytes after the program's last section";
            return false;
        }
    }
    // No other directory may point into what moves or is rewritten.
    for (uint32_t i = 0; i < h.dirCount; ++i) {
        if (i == PE_DIR_RESOURCE || i == PE_DIR_SECURITY || i == PE_DIR_RELOC) continue;
        uint32_t rva = h.DirRva(i, image);
        if (rva == 0) continue;
        for (const PeSection* s : {m->rsrc, m->reloc})
            if (s && PeSectionHolds(s->virtualAddress, s->virtualSize, s->rawSize, rva)) {
                *error = "data directory " + std::to_string(i) + " points into the section " + s->name;
                return false;
            }
    }
    return true;
}

// Where things lie in the new image: the resource section's new sizes, the
// relocations' new place, the image's new size.
struct NewGeometry {
    uint32_t size = 0;     // of the resource section's data
    uint64_t raw = 0;      // its raw size, file-aligned
    uint64_t relocAt = 0;  // the relocations' file offset
    uint64_t relocVa = 0;  // and RVA
    uint64_t sizeOfImage = 0;
};

bool Geometry(const PeHeaders& h, const MovedSections& m, uint32_t sectionSize, NewGeometry* g, std::string* error) {
    const PeSection* rsrc = m.rsrc;
    const PeSection* reloc = m.reloc;
    g->size = sectionSize;
    g->raw = Align(sectionSize, h.fileAlignment);
    g->relocAt = (uint64_t)rsrc->rawPointer + g->raw;
    g->relocVa = Align((uint64_t)rsrc->virtualAddress + std::max<uint32_t>(sectionSize, 1), h.sectionAlignment);
    uint64_t total = g->relocAt + (reloc ? reloc->rawSize : 0);
    uint64_t lastVa = reloc ? g->relocVa + PeSectionSpan(reloc->virtualSize, reloc->rawSize)
                            : (uint64_t)rsrc->virtualAddress + sectionSize;
    uint64_t sizeOfImage = 0;
    for (const PeSection& s : h.sections)
        if (&s != rsrc && &s != reloc)
            sizeOfImage = std::max<uint64_t>(sizeOfImage, (uint64_t)s.virtualAddress + PeSectionSpan(s.virtualSize, s.rawSize));
    g->sizeOfImage = Align(std::max(sizeOfImage, lastVa), h.sectionAlignment);
    if (total >= IMAGE_LIMIT || g->sizeOfImage >= IMAGE_LIMIT) {
        *error = "with its resources the program would reach 2 GiB";
        return false;
    }
    return true;
}

// The section headers, the data directories, SizeOfImage, SizeOfInitializedData
// and the checksum, for the new places and sizes.
void PatchHeaders(const PeHeaders& h, const MovedSections& m, const NewGeometry& g, const std::vector<unsigned char>& old,
                  ByteWriter& patch) {
    const PeSection* rsrc = m.rsrc;
    const PeSection* reloc = m.reloc;
    patch.Put32At(rsrc->headerOffset + PE_SEC_VIRTUAL_SIZE_OFS, g.size);
    patch.Put32At(rsrc->headerOffset + PE_SEC_RAW_SIZE_OFS, (uint32_t)g.raw);
    if (reloc) {
        uint32_t relocRva = h.DirRva(PE_DIR_RELOC, old);
        patch.Put32At(reloc->headerOffset + PE_SEC_VIRTUAL_ADDRESS_OFS, (uint32_t)g.relocVa);
        patch.Put32At(reloc->headerOffset + PE_SEC_RAW_POINTER_OFS, reloc->rawSize ? (uint32_t)g.relocAt : 0);
        patch.Put32At(h.dirsOffset + (uint64_t)PE_DIR_ENTRY_SIZE * PE_DIR_RELOC, (uint32_t)(g.relocVa + (relocRva - reloc->virtualAddress)));
    }
    patch.Put32At(h.dirsOffset + (uint64_t)PE_DIR_ENTRY_SIZE * PE_DIR_RESOURCE + 4, g.size);
    if (h.dirCount > PE_DIR_SECURITY) {
        patch.Put32At(h.dirsOffset + (uint64_t)PE_DIR_ENTRY_SIZE * PE_DIR_SECURITY, 0);
        patch.Put32At(h.dirsOffset + (uint64_t)PE_DIR_ENTRY_SIZE * PE_DIR_SECURITY + 4, 0);
    }
    patch.Put32At(h.optionalOffset + PE_OPT_SIZE_OF_IMAGE_OFS, (uint32_t)g.sizeOfImage);
    if (rsrc->characteristics & PE_SCN_CNT_INITIALIZED_DATA) {
        uint64_t at = h.optionalOffset + PE_OPT_SIZE_OF_INITIALIZED_DATA_OFS;
        int64_t rawDelta = (int64_t)g.raw - (int64_t)rsrc->rawSize;
        patch.Put32At(at, (uint32_t)((int64_t)ReadLE32(&patch.bytes[at]) + rawDelta));
    }
    patch.Put32At(h.checksumOffset, 0);
    patch.Put32At(h.checksumOffset, ComputePeChecksum(patch.bytes.data(), patch.size(), h.checksumOffset));
}


// What was written, read back as the loader and our reader read it: the
// same layout rules, every resource there, SizeOfImage and the checksum
// those of the new image.
bool ReadBack(RewrittenImage& out, size_t resourceCount, std::string* error) {
    std::string why;
    std::vector<Resource> back;
    if (!ReadPeHeaders(out.image.data(), out.image.size(), &out.headers, &why) ||
        !(why = PeLayoutProblem(out.headers, out.image)).empty() ||
        !ReadResources(out.image.data(), out.image.size(), &back, &why)) {
        *error = "internal error: the rewritten program does not read back: " + why;
        return false;
    }
    const PeHeaders& h = out.headers;
    if (back.size() != resourceCount || h.sizeOfImage != ExpectedSizeOfImage(h) ||
        ReadLE32(&out.image[h.checksumOffset]) !=
            ComputePeChecksum(out.image.data(), out.image.size(), h.checksumOffset)) {
        *error = "internal error: the rewritten program's resources, SizeOfImage or checksum do not hold";
        return false;
    }
    return true;
}

}  // namespace

bool RewriteResources(const std::vector<unsigned char>& image, const std::vector<Resource>& resources,
                      RewrittenImage* out, std::string* error) {
    PeHeaders h;
    if (!ReadPeHeaders(image.data(), image.size(), &h, error)) return false;
    uint32_t fa = h.fileAlignment, sa = h.sectionAlignment;
    if (fa == 0 || (fa & (fa - 1)) != 0 || sa == 0 || (sa & (sa - 1)) != 0 || sa < fa) {
        *error = "the PE header's alignments are not powers of two";
        return false;
    }
    std::string layout = PeLayoutProblem(h, image);
    if (!layout.empty()) {
        *error = layout;
        return false;
    }
    MovedSections m;
    if (!FindMovedSections(h, image, &m, error)) return false;
    ResourceSection section;
    NewGeometry g;
    if (!BuildResourceSection(resources, m.rsrc->virtualAddress, &section, error) ||
        !Geometry(h, m, (uint32_t)section.bytes.size(), &g, error))
        return false;

    // The image up to the resources, the new section, the relocations after it.
    ByteWriter patch;
    std::vector<unsigned char>& img = patch.bytes;
    img.assign(image.begin(), image.begin() + m.rsrc->rawPointer);
    img.insert(img.end(), section.bytes.begin(), section.bytes.end());
    img.resize((size_t)g.relocAt, 0);
    if (m.reloc)
        img.insert(img.end(), image.begin() + m.reloc->rawPointer,
                   image.begin() + m.reloc->rawPointer + m.reloc->rawSize);
    PatchHeaders(h, m, g, image, patch);
    out->image.swap(img);

    out->dataFileOffsets.resize(resources.size());
    for (size_t i = 0; i < resources.size(); ++i)
        out->dataFileOffsets[i] = (uint64_t)m.rsrc->rawPointer + section.dataOffsets[i];
    return ReadBack(*out, resources.size(), error);
}

}  // namespace sfxpack
