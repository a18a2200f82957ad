// SPDX-License-Identifier: Zlib
// The layout rules the resource writer keeps an image to, checked before it
// writes anything and again on what it wrote: one section holds the
// resource directory (the one the loader and our reader find); every
// section's raw data lies inside the file; no section but the base
// relocations has raw data after the resources' (the records of a package
// follow the image, and the writer grows the resources in place); no two
// sections overlap in the file or in memory.
#ifndef SFXPACK_PE_LAYOUT_H
#define SFXPACK_PE_LAYOUT_H

#include <cstddef>
#include <string>
#include <vector>

#include "sfxpack/image/pe_image.h"

namespace sfxpack {

// The section that holds the resource directory, the first whose span
// (the larger of its virtual and raw sizes) holds the directory's RVA, as
// the reader takes it; null when none does.
const PeSection* ResourceSectionOf(const PeHeaders& h, const std::vector<unsigned char>& image);

// Empty when `image` (with headers `h`) keeps the rules above, else the rule
// it breaks, in words that name the sections.
std::string PeLayoutProblem(const PeHeaders& h, const std::vector<unsigned char>& image);

// SizeOfImage as the loader needs it: the end of the last section in
// memory, rounded up to the section alignment.
uint64_t ExpectedSizeOfImage(const PeHeaders& h);

}  // namespace sfxpack

#endif
