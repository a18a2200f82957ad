// Finding the descriptor resource inside a Windows program image: the data
// of resource type 1024, name "MYRESOURCE", first language, as a file offset.
#ifndef SFXPACK_PE_RESOURCES_H
#define SFXPACK_PE_RESOURCES_H

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace sfxpack

#endif
