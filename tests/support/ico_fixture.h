// SPDX-License-Identifier: Zlib
// Icon files for tests, made byte by byte: 32-bit bitmap images of one
// colour (with their AND mask) and PNG images of one colour, put together
// in an .ico with its directory, so a test knows every field and every pixel.
#ifndef SFX_TEST_ICO_FIXTURE_H
#define SFX_TEST_ICO_FIXTURE_H

#include <stdint.h>

#include <string>
#include <vector>

struct IcoFixture {
    struct Image {
        unsigned width, height;
        std::string data;  // a DIB without file header, or a PNG
        uint16_t bitCount;
    };
    std::vector<Image> images;

    // A 32-bit bitmap of `rgb` (0xRRGGBB), fully opaque.
    IcoFixture& Bitmap(unsigned size, uint32_t rgb);
    // An 8-bit RGBA PNG of `rgb`, fully opaque (256 is the usual size).
    IcoFixture& Png(unsigned size, uint32_t rgb);
    // The .ico file: header, directory (sizes as the images have them, 0
    // for 256), images one after the other.
    std::string File() const;
};

#endif
