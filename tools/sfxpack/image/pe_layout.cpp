// SPDX-License-Identifier: Zlib
// The layout rules of the resource writer (see the header).
#include "sfxpack/image/pe_layout.h"

#include <algorithm>

namespace sfxpack {
namespace {

// Decides whether an image's sections are laid out so that its resources can be rewritten in
// place, and computes the SizeOfImage its sections call for. The functions work on headers already
// read by ReadPeHeaders, and need the image bytes for the directory RVAs and the file size.
// PeLayoutProblem runs its checks in sequence and returns the first broken rule as text; later
// checks rely on the single resource section that earlier ones established.
uint64_t AlignUp(uint64_t v, uint64_t a) { return a == 0 ? v : (v + a - 1) / a * a; }

// The bytes a section spans in memory, as the loader maps it.
uint64_t MemorySpan(const PeSection& s) { return s.virtualSize ? s.virtualSize : s.rawSize; }

}  // namespace

const PeSection* ResourceSectionOf(const PeHeaders& h, const std::vector<unsigned char>& image) {
    uint32_t rva = h.DirRva(PE_DIR_RESOURCE, image);
    if (rva == 0) return nullptr;
    for (const PeSection& s : h.sections)
        if (PeSectionHolds(s.virtualAddress, s.virtualSize, s.rawSize, rva)) return &s;
    return nullptr;
}

uint64_t ExpectedSizeOfImage(const PeHeaders& h) {
    uint64_t end = AlignUp(h.sizeOfHeaders, h.sectionAlignment);
    // The maximum is taken over all sections, so their order in the table does not matter. A
    // section with both sizes zero still counts as one byte and so takes a whole alignment unit.
    // With alignment 0x1000, a last section at 0x5000 spanning 0x1234 ends at 0x6234, which gives
    // 0x7000.
    for (const PeSection& s : h.sections)
        end = std::max<uint64_t>(end, (uint64_t)s.virtualAddress + std::max<uint64_t>(MemorySpan(s), 1));
    return AlignUp(end, h.sectionAlignment);
}

std::string PeLayoutProblem(const PeHeaders& h, const std::vector<unsigned char>& image) {
    const uint64_t fileSize = image.size();
    // Comparing the size with what remains after rawPointer avoids adding two 32-bit values, whose
    // sum could wrap.
    for (const PeSection& s : h.sections)
        if (s.rawPointer > fileSize || fileSize - s.rawPointer < s.rawSize)
            return "the program is cut short: the section " + s.name + "'s raw data (" + std::to_string(s.rawSize) +
                   " bytes at " + std::to_string(s.rawPointer) + ") lies outside the file's " +
                   std::to_string(fileSize) + " bytes";
    // The resource directory in exactly one section, which it begins.
    uint32_t rva = h.DirRva(PE_DIR_RESOURCE, image);
    if (rva == 0) return "the program has no resources";
    // All holders are collected, unlike in ResourceSectionOf, which stops at the first: two
    // candidates would leave it open which section is meant.
    std::vector<const PeSection*> holders;
    for (const PeSection& s : h.sections)
        if (PeSectionHolds(s.virtualAddress, s.virtualSize, s.rawSize, rva)) holders.push_back(&s);
    if (holders.empty()) return "the resource directory lies in no section";
    if (holders.size() > 1)
        return "the resource directory lies in " + std::to_string(holders.size()) + " sections (" + holders[0]->name +
               " and " + holders[1]->name + "); one section must hold it";
    const PeSection& rsrc = *holders[0];
    if (rsrc.virtualAddress != rva) return "the resources do not begin a section of their own";
    if (rsrc.rawSize == 0) return "the resource section " + rsrc.name + " has no raw data";
    // No two sections overlap, in memory or in the file.
    std::vector<const PeSection*> order;
    for (const PeSection& s : h.sections) order.push_back(&s);
    // Once sorted by address, comparing neighbours is enough: if each section ends before the next
    // begins, no two overlap.
    std::sort(order.begin(), order.end(),
              [](const PeSection* a, const PeSection* b) { return a->virtualAddress < b->virtualAddress; });
    for (size_t i = 1; i < order.size(); ++i) {
        const PeSection &a = *order[i - 1], &b = *order[i];
        // The end is rounded up because memory is mapped in alignment units: a section at 0x1000
        // spanning 0x1800 occupies everything up to 0x3000.
        if ((uint64_t)a.virtualAddress + AlignUp(std::max<uint64_t>(MemorySpan(a), 1), h.sectionAlignment) >
            b.virtualAddress)
            return "the sections " + a.name + " and " + b.name + " overlap in memory";
    }
    order.clear();
    // Sections without raw data occupy no file bytes, so their raw pointers are left out of the
    // comparison.
    for (const PeSection& s : h.sections)
        if (s.rawSize) order.push_back(&s);
    std::sort(order.begin(), order.end(),
              [](const PeSection* a, const PeSection* b) { return a->rawPointer < b->rawPointer; });
    for (size_t i = 0; i < order.size(); ++i) {
        const PeSection& s = *order[i];
        if (s.rawPointer < h.sizeOfHeaders) return "the section " + s.name + "'s raw data overlaps the headers";
        if (i > 0 && (uint64_t)order[i - 1]->rawPointer + order[i - 1]->rawSize > s.rawPointer)
            return "the sections " + order[i - 1]->name + " and " + s.name + " overlap in the file";
    }
    // After the resources' raw data only the base relocations: the writer
    // moves them, anything else would be overwritten.
    uint32_t relocRva = h.DirRva(PE_DIR_RELOC, image);
    for (const PeSection& s : h.sections) {
        if (&s == &rsrc || s.rawSize == 0 || s.rawPointer < rsrc.rawPointer) continue;
        // The relocations must follow the resources in memory as well as in the file, and must
        // begin their section.
        bool reloc = relocRva != 0 && s.virtualAddress == relocRva && s.virtualAddress > rsrc.virtualAddress;
        if (!reloc)
            return "the section " + s.name + " follows the resources in the file (the records would overwrite it); "
                   "only the base relocations can be moved";
    }
    return "";
}

}  // namespace sfxpack
