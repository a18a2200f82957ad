// SPDX-License-Identifier: Zlib
// Packages made by hand to say one thing about themselves and hold another:
// a chunk index whose chunks do not give the bytes the stub's reader gives,
// a member that inflates to another size than its archive records. What
// native extract, verify and repack do with them must follow the stub's
// one reading: the same bytes, or a refusal, and the odd thing said.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sfxpack/read/chunk_proof.h"
#include "sfxpack/zip/deflate_backend.h"
#include "sfxpack/image/icon.h"
#include "sfxpack/read/package_extract.h"
#include "sfxpack/base/package_limits.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/read/package_source.h"
#include "sfxpack/read/zip_inspect.h"
#include "sfxpack/image/stub_image.h"
#include "sfxpack/zip/zip_writer.h"
#include "support/package_test_support.h"
#include "support/pe_test_support.h"
#include "tests/support/deflate_bits.h"
#include "tests/support/ico_fixture.h"
#include "tests/support/package_bytes.h"
#include "tests/support/zip_fixture.h"

using namespace package_test;

namespace {

const uint32_t kChunk = sfxpack::CHUNK_SIZE;

// Four bytes that, appended to `data`, make its CRC-32 `target`: CRC-32 is
// linear, and each of the last four bytes picks the table entry whose top
// byte the wanted register shows, working back from it.
std::string ForceCrc(const std::string& data, uint32_t target) {
    const z_crc_t* table = get_crc_table();
    uint32_t r = target ^ 0xFFFFFFFFu;
    unsigned char idx[4];
    for (int i = 3; i >= 0; --i) {
        for (int j = 0; j < 256; ++j)
            if ((table[j] >> 24) == (r >> 24)) idx[i] = (unsigned char)j;
        r = (r ^ (uint32_t)table[idx[i]]) << 8;
    }
    uint32_t state = (uint32_t)crc32(0, (const Bytef*)data.data(), (uInt)data.size()) ^ 0xFFFFFFFFu;
    std::string out = data;
    for (int i = 0; i < 4; ++i) {
        out += (char)((state ^ idx[i]) & 0xFF);
        state = (state >> 8) ^ (uint32_t)table[idx[i]];
    }
    return out;
}

// A raw deflate stream of `data` (libdeflate, as a build makes it), left
// open for another to follow when `open`.
std::string Deflated(const std::string& data, bool open) {
    sfxpack::Deflater* d = sfxpack::NewDeflater(6);
    std::vector<unsigned char> buf(sfxpack::DeflateBound(d, data.size()));
    size_t n = sfxpack::DeflateChunk(d, (const unsigned char*)data.data(), data.size(), buf.data(), buf.size());
    if (n > 0 && open) n = sfxpack::ContinueDeflateStream(buf.data(), n, buf.size());
    sfxpack::FreeDeflater(d);
    return std::string((const char*)buf.data(), n);
}

// A one-member archive of deflate bytes with the sizes and CRC given.
std::string DeflatedZip(const std::string& name, const std::string& deflated, uint32_t size, uint32_t crc) {
    ZipEntry e;
    e.name = name;
    e.data = deflated;
    e.method = 8;
    e.crc = crc;
    e.compressedSize = (uint32_t)deflated.size();
    e.uncompressedSize = size;
    return ZipBuild({e}).bytes;
}

// A package of the real stub with these records (stored name, archive) and
// this chunk index in its metadata; digest and CRCs those of the records.
std::string MakePackage(const std::vector<std::pair<std::string, std::string>>& records,
                        const std::vector<sfxpack::ChunkIndexEntry>& chunks) {
    std::vector<unsigned char> stub = pe_test::BuiltStub();
    sfxpack::PackageMetadata meta;
    meta.toolVersion = "test";
    meta.recordCrcs.assign(records.size(), 0);
    meta.chunks = chunks;
    sfxpack::PreparedStub image;
    std::string why;
    EXPECT_TRUE(sfxpack::PrepareStubImage(stub, sfxpack::StubSettings(), meta, &image, &why)) << why;
    sfxpack::RecordStreamSums sums(image.image.size());
    std::string stream;
    int32_t blocks = 0;
    for (const auto& r : records) {
        std::string rec = RecordBytes(r.first, SAMPLE_DOS_TIME, r.second);
        sums.AddRecord((const unsigned char*)rec.data(), rec.size());
        stream += rec;
        blocks += (int32_t)((r.second.size() + 8191) / 8192);
    }
    sums.FillMetadata(&meta);
    sfxpack::DescriptorTexts texts;
    unsigned char descriptor[DESCRIPTOR_SIZE];
    sfxpack::ScanOptions scan;
    sfxpack::EncodeFinishedDescriptor(texts, (int32_t)image.image.size(), (int32_t)records.size(),
                                      (int32_t)(image.image.size() + stream.size()), blocks, scan.key, descriptor);
    EXPECT_TRUE(sfxpack::FinishImage(&image, descriptor, meta, sums, &why)) << why;
    return std::string((const char*)image.image.data(), image.image.size()) + stream;
}

// A dynamic block's header: `lit` litlen lengths and `ndist` offset ones,
// written as the precode symbols of `lit` and then of `dist` (17: three
// zero lengths).
void DynamicHeader(DeflateBits& w, bool final, const std::vector<int>& lit, size_t ndist,
                   const std::vector<int>& dist) {
    const DeflatePrecode pre;
    w.Put(final, 1);
    w.Put(2, 2);
    PutDynamicCounts(w, lit.size(), ndist, pre);
    std::vector<int> all = lit;
    all.insert(all.end(), dist.begin(), dist.end());
    for (int l : all) {
        pre.Symbol(w, l);
        if (l == 17) w.Put(0, 3);
    }
}

// A litlen code of `n` symbols (257 to 288), all of them used: 512 - n
// symbols eight bits long, the rest nine (complete).
std::vector<int> FullLitlen(size_t n) {
    std::vector<int> lens(n, 9);
    for (size_t i = 0; i < 512 - n; ++i) lens[i] = 8;
    return lens;
}

// The files of a native extract with its warnings, and what --stdout (the
// stub's reader, one stream) writes for the same package.
struct Extracted {
    int rc = -1;
    std::string file, stdoutBytes, diag, error;
};
Extracted ExtractBoth(ScratchDir& dir, const std::string& package, const std::string& fileName, int jobs) {
    Extracted x;
    sfxpack::ExtractOptions o;
    o.package = package;
    o.targetDir = dir / ("x" + std::to_string(jobs));
    o.jobs = jobs;
    std::string diagPath = dir / "diag.txt";
    o.diag = std::fopen(diagPath.c_str(), "w");
    sfxpack::ExtractReport report;
    x.rc = sfxpack::ExtractPackage(o, &report, &x.error);
    std::fclose(o.diag);
    x.diag = ReadBytes(diagPath);
    x.file = ReadBytes(o.targetDir + "/" + fileName);
    std::string out;
    RunShell(Sfxpack() + " extract " + Quote(package) + " --stdout 2>/dev/null", &out);
    x.stdoutBytes = out;
    return x;
}

}  // namespace

// One chunk at a time, against the rules the stub's one-stream reading
// sets: whole blocks, none final, the last ending byte-aligned on the
// chunk's last byte; the last chunk ending the stream on its last byte.
TEST(SfxpackHostile, ChunksProveThemselvesOrAreRefused) {
    const std::string a = ZipText(kChunk), b = ZipText(5000);
    const std::string open = Deflated(a, true), closed = Deflated(a, false);
    // A stored block that runs past the chunk's end: it announces 65535
    // bytes, the chunk holds 100 fewer.
    std::string storedAcross = std::string("\x00", 1);
    ZipAppendLE16(storedAcross, 0xFFFF);
    ZipAppendLE16(storedAcross, 0x0000);
    storedAcross += a.substr(0, 0xFFFF - 100);
    // A non-final fixed-Huffman block that ends inside its last byte.
    std::string unaligned = ZipRawDeflate("abc");  // one fixed block of 34 bits, final
    unaligned[0] &= (char)0xFE;                         // no longer final: the stream goes on after it
    struct Row {
        const char* name;
        std::string bytes;
        size_t outSize;
        bool last;
        bool proves;
        const char* why;
    } rows[] = {
        {"a chunk the builder left open", open, kChunk, false, true, ""},
        {"a complete stream where more chunks follow", closed, kChunk, false, false, "final block"},
        {"a final block followed by more data", closed + Deflated(b, true), kChunk, false, false, "final block"},
        {"a chunk that ends inside a stored block", storedAcross, 0xFFFF - 100, false, false, "ends inside a block"},
        {"a last block that ends inside a byte", unaligned, 3, false, false, "byte boundary"},
        {"fewer bytes than its share", open, kChunk + 1, false, false, "fewer bytes"},
        {"more bytes than its share", open, kChunk - 1, false, false, "more bytes"},
        {"the last chunk, ending the stream", closed, kChunk, true, true, ""},
        {"the last chunk, with bytes after the final block", closed + "JUNK", kChunk, true, false, "last byte"},
        {"the last chunk, without a final block", open, kChunk, true, false, "last byte"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sfxpack::ChunkBuffers buf;
        buf.Reserve(r.bytes.size(), r.outSize);
        std::memcpy(buf.in.get(), r.bytes.data(), r.bytes.size());
        sfxpack::ChunkSpan c;
        c.outSize = r.outSize;
        c.last = r.last;
        std::string why;
        EXPECT_EQ(r.proves, sfxpack::InflateProvedChunk(buf, r.bytes.size(), c, &why)) << why;
        EXPECT_NE(std::string::npos, why.find(r.why)) << why;
        if (r.proves) {
            EXPECT_EQ(0, std::memcmp(buf.out.get(), a.data(), kChunk));
        }
    }
}

// Deflate data that zlib, the stub's inflater, refuses, but that a lenient
// inflater (the system's libdeflate) decodes to bytes: a chunk of it is
// refused, as the last chunk or another, so that the stub's reader has the
// last word and refuses the member too. Beside them, the valid forms of
// the same codes, which prove themselves.
TEST(SfxpackHostile, ChunksZlibRefusesAreRefused) {
    const std::string history(40000, 'h');
    // A stored block of history, so that long distances reach into it.
    auto stored = [&](DeflateBits& w) {
        w.Put(0, 3);
        w.Align();
        ZipAppendLE16(w.bytes, (uint16_t)history.size());
        ZipAppendLE16(w.bytes, (uint16_t)~history.size());
        w.bytes += history;
    };
    // A dynamic block after the history: its header, then "abcd" and, with
    // `match`, a match of length 3 whose one-bit offset codeword is
    // `offsetBit`, then the end of the block.
    auto dynamic = [&](bool final, size_t nlit, size_t ndist, const std::vector<int>& dist, bool match,
                       int offsetBit) {
        DeflateBits w;
        stored(w);
        const std::vector<int> lit = FullLitlen(nlit);
        DynamicHeader(w, final, lit, ndist, dist);
        const std::vector<uint32_t> lc = CanonicalCodes(lit);
        for (int c : {'a', 'b', 'c', 'd'}) w.Code(lc[c], lit[c]);
        if (match) {
            w.Code(lc[257], lit[257]);
            w.Put(offsetBit, 1);
        }
        w.Code(lc[256], lit[256]);
        return w;
    };
    // A dynamic block whose litlen code is the end of the block alone,
    // ended by codeword `bit`.
    auto endOnly = [&](bool final, int bit) {
        DeflateBits w;
        stored(w);
        std::vector<int> lit(257, 0);
        lit[256] = 1;
        DynamicHeader(w, final, lit, 1, {0});
        w.Put(bit, 1);
        return w;
    };
    struct Row {
        const char* name;
        std::function<DeflateBits(bool final)> make;
        size_t outSize;  // what a lenient inflater writes
        bool proves;
    } rows[] = {
        {"litlen symbol 286 (a fixed block)",
         [&](bool final) {
             DeflateBits w;
             stored(w);
             w.Put(final, 1);
             w.Put(1, 2);
             FixedSymbol(w, 286);
             w.Code(0, 5);
             FixedSymbol(w, 256);
             return w;
         },
         history.size() + 258, false},
        {"offset symbol 30 (a fixed block)",
         [&](bool final) {
             DeflateBits w;
             stored(w);
             w.Put(final, 1);
             w.Put(1, 2);
             FixedSymbol(w, 257);
             w.Code(30, 5);
             w.Put(0, 13);
             FixedSymbol(w, 256);
             return w;
         },
         history.size() + 3, false},
        {"one litlen codeword (the end of the block), '1' used", [&](bool final) { return endOnly(final, 1); },
         history.size(), false},
        {"one litlen codeword (the end of the block), '0' used", [&](bool final) { return endOnly(final, 0); },
         history.size(), true},
        {"287 litlen symbols", [&](bool final) { return dynamic(final, 287, 2, {1, 1}, false, 0); },
         history.size() + 4, false},
        {"a repeat past the last length", [&](bool final) { return dynamic(final, 286, 1, {17}, false, 0); },
         history.size() + 4, false},
        {"one offset codeword, '1' used", [&](bool final) { return dynamic(final, 286, 1, {1}, true, 1); },
         history.size() + 7, false},
        {"one offset codeword, '0' used", [&](bool final) { return dynamic(final, 286, 1, {1}, true, 0); },
         history.size() + 7, true},
        {"no offset code, a match", [&](bool final) { return dynamic(final, 286, 1, {0}, true, 0); },
         history.size() + 7, false},
        {"no offset code, no match", [&](bool final) { return dynamic(final, 286, 1, {0}, false, 0); },
         history.size() + 4, true},
    };
    libdeflate_decompressor* lenient = libdeflate_alloc_decompressor();
    for (const Row& r : rows) {
        for (bool last : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (last ? ", the last chunk" : ", a chunk before the last"));
            DeflateBits w = r.make(last);
            if (!last) {  // an empty stored block ends the chunk on a byte boundary
                w.Put(0, 3);
                w.Align();
                ZipAppendLE16(w.bytes, 0);
                ZipAppendLE16(w.bytes, 0xFFFF);
            }
            std::string piece = w.bytes;
            if (!last) piece += std::string("\x03\x00", 2);  // a final block for the stream decoders below
            std::vector<unsigned char> out(r.outSize);
            size_t got = 0;
            ASSERT_EQ(LIBDEFLATE_SUCCESS, libdeflate_deflate_decompress(lenient, piece.data(), piece.size(), out.data(),
                                                                      out.size(), &got));
            EXPECT_EQ(r.outSize, got);
            z_stream z;
            std::memset(&z, 0, sizeof z);
            ASSERT_EQ(Z_OK, inflateInit2(&z, -15));
            z.next_in = (Bytef*)piece.data();
            z.avail_in = (uInt)piece.size();
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            EXPECT_EQ(r.proves ? Z_STREAM_END : Z_DATA_ERROR, inflate(&z, Z_FINISH));
            inflateEnd(&z);

            sfxpack::ChunkBuffers buf;
            buf.Reserve(w.bytes.size(), r.outSize);
            std::memcpy(buf.in.get(), w.bytes.data(), w.bytes.size());
            sfxpack::ChunkSpan c;
            c.outSize = r.outSize;
            c.last = last;
            std::string why;
            EXPECT_EQ(r.proves, sfxpack::InflateProvedChunk(buf, w.bytes.size(), c, &why)) << why;
        }
    }
    libdeflate_free_decompressor(lenient);
}

// A chunk other than the last that holds a final block and then more data,
// the last chunk's bytes forced so that the chunks' CRC-32 is the member's:
// the stub's reader stops at the final block and writes 1 MiB. Native
// extract writes those bytes at every job count and warns, verify names the
// index and the size (exit 2), repack drops the index.
TEST(SfxpackHostile, AForgedChunkIndexGivesTheStubsBytes) {
    ScratchDir dir;
    const std::string a = ZipText(kChunk);
    std::string b = ForceCrc(a + ZipText(4720), ZipCrc32(a)).substr(a.size());
    // The forced bytes make a||b's CRC-32 a's own.
    ASSERT_EQ(ZipCrc32(a), ZipCrc32(a + b));
    const std::string chunk1 = Deflated(a, false) + "MORE", chunk2 = Deflated(b, false);
    sfxpack::ChunkIndexEntry index;
    index.record = 0;
    index.chunkSize = kChunk;
    index.offsets = {0, (uint32_t)chunk1.size()};
    std::string zip = DeflatedZip("big.txt", chunk1 + chunk2, (uint32_t)(a.size() + b.size()), ZipCrc32(a));
    std::string package = dir / "hostile.exe";
    WriteBytes(package, MakePackage({{"big.txt", zip}}, {index}));

    for (int jobs : {1, 4}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        Extracted x = ExtractBoth(dir, package, "big.txt", jobs);
        ASSERT_EQ(0, x.rc) << x.error;
        EXPECT_EQ(a.size(), x.file.size());
        EXPECT_TRUE(x.file == a);
        EXPECT_TRUE(x.stdoutBytes == a);
        EXPECT_NE(std::string::npos, x.diag.find("do not prove the package's chunk index")) << x.diag;
    }

    std::string out;
    EXPECT_EQ(2, RunShell(Sfxpack() + " verify " + Quote(package), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("record 1 (big.txt): the chunk index does not prove itself (chunk 1: it "
                                          "holds a final block)"))
        << out;
    EXPECT_NE(std::string::npos, out.find("inflates to 1048576 bytes, but its archive records 1053300 bytes")) << out;
    EXPECT_NE(std::string::npos, out.find("the stub extracts every record, but not as the package describes them"))
        << out;

    ASSERT_EQ(0, RunShell(Sfxpack() + " repack " + Quote(package) + " -o " + Quote(dir / "re.exe"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("chunk index")) << out;
    RunShell(Sfxpack() + " info " + Quote(dir / "re.exe") + " -v", &out);
    EXPECT_EQ(std::string::npos, out.find("chunk index:")) << out;
    Extracted y = ExtractBoth(dir, dir / "re.exe", "big.txt", 4);
    EXPECT_TRUE(y.file == a);
}

// A member whose archive records 5 bytes and which inflates to 100 KB: the
// stub writes all of them, verify says so (exit 2) and extract writes what
// the stub writes.
TEST(SfxpackHostile, AMemberLargerThanItsRecordedSizeIsSaid) {
    ScratchDir dir;
    const std::string content = ZipText(100000);
    std::string zip = DeflatedZip("a.txt", Deflated(content, false), 5, ZipCrc32(content));
    std::string package = dir / "big.exe";
    WriteBytes(package, MakePackage({{"a.txt", zip}}, {}));
    std::string out;
    EXPECT_EQ(2, RunShell(Sfxpack() + " verify " + Quote(package), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("record 1 (a.txt): archive: member a.txt inflates to 100000 bytes, but "
                                          "its archive records 5 bytes in its central directory; the stub writes all 100000"))
        << out;
    Extracted x = ExtractBoth(dir, package, "a.txt", 2);
    ASSERT_EQ(0, x.rc) << x.error;
    EXPECT_TRUE(x.file == content);
    EXPECT_TRUE(x.stdoutBytes == content);
}

// Two packages whose one record has the same name, date, size and CRC-32
// (the CRC forced) but other bytes: diff says they differ, as the stub
// writes other files; the same member deflated otherwise is the same.
TEST(SfxpackHostile, DiffSeesOtherBytesBehindTheSameFacts) {
    ScratchDir dir;
    const std::string mine = ZipText(3000) + "mine";
    const std::string theirs = ForceCrc(std::string(3000, 'x'), ZipCrc32(mine));
    ASSERT_EQ(mine.size(), theirs.size());
    ASSERT_EQ(ZipCrc32(mine), ZipCrc32(theirs));
    auto zipOf = [](const std::string& content, int level) {
        std::string deflated = ZipRawDeflate(content, level);
        return DeflatedZip("a.txt", deflated, (uint32_t)content.size(), ZipCrc32(content));
    };
    WriteBytes(dir / "mine.exe", MakePackage({{"a.txt", zipOf(mine, 9)}}, {}));
    WriteBytes(dir / "again.exe", MakePackage({{"a.txt", zipOf(mine, 1)}}, {}));
    WriteBytes(dir / "theirs.exe", MakePackage({{"a.txt", zipOf(theirs, 9)}}, {}));
    std::string out;
    EXPECT_EQ(1, RunShell(Sfxpack() + " diff " + Quote(dir / "mine.exe") + " " + Quote(dir / "theirs.exe"), &out));
    EXPECT_NE(std::string::npos, out.find("~ a.txt  (3004 bytes")) << out;
    EXPECT_NE(std::string::npos, out.find(", other bytes)")) << out;
    EXPECT_NE(std::string::npos, out.find("0 added, 0 removed, 1 changed, 0 unchanged; different")) << out;
    EXPECT_EQ(0, RunShell(Sfxpack() + " diff " + Quote(dir / "mine.exe") + " " + Quote(dir / "again.exe"), &out))
        << out;
    // Two passwords that differ are a difference, though neither is shown.
    for (const char* pw : {"uno", "dos"})
        ASSERT_EQ(0, RunShell(Sfxpack() + " repack -q " + Quote(dir / "mine.exe") + " -o " + Quote(dir / (std::string(pw) == "uno" ? "p1.exe" : "p2.exe")) +
                                  " --password " + pw,
                              &out))
            << out;
    EXPECT_EQ(1, RunShell(Sfxpack() + " diff " + Quote(dir / "p1.exe") + " " + Quote(dir / "p2.exe"), &out));
    EXPECT_NE(std::string::npos, out.find("password: set -> set, another one")) << out;
    EXPECT_EQ(std::string::npos, out.find("uno")) << out;
}

// .ico files whose entries share bytes are refused (a 1 MiB file could
// otherwise name its one image 65535 times); a group read from a program
// that names one image 300 times holds its bytes once, and is written back
// as one image named 300 times.
TEST(SfxpackHostile, IconsHoldEachImageOnce) {
    IcoFixture f;
    f.Bitmap(32, 0x00FF00).Bitmap(16, 0xFF0000);
    const std::string ico = f.File();
    auto entry = [](std::string& b, int i, uint32_t bytes, uint32_t offset) {
        ZipPutLE32(b, 6 + 16 * i + 8, bytes);
        ZipPutLE32(b, 6 + 16 * i + 12, offset);
    };
    const uint32_t firstAt = 6 + 2 * 16, firstBytes = (uint32_t)f.images[0].data.size();
    struct Row {
        const char* name;
        std::function<void(std::string&)> edit;
        const char* says;  // null: read
    } rows[] = {
        {"as made", [](std::string&) {}, nullptr},
        {"the second entry names the first's bytes",
         [&](std::string& b) { entry(b, 1, firstBytes, firstAt); }, "more than the file's"},
        {"the second entry starts inside the first",
         [&](std::string& b) { entry(b, 1, 40, firstAt + 8); }, "image 2's data overlaps image 1's"},
        {"sizes that add up to more than the file",
         [&](std::string& b) { entry(b, 1, (uint32_t)b.size() - firstAt, firstAt); }, "more than the file's"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string b = ico;
        r.edit(b);
        sfxpack::IconFile icon;
        std::string why;
        EXPECT_EQ(r.says == nullptr, sfxpack::ParseIco((const unsigned char*)b.data(), b.size(), &icon, &why)) << why;
        if (r.says) {
            EXPECT_NE(std::string::npos, why.find(r.says)) << why;
        }
    }

    // One image of 1 MiB, a group that names it 300 times.
    std::vector<sfxpack::Resource> resources;
    std::string image = f.images[0].data;
    image.resize(1 << 20, '\0');
    resources.push_back(pe_test::MakeResource(sfxpack::ResourceKey::Id(3), sfxpack::ResourceKey::Id(7), 0x040A, image));
    std::string group;
    ZipAppendLE16(group, 0);
    ZipAppendLE16(group, 1);
    ZipAppendLE16(group, 300);
    for (int i = 0; i < 300; ++i) {
        group += std::string("\x20\x20\x00\x00\x01\x00\x20\x00", 8);
        ZipAppendLE32(group, (uint32_t)image.size());
        ZipAppendLE16(group, 7);
    }
    resources.push_back(pe_test::MakeResource(sfxpack::ResourceKey::Id(14), sfxpack::ResourceKey::Id(103), 0x040A, group));
    sfxpack::IconFile read;
    std::string why;
    ASSERT_TRUE(sfxpack::ReadIconGroup(resources, 103, &read, &why)) << why;
    ASSERT_EQ(300u, read.images.size());
    size_t held = 0;
    for (const sfxpack::IconImage& im : read.images) held += im.data.size();
    EXPECT_EQ(image.size(), held);
    EXPECT_EQ("32x32 32-bit", sfxpack::DescribeIcon(sfxpack::IconFile{{read.images[299]}}));
    std::vector<sfxpack::Resource> written;
    ASSERT_TRUE(sfxpack::ReplaceIconGroup(&written, 103, read, &why)) << why;
    ASSERT_EQ(2u, written.size());  // one image, one group
    sfxpack::IconFile again;
    ASSERT_TRUE(sfxpack::ReadIconGroup(written, 103, &again, &why)) << why;
    EXPECT_TRUE(sfxpack::SameIconImages(read, again));
}

// The bounds of a chunk index, each a reason to read the member in one
// stream: a chunk size above the cap, a chunk whose compressed bytes could
// not come from its share (too many, or too few to inflate to it), chunks
// that inflate alone but not to the member's CRC-32.
TEST(SfxpackHostile, ChunkIndexBoundsAreKept) {
    const std::string a = ZipNoise(3 * 4096 + 10, 3);  // stored blocks: more bytes than 16 may take
    std::string deflated;
    sfxpack::ChunkIndexEntry m;
    m.chunkSize = 4096;
    for (size_t at = 0; at < a.size(); at += 4096) {
        m.offsets.push_back((uint32_t)deflated.size());
        deflated += Deflated(a.substr(at, 4096), at + 4096 < a.size());
    }
    std::string zip = DeflatedZip("a.txt", deflated, (uint32_t)a.size(), ZipCrc32(a));
    sfxpack::ZipDirectory d = sfxpack::ReadZipDirectory((const unsigned char*)zip.data(), zip.size());
    ASSERT_EQ(1u, d.entries.size());
    sfxpack::PackageSource src((const unsigned char*)zip.data(), zip.size());
    EXPECT_EQ("", sfxpack::ProveMemberChunks(src, 0, zip.size(), d.entries[0], m));
    struct Row {
        const char* name;
        std::function<void(sfxpack::ChunkIndexEntry&, sfxpack::ZipEntry&)> edit;
        const char* says;
    } rows[] = {
        {"a chunk size above the cap",
         [](sfxpack::ChunkIndexEntry& c, sfxpack::ZipEntry&) { c.chunkSize = sfxpack::CHUNK_SIZE_CAP + 1; },
         "chunk size 2097153 is outside 1..2097152"},
        {"more compressed bytes than a chunk may take",
         [](sfxpack::ChunkIndexEntry& c, sfxpack::ZipEntry& e) {
             c.chunkSize = 16;
             c.offsets = {0};
             e.uncompressedSize = 16;
         },
         "chunk 1 has"},
        {"too few compressed bytes to inflate to its share",
         [](sfxpack::ChunkIndexEntry& c, sfxpack::ZipEntry& e) {
             c.chunkSize = sfxpack::CHUNK_SIZE_CAP;
             c.offsets = {0};
             e.uncompressedSize = sfxpack::CHUNK_SIZE_CAP;
             e.compressedSize = 100;
         },
         "chunk 1 has 100 compressed bytes for 2097152 output bytes"},
        {"a chunk count that does not hold the size",
         [](sfxpack::ChunkIndexEntry& c, sfxpack::ZipEntry&) { c.offsets.pop_back(); }, "3 chunks of 4096 bytes"},
        {"chunks that inflate alone but not to the member's CRC-32",
         [](sfxpack::ChunkIndexEntry&, sfxpack::ZipEntry& e) { e.crc32 ^= 1; }, "CRC-32 is not the member's"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sfxpack::ChunkIndexEntry c = m;
        sfxpack::ZipEntry e = d.entries[0];
        r.edit(c, e);
        std::string why = sfxpack::ProveMemberChunks(src, 0, zip.size(), e, c);
        EXPECT_NE(std::string::npos, why.find(r.says)) << why;
    }
}

// A later record of the same name replaces an earlier chunked one, as in
// the stub: the file holds the later one's bytes, and the earlier one's
// chunks are not inflated on their own. A package whose record stream
// verify faults is not repacked.
TEST(SfxpackHostile, ALaterRecordReplacesAChunkedOne) {
    ScratchDir dir;
    const std::string first = ZipText(3 * 4096 + 10), second = "the second one";
    std::string deflated;
    sfxpack::ChunkIndexEntry m;
    m.record = 0;
    m.chunkSize = 4096;
    for (size_t at = 0; at < first.size(); at += 4096) {
        m.offsets.push_back((uint32_t)deflated.size());
        deflated += Deflated(first.substr(at, 4096), at + 4096 < first.size());
    }
    std::string package = dir / "twice.exe";
    WriteBytes(package, MakePackage({{"a.txt", DeflatedZip("a.txt", deflated, (uint32_t)first.size(), ZipCrc32(first))},
                                     {"a.txt", DeflatedZip("a.txt", Deflated(second, false), (uint32_t)second.size(),
                                                           ZipCrc32(second))}},
                                    {m}));
    sfxpack::ExtractOptions o;
    o.package = package;
    o.targetDir = dir / "x";
    o.jobs = 4;
    sfxpack::ExtractReport report;
    std::string error;
    ASSERT_EQ(0, sfxpack::ExtractPackage(o, &report, &error)) << error;
    EXPECT_EQ(second, ReadBytes(dir / "x/a.txt"));
    EXPECT_EQ(0u, report.chunkedMembers);

    // Cut inside its second record: verify and repack refuse it alike.
    std::string bytes = ReadBytes(package);
    WriteBytes(dir / "cut.exe", bytes.substr(0, bytes.size() - 10));
    std::string out;
    EXPECT_EQ(2, RunShell(Sfxpack() + " verify " + Quote(dir / "cut.exe"), &out)) << out;
    EXPECT_EQ(2, RunShell(Sfxpack() + " repack " + Quote(dir / "cut.exe") + " -o " + Quote(dir / "re.exe"), &out));
    EXPECT_NE(std::string::npos, out.find("not a package sfxpack can repack")) << out;
    EXPECT_FALSE(Exists(dir / "re.exe"));
}
