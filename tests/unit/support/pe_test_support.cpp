// SPDX-License-Identifier: Zlib
// Helpers for the PE writer's tests.
#include "support/pe_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "base/texts.h"
#include "sfxpack/base/default_key.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/image/pe_writer.h"
#include "sfxpack/base/sha256.h"
#include "support/package_test_support.h"

namespace pe_test {

// Supplies tests with a stub image, two readings of a PE file's resources in one text form, and
// edits of image and package bytes. One reading filters the output of a Python script; the other
// formats an already parsed list the same way, and both are sorted so the vectors compare
// directly. The descriptor lookup yields the fields and their file offset, which the metadata
// removal needs to write a changed descriptor back in place.
std::vector<unsigned char> BuiltStub() {
    const char* path = std::getenv("SFX_STUB_EXE");
    std::string bytes = path ? ReadBytes(path) : std::string();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string PefileDump(const std::string& path) {
    const char* src = std::getenv("SFX_SOURCE_DIR");
    std::string out;
    // A failing script does not stop the test here: its output comes back behind a marker, so the
    // cause shows up in whatever comparison then fails.
    int rc = package_test::RunShell("/usr/bin/python3 " + package_test::Quote(std::string(src ? src : ".") +
                                                                            "/tests/support/pe_dump.py") +
                                        " " + package_test::Quote(path),
                                    &out);
    return rc == 0 ? out : "pefile failed: " + out;
}

std::vector<std::string> Lines(const std::string& dump, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(dump);
    // A line shorter than the prefix simply compares unequal, because compare clamps its count to
    // the line's length.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

std::vector<std::string> PefileResources(const std::string& dump) {
    std::vector<std::string> lines = Lines(dump, "resource ");
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> OurResources(const std::vector<sfxpack::Resource>& list) {
    std::vector<std::string> lines;
    for (const sfxpack::Resource& r : list) {
        sfxpack::Sha256 h;
        h.Update(r.data.data(), r.data.size());
        unsigned char d[32];
        h.Final(d);
        lines.push_back("resource " + r.type.Text() + " " + r.name.Text() + " " + std::to_string(r.language) + " " +
                        std::to_string(r.data.size()) + " " + sfxpack::HexOf(d, 32));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Little-endian, with at + 3 required to lie inside the vector: bytes 78 56 34 12 give 0x12345678.
uint32_t Get32(const std::vector<unsigned char>& b, size_t at) {
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

void Put32(std::vector<unsigned char>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = (unsigned char)(v >> (8 * i));
}

sfxpack::Resource MakeResource(sfxpack::ResourceKey type, sfxpack::ResourceKey name, uint16_t language,
                               const std::string& data) {
    sfxpack::Resource r;
    r.type = type;
    r.name = name;
    r.language = language;
    r.data.assign(data.begin(), data.end());
    return r;
}

// `at`, when given, receives the descriptor's file offset as soon as the resource is found, even
// if parsing then fails.
bool ReadPackageDescriptor(const std::string& package, PackageDescriptor* d, uint64_t* at) {
    sfxpack::ResourceLocation loc;
    std::string why;
    if (!sfxpack::FindNamedResource((const unsigned char*)package.data(), package.size(), SFX_DESCRIPTOR_TYPE,
                                    SFX_DESCRIPTOR_NAME, &loc, &why))
        return false;
    if (at) *at = loc.fileOffset;
    return ParseDescriptorWith(sfxpack::kDefaultScrambleKey, (const unsigned char*)package.data() + loc.fileOffset,
                               loc.size, d) == EXTRACT_OK;
}

// Returns an empty string when any step fails. If the image shrinks from 5000 to 4500 bytes and
// 300 bytes of records follow, the new descriptor says dataOffset 4500 and packageSize 4800.
std::string WithoutMetadata(const std::string& package) {
    PackageDescriptor d;
    if (!ReadPackageDescriptor(package, &d)) return "";
    std::vector<unsigned char> image(package.begin(), package.begin() + d.dataOffset);
    std::vector<sfxpack::Resource> list, kept;
    std::string why;
    if (!sfxpack::ReadResources(image.data(), image.size(), &list, &why)) return "";
    // The numeric id counts only for a type without a name, so a named type is kept whatever its
    // id holds.
    for (const sfxpack::Resource& r : list)
        if (r.type.named || r.type.id != sfxpack::METADATA_RESOURCE_TYPE) kept.push_back(r);
    sfxpack::RewrittenImage out;
    if (!sfxpack::RewriteResources(image, kept, &out, &why)) return "";
    std::string bytes(out.image.begin(), out.image.end());
    uint64_t at;
    PackageDescriptor unused;
    // The rewrite may have moved the descriptor, so its offset is looked up again in the new
    // image.
    if (!ReadPackageDescriptor(bytes, &unused, &at)) return "";
    // The records are cut out by the old dataOffset, so this has to come before the field is
    // overwritten.
    std::string records = package.substr((size_t)d.dataOffset);
    d.dataOffset = (int32_t)bytes.size();
    d.packageSize = (int32_t)(bytes.size() + records.size());
    unsigned char enc[DESCRIPTOR_SIZE];
    EncodeDescriptorWith(sfxpack::kDefaultScrambleKey, &d, enc);
    // Same length in and out, so nothing behind the descriptor shifts.
    bytes.replace((size_t)at, DESCRIPTOR_SIZE, (const char*)enc, DESCRIPTOR_SIZE);
    return bytes + records;
}

}  // namespace pe_test
