// SPDX-License-Identifier: Zlib
// Icons: an .ico file read and checked, and put into a program image's
// resources as an icon group (RT_GROUP_ICON) with one RT_ICON per image, as
// the resource compiler does; and a group read back from the resources.
#ifndef SFXPACK_ICON_H
#define SFXPACK_ICON_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/resource_ids.h"
#include "sfxpack/image/pe_resources.h"

namespace sfxpack {

// The stub's icon group, which a package's icon replaces.
enum { STUB_ICON_GROUP = SFX_ICON_GROUP };

struct IconImage {
    unsigned width = 0, height = 0;  // pixels (256 for the large PNG entries)
    uint16_t planes = 1, bitCount = 0;
    bool png = false;
    std::vector<unsigned char> data;  // the image as the .ico holds it: a PNG, or a DIB without file header
    // An earlier image of the same group that this entry names again (a
    // group read from resources may name one image many times): its data
    // is not copied, and the group written names the one image again.
    int sameAs = -1;
};

struct IconFile {
    std::vector<IconImage> images;
};

// Read an .ico file: its directory, each image's bytes, and each image's size
// and depth from the image's own header (which Windows uses to pick one).
// False with the reason when it is not an icon, has no image, is cut short,
// holds an image that is neither a PNG nor a bitmap, or two entries share
// bytes (so that what the package holds never outgrows the file).
bool ParseIco(const unsigned char* data, size_t size, IconFile* out, std::string* error);

// Read and parse an .ico file. Returns an ExitCode: EXIT_IO when it cannot
// be read, EXIT_BAD_INPUT when it is no icon; `error` names the file.
int LoadIconFile(const std::string& path, IconFile* out, std::string* error);

// Replace icon group `groupId` (its images, unless another group uses them
// too) by `icon`: one RT_ICON per image under the lowest free ids, and the
// group in the language of the old one (0x040A when there was none).
bool ReplaceIconGroup(std::vector<Resource>* resources, uint16_t groupId, const IconFile& icon, std::string* error);

// The group's images, read back. False when the resources hold no such
// group or it names an image they lack.
bool ReadIconGroup(const std::vector<Resource>& resources, uint16_t groupId, IconFile* out, std::string* error);

// "16x16 32-bit, 256x256 PNG" for info.
std::string DescribeIcon(const IconFile& icon);

// The same images, byte for byte, in the same order.
bool SameIconImages(const IconFile& a, const IconFile& b);

}  // namespace sfxpack

#endif
