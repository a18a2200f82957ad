// SPDX-License-Identifier: Zlib
// .ico files and icon groups.
//
// Format notes: an .ico begins with ICONDIR (u16 reserved 0, u16 type 1 for
// icons, 2 for cursors, u16 image count) and 16 bytes per image (u8 width,
// u8 height, 0 meaning 256; u8 colours; u8 reserved; u16 planes; u16 bit
// count; u32 bytes; u32 file offset). An image is a PNG (eight signature
// bytes, then the IHDR chunk: big-endian width and height at 16 and 20, bit
// depth at 24, colour type at 25) or a DIB: BITMAPINFOHEADER (u32 size, 40
// or more; i32 width; i32 height, twice the icon's for the AND mask; u16
// planes; u16 bit count) and the pixels. In a program the images become
// RT_ICON resources and the directory an RT_GROUP_ICON: the same 6-byte
// header and 14 bytes per image, whose last field is the RT_ICON's id in
// place of the file offset.
#include "sfxpack/image/icon.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <cerrno>

#include "sfxpack/base/byte_cursor.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/os/os_files.h"

namespace sfxpack {
namespace {

const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const uint16_t DEFAULT_LANGUAGE = 0x040A;
enum { ICONDIR_SIZE = 6, ICONDIRENTRY_SIZE = 16, GRPICONDIRENTRY_SIZE = 14, BMP_HEADER_MIN = 40 };

uint32_t Be32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Size and depth from the image's own header.
bool ReadImageHeader(IconImage* im, const std::string& which, std::string* error) {
    const std::vector<unsigned char>& d = im->data;
    if (d.size() >= 8 && std::memcmp(d.data(), PNG_SIGNATURE, 8) == 0) {
        if (d.size() < 26 || std::memcmp(d.data() + 12, "IHDR", 4) != 0) {
            *error = which + " is a PNG without its header";
            return false;
        }
        static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};  // by PNG colour type
        uint8_t depth = d[24], colourType = d[25];
        int ch = colourType < 7 ? channels[colourType] : 0;
        if (ch == 0) {
            *error = which + " is a PNG of an unknown colour type";
            return false;
        }
        im->png = true;
        im->width = Be32(d.data() + 16);
        im->height = Be32(d.data() + 20);
        im->planes = 1;
        im->bitCount = (uint16_t)(colourType == 3 ? depth : depth * ch);
    } else {
        ByteReader r(d.data(), d.size());
        uint32_t headerSize, width, height;
        uint16_t planes, bits;
        if (!r.U32(&headerSize) || headerSize < BMP_HEADER_MIN || !r.U32(&width) || !r.U32(&height) ||
            !r.U16(&planes) || !r.U16(&bits) || headerSize > d.size()) {
            *error = which + " is neither a PNG nor a bitmap";
            return false;
        }
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
            *error = which + " is a bitmap of " + std::to_string(bits) + " bits per pixel";
            return false;
        }
        im->width = width;
        im->height = (uint32_t)((int32_t)height < 0 ? -(int32_t)height : (int32_t)height) / 2;
        im->planes = planes ? planes : 1;
        im->bitCount = bits;
    }
    if (im->width == 0 || im->height == 0 || im->width > 256 || im->height > 256) {
        *error = which + " is " + std::to_string(im->width) + "x" + std::to_string(im->height) +
                 " pixels; an icon image has 1 to 256 in each direction";
        return false;
    }
    return true;
}

bool IsGroup(const Resource& r, uint16_t id) {
    return !r.type.named && r.type.id == RT_GROUP_ICON_TYPE && !r.name.named && r.name.id == id;
}

bool IsIcon(const Resource& r) { return !r.type.named && r.type.id == RT_ICON_TYPE; }

// The RT_ICON ids a group names.
std::vector<uint16_t> GroupIds(const Resource& group) {
    std::vector<uint16_t> ids;
    ByteReader r(group.data.data(), group.data.size());
    uint16_t reserved, type, count;
    if (!r.U16(&reserved) || !r.U16(&type) || !r.U16(&count)) return ids;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t id;
        if (!r.Skip(12) || !r.U16(&id)) break;
        ids.push_back(id);
    }
    return ids;
}

}  // namespace

bool ParseIco(const unsigned char* data, size_t size, IconFile* out, std::string* error) {
    out->images.clear();
    ByteReader r(data, size);
    uint16_t reserved, type, count;
    if (!r.U16(&reserved) || !r.U16(&type) || !r.U16(&count)) {
        *error = "not an icon file: " + std::to_string(size) + " bytes, shorter than its header";
        return false;
    }
    if (reserved != 0 || (type != 1 && type != 2)) {
        // An image renamed .ico is the usual mistake: say what it is.
        static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        bool png = size >= sizeof kPng && std::memcmp(data, kPng, sizeof kPng) == 0;
        bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
        *error = png ? "not an icon file but a PNG image (renamed .ico?); an .ico holds it as one of its images: "
                       "icotool -c -o app.ico image.png (icoutils) makes one"
                 : bmp ? "not an icon file but a BMP image (renamed .ico?); an .ico holds it as one of its images: "
                         "icotool -c -o app.ico image.bmp (icoutils) makes one"
                       : "not an icon file (no .ico header)";
        return false;
    }
    if (type == 2) {
        *error = "a cursor, not an icon";
        return false;
    }
    if (count == 0) {
        *error = "an icon file with no images";
        return false;
    }
    if ((uint64_t)count * ICONDIRENTRY_SIZE > r.remaining()) {
        *error = "cut short: the directory of " + std::to_string(count) + " images needs " +
                 std::to_string(ICONDIR_SIZE + (uint64_t)count * ICONDIRENTRY_SIZE) + " bytes, the file has " +
                 std::to_string(size);
        return false;
    }
    uint64_t directoryEnd = ICONDIR_SIZE + (uint64_t)count * ICONDIRENTRY_SIZE;
    struct Span {
        uint64_t offset, bytes;
        uint16_t index;
    };
    std::vector<Span> entries;  // in the directory's order
    uint64_t total = 0;
    for (uint16_t i = 0; i < count; ++i) {
        std::string which = "image " + std::to_string(i + 1);
        uint32_t bytes = 0, offset = 0;
        r.Seek(ICONDIR_SIZE + (size_t)i * ICONDIRENTRY_SIZE + 8);
        r.U32(&bytes);
        r.U32(&offset);
        if (bytes == 0 || offset < directoryEnd) {
            *error = which + ": " + (bytes == 0 ? "no bytes" : "its data overlaps the directory");
            return false;
        }
        if (offset > size || bytes > size - offset) {
            *error = "cut short: " + which + " ends at byte " + std::to_string((uint64_t)offset + bytes) +
                     ", the file has " + std::to_string(size);
            return false;
        }
        total += bytes;
        entries.push_back(Span{offset, bytes, i});
    }
    // Each image's bytes once: entries that share bytes would put them into
    // the package again and again.
    if (total > size) {
        *error = "the images' sizes add up to " + std::to_string(total) + " bytes, more than the file's " +
                 std::to_string(size);
        return false;
    }
    std::vector<Span> spans = entries;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
    for (size_t k = 1; k < spans.size(); ++k)
        if (spans[k - 1].offset + spans[k - 1].bytes > spans[k].offset) {
            uint16_t a = std::min(spans[k - 1].index, spans[k].index), b = std::max(spans[k - 1].index, spans[k].index);
            *error = "image " + std::to_string(b + 1) + "'s data overlaps image " + std::to_string(a + 1) + "'s";
            return false;
        }
    for (const Span& e : entries) {
        IconImage im;
        im.data.assign(data + e.offset, data + e.offset + e.bytes);
        if (!ReadImageHeader(&im, "image " + std::to_string(e.index + 1), error)) return false;
        out->images.push_back(std::move(im));
    }
    return true;
}

int LoadIconFile(const std::string& path, IconFile* out, std::string* error) {
    // An .ico holds at most 65535 images of at most 256x256 pixels; a file
    // of 64 MiB is far beyond any real one.
    const uint64_t ICO_FILE_LIMIT = 64ull << 20;
    std::vector<unsigned char> bytes;
    if (!os::ReadWhole(path, &bytes, ICO_FILE_LIMIT + 1)) {
        *error = path + ": " + std::strerror(errno);
        return EXIT_IO;
    }
    if (bytes.size() > ICO_FILE_LIMIT) {
        *error = path + ": more than 64 MiB; not an icon";
        return EXIT_BAD_INPUT;
    }
    if (!ParseIco(bytes.data(), bytes.size(), out, error)) {
        *error = path + ": " + *error;
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK_CODE;
}

namespace {

// The resources without the group and the icons only it lists; the icon
// ids still in use into *used, the group's language into *language.
std::vector<Resource> WithoutGroup(const std::vector<Resource>& resources, uint16_t groupId, std::set<uint16_t>* used,
                                   uint16_t* language) {
    std::set<uint16_t> dropped, keptByOthers;
    for (const Resource& r : resources) {
        if (IsGroup(r, groupId)) {
            *language = r.language;
            for (uint16_t id : GroupIds(r)) dropped.insert(id);
        } else if (!r.type.named && r.type.id == RT_GROUP_ICON_TYPE) {
            for (uint16_t id : GroupIds(r)) keptByOthers.insert(id);
        }
    }
    std::vector<Resource> kept;
    for (const Resource& r : resources) {
        if (IsGroup(r, groupId)) continue;
        if (IsIcon(r) && !r.name.named && dropped.count(r.name.id) && !keptByOthers.count(r.name.id)) continue;
        if (IsIcon(r) && !r.name.named) used->insert(r.name.id);
        kept.push_back(r);
    }
    return kept;
}

// Each image as an icon resource under the lowest free id, and the group
// that lists them.
bool AddGroup(std::vector<Resource>* resources, uint16_t groupId, uint16_t language, const IconFile& icon,
              std::set<uint16_t>* used, std::string* error) {
    ByteWriter group;
    group.U16(0);
    group.U16(1);
    group.U16((uint16_t)icon.images.size());
    uint32_t next = 1;
    std::vector<uint16_t> ids;  // of each image written
    for (const IconImage& given : icon.images) {
        const bool again = given.sameAs >= 0 && (size_t)given.sameAs < ids.size();
        const IconImage& im = again ? icon.images[(size_t)given.sameAs] : given;
        if (again) {
            ids.push_back(ids[(size_t)given.sameAs]);
        } else {
            while (next <= 0xFFFF && used->count((uint16_t)next)) ++next;
            if (next > 0xFFFF) {
                *error = "no free icon resource ids left";
                return false;
            }
            used->insert((uint16_t)next);
            ids.push_back((uint16_t)next);
            Resource r;
            r.type = ResourceKey::Id(RT_ICON_TYPE);
            r.name = ResourceKey::Id((uint16_t)next);
            r.language = language;
            r.data = im.data;
            resources->push_back(std::move(r));
        }
        group.U8((uint8_t)(im.width >= 256 ? 0 : im.width));
        group.U8((uint8_t)(im.height >= 256 ? 0 : im.height));
        group.U8((uint8_t)(im.bitCount < 8 ? 1u << im.bitCount : 0));
        group.U8(0);
        group.U16(im.planes);
        group.U16(im.bitCount);
        group.U32((uint32_t)im.data.size());
        group.U16(ids.back());
    }
    Resource g;
    g.type = ResourceKey::Id(RT_GROUP_ICON_TYPE);
    g.name = ResourceKey::Id(groupId);
    g.language = language;
    g.data = std::move(group.bytes);
    resources->push_back(std::move(g));
    return true;
}

}  // namespace

bool ReplaceIconGroup(std::vector<Resource>* resources, uint16_t groupId, const IconFile& icon, std::string* error) {
    uint16_t language = DEFAULT_LANGUAGE;
    std::set<uint16_t> used;
    std::vector<Resource> kept = WithoutGroup(*resources, groupId, &used, &language);
    // The resources change only when the whole group could be made.
    if (!AddGroup(&kept, groupId, language, icon, &used, error)) return false;
    *resources = std::move(kept);
    return true;
}

bool ReadIconGroup(const std::vector<Resource>& resources, uint16_t groupId, IconFile* out, std::string* error) {
    out->images.clear();
    const Resource* group = nullptr;
    for (const Resource& r : resources)
        if (IsGroup(r, groupId) && group == nullptr) group = &r;
    if (group == nullptr) {
        *error = "no icon group " + std::to_string(groupId);
        return false;
    }
    // The icons by id, indexed once; the group's own language first.
    std::map<uint16_t, const Resource*> byId;
    for (const Resource& r : resources)
        if (IsIcon(r) && !r.name.named) {
            const Resource*& slot = byId[r.name.id];
            if (slot == nullptr || (r.language == group->language && slot->language != group->language)) slot = &r;
        }
    std::map<uint16_t, int> first;  // id -> the image that holds its data
    for (uint16_t id : GroupIds(*group)) {
        auto found = byId.find(id);
        if (found == byId.end()) {
            *error = "icon group " + std::to_string(groupId) + " names image " + std::to_string(id) + ", which is missing";
            return false;
        }
        IconImage im;
        auto seen = first.find(id);
        if (seen != first.end()) {
            im = IconImage();
            const IconImage& earlier = out->images[(size_t)seen->second];
            im.width = earlier.width;
            im.height = earlier.height;
            im.planes = earlier.planes;
            im.bitCount = earlier.bitCount;
            im.png = earlier.png;
            im.sameAs = seen->second;
            out->images.push_back(std::move(im));
            continue;
        }
        im.data = found->second->data;
        std::string why;
        if (!ReadImageHeader(&im, "image " + std::to_string(id), &why)) {
            im.width = im.height = 0;
            im.png = false;
        }
        first[id] = (int)out->images.size();
        out->images.push_back(std::move(im));
    }
    return true;
}

std::string DescribeIcon(const IconFile& icon) {
    std::string s;
    for (const IconImage& im : icon.images) {
        if (!s.empty()) s += ", ";
        s += std::to_string(im.width) + "x" + std::to_string(im.height) + " " +
             (im.png ? std::string("PNG") : std::to_string(im.bitCount) + "-bit");
    }
    return s;
}

bool SameIconImages(const IconFile& a, const IconFile& b) {
    if (a.images.size() != b.images.size()) return false;
    for (size_t i = 0; i < a.images.size(); ++i)
        if (a.images[i].sameAs != b.images[i].sameAs || a.images[i].data != b.images[i].data) return false;
    return true;
}

}  // namespace sfxpack
