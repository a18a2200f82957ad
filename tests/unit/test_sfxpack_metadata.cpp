// SPDX-License-Identifier: Zlib
// The package metadata resource and its SHA-256: known digests and the
// system's sha256sum, the encoding round trip with placeholders of final
// size, later fields skipped, and damaged encodings refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sfxpack/base/byte_cursor.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/base/sha256.h"
#include "sfxpack/image/stub_image.h"
#include "support/package_test_support.h"
#include "support/pe_test_support.h"
#include "tests/support/zip_fixture.h"

using namespace package_test;
using sfxpack::ChunkIndexEntry;
using sfxpack::PackageMetadata;

namespace {

using sfxpack::Sha256Rounds;

std::string Sha(const std::string& s, Sha256Rounds rounds = Sha256Rounds::Fastest) {
    sfxpack::Sha256 h(rounds);
    h.Update(s.data(), s.size());
    unsigned char d[sfxpack::SHA256_SIZE];
    h.Final(d);
    return sfxpack::HexOf(d, sizeof d);
}

bool Same(const PackageMetadata& a, const PackageMetadata& b) {
    if (a.codePage != b.codePage || a.toolVersion != b.toolVersion || a.haveEpoch != b.haveEpoch ||
        a.sourceDateEpoch != b.sourceDateEpoch || std::memcmp(a.recordDigest, b.recordDigest, 32) != 0 ||
        a.recordCrcs != b.recordCrcs || a.chunks.size() != b.chunks.size())
        return false;
    for (size_t i = 0; i < a.chunks.size(); ++i)
        if (a.chunks[i].record != b.chunks[i].record || a.chunks[i].chunkSize != b.chunks[i].chunkSize ||
            a.chunks[i].offsets != b.chunks[i].offsets)
            return false;
    return true;
}

PackageMetadata Full() {
    PackageMetadata m;
    m.codePage = 932;
    m.toolVersion = "1.0.0";
    m.haveEpoch = true;
    m.sourceDateEpoch = 1700000000;
    for (int i = 0; i < 32; ++i) m.recordDigest[i] = (unsigned char)(i * 7 + 1);
    m.recordCrcs = {0xDEADBEEF, 0, 0xFFFFFFFF};
    m.chunks = {ChunkIndexEntry{0, 1u << 20, {0, 1000, 2000, 2999}}, ChunkIndexEntry{2, 65536, {0}}};
    return m;
}

}  // namespace

// Each test below runs once with the hardware rounds and once with the
// portable ones, so both compression functions meet the same vectors; on a
// processor without the SHA extensions the hardware run is skipped (and
// says so), never quietly turned into a second portable run.
class Sha256Test : public ::testing::TestWithParam<Sha256Rounds> {
protected:
    void SetUp() override {
        if (GetParam() == Sha256Rounds::Fastest && !sfxpack::Sha256HardwareRounds())
            GTEST_SKIP() << "this processor has no SHA extensions";
        ASSERT_EQ(GetParam() == Sha256Rounds::Fastest, sfxpack::Sha256(GetParam()).UsesHardwareRounds());
    }
    std::string Digest(const std::string& s) { return Sha(s, GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Rounds, Sha256Test, ::testing::Values(Sha256Rounds::Fastest, Sha256Rounds::Portable),
                         [](const ::testing::TestParamInfo<Sha256Rounds>& i) {
                             return i.param == Sha256Rounds::Fastest ? "Hardware" : "Portable";
                         });

// The FIPS 180-4 examples (one block, two blocks, the 896-bit message, a
// million bytes), the empty message, lengths around the padding boundary
// (55, 56, 64 bytes), and any split of the input into updates.
TEST_P(Sha256Test, KnownDigestsAndSplits) {
    struct Case {
        std::string in, hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.hex, Digest(c.in)) << c.in.size() << " bytes";
    std::string noise = ZipNoise(300, 3);
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 300u}) {
        std::string s = noise.substr(0, len);
        for (size_t split = 0; split <= len; split += 13) {
            sfxpack::Sha256 h(GetParam());
            h.Update(s.data(), split);
            h.Update(s.data() + split, len - split);
            unsigned char d[32];
            h.Final(d);
            EXPECT_EQ(Digest(s), sfxpack::HexOf(d, 32)) << len << " split at " << split;
        }
    }
}

// Agrees with the system's sha256sum on inputs of odd length, a small one
// and one of several MiB fed in uneven pieces from unaligned addresses
// (the hardware rounds load blocks from any address).
TEST_P(Sha256Test, AgreesWithSha256sum) {
    ScratchDir dir;
    for (size_t size : {123457u, (5u << 20) + 77u}) {
        std::string data = ZipNoise(size, 11);
        WriteBytes(dir / "f", data);
        std::string out;
        ASSERT_EQ(0, RunShell("sha256sum " + Quote(dir / "f"), &out)) << out;
        EXPECT_EQ(out.substr(0, 64), Digest(data)) << size << " bytes";
        std::string shifted = "xyz" + data;
        sfxpack::Sha256 h(GetParam());
        size_t at = 3, piece = 1;
        while (at < shifted.size()) {
            size_t n = std::min(piece, shifted.size() - at);
            h.Update(shifted.data() + at, n);
            at += n;
            piece = piece * 3 + 1;  // 1, 4, 13, 40, ... bytes: blocks straddle the updates
        }
        unsigned char d[32];
        h.Final(d);
        EXPECT_EQ(out.substr(0, 64), sfxpack::HexOf(d, 32)) << size << " bytes in pieces";
    }
}

// What goes in comes out; an encoding with placeholders (digest, CRCs and
// chunk offsets zero) has the size of the final one, so it can be patched
// in place.
TEST(PackageMetadata, RoundTripAndPlaceholderOfFinalSize) {
    PackageMetadata bare;
    bare.toolVersion = "9.8.7";
    for (const PackageMetadata& m : {bare, Full()}) {
        std::vector<unsigned char> bytes = sfxpack::EncodeMetadata(m);
        PackageMetadata back;
        std::string why;
        ASSERT_TRUE(sfxpack::DecodeMetadata(bytes.data(), bytes.size(), &back, &why)) << why;
        EXPECT_TRUE(Same(m, back));
    }
    PackageMetadata placeholder = Full();
    std::memset(placeholder.recordDigest, 0, 32);
    for (uint32_t& c : placeholder.recordCrcs) c = 0;
    for (ChunkIndexEntry& e : placeholder.chunks)
        for (uint32_t& o : e.offsets) o = 0;
    EXPECT_EQ(sfxpack::EncodeMetadata(Full()).size(), sfxpack::EncodeMetadata(placeholder).size());
    EXPECT_EQ(1u, sfxpack::ChunkCount(0, 65536));
    EXPECT_EQ(1u, sfxpack::ChunkCount(65536, 65536));
    EXPECT_EQ(2u, sfxpack::ChunkCount(65537, 65536));
}

// A field of a later format (an unknown tag) is skipped, wherever it lies.
TEST(PackageMetadata, UnknownFieldsSkipped) {
    std::vector<unsigned char> bytes = sfxpack::EncodeMetadata(Full());
    sfxpack::ByteWriter extra;
    extra.U16(77);
    extra.U32(5);
    extra.Append("hello", 5);
    bytes.insert(bytes.begin() + 10, extra.bytes.begin(), extra.bytes.end());
    bytes.insert(bytes.end(), extra.bytes.begin(), extra.bytes.end());
    PackageMetadata back;
    std::string why;
    ASSERT_TRUE(sfxpack::DecodeMetadata(bytes.data(), bytes.size(), &back, &why)) << why;
    EXPECT_TRUE(Same(Full(), back));
}

// Damaged encodings are refused with a reason: every truncation, a wrong
// magic or version, malformed known fields, a required field missing.
TEST(PackageMetadata, DamageRefused) {
    std::vector<unsigned char> good = sfxpack::EncodeMetadata(Full());
    PackageMetadata back;
    std::string why;
    // Only a cut between two fields after the required ones (code page,
    // version, epoch, digest) leaves a valid shorter encoding: after the
    // digest (10 + 10 + 11 + 14 + 38 = 83 bytes) and after the CRCs (+ 18).
    std::set<size_t> decodes;
    for (size_t n = 0; n < good.size(); ++n)
        if (sfxpack::DecodeMetadata(good.data(), n, &back, &why)) decodes.insert(n);
    EXPECT_EQ((std::set<size_t>{83, 101}), decodes);
    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> damage;
        const char* says;
    } cases[] = {
        {"magic", [](std::vector<unsigned char>& b) { b[0] = 'X'; }, "magic"},
        {"version 2", [](std::vector<unsigned char>& b) { b[8] = 2; }, "version 2"},
        {"code page of 3 bytes",
         [](std::vector<unsigned char>& b) { b[12] = 3; b.erase(b.begin() + 16); }, "code page"},
        {"field past the end", [](std::vector<unsigned char>& b) { b[12] = 0xFF; }, "cut short"},
        // The CRC field (tag 5 at 83, its length at 85, 12 bytes) two bytes short.
        {"record CRCs not a multiple of 4 bytes",
         [](std::vector<unsigned char>& b) {
             b[85] = 10;
             b.erase(b.begin() + 89, b.begin() + 91);
         },
         "the record CRC field has 10 bytes"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> b = good;
        c.damage(b);
        EXPECT_FALSE(sfxpack::DecodeMetadata(b.data(), b.size(), &back, &why)) << c.name;
        EXPECT_NE(std::string::npos, why.find(c.says)) << c.name << ": " << why;
    }
    struct ChunkCase {
        const char* name;
        std::vector<ChunkIndexEntry> chunks;
        const char* says;
    } chunkCases[] = {
        {"offsets not ascending", {ChunkIndexEntry{0, 100, {0, 50, 50}}}, "ascending"},
        {"records out of order", {ChunkIndexEntry{3, 100, {0}}, ChunkIndexEntry{3, 100, {0}}}, "order"},
        {"chunk size 0", {ChunkIndexEntry{0, 0, {0}}}, "chunk size"},
    };
    for (const ChunkCase& c : chunkCases) {
        PackageMetadata m = Full();
        m.chunks = c.chunks;
        std::vector<unsigned char> b = sfxpack::EncodeMetadata(m);
        EXPECT_FALSE(sfxpack::DecodeMetadata(b.data(), b.size(), &back, &why)) << c.name;
        EXPECT_NE(std::string::npos, why.find(c.says)) << c.name << ": " << why;
    }
    // Without the code page the names could not be read.
    std::vector<unsigned char> b = good;
    b.erase(b.begin() + 10, b.begin() + 20);
    EXPECT_FALSE(sfxpack::DecodeMetadata(b.data(), b.size(), &back, &why));
    EXPECT_NE(std::string::npos, why.find("code page")) << why;
}

// A code page the metadata records and this sfxpack does not read: the
// names are read as 1252, and the package says so (a problem of its own).
TEST(PackageMetadata, StoredCodePageNotReadIsSaid) {
    PackageMetadata m = Full();
    m.codePage = 936;
    std::vector<unsigned char> b = sfxpack::EncodeMetadata(m);
    PackageMetadata back;
    std::string why;
    ASSERT_TRUE(sfxpack::DecodeMetadata(b.data(), b.size(), &back, &why)) << why;
    EXPECT_EQ(936u, back.codePage);
    std::vector<unsigned char> stub = pe_test::BuiltStub();
    sfxpack::PreparedStub image;
    ASSERT_TRUE(sfxpack::PrepareStubImage(stub, sfxpack::StubSettings(), m, &image, &why)) << why;
    sfxpack::PackageIdentity id;
    sfxpack::ReadIdentity(image.image.data(), image.image.size(), 0, &id);
    EXPECT_TRUE(id.metadataFound);
    EXPECT_EQ(1252, id.codePage);
    EXPECT_EQ(sfxpack::CODE_PAGE_DEFAULT, id.codePageSource);
    EXPECT_EQ("the package's names are in code page 936, which this sfxpack does not read; read as 1252",
              id.metadataProblem);
    // Given on the command line, the code page holds and nothing is odd.
    sfxpack::ReadIdentity(image.image.data(), image.image.size(), 932, &id);
    EXPECT_EQ(932, id.codePage);
    EXPECT_EQ(sfxpack::CODE_PAGE_GIVEN, id.codePageSource);
}
