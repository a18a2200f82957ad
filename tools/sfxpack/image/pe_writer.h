// SPDX-License-Identifier: Zlib
// The PE resource writer: a program image's resource section written anew
// from a list of resources (grown or shrunk), the headers kept consistent.
//
// Layout chosen: the resource section keeps its place (file offset and RVA)
// and only the base relocations may follow it; they are moved to the first
// aligned place after the new resource section. Relocation blocks name the
// RVAs of the pages they patch, never their own, so they move unchanged. The
// stub's own link stays as it is, and stubs built before this writer (and
// most linkers' output: GNU ld and MSVC place .reloc after .rsrc) take the
// same path. Anything else after the resource section is refused, since
// moving it would move code or data that the image refers to.
#ifndef SFXPACK_PE_WRITER_H
#define SFXPACK_PE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "sfxpack/image/pe_image.h"
#include "sfxpack/image/pe_resources.h"

namespace sfxpack {

// A resource section's bytes for a section at `sectionRva`: the directory
// (types, names and languages each sorted as the loader's binary search
// expects: names first, without regard to ASCII case, then ids ascending),
// the data entries, the names, then each resource's data 8-byte aligned.
// `dataOffsets[i]` is where resources[i]'s data begins in `bytes`. False
// when two resources share type, name and language, or a count or the size
// passes what the format holds.
struct ResourceSection {
    std::vector<unsigned char> bytes;
    std::vector<uint32_t> dataOffsets;
};
bool BuildResourceSection(const std::vector<Resource>& resources, uint32_t sectionRva, ResourceSection* out,
                          std::string* error);

// The image with `resources` in place of its own. The certificate table
// (data directory 4) is dropped, since any change voids a signature; the
// checksum is recomputed. `dataFileOffsets[i]` is the file offset of
// resources[i]'s data in the new image.
struct RewrittenImage {
    std::vector<unsigned char> image;
    std::vector<uint64_t> dataFileOffsets;
    PeHeaders headers;  // of the new image
};
bool RewriteResources(const std::vector<unsigned char>& image, const std::vector<Resource>& resources,
                      RewrittenImage* out, std::string* error);

}  // namespace sfxpack

#endif
