// SPDX-License-Identifier: Zlib
// Icon files for tests.
#include "tests/support/ico_fixture.h"

#include <zlib.h>

namespace {

// Builds square one-colour icon images in memory and joins them into an .ico. Bitmap and Png each
// append one finished image and return the fixture, so calls can be chained; File lays out
// whatever has been gathered, in that order, and changes nothing. Icon and bitmap fields go out
// little-endian, PNG fields big-endian.
void Le16(std::string& s, uint32_t v) {
    s += (char)(v & 0xFF);
    s += (char)((v >> 8) & 0xFF);
}
void Le32(std::string& s, uint32_t v) {
    Le16(s, v & 0xFFFF);
    Le16(s, v >> 16);
}
void Be32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += (char)((v >> (8 * i)) & 0xFF);
}

// The length counts the body alone, while the CRC covers the type and the body, so both are joined
// before it is taken.
void Chunk(std::string& png, const char* type, const std::string& body) {
    Be32(png, (uint32_t)body.size());
    std::string typed = std::string(type, 4) + body;
    png += typed;
    Be32(png, (uint32_t)crc32(0, (const Bytef*)typed.data(), (uInt)typed.size()));
}

}  // namespace

IcoFixture& IcoFixture::Bitmap(unsigned size, uint32_t rgb) {
    std::string d;
    Le32(d, 40);
    Le32(d, size);
    Le32(d, size * 2);  // the XOR image and the AND mask
    Le16(d, 1);
    Le16(d, 32);
    Le32(d, 0);  // BI_RGB
    Le32(d, size * size * 4);
    Le32(d, 0);
    Le32(d, 0);
    Le32(d, 0);
    Le32(d, 0);
    for (unsigned i = 0; i < size * size; ++i) {
        d += (char)(rgb & 0xFF);
        d += (char)((rgb >> 8) & 0xFF);
        d += (char)((rgb >> 16) & 0xFF);
        d += (char)0xFF;
    }
    // One bit per pixel, each row padded to 32 bits: size 48 gives 2 words or 8 bytes a row, 384
    // in all.
    d += std::string(((size + 31) / 32) * 4 * size, '\0');  // AND mask: all shown
    images.push_back({size, size, d, 32});
    return *this;
}

IcoFixture& IcoFixture::Png(unsigned size, uint32_t rgb) {
    std::string raw;
    for (unsigned y = 0; y < size; ++y) {
        raw += '\0';  // filter: none
        for (unsigned x = 0; x < size; ++x) {
            raw += (char)((rgb >> 16) & 0xFF);
            raw += (char)((rgb >> 8) & 0xFF);
            raw += (char)(rgb & 0xFF);
            raw += (char)0xFF;
        }
    }
    uLongf n = compressBound((uLong)raw.size());
    std::string z(n, '\0');
    // `n` goes in as the buffer's capacity and comes back as the compressed length, to which the
    // string is then cut.
    compress2((Bytef*)&z[0], &n, (const Bytef*)raw.data(), (uLong)raw.size(), 9);
    z.resize(n);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    Be32(ihdr, size);
    Be32(ihdr, size);
    ihdr += (char)8;  // bit depth
    ihdr += (char)6;  // RGBA
    ihdr += std::string(3, '\0');
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", "");
    images.push_back({size, size, png, 32});
    return *this;
}

std::string IcoFixture::File() const {
    std::string f;
    Le16(f, 0);
    Le16(f, 1);
    Le16(f, (uint32_t)images.size());
    // Image data starts behind the 6-byte header and a 16-byte entry per image: at 38 for two.
    uint32_t offset = 6 + 16 * (uint32_t)images.size();
    for (const Image& im : images) {
        f += (char)(im.width >= 256 ? 0 : im.width);
        f += (char)(im.height >= 256 ? 0 : im.height);
        f += '\0';  // colours
        f += '\0';
        Le16(f, 1);
        Le16(f, im.bitCount);
        Le32(f, (uint32_t)im.data.size());
        Le32(f, offset);
        offset += (uint32_t)im.data.size();
    }
    for (const Image& im : images) f += im.data;
    return f;
}
