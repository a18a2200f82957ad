// SPDX-License-Identifier: Zlib
// Big files and big packages: files in chunks (independently deflated
// pieces joined into one ordinary deflate stream) read back by the stub's own
// archive reader, by Info-ZIP and by Python's zipfile; the same bytes at
// every thread count; every chunk inflating alone from its recorded offset,
// and extract inflating them in parallel to the same bytes; the size limits.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "sfxpack/write/build_options.h"
#include "sfxpack/read/memory_seam.h"
#include "sfxpack/read/package_extract.h"
#include "sfxpack/write/package_writer.h"
#include "sfxpack/base/sha256.h"
#include "sfxpack/image/stub_image.h"
#include "sfxpack/zip/zip_writer.h"
#include "support/package_test_support.h"
#include "support/pe_test_support.h"
#include "tests/support/zip_fixture.h"

using namespace package_test;
namespace fs = std::filesystem;

namespace {

// Raw inflate of `in`; true when the stream ended (Z_STREAM_END) exactly at
// the end of the input.
bool Inflate(const std::string& in, std::string* out) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    out->clear();
    int rc;
    do {
        char buf[65536];
        z.next_out = (Bytef*)buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out->append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    bool ended = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ended;
}

// A chunk's deflate stream as the pipeline makes it: complete, or left open
// for the next one.
std::string Chunk(sfxpack::Deflater* c, const std::string& in, bool open, int* unusedBits = nullptr) {
    std::vector<unsigned char> buf(sfxpack::DeflateBound(c, in.size()));
    size_t n = sfxpack::DeflateChunk(c, (const unsigned char*)in.data(), in.size(), buf.data(), buf.size());
    if (n > 0 && open) n = sfxpack::ContinueDeflateStream(buf.data(), n, buf.size(), unusedBits);
    return std::string((const char*)buf.data(), n);
}

// The bytes of a source file that spans chunks of every kind: text,
// incompressible noise, a run of zeros.
std::string MixedContent(size_t size, uint32_t seed) {
    std::string s;
    while (s.size() < size) {
        s += ZipText(300000 + seed * 1000);
        s += ZipNoise(200000, seed++);
        s += std::string(150000, '\0');
    }
    s.resize(size);
    return s;
}

std::vector<unsigned char> StubImage() { return pe_test::BuiltStub(); }

const char kEpoch[] = "1000000000";

// A build in this process, so that its report (the chunk list) can be seen.
int Build(const std::string& src, const std::string& out, sfxpack::BuildReport* report, std::string* error,
          bool wholeFiles = false) {
    sfxpack::BuildOptions o;
    o.sourceDir = src;
    o.output = out;
    o.stub = StubImage();
    o.haveEpoch = true;
    o.sourceDateEpoch = 1000000000;
    o.wholeFiles = wholeFiles;
    if (o.stub.empty()) {
        *error = "SFX_STUB_EXE names no stub";
        return -1;
    }
    return sfxpack::BuildPackage(o, report, error);
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0) out.push_back(text.substr(at, eol - at));
        at = eol + 1;
    }
    return out;
}

// Every file below `dir`, relative, with its bytes.
std::vector<std::pair<std::string, std::string>> Tree(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out.emplace_back(std::filesystem::relative(e.path(), dir).string(), ReadBytes(e.path()));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Streams left open join with whatever follows at every bit position their
// last byte can end on; each one, alone and closed by a final empty block,
// still inflates to its own bytes (what a parallel reader relies on).
TEST(SfxpackBig, StreamsJoinAtEveryBitPosition) {
    sfxpack::Deflater* levels[] = {sfxpack::NewDeflater(1), sfxpack::NewDeflater(6),
                                       sfxpack::NewDeflater(12)};
    std::set<int> seen;
    std::vector<std::string> inputs;
    for (uint32_t i = 0; i < 60; ++i)
        inputs.push_back(ZipText(1 + i * 211) + ZipNoise(i % 3 == 0 ? i * 40 : 0, i) + std::string(i % 5, 'a'));
    inputs.push_back(ZipNoise(70000, 99));  // stored blocks, ending on a byte boundary
    for (size_t i = 0; i + 2 < inputs.size(); ++i) {
        SCOPED_TRACE("inputs " + std::to_string(i));
        sfxpack::Deflater* c = levels[i % 3];
        int bits = -1;
        std::string a = Chunk(c, inputs[i], true, &bits), b = Chunk(c, inputs[i + 1], true),
                    last = Chunk(c, inputs[i + 2], false);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        seen.insert(bits);
        std::string out;
        EXPECT_TRUE(Inflate(a + b + last, &out));
        EXPECT_TRUE(out == inputs[i] + inputs[i + 1] + inputs[i + 2]);
        EXPECT_TRUE(Inflate(a + std::string("\x03\x00", 2), &out));
        EXPECT_TRUE(out == inputs[i]);
    }
    EXPECT_EQ((std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}), seen);

    // Anything but exactly one whole stream is refused.
    std::string whole = Chunk(levels[1], ZipText(5000), false);
    struct Case {
        const char* name;
        std::string bytes;
        size_t room;
    } cases[] = {
        {"cut short", whole.substr(0, whole.size() - 1), whole.size() + 5},
        {"a byte after the stream", whole + "x", whole.size() + 6},
        {"no deflate data", "\xff\xff\xff\xff", 9},
        {"no room for the stored block", whole, whole.size() + 4},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<unsigned char> buf(k.bytes.begin(), k.bytes.end());
        buf.resize(k.room);
        EXPECT_EQ(0u, sfxpack::ContinueDeflateStream(buf.data(), k.bytes.size(), buf.size()));
    }
    for (sfxpack::Deflater* c : levels) sfxpack::FreeDeflater(c);
}

// A package with files in chunks, at the chunk size and one byte past it:
// the same bytes with one thread and with five, and every record's archive
// read back whole and exact by the stub's archive reader, unzip -t and
// Python's zipfile.
TEST(SfxpackBig, ChunkedMembersReadLikeAnyOther) {
    ScratchDir dir;
    std::string src = dir / "src";
    struct File {
        const char* name;
        std::string bytes;
    } files[] = {
        {"big.bin", MixedContent(3 * sfxpack::CHUNK_SIZE + 12345, 1)},
        {"edge/one-chunk.bin", MixedContent(sfxpack::CHUNK_SIZE, 2)},
        {"edge/two-chunks.bin", MixedContent(sfxpack::CHUNK_SIZE + 1, 3)},
        {"small.txt", ZipText(4000)},
    };
    for (const File& f : files) WriteBytes(src + "/" + f.name, f.bytes);
    std::string out;
    for (const char* jobs : {"1", "5"})
        ASSERT_EQ(0, RunShell("SOURCE_DATE_EPOCH=" + std::string(kEpoch) + " " + Sfxpack() + " build " + Quote(src) +
                                  " -o " + Quote(dir / ("p" + std::string(jobs) + ".exe")) + " --quiet --jobs " + jobs,
                              &out))
            << out;
    EXPECT_TRUE(ReadBytes(dir / "p1.exe") == ReadBytes(dir / "p5.exe"));

    ReadBack rb;
    ReadPackage(dir / "p5.exe", &rb);
    ASSERT_EQ(4u, rb.records.size());
    for (size_t i = 0; i < 4; ++i) {
        const File& f = files[i];
        SCOPED_TRACE(f.name);
        const std::string& zip = rb.records[i].data;
        {
            sfxpack::MemorySeam seam;
            seam.Serve("a.zip", (const unsigned char*)zip.data(), zip.size());
            EXPECT_EQ(1, ExtractArchiveHere(seam.Os(), "a.zip"));
            ASSERT_EQ(1u, seam.Sinks().size());
            EXPECT_EQ(f.bytes.size(), seam.Sinks()[0].size);
            EXPECT_EQ(ZipCrc32(f.bytes), seam.Sinks()[0].crc32);
        }
        std::string zipPath = dir / ("r" + std::to_string(i) + ".zip");
        WriteBytes(zipPath, zip);
        EXPECT_EQ(0, RunShell("unzip -tq " + Quote(zipPath), &out)) << out;
        EXPECT_EQ(0, RunShell("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                              "assert z.read(z.infolist()[0])==open(sys.argv[2],\"rb\").read()' " +
                                  Quote(zipPath) + " " + Quote(src + "/" + f.name),
                              &out))
            << out;
    }
}

// The chunk index a build reports and writes into the package's metadata:
// one entry per chunked record, chunks of CHUNK_SIZE, and each chunk's
// compressed bytes inflating alone, with no window from the chunk before,
// to exactly that chunk of the file. The record digest and the checksum
// cover the sizes patched in after the chunks (sha256sum and pefile say
// so). With wholeFiles nothing is chunked.
TEST(SfxpackBig, EveryChunkInflatesAloneFromItsOffset) {
    ScratchDir dir;
    std::string big = MixedContent(2 * sfxpack::CHUNK_SIZE + 777, 4);
    WriteBytes(dir / "src/a.txt", "small");
    WriteBytes(dir / "src/big.bin", big);
    sfxpack::BuildReport report;
    std::string error;
    ASSERT_EQ(0, Build(dir / "src", dir / "chunked.exe", &report, &error)) << error;
    ASSERT_EQ(1u, report.chunked.size());
    const sfxpack::ChunkIndexEntry& m = report.chunked[0];
    EXPECT_EQ(1u, m.record);
    EXPECT_EQ((uint32_t)sfxpack::CHUNK_SIZE, m.chunkSize);
    ASSERT_EQ(3u, m.offsets.size());
    EXPECT_EQ(0u, m.offsets[0]);

    ReadBack rb;
    ReadPackage(dir / "chunked.exe", &rb);
    std::string bytes = ReadBytes(dir / "chunked.exe");
    sfxpack::PackageMetadata meta;
    ASSERT_TRUE(sfxpack::ReadPackageMetadata((const unsigned char*)bytes.data(), (size_t)rb.desc.dataOffset, &meta,
                                             &error))
        << error;
    ASSERT_EQ(1u, meta.chunks.size());
    EXPECT_EQ(m.record, meta.chunks[0].record);
    EXPECT_EQ(m.chunkSize, meta.chunks[0].chunkSize);
    EXPECT_EQ(m.offsets, meta.chunks[0].offsets);
    std::string out;
    ASSERT_EQ(0, RunShell("tail -c +" + std::to_string(rb.desc.dataOffset + 1) + " " + Quote(dir / "chunked.exe") +
                              " | sha256sum",
                          &out));
    EXPECT_EQ(out.substr(0, 64), sfxpack::HexOf(meta.recordDigest, 32));
    std::string dump = pe_test::PefileDump(dir / "chunked.exe");
    EXPECT_EQ(1u, pe_test::Lines(dump, "checksum ok").size()) << dump;
    const std::string& zip = rb.records[1].data;
    const size_t data = 30 + std::string("big.bin").size();
    const size_t compressed = zip.size() - data - 46 - 22 - std::string("big.bin").size();
    for (size_t k = 0; k < m.offsets.size(); ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        size_t end = k + 1 < m.offsets.size() ? m.offsets[k + 1] : compressed;
        std::string piece = zip.substr(data + m.offsets[k], end - m.offsets[k]);
        if (k + 1 < m.offsets.size()) piece += std::string("\x03\x00", 2);  // close the open stream
        EXPECT_TRUE(Inflate(piece, &out));
        EXPECT_TRUE(out == big.substr(k * sfxpack::CHUNK_SIZE, sfxpack::CHUNK_SIZE));
    }

    sfxpack::BuildReport wholeReport;
    ASSERT_EQ(0, Build(dir / "src", dir / "whole.exe", &wholeReport, &error, true)) << error;
    EXPECT_TRUE(wholeReport.chunked.empty());
}

// extract inflates the chunks of chunked members on all threads, by the
// chunk index in the package's metadata, to the bytes the files had, at any
// thread count. Without a chunk index the stub's reader unpacks each
// member; a list that does not fit the archive costs only the speed.
// Damaged data fails as in the reader, naming the record, and leaves no
// file, temporary or not.
TEST(SfxpackBig, ChunkedMembersExtractInParallelToTheSameBytes) {
    ScratchDir dir;
    std::string src = dir / "src";
    WriteBytes(src + "/big/one.bin", MixedContent(5 * sfxpack::CHUNK_SIZE + 3, 6));
    WriteBytes(src + "/big/two.bin", MixedContent(sfxpack::CHUNK_SIZE + 1, 7));
    WriteBytes(src + "/small.txt", ZipText(9000));
    sfxpack::BuildReport report;
    std::string error;
    ASSERT_EQ(0, Build(src, dir / "p.exe", &report, &error)) << error;
    ASSERT_EQ(2u, report.chunked.size());

    std::vector<sfxpack::ChunkIndexEntry> shifted = report.chunked, none;
    shifted[0].offsets[2] += 1;  // no longer where chunk 2 starts
    struct Row {
        const char* name;
        const std::vector<sfxpack::ChunkIndexEntry>* index;  // null: the package's
        int jobs;
        uint32_t chunked;
        bool warns;
    } rows[] = {
        {"one thread", nullptr, 1, 2, false},
        {"six threads", nullptr, 6, 2, false},
        {"no chunk index", &none, 6, 0, false},
        {"an index that does not fit", &shifted, 6, 1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sfxpack::ExtractOptions o;
        o.package = dir / "p.exe";
        o.targetDir = dir / ("x-" + std::string(r.name));
        o.jobs = r.jobs;
        o.chunkIndex = r.index;
        std::string diagPath = dir / "diag.txt";
        o.diag = std::fopen(diagPath.c_str(), "w");
        sfxpack::ExtractReport x;
        EXPECT_EQ(0, sfxpack::ExtractPackage(o, &x, &error)) << error;
        std::fclose(o.diag);
        EXPECT_TRUE(Tree(src) == Tree(o.targetDir));
        EXPECT_EQ(r.chunked, x.chunkedMembers);
        EXPECT_EQ(r.warns, ReadBytes(diagPath).find("record 1 (big\\one.bin)") != std::string::npos)
            << ReadBytes(diagPath);
    }

    // One byte of chunk 3 of big\one.bin changed.
    ReadBack rb;
    ReadPackage(dir / "p.exe", &rb);
    std::string bytes = ReadBytes(dir / "p.exe");
    bytes[rb.records[0].dataOffset + 30 + 7 + report.chunked[0].offsets[3] + 100] ^= 0x20;
    WriteBytes(dir / "bad.exe", bytes);
    sfxpack::ExtractOptions o;
    o.package = dir / "bad.exe";
    o.targetDir = dir / "bad";
    sfxpack::ExtractReport x;
    EXPECT_EQ(2, sfxpack::ExtractPackage(o, &x, &error));
    EXPECT_NE(std::string::npos, error.find("record 1 (big\\one.bin)")) << error;
    EXPECT_TRUE(ListDir(dir / "bad/big").empty() ||
                ListDir(dir / "bad/big") == std::vector<std::string>{"two.bin"});
    EXPECT_NE(std::find(x.notWritten.begin(), x.notWritten.end(), dir / "bad/big/one.bin"), x.notWritten.end());
}

// The largest package the format holds is written, one byte more is
// refused with the limit named and nothing left behind. The limit is
// lowered to the size of a real build, so that no 2 GiB are written.
TEST(SfxpackBig, PackageSizeLimitIsExact) {
    std::vector<unsigned char> stub = StubImage();
    ASSERT_FALSE(stub.empty()) << "SFX_STUB_EXE names no stub";
    ScratchDir dir;
    WriteBytes(dir / "src/big.bin", MixedContent(sfxpack::CHUNK_SIZE + 5000, 5));
    WriteBytes(dir / "src/z.txt", "last");
    sfxpack::BuildOptions o;
    o.sourceDir = dir / "src";
    o.stub = stub;
    o.output = dir / "out/free.exe";
    std::filesystem::create_directories(dir / "out");
    sfxpack::BuildReport report;
    std::string error;
    ASSERT_EQ(0, sfxpack::BuildPackage(o, &report, &error)) << error;

    o.packageSizeMax = report.packageSize;
    o.output = dir / "out/at-limit.exe";
    sfxpack::BuildReport atLimit, pastLimit;
    ASSERT_EQ(0, sfxpack::BuildPackage(o, &atLimit, &error)) << error;
    EXPECT_EQ(o.packageSizeMax, std::filesystem::file_size(o.output));

    o.packageSizeMax = report.packageSize - 1;
    o.output = dir / "out/past-limit.exe";
    EXPECT_EQ(2, sfxpack::BuildPackage(o, &pastLimit, &error));
    EXPECT_NE(std::string::npos, error.find("would pass " + std::to_string(o.packageSizeMax) + " bytes")) << error;
    EXPECT_NE(std::string::npos, error.find("z.txt")) << error;
    EXPECT_EQ((std::vector<std::string>{"at-limit.exe", "free.exe"}), ListDir(dir / "out"));
}

// A file's archive has a signed 32-bit size, so a file may hold at most
// 2147483647 bytes less the archive's headers (98 bytes and twice the
// name): that many are packaged, one more is refused with both values
// named. The file is sparse, so no 2 GiB are on disk; its zeros compress to
// a small package.
TEST(SfxpackBig, FileSizeLimitIsExact) {
    ScratchDir dir;
    const uint64_t most = 2147483647ull - 98 - 2 * 5;  // "z.bin"
    fs::create_directories(dir / "src");
    std::string out;
    ASSERT_EQ(0, RunShell("truncate -s " + std::to_string(most) + " " + Quote(dir / "src/z.bin"), &out)) << out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " build " + Quote(dir / "src") + " -o " + Quote(dir / "at.exe") +
                              " --quiet --level 1",
                          &out))
        << out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " list " + Quote(dir / "at.exe"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find(std::to_string(most))) << out;

    ASSERT_EQ(0, RunShell("truncate -s " + std::to_string(most + 1) + " " + Quote(dir / "src/z.bin"), &out)) << out;
    EXPECT_EQ(2, RunShell(Sfxpack() + " build " + Quote(dir / "src") + " -o " + Quote(dir / "past.exe") + " --level 1",
                          &out));
    EXPECT_NE(std::string::npos, out.find("z.bin: " + std::to_string(most + 1) + " bytes; at most " +
                                          std::to_string(most) + " fit"))
        << out;
    EXPECT_EQ((std::vector<std::string>{"at.exe", "src"}), ListDir(dir.path()));
}

// The stub compares the length of its own file as a signed 32-bit number:
// a package file of 2147483647 bytes (records and then bytes nobody reads)
// is read, one of 2147483648 is refused by verify and extract with its
// length named. Sparse files again.
TEST(SfxpackBig, PackageFileLengthLimitIsExact) {
    ScratchDir dir;
    WriteBytes(dir / "src/a.txt", ZipText(5000));
    std::string out, pkg = dir / "p.exe";
    ASSERT_EQ(0, RunShell(Sfxpack() + " build " + Quote(dir / "src") + " -o " + Quote(pkg) + " --quiet", &out)) << out;
    struct Row {
        uint64_t length;
        int rc;
    } rows[] = {{2147483647ull, 0}, {2147483648ull, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length);
        ASSERT_EQ(0, RunShell("truncate -s " + std::to_string(r.length) + " " + Quote(pkg), &out)) << out;
        // verify names what is wrong: the zeros after the records, which
        // are no certificate table, or the file's length.
        EXPECT_EQ(2, RunShell(Sfxpack() + " verify " + Quote(pkg), &out)) << out;
        EXPECT_NE(std::string::npos, out.find(r.rc == 0 ? "bytes after the records, and the PE header names no "
                                                          "certificate table"
                                                        : "the file is 2147483648 bytes; at most 2147483647 fit"))
            << out;
        EXPECT_EQ(r.rc, RunShell(Sfxpack() + " extract " + Quote(pkg) + " --quiet --force -C " + Quote(dir / "x"),
                                 &out))
            << out;
        if (r.rc == 0) {
            EXPECT_EQ(ZipText(5000), ReadBytes(dir / "x/a.txt"));
        } else {
            EXPECT_NE(std::string::npos, out.find("the file is 2147483648 bytes; at most 2147483647 fit")) << out;
        }
    }
}

// A disk that fills up midway (a small tmpfs, which needs root): the files
// finished before stay, complete; the report lists them and every file that
// is not there; no temporary file is left, whether the member was being
// unpacked by the stub's reader or chunk by chunk.
TEST(SfxpackBig, FullDiskMidwayLeavesFinishedFilesAndNoTemporary) {
    ScratchDir dir;
    std::string src = dir / "src", pkg = dir / "p.exe", out;
    for (int i = 0; i < 5; ++i) WriteBytes(src + "/f" + std::to_string(i) + ".bin", ZipNoise(300000, 20 + i));
    WriteBytes(src + "/z/big.bin", ZipNoise(3 * 1024 * 1024, 30));  // chunked
    sfxpack::BuildReport built;
    std::string error;
    ASSERT_EQ(0, Build(src, pkg, &built, &error)) << error;
    std::string disk = dir / "disk";
    fs::create_directories(disk);
    if (RunShell("mount -t tmpfs -o size=1m sfxpack-test " + Quote(disk), &out) != 0)
        GTEST_SKIP() << "no tmpfs to fill: " << out;
    struct Row {
        const char* name;
        std::vector<std::string> patterns;
        size_t written;  // with one thread the largest go first, all but big.bin 300000 bytes
    } rows[] = {
        {"the stub's reader", {"f*"}, 3},
        {"chunk by chunk", {"z"}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string x = disk + "/" + r.name;
        sfxpack::ExtractOptions o;
        o.package = pkg;
        o.targetDir = x;
        o.patterns = r.patterns;
        o.jobs = 1;
        sfxpack::ExtractReport report;
        EXPECT_EQ(3, sfxpack::ExtractPackage(o, &report, &error));
        EXPECT_NE(std::string::npos, error.find(strerror(ENOSPC))) << error;
        EXPECT_EQ(r.written, report.written.size());
        EXPECT_FALSE(report.notWritten.empty());
        for (const std::string& w : report.written) EXPECT_EQ(300000u, fs::file_size(w)) << w;
        for (const std::string& n : report.notWritten) EXPECT_FALSE(Exists(n)) << n;
        for (const auto& e : fs::recursive_directory_iterator(x))
            EXPECT_EQ(std::string::npos, e.path().filename().string().find(".sfxpack-")) << e.path();
        fs::remove_all(x);
    }
    // The command line says the same after its error.
    EXPECT_EQ(3, RunShell(Sfxpack() + " extract " + Quote(pkg) + " 'f*' --jobs 1 -C " + Quote(disk + "/cli"), &out));
    EXPECT_NE(std::string::npos, out.find("No space left on device")) << out;
    EXPECT_NE(std::string::npos, out.find(": stopped: 3 of 5 files (900000 bytes) written into " + disk + "/cli")) << out;
    EXPECT_EQ(2u, Lines(out, "sfxpack: not written: " + disk + "/cli/f").size()) << out;
    fs::remove_all(disk + "/cli");
    // At any job count the first line names the real cause: a write that the
    // filling disk cut short is no cause of its own (it left errno as an
    // earlier call had set it: "Success", "No such file or directory").
    // Some space taken first, so that the first chunk fits in part.
    WriteBytes(disk + "/filler", ZipNoise(100000, 40));
    for (const char* jobs : {"1", "2", "8"}) {
        for (const char* what : {"z", "f*"}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs + " " + what);
            for (int run = 0; run < 3; ++run) {
                std::string x = disk + "/jobs", err = dir / "err";
                EXPECT_EQ(3, RunShell(Sfxpack() + " extract " + Quote(pkg) + " '" + what + "' --jobs " + jobs +
                                      " -C " + Quote(x) + " 2>" + Quote(err)));
                std::string all = ReadBytes(err), first = all.substr(0, all.find('\n'));
                EXPECT_EQ(": No space left on device", first.substr(std::min(first.size(), first.rfind(':')))) << all;
                fs::remove_all(x);
            }
        }
    }
    fs::remove(disk + "/filler");
    // A build onto the full disk: an I/O error naming the package and the
    // cause, the package that was there as it was, no temporary file.
    WriteBytes(disk + "/p.exe", "old");
    EXPECT_EQ(3, RunShell(Sfxpack() + " build " + Quote(src) + " -o " + Quote(disk + "/p.exe") + " -q", &out));
    EXPECT_NE(std::string::npos, out.find(disk + "/p.exe: write failed: No space left on device")) << out;
    EXPECT_EQ((std::vector<std::string>{"p.exe"}), ListDir(disk));
    EXPECT_EQ("old", ReadBytes(disk + "/p.exe"));
    RunShell("umount " + Quote(disk));
}
