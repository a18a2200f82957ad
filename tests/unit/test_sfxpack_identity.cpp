// SPDX-License-Identifier: Zlib
// What a built package says about itself: its stub image prepared before the
// records and finished after them (descriptor, metadata, checksum), read
// back with readers that are not ours (pefile, sha256sum, python's zlib).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/texts.h"
#include "package/descriptor.h"
#include "sfxpack/base/default_key.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/image/pe_image.h"
#include "sfxpack/image/pe_resources.h"
#include "sfxpack/image/pe_writer.h"
#include "sfxpack/base/sha256.h"
#include "sfxpack/image/stub_image.h"
#include "support/package_test_support.h"
#include "support/pe_test_support.h"
#include "tests/support/ico_fixture.h"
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

std::string Build(const ScratchDir& dir, const std::string& src, const std::string& pkg, const std::string& extra) {
    std::string out;
    int rc = RunShell("SOURCE_DATE_EPOCH=1700000000 " + Sfxpack() + " build " + Quote(src) + " -o " + Quote(pkg) +
                          " --quiet " + extra,
                      &out);
    EXPECT_EQ(0, rc) << out;
    (void)dir;
    return out;
}

// Record `index` (0-based) of a package: its offset and name length.
struct RecordAt {
    size_t offset, nameLength, dataSize;
};
std::vector<RecordAt> Records(const Package& p) {
    std::vector<RecordAt> r;
    size_t at = (size_t)p.desc.dataOffset;
    for (int32_t i = 0; i < p.desc.recordCount; ++i) {
        size_t n = ReadLE32((const unsigned char*)p.bytes.data() + at);
        size_t m = ReadLE32((const unsigned char*)p.bytes.data() + at + 8 + n);
        r.push_back({at, n, m});
        at += 12 + n + m;
    }
    return r;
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

// One changed byte anywhere in the records is found by verify, and the
// record it lies in is named, also where the stub's own checks see nothing
// (a name that still reads, a date, a ZIP header field the reader skips);
// a changed digest is a problem of the package.
TEST(Verify, RecordDigestNamesTheChangedRecord) {
    ScratchDir dir;
    WriteBytes(dir / "src/SETUP.EXE", "MZ setup");
    WriteBytes(dir / "src/docs/alpha.txt", "alpha");
    WriteBytes(dir / "src/docs/beta.txt", ZipNoise(5000, 2));
    std::string pkg = dir / "p.exe", out;
    Build(dir, dir / "src", pkg, "");
    Package p;
    Load(pkg, &p);
    std::vector<RecordAt> rec = Records(p);
    ASSERT_EQ(3u, rec.size());
    ASSERT_EQ(0, RunShell(Sfxpack() + " verify " + Quote(pkg), &out)) << out;

    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* says;
    } cases[] = {
        {"a letter of record 2's directory, still a good name",
         [&](std::string& b) {
             size_t at = rec[1].offset + 4;
             std::string name = b.substr(at, rec[1].nameLength);
             DescrambleWith(sfxpack::kDefaultScrambleKey, (unsigned char*)&name[0], (int32_t)name.size());
             ASSERT_EQ("docs\\alpha.txt", name);
             name[0] = 'D';
             ScrambleWith(sfxpack::kDefaultScrambleKey, (unsigned char*)&name[0], (int32_t)name.size());
             b.replace(at, name.size(), name);
         },
         "record 2 (Docs\\alpha.txt): its bytes differ from those it was built with"},
        {"record 1's date",
         [&](std::string& b) { b[rec[0].offset + 4 + rec[0].nameLength] ^= 1; }, "record 1 (SETUP.EXE): its bytes differ"},
        {"the version-made-by of record 3's central header",
         [&](std::string& b) {
             size_t zip = rec[2].offset + 12 + rec[2].nameLength;
             size_t cd = b.rfind("PK\x01\x02", zip + rec[2].dataSize);
             ASSERT_NE(std::string::npos, cd);
             b[cd + 4] ^= 0x40;
         },
         "record 3 (docs\\beta.txt): its bytes differ"},
    };
    for (const Case& c : cases) {
        std::string bytes = p.bytes;
        c.change(bytes);
        WriteBytes(dir / "changed.exe", bytes);
        EXPECT_EQ(2, RunShell(Sfxpack() + " verify " + Quote(dir / "changed.exe"), &out)) << c.name << ": " << out;
        EXPECT_NE(std::string::npos, out.find(c.says)) << c.name << ": " << out;
        EXPECT_NE(std::string::npos, out.find("1 problem; the records are not those the package was built with"))
            << c.name << ": " << out;
    }
    // The digest itself changed: no record to name.
    std::string bytes = p.bytes;
    sfxpack::ResourceLocation loc;
    std::string why;
    ASSERT_TRUE(sfxpack::FindNamedResource((const unsigned char*)bytes.data(), bytes.size(), 10, "SFXPACKMETA", &loc, &why));
    size_t digestAt = bytes.find(std::string((const char*)p.meta.recordDigest, 32), (size_t)loc.fileOffset);
    ASSERT_NE(std::string::npos, digestAt);
    bytes[digestAt] ^= 1;
    WriteBytes(dir / "changed.exe", bytes);
    EXPECT_EQ(2, RunShell(Sfxpack() + " verify " + Quote(dir / "changed.exe"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("the SHA-256 of the record stream is")) << out;
}

// The names are read in the code page the package records; --codepage
// still wins; a package that records none is read as 1252, and when its
// names do not read so, list, verify and extract say to try --codepage.
TEST(CodePage, StoredOneUsedGivenOneWins) {
    ScratchDir dir;
    WriteBytes(dir / "src/\xE3\x83\xBD/\xE8\xA1\xA8.txt", "hyou");  // ヽ\表.txt: 表 is 0x95 0x5C in cp932
    std::string pkg = dir / "p.exe", out;
    Build(dir, dir / "src", pkg, "--codepage 932");
    ASSERT_EQ(0, RunShell(Sfxpack() + " list " + Quote(pkg), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("\xE3\x83\xBD\\\xE8\xA1\xA8.txt -> \xE3\x83\xBD\\ | \xE8\xA1\xA8.txt")) << out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " info " + Quote(pkg), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("code page:    932 (recorded in the package)")) << out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " extract " + Quote(pkg) + " -q -C " + Quote(dir / "out"), &out)) << out;
    EXPECT_EQ("hyou", ReadBytes(dir / "out/\xE3\x83\xBD/\xE8\xA1\xA8.txt"));
    // Read as 1252 on request: the same bytes, other characters.
    ASSERT_EQ(0, RunShell(Sfxpack() + " list --codepage 1252 " + Quote(pkg), &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("\xE8\xA1\xA8")) << out;

    Package p;
    Load(pkg, &p);
    WriteBytes(dir / "bare.exe", WithoutMetadata(p.bytes));
    for (const char* command : {"list", "verify"}) {
        RunShell(Sfxpack() + " " + command + " " + Quote(dir / "bare.exe"), &out);
        EXPECT_NE(std::string::npos, out.find("does not read in code page 1252, and the package records none; try --codepage"))
            << command << ": " << out;
    }
    EXPECT_NE(0, RunShell(Sfxpack() + " extract " + Quote(dir / "bare.exe") + " -q -C " + Quote(dir / "bare"), &out));
    EXPECT_NE(std::string::npos, out.find("try --codepage")) << out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " extract --codepage 932 " + Quote(dir / "bare.exe") + " -q -C " + Quote(dir / "bare"), &out))
        << out;
    EXPECT_EQ("hyou", ReadBytes(dir / "bare/\xE3\x83\xBD/\xE8\xA1\xA8.txt"));
}

// verify tells the built-in stub from another, whatever settings the
// package carries in its image; a package with another stub still verifies.
TEST(Verify, TellsTheBuiltInStub) {
    ScratchDir dir;
    WriteBytes(dir / "src/SETUP.EXE", "MZ setup");
    WriteBytes(dir / "app.ico", IcoFixture().Bitmap(16, 0xFF0000).Png(256, 0xFF).File());
    WriteBytes(dir / "pw", "secreto\n");
    struct Case {
        const char* name;
        std::string options;
    } same[] = {
        {"plain", ""},
        {"with every setting",
         "--icon " + Quote(dir / "app.ico") + " --version-info FileVersion=3.1 --product Demo --run SETUP.EXE "
         "--execution-level asInvoker --password-file " + Quote(dir / "pw") + " --codepage 932"},
    };
    std::string out;
    for (const Case& c : same) {
        Build(dir, dir / "src", dir / "p.exe", c.options);
        ASSERT_EQ(0, RunShell(Sfxpack() + " verify " + Quote(dir / "p.exe"), &out)) << c.name << ": " << out;
        EXPECT_NE(std::string::npos, out.find("stub: built-in, sfxpack " SFXPACK_VERSION)) << c.name << ": " << out;
    }
    // One byte of the stub's code changed, in a stub given with --stub.
    std::vector<unsigned char> stub = BuiltStub();
    sfxpack::PeHeaders h;
    std::string why;
    ASSERT_TRUE(sfxpack::ReadPeHeaders(stub.data(), stub.size(), &h, &why)) << why;
    stub[h.sections[0].rawPointer + 100] ^= 0xFF;
    WriteBytes(dir / "other.exe", std::string(stub.begin(), stub.end()));
    Build(dir, dir / "src", dir / "q.exe", "--stub " + Quote(dir / "other.exe"));
    ASSERT_EQ(0, RunShell(Sfxpack() + " verify " + Quote(dir / "q.exe"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("OK, 1 record; stub: unknown, 1 byte differs from the built-in stub")) << out;
}
