// SPDX-License-Identifier: Zlib
// Reading a Windows program image's resources: finding one resource's data
// (the descriptor: type 1024, name "MYRESOURCE", first language) as a file
// offset, and reading the whole resource tree for the resource writer.
#ifndef SFXPACK_PE_RESOURCES_H
#define SFXPACK_PE_RESOURCES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sfxpack/image/pe_format.h"

namespace sfxpack {

struct ResourceLocation {
    uint64_t fileOffset = 0;  // of the resource's first byte
    uint32_t size = 0;        // as the data entry says
};

// Walk the image's resource directory (type id → name → language → data
// entry) the way FindResourceA does, names compared without case. False,
// with the reason in `error`, when the image is not a PE file, has no
// resource directory, lacks the resource, or when the resource's data does
// not lie inside the image.
bool FindNamedResource(const unsigned char* image, size_t size, uint16_t typeId,
                       const char* name, ResourceLocation* out, std::string* error);

// The same walk for a resource named by number (RT_MANIFEST 24, id 1).
bool FindResourceById(const unsigned char* image, size_t size, uint16_t typeId, uint16_t nameId,
                      ResourceLocation* out, std::string* error);

// One resource: the leaf of the tree (type, name, language).
struct Resource {
    ResourceKey type, name;
    uint16_t language = 0;
    uint32_t codePage = 0;  // the data entry's code page field, kept as read
    std::vector<unsigned char> data;
    // For the writer: the index of an earlier resource of the same list
    // whose data this one's entry points at (the same bytes: one text filed
    // under several languages); -1, its own data. The reader sets none.
    int sharesDataWith = -1;
};

// Every resource of the image, in the order of the directory. False with
// the reason when the directory is damaged or not of the usual three levels
// (type, name, language), or when a resource's data lies outside the file.
// An image with no resource directory gives an empty list.
bool ReadResources(const unsigned char* image, size_t size, std::vector<Resource>* out, std::string* error);

}  // namespace sfxpack

#endif
