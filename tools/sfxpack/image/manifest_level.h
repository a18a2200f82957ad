// SPDX-License-Identifier: Zlib
// The execution level in the stub's application manifest (resource type
// RT_MANIFEST, id 1): what Windows asks of the user before the package runs.
#ifndef SFXPACK_MANIFEST_LEVEL_H
#define SFXPACK_MANIFEST_LEVEL_H

#include <string>
#include <vector>

#include "sfxpack/image/pe_format.h"

namespace sfxpack {

enum { MANIFEST_RESOURCE_ID = 1 };

// The levels a manifest may request, null-terminated (the choices of
// --execution-level).
extern const char* const kExecutionLevels[];
// One of them.
bool ExecutionLevelKnown(const std::string& level);

// The level the image's manifest requests; false with the reason when the
// image has no manifest or the manifest no requestedExecutionLevel.
bool ReadExecutionLevel(const std::vector<unsigned char>& image, std::string* level, std::string* error);

// Rewrite the level in place. The resource keeps its size: the attribute
// and the blanks after it are filled again, padded with blanks; false when
// the new level does not fit there.
bool SetExecutionLevel(std::vector<unsigned char>* image, const std::string& level, std::string* error);

}  // namespace sfxpack

#endif
