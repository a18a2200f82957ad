// What a built package says about itself: its stub image prepared before the
// records and finished after them (descriptor, metadata, checksum), read
// back with readers that are not ours (pefile, sha256sum, python's zlib).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/texts.h"
#include "package/descriptor.h"
#include "sfxpack/package_metadata.h"
#include "sfxpack/pe_resources.h"
#include "sfxpack/sha256.h"
#include "sfxpack/stub_image.h"
#include "support/package_test_support.h"
#include "support/pe_test_support.h"
#include "tests/support/zip_fixture.h"

using namespace package_test;
using namespace pe_test;

namespace {

struct Package {
    std::string bytes;
    PackageDescriptor desc;
    sfxpack::PackageMetadata meta;
};

void Load(const std::string& path, Package* p) {
    p->bytes = ReadBytes(path);
    const unsigned char* b = (const unsigned char*)p->bytes.data();
    sfxpack::ResourceLocation loc;
    std::string why;
    ASSERT_TRUE(sfxpack::FindNamedResource(b, p->bytes.size(), SFX_DESCRIPTOR_TYPE, SFX_DESCRIPTOR_NAME, &loc, &why))
        << why;
    ASSERT_EQ(EXTRACT_OK, ParseDescriptor(b + loc.fileOffset, loc.size, &p->desc));
    ASSERT_TRUE(sfxpack::ReadPackageMetadata(b, (size_t)p->desc.dataOffset, &p->meta, &why)) << why;
}

}  // namespace

// A build's image is finished over the whole package: pefile verifies the
// checksum of the file with its records; the metadata holds the code page,
// this sfxpack's version, the epoch, the SHA-256 of exactly the record
// stream (as sha256sum computes it) and each record's CRC-32 (as zlib's
// crc32 computes it over the record's bytes).
TEST(BuiltPackage, FinishedImageDescribesTheRecords) {
    ScratchDir dir;
    WriteBytes(dir / "src/SETUP.EXE", "MZ setup");
    WriteBytes(dir / "src/data/noise.bin", ZipNoise(70001, 4));
    WriteBytes(dir / "src/data/ソ.txt", "katakana so: its second byte is a backslash in cp932");
    std::string pkg = dir / "p.exe", out;
    ASSERT_EQ(0, RunShell("SOURCE_DATE_EPOCH=1700000000 " + Sfxpack() + " build " + Quote(dir / "src") + " -o " +
                              Quote(pkg) + " --quiet --codepage 932 --product Demo",
                          &out))
        << out;
    Package p;
    Load(pkg, &p);
    std::string dump = PefileDump(pkg);
    EXPECT_EQ(1u, Lines(dump, "checksum ok").size()) << dump;
    EXPECT_TRUE(Lines(dump, "warning").empty()) << dump;

    EXPECT_EQ(932u, p.meta.codePage);
    EXPECT_EQ(SFXPACK_VERSION, p.meta.toolVersion);
    EXPECT_TRUE(p.meta.haveEpoch);
    EXPECT_EQ(1700000000, p.meta.sourceDateEpoch);
    ASSERT_EQ(3u, p.meta.recordCrcs.size());
    uint64_t start = (uint64_t)p.desc.dataOffset, length = (uint64_t)p.desc.packageSize - start;
    ASSERT_EQ(0, RunShell("tail -c +" + std::to_string(start + 1) + " " + Quote(pkg) + " | head -c " +
                              std::to_string(length) + " | sha256sum",
                          &out))
        << out;
    EXPECT_EQ(out.substr(0, 64), sfxpack::HexOf(p.meta.recordDigest, 32));
    // The records' CRCs, by python's zlib over each record's bytes.
    ASSERT_EQ(0, RunShell("python3 -c 'import sys, zlib, struct\n"
                          "b = open(sys.argv[1], \"rb\").read()\n"
                          "at = int(sys.argv[2])\n"
                          "for i in range(3):\n"
                          "    n = struct.unpack_from(\"<i\", b, at)[0]\n"
                          "    m = struct.unpack_from(\"<i\", b, at + 8 + n)[0]\n"
                          "    print(\"%08x\" % zlib.crc32(b[at:at + 12 + n + m]))\n"
                          "    at += 12 + n + m' " +
                              Quote(pkg) + " " + std::to_string(start),
                          &out))
        << out;
    char want[64];
    std::string crcs;
    for (uint32_t c : p.meta.recordCrcs) {
        std::snprintf(want, sizeof want, "%08x\n", c);
        crcs += want;
    }
    EXPECT_EQ(out, crcs);

    // Without SOURCE_DATE_EPOCH the metadata says so.
    WriteBytes(dir / "src2/a.txt", "a");
    ASSERT_EQ(0, RunShell("env -u SOURCE_DATE_EPOCH " + Sfxpack() + " build " + Quote(dir / "src2") + " -o " +
                              Quote(dir / "q.exe") + " --quiet",
                          &out))
        << out;
    Package q;
    Load(dir / "q.exe", &q);
    EXPECT_FALSE(q.meta.haveEpoch);
    EXPECT_EQ(1252u, q.meta.codePage);
}
