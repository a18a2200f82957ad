// SPDX-License-Identifier: Zlib
// The package tool: packages built by the real sfxpack binary, read back with
// the stub's own readers (descriptor, record headers), with peer ZIP readers
// (Info-ZIP unzip, Python's zipfile), and checked by verify after damage.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "package/descriptor.h"
#include "package/record.h"
#include "support/package_test_support.h"
#include "platform/platform.h"
#include "base/texts.h"
#include "sfxpack/read/memory_seam.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/read/package_reader.h"
#include "sfxpack/write/package_writer.h"
#include "sfxpack/write/source_tree.h"
#include "sfxpack/image/pe_image.h"
#include "sfxpack/image/pe_resources.h"
#include "sfxpack/zip/zip_writer.h"
#include "archive/zip_reader.h"
#include "tests/support/zip_fixture.h"

using namespace package_test;

namespace {

// 2001-09-09 01:46:40 UTC.
const char kEpoch[] = "1000000000";
const uint32_t kEpochDos = ((21u << 9) | (9u << 5) | 9u) | (((1u << 11) | (46u << 5) | 20u) << 16);

std::string Hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

// A source tree that shows the interesting cases: a name in cp1252, a
// nested directory, an empty file, a compressible and an incompressible one.
struct Source {
    ScratchDir dir;
    std::string src = dir / "src";
    Source() {
        WriteBytes(src + "/SETUP.EXE", "MZ setup program");
        WriteBytes(src + "/docs/Configuración.txt", "config\n");
        std::string text;
        for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 50) + "\n";
        WriteBytes(src + "/docs/deep/readme.txt", text);
        WriteBytes(src + "/data/noise.bin", ZipNoise(20000, 7));
        WriteBytes(src + "/empty", "");
    }
};

std::string BuildCommand(const std::string& src, const std::string& out, const std::string& extra) {
    return "SOURCE_DATE_EPOCH=" + std::string(kEpoch) + " " + Sfxpack() + " build " + Quote(src) + " -o " +
           Quote(out) + " --quiet " + extra;
}

// Whether the stub's archive reader is built in this tree: it extracts a
// known-good one-member archive through the memory seam.
bool ArchiveReaderBuilt() {
    std::vector<unsigned char> zip;
    sfxpack::Deflater* c = sfxpack::NewDeflater(6);
    zip = sfxpack::BuildOneMemberZip("a.txt", (const unsigned char*)"abc", 3, 0x21, 0, c, nullptr);
    sfxpack::FreeDeflater(c);
    sfxpack::MemorySeam seam;
    seam.Serve("probe.zip", zip.data(), zip.size());
    return ExtractArchiveHere(seam.Os(), "probe.zip") == 1;
}

}  // namespace

// A build read back through the stub's own readers: the descriptor exactly,
// the names in cp1252, sorted by their bytes, the fixed time, the totals.
TEST(SfxpackBuild, RoundTripThroughTheStubsReaders) {
    Source s;
    std::string pkg = s.dir / "p.exe";
    WriteBytes(s.dir / "pw", "s3cret\n");
    std::string out;
    ASSERT_EQ(0, RunShell(BuildCommand(s.src, pkg,
                                  "--product 'Demo ñ' --run 'SETUP.EXE -x' --prefix 'APP\\' --password-file " +
                                      Quote(s.dir / "pw")),
                     &out))
        << out;
    ReadBack rb;
    ReadPackage(pkg, &rb);
    const PackageDescriptor& d = rb.desc;
    EXPECT_STREQ("s3cret", d.password);
    EXPECT_STREQ("SETUP.EXE -x", d.command);
    EXPECT_STREQ("Demo \xF1", d.productName);
    EXPECT_STREQ("APP\\", d.pathPrefix);
    EXPECT_EQ(0, d.reserved);
    EXPECT_EQ((int32_t)std::filesystem::file_size(pkg), d.packageSize);
    EXPECT_EQ((uint64_t)d.packageSize, rb.end);
    EXPECT_EQ(rb.blocks, d.totalBlocks);
    EXPECT_LT(rb.loc.fileOffset, (uint64_t)d.dataOffset);

    const char* expected[][3] = {
        {"APP\\SETUP.EXE", "", "SETUP.EXE"},
        {"APP\\data\\noise.bin", "data\\", "noise.bin"},
        {"APP\\docs\\Configuraci\xF3n.txt", "docs\\", "Configuraci\xF3n.txt"},
        {"APP\\docs\\deep\\readme.txt", "docs\\deep\\", "readme.txt"},
        {"APP\\empty", "", "empty"},
    };
    ASSERT_EQ(5u, rb.records.size());
    for (size_t i = 0; i < rb.records.size(); ++i) {
        SCOPED_TRACE(expected[i][0]);
        EXPECT_EQ(expected[i][0], rb.records[i].name);
        EXPECT_EQ(expected[i][1], rb.records[i].relativeDir);
        EXPECT_EQ(expected[i][2], rb.records[i].fileName);
        EXPECT_EQ(kEpochDos, rb.records[i].dosDateTime);
    }

    // info shows the password only as "set"; list shows what the stub derives.
    ASSERT_EQ(0, RunShell(Sfxpack() + " info " + Quote(pkg), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("password:     set")) << out;
    EXPECT_EQ(std::string::npos, out.find("s3cret")) << out;
    EXPECT_NE(std::string::npos, out.find("matches packageSize")) << out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " list " + Quote(pkg), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("APP\\docs\\Configuración.txt -> docs\\ | Configuración.txt")) << out;
    EXPECT_NE(std::string::npos, out.find("2001-09-09 01:46:40")) << out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " list --json " + Quote(pkg) +
                         " | python3 -c 'import json,sys; r=json.load(sys.stdin); "
                         "print(len(r), r[2][\"file\"], r[1][\"method\"], r[3][\"method\"])'",
                     &out))
        << out;
    EXPECT_EQ("5 Configuración.txt stored deflate\n", out);
    if (!ArchiveReaderBuilt()) GTEST_SKIP() << "the stub's archive reader is not built in this tree";
    EXPECT_EQ(0, RunShell(Sfxpack() + " verify " + Quote(pkg), &out)) << out;
}

// Every record's archive is a sound one-member ZIP for other readers too:
// unzip -t, and Python's zipfile reading back the exact bytes, name (in
// cp1252, no UTF-8 flag), method, FAT host and attributes.
TEST(SfxpackBuild, RecordArchivesPassPeerReaders) {
    Source s;
    std::string pkg = s.dir / "p.exe";
    std::string out;
    ASSERT_EQ(0, RunShell(BuildCommand(s.src, pkg, ""), &out)) << out;
    ReadBack rb;
    ReadPackage(pkg, &rb);
    const char* sources[] = {"SETUP.EXE", "data/noise.bin", "docs/Configuración.txt", "docs/deep/readme.txt",
                             "empty"};
    const char* methods[] = {"0", "0", "0", "8", "0"};
    ASSERT_EQ(5u, rb.records.size());
    for (size_t i = 0; i < rb.records.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        std::string zip = s.dir / ("r" + std::to_string(i) + ".zip");
        WriteBytes(zip, rb.records[i].data);
        EXPECT_EQ(0, RunShell("unzip -t " + Quote(zip), &out)) << out;
        std::string py =
            "import zipfile,sys\n"
            "z=zipfile.ZipFile(sys.argv[1]); m=z.infolist()\n"
            "assert len(m)==1 and z.testzip() is None\n"
            "e=m[0]; raw=e.filename.encode('cp437')\n"
            "assert raw==sys.argv[3].encode('utf-8').decode('utf-8').encode('cp1252'), raw\n"
            "assert z.read(e)==open(sys.argv[2],'rb').read()\n"
            "assert e.flag_bits==0 and e.create_system==0 and e.external_attr==0x20\n"
            "assert e.date_time==(2001,9,9,1,46,40)\n"
            "print(e.compress_type)\n";
        WriteBytes(s.dir / "check.py", py);
        ASSERT_EQ(0, RunShell("python3 " + Quote(s.dir / "check.py") + " " + Quote(zip) + " " +
                             Quote(s.src + "/" + sources[i]) + " " +
                             Quote(std::filesystem::path(sources[i]).filename().string()),
                         &out))
            << out;
        EXPECT_EQ(std::string(methods[i]) + "\n", out);
    }
}

// Two builds of the same input with SOURCE_DATE_EPOCH and any number of
// threads give the same bytes.
TEST(SfxpackBuild, ReproducibleWhateverTheJobs) {
    Source s;
    for (int i = 0; i < 40; ++i) WriteBytes(s.src + "/many/f" + std::to_string(i), ZipNoise(3000 + i * 97, i) + std::string(5000, 'x'));
    std::string out;
    ASSERT_EQ(0, RunShell(BuildCommand(s.src, s.dir / "a.exe", "--jobs 1"), &out)) << out;
    ASSERT_EQ(0, RunShell(BuildCommand(s.src, s.dir / "b.exe", "--jobs 7"), &out)) << out;
    ASSERT_EQ(0, RunShell("touch -d '2015-03-04 05:06:07' " + Quote(s.src + "/empty") + " && " +
                         BuildCommand(s.src, s.dir / "c.exe", ""), &out)) << out;
    EXPECT_TRUE(ReadBytes(s.dir / "a.exe") == ReadBytes(s.dir / "b.exe"));
    EXPECT_TRUE(ReadBytes(s.dir / "a.exe") == ReadBytes(s.dir / "c.exe"));
}

// Without SOURCE_DATE_EPOCH each file's modification time, in local time.
TEST(SfxpackBuild, FileTimesInLocalTime) {
    ScratchDir dir;
    WriteBytes(dir / "src/a.txt", "a");
    std::string out;
    ASSERT_EQ(0, RunShell("touch -d @936028688 " + Quote(dir / "src/a.txt") + " && TZ=XXX-2 " + Sfxpack() +
                              " build " + Quote(dir / "src") + " -o " + Quote(dir / "p.exe") + " --quiet",
                          &out))
        << out;
    ReadBack rb;
    ReadPackage(dir / "p.exe", &rb);
    ASSERT_EQ(1u, rb.records.size());
    // 1999-08-30 15:58:08 UTC is 17:58:08 two hours east.
    EXPECT_EQ(0x8F44271Eu, rb.records[0].dosDateTime);
}

// File times become local DOS times; TZ decides the local time.
TEST(SfxpackBuild, DosDateTimeFromUnixTime) {
    struct Case {
        const char* name;
        const char* tz;
        int64_t t;
        bool utc;
        uint32_t dos;
    } cases[] = {
        // 1999-08-30 15:58:08 UTC: date 0x271E, time 0x7F44.
        {"utc", "UTC0", 936028688, false, 0x7F44271Eu},
        {"odd second truncates", "UTC0", 936028689, false, 0x7F44271Eu},
        {"two hours east", "XXX-2", 936028688 - 7200, false, 0x7F44271Eu},
        {"utc ignores TZ", "XXX-2", 936028688, true, 0x7F44271Eu},
        {"before 1980 clamps", "UTC0", 0, false, 0x00000021u},
        {"after 2107 clamps", "UTC0", 4354819200LL, false, ((23u << 11 | 59u << 5 | 29u) << 16) | (127u << 9 | 12u << 5 | 31u)},
    };
    const char* saved = getenv("TZ");
    std::string savedTz = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(c.dos, sfxpack::DosDateTimeFromUnix(c.t, c.utc));
    }
    if (saved) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();
}

// The descriptor is written exactly: a stub re-keyed to 0123456789ABCDEF,
// known texts and the integers the records imply. The text fields' bytes
// were computed with a separate Python implementation of the scrambling
// (XOR key[j], rotate left 7-j, XOR key[7-j], over the whole field width).
TEST(SfxpackBuild, DescriptorBytesWithAnotherKey) {
    Source s;
    std::string out;
    // A bare stub with the other key: take the stub part of a package and
    // put back a placeholder encoded with that key.
    ASSERT_EQ(0, RunShell(BuildCommand(s.src, s.dir / "default.exe", ""), &out)) << out;
    ReadBack rb;
    ReadPackage(s.dir / "default.exe", &rb);
    std::string stub = ReadBytes(s.dir / "default.exe").substr(0, (size_t)rb.desc.dataOffset);
    const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    PackageDescriptor placeholder;
    std::memset(&placeholder, 0, sizeof placeholder);
    placeholder.magic = 404;
    placeholder.version = 6;
    unsigned char bytes[DESCRIPTOR_SIZE];
    EncodeDescriptorWith(key, &placeholder, bytes);
    stub.replace(rb.loc.fileOffset, DESCRIPTOR_SIZE, (const char*)bytes, DESCRIPTOR_SIZE);
    WriteBytes(s.dir / "stub.exe", stub);

    std::string tree = s.dir / "one";
    WriteBytes(tree + "/SETUP.EXE", "abc");
    std::string pkg = s.dir / "keyed.exe";
    // The default key does not fit the re-keyed stub: refused, nothing written.
    EXPECT_EQ(2, RunShell(BuildCommand(tree, pkg, "--stub " + Quote(s.dir / "stub.exe")), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("--scramble-key")) << out;
    EXPECT_FALSE(Exists(pkg));
    ASSERT_EQ(0, RunShell(BuildCommand(tree, pkg,
                                  "--stub " + Quote(s.dir / "stub.exe") +
                                      " --scramble-key 0123456789abcdef --password pw --run 'SETUP.EXE -x' "
                                      "--product 'Demo ñ' --prefix 'APP\\' --level 0"),
                     &out))
        << out;
    std::string p = ReadBytes(pkg);
    // One stored record: 12 + name "APP\SETUP.EXE" (13) + archive (30 + 46 +
    // 22 + 2 * 9 name bytes + 3 data bytes).
    // The records follow the image, which ends with its last section (the
    // stub's resources are written anew: it may have grown).
    int32_t archive = 30 + 46 + 22 + 2 * 9 + 3;
    sfxpack::PeHeaders headers;
    std::string whyNot;
    ASSERT_TRUE(sfxpack::ReadPeHeaders((const unsigned char*)p.data(), p.size(), &headers, &whyNot)) << whyNot;
    uint32_t imageSize = 0;
    for (const sfxpack::PeSection& sec : headers.sections) imageSize = std::max(imageSize, sec.rawPointer + sec.rawSize);
    int32_t size = (int32_t)imageSize + 12 + 13 + archive;
    ASSERT_EQ((size_t)size, p.size());
    std::string expected(DESCRIPTOR_SIZE, '\0');
    auto put = [&](int ofs, uint32_t v) { WriteLE32((unsigned char*)&expected[ofs], v); };
    put(0, 404);
    put(4, 6);
    put(8, imageSize);
    put(12, 1);
    put(16, (uint32_t)size);
    put(20, 1);
    std::string fields = Hex(
        "57D803FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "6F0503FF2BEBB8EE"
        "C65489AAA95332B6CD0DA6782BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "4D5CAE092A2CB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "CF11093A2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE"
        "6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE6F0503FF2BEBB8EE");
    ASSERT_EQ(376u, fields.size());
    expected.replace(28, fields.size(), fields);
    sfxpack::ResourceLocation loc;
    std::string why;
    ASSERT_TRUE(sfxpack::FindNamedResource((const unsigned char*)p.data(), p.size(), SFX_DESCRIPTOR_TYPE,
                                           SFX_DESCRIPTOR_NAME, &loc, &why))
        << why;
    std::string actual = p.substr(loc.fileOffset, DESCRIPTOR_SIZE);
    for (size_t i = 0; i < DESCRIPTOR_SIZE; ++i)
        ASSERT_EQ((unsigned char)expected[i], (unsigned char)actual[i]) << "descriptor byte " << i;
    auto others = [](const std::string& image) {
        std::vector<sfxpack::Resource> all, kept;
        std::string why;
        EXPECT_TRUE(sfxpack::ReadResources((const unsigned char*)image.data(), image.size(), &all, &why)) << why;
        for (const sfxpack::Resource& r : all)
            if (r.type.named || (r.type.id != SFX_DESCRIPTOR_TYPE && r.type.id != 10))
                kept.push_back(r);
        return kept;
    };
    // Every other resource but the metadata and the version information
    // (which --product brings) is the stub's.
    std::vector<sfxpack::Resource> before = others(stub), after = others(p.substr(0, imageSize));
    ASSERT_EQ(before.size() + 1, after.size());
    for (size_t i = 0, k = 0; i < after.size(); ++i) {
        if (after[i].type.id == 16) continue;
        EXPECT_TRUE(before[k++].data == after[i].data) << i;
    }
    // info and verify read it back with the same key.
    ASSERT_EQ(0, RunShell(Sfxpack() + " info --scramble-key 0123456789ABCDEF " + Quote(pkg), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("productName:  Demo ñ")) << out;
}

// Every limit is checked before anything is written, with a message naming
// the value or the file; no package and no temporary file is left, and an
// existing package of that name stays as it was.
TEST(SfxpackBuild, RefusedInputsLeaveNothing) {
    struct Case {
        const char* name;
        const char* file;   // made in the source tree (empty: none)
        std::string args;
        int exitCode;
        const char* message;
    } cases[] = {
        {"name outside cp1252", "日本.txt", "", 2, "日本.txt: the name cannot be written in code page 1252"},
        {"product of 80 bytes", "a", "--product " + std::string(80, 'p'), 2, "--product is 80 bytes long; at most 79"},
        {"password of 40 bytes", "a", "--password " + std::string(40, 'p'), 2, "the password is 40 bytes long; at most 39"},
        {"command of 128 bytes", "a", "--run " + std::string(128, 'c'), 2, "--run is 128 bytes long; at most 127"},
        {"prefix of 128 bytes", "a", "--prefix " + std::string(127, 'd') + "\\\\", 2, "--prefix is 128 bytes long; at most 127"},
        {"prefix without backslash", "a", "--prefix APP", 2, "must end with a backslash"},
        {"stored name of 261 bytes", "a", "--prefix " + std::string(126, 'd') + "\\\\", 2, "the stored name is 261 bytes long; at most 260"},
        {"device name", "sub/CON.txt", "", 2, "sub/CON.txt: the stub refuses this name"},
        {"dots-only directory", "... /x.txt", "", 2, "the stub refuses this name"},
        {"backslash in a name", "a\\b.txt", "", 2, "a\\b.txt: the name holds a character Windows does not allow"},
        {"names differing in case", "A.TXT", "", 2, "differ only in case"},
        {"no files", "", "", 2, "no files to package"},
        {"unsupported code page", "a", "--codepage 936", 1, "--codepage"},
        {"level out of range", "a", "--level 13", 1, "--level needs a number from 0 to 12"},
        {"unknown option", "a", "--frobnicate", 1, "unknown option --frobnicate"},
        {"stub without the resource", "a", "--stub /bin/sh", 2, "not a Windows program"},
        {"icon that is none", "a", "--icon /bin/sh", 2, "/bin/sh: not an icon file"},
        {"icon that is missing", "a", "--icon /nonexistent.ico", 3, "/nonexistent.ico: No such file"},
        {"version without numbers", "a", "--version-info FileVersion=beta", 1, "starts with no version number"},
        {"version number of 65536", "a", "--version-info ProductVersion=65536", 1, "65536, above 65535"},
        {"unknown version name", "a", "--version-info Remarks=x", 1, "unknown name \"Remarks\""},
        {"unreadable file", "", "", 3, "mem:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::string src = dir / "src";
        std::filesystem::create_directories(src);
        if (*c.file) WriteBytes(src + "/" + c.file, "data");
        if (std::string(c.name) == "names differing in case") WriteBytes(src + "/a.txt", "data");
        if (std::string(c.name) == "stored name of 261 bytes") WriteBytes(src + "/" + std::string(134, 'n'), "x");
        if (std::string(c.name) == "unreadable file") {
            WriteBytes(src + "/ok.txt", "fine");
            // Stats as a regular file and fails when read.
            ASSERT_EQ(0, symlink("/proc/self/mem", (src + "/mem").c_str()));
        }
        std::string pkg = dir / "p.exe";
        WriteBytes(pkg, "old");
        std::string out;
        EXPECT_EQ(c.exitCode, RunShell(BuildCommand(src, pkg, c.args), &out)) << out;
        EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        EXPECT_EQ("old", ReadBytes(pkg));
        std::vector<std::string> left = ListDir(dir.path());
        EXPECT_EQ((std::vector<std::string>{"p.exe", "src"}), left);
    }
}

TEST(SfxpackBuild, WarnsAboutLongNamesAndAMissingProgram) {
    ScratchDir dir;
    std::string src = dir / "src";
    WriteBytes(src + "/" + std::string(100, 'd') + "/" + std::string(120, 'f'), "x");
    std::string out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " build " + Quote(src) + " -o " + Quote(dir / "p.exe") + " --run setup.exe", &out))
        << out;
    EXPECT_NE(std::string::npos, out.find("warning: " + std::string(100, 'd') + "/" + std::string(120, 'f') +
                                          ": the name is long"))
        << out;
    EXPECT_NE(std::string::npos, out.find("--run: the program \"setup.exe\" is not among the packaged files")) << out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " build " + Quote(src) + " -o " + Quote(dir / "q.exe") + " --quiet", &out));
    EXPECT_EQ("", out);
    // Rebuilding into the source tree leaves the old package out.
    ASSERT_EQ(0, RunShell(Sfxpack() + " build " + Quote(src) + " -o " + Quote(src + "/p.exe") + " --quiet && " +
                              Sfxpack() + " build " + Quote(src) + " -o " + Quote(src + "/p.exe"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("p.exe: the package being built; left out")) << out;
    ReadBack rb;
    ReadPackage(src + "/p.exe", &rb);
    EXPECT_EQ(1, rb.desc.recordCount);
}

// The password never shows: not in info, not in messages of a failed build.
TEST(SfxpackBuild, PasswordFromTheEnvironmentIsNeverEchoed) {
    Source s;
    std::string pkg = s.dir / "p.exe";
    std::string out;
    ASSERT_EQ(0, RunShell("SFXPACK_PASSWORD=hunter2 " + BuildCommand(s.src, pkg, ""), &out)) << out;
    ReadBack rb;
    ReadPackage(pkg, &rb);
    EXPECT_STREQ("hunter2", rb.desc.password);
    ASSERT_EQ(0, RunShell(Sfxpack() + " info " + Quote(pkg) + "; " + Sfxpack() + " list " + Quote(pkg), &out));
    EXPECT_EQ(std::string::npos, out.find("hunter2"));
    EXPECT_EQ(2, RunShell("SFXPACK_PASSWORD=hunter2hunter2hunter2hunter2hunter2hunter2 " +
                         BuildCommand(s.src, pkg, ""), &out));
    EXPECT_EQ(std::string::npos, out.find("hunter2")) << out;
}

// Where the password came from is said: a variable left in the environment
// (a CI job's, for its extractions) made a protected package that no word
// of the command or its summary showed. build takes SFXPACK_PASSWORD and
// names it in the summary and with -v; repack keeps the package's own
// password unless an option changes it, and says that it left the variable
// aside. The password itself never shows.
TEST(SfxpackBuild, SummarySaysWhereThePasswordCameFrom) {
    Source s;
    std::string cd = "cd " + Quote(s.dir.path()) + " && ", out;
    WriteBytes(s.dir / "pw.txt", "hunter2\n");
    ASSERT_EQ(0, RunShell(cd + Sfxpack() + " build src -o open.exe -q", &out)) << out;
    struct Case {
        std::string command;
        std::vector<std::string> says;
    } cases[] = {
        {"SFXPACK_PASSWORD=hunter2 " + Sfxpack() + " build src -o p.exe",
         {"bytes written; password: set, from SFXPACK_PASSWORD\n"}},
        {"SFXPACK_PASSWORD=hunter2 " + Sfxpack() + " build src -o p.exe -v",
         {"sfxpack: password: set, from SFXPACK_PASSWORD\n", "; password: set, from SFXPACK_PASSWORD\n"}},
        {"SFXPACK_PASSWORD=hunter2 " + Sfxpack() + " build src -o p.exe --dry-run",
         {"; password: set, from SFXPACK_PASSWORD; nothing was written (--dry-run)\n"}},
        {Sfxpack() + " build src -o p.exe --password-file pw.txt", {"; password: set, from --password-file pw.txt\n"}},
        {Sfxpack() + " build src -o p.exe -v", {"sfxpack: password: none\n"}},
        {"SFXPACK_PASSWORD=hunter2 " + Sfxpack() + " repack open.exe -o r.exe",
         {"sfxpack: warning: SFXPACK_PASSWORD is not read by repack: the package keeps its own password (none); "
          "--password-file, --password or --no-password changes it\n",
          "bytes written; password: none, the package's own\n"}},
        {Sfxpack() + " repack open.exe -o r.exe --password-file pw.txt",
         {"bytes written; password: set, from --password-file pw.txt\n"}},
        {Sfxpack() + " repack r.exe -o r2.exe", {"bytes written; password: set, the package's own\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(0, RunShell(cd + c.command, &out)) << out;
        for (const std::string& said : c.says) EXPECT_NE(std::string::npos, out.find(said)) << out;
        EXPECT_EQ(std::string::npos, out.find("hunter2")) << out;
    }
    ReadBack rb;
    ReadPackage(s.dir / "r.exe", &rb);
    EXPECT_STREQ("hunter2", rb.desc.password);
}

TEST(SfxpackCli, HelpAndUsage) {
    struct Case {
        const char* args;
        int exitCode;
        const char* text;
    } cases[] = {
        {"--help", 0, "exit codes: 0 ok, 1 usage error, 2 bad input or bad package, 3 I/O failure"},
        {"build --help", 0, "--password-file FILE"},
        {"info --help", 0, "usage: sfxpack info PACKAGE"},
        {"list --help", 0, "--json"},
        {"verify --help", 0, "Exit 0 only when the stub would extract every record"},
        {"", 1, "no command given"},
        {"pack x", 1, "unknown command pack"},
        {"build", 1, "no source directory named"},
        {"build src", 1, "no package named"},
        {"info", 1, "no package named"},
        {"verify /nonexistent/p.exe", 3, "/nonexistent/p.exe: No such file or directory"},
        {"info /bin/sh", 2, "not a Windows program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(c.exitCode, RunShell(Sfxpack() + " " + c.args, &out)) << out;
        EXPECT_NE(std::string::npos, out.find(c.text)) << out;
    }
}

// verify finds each kind of damage, names the record, and fails.
TEST(SfxpackVerify, FindsDamage) {
    Source s;
    std::string pkg = s.dir / "p.exe";
    std::string out;
    ASSERT_EQ(0, RunShell(BuildCommand(s.src, pkg, ""), &out)) << out;
    std::vector<unsigned char> good;
    std::string error;
    ASSERT_TRUE(sfxpack::os::LoadFile(pkg, &good, &error)) << error;
    ReadBack rb;
    ReadPackage(pkg, &rb);
    // Where record 4 (docs\deep\readme.txt, deflated) and its archive lie.
    uint64_t rec4 = (uint64_t)rb.desc.dataOffset;
    for (int i = 0; i < 3; ++i) rec4 += 12 + rb.records[i].name.size() + rb.records[i].data.size();
    uint64_t data4 = rec4 + 12 + rb.records[3].name.size();
    // The descriptor's data entry (its RVA, then its size), and an RVA in a
    // section's memory-only tail, past its raw data: the first byte of .bss.
    sfxpack::PeHeaders pe;
    ASSERT_TRUE(sfxpack::ReadPeHeaders(good.data(), good.size(), &pe, &error)) << error;
    uint64_t dataEntry = 0;
    uint32_t tailRva = 0;
    for (const sfxpack::PeSection& sec : pe.sections) {
        if (sec.rawSize < sec.virtualSize) tailRva = sec.virtualAddress + sec.rawSize;
        if (rb.loc.fileOffset < sec.rawPointer || rb.loc.fileOffset >= (uint64_t)sec.rawPointer + sec.rawSize)
            continue;
        uint32_t rva = (uint32_t)(rb.loc.fileOffset - sec.rawPointer + sec.virtualAddress);
        for (uint64_t at = sec.rawPointer; at + 8 <= (uint64_t)sec.rawPointer + sec.rawSize; at += 4)
            if (ReadLE32(&good[at]) == rva && ReadLE32(&good[at + 4]) == DESCRIPTOR_SIZE) dataEntry = at;
    }
    ASSERT_NE(0u, dataEntry);
    ASSERT_NE(0u, tailRva);
    const std::string fewerBlocks = "totalBlocks " + std::to_string(rb.blocks - 1) + ", but the records hold";

    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> damage;
        int record;
        const char* problem;
    } cases[] = {
        {"flipped byte in deflate data", [&](std::vector<unsigned char>& b) { b[data4 + 30 + 10 + 40] ^= 0x10; }, 4,
         "archive: member readme.txt"},
        {"flipped CRC in the central directory",
         [&](std::vector<unsigned char>& b) {
             size_t cd = data4 + rb.records[3].data.size() - 22 - 46 - 10;
             b[cd + 16] ^= 1;
         },
         4, "CRC-32"},
        {"truncated file", [&](std::vector<unsigned char>& b) { b.resize(b.size() - 1); }, 0,
         "shorter than packageSize"},
        {"wrong totalBlocks",
         [&](std::vector<unsigned char>& b) { WriteLE32(&b[rb.loc.fileOffset + DESC_TOTAL_BLOCKS_OFS], 99); }, 0,
         "totalBlocks 99, but the records hold"},
        {"totalBlocks smaller than the records hold",
         [&](std::vector<unsigned char>& b) {
             WriteLE32(&b[rb.loc.fileOffset + DESC_TOTAL_BLOCKS_OFS], (uint32_t)rb.blocks - 1);
         },
         0, fewerBlocks.c_str()},
        {"descriptor data in a section's memory-only tail",
         [&](std::vector<unsigned char>& b) { WriteLE32(&b[dataEntry], tailRva); }, 0, "lies outside the file"},
        {"packageSize short of the records",
         [&](std::vector<unsigned char>& b) {
             WriteLE32(&b[rb.loc.fileOffset + DESC_PACKAGE_SIZE_OFS], (uint32_t)b.size() - 5);
         },
         0, "but the records end at"},
        {"unsafe name",
         [&](std::vector<unsigned char>& b) {
             // Record 4's name "docs\deep\readme.txt" becomes "..\\..\\readme.txt",
             // padded to the same length with a leading directory.
             std::string evil = "x\\..\\..\\a\\readme.txt";
             ASSERT_EQ(rb.records[3].name.size(), evil.size());
             std::memcpy(&b[rec4 + 4], evil.data(), evil.size());
             ScrambleWith(scrambleKey, &b[rec4 + 4], (int32_t)evil.size());
         },
         4, "unsafe name"},
        {"nameLength 261",
         [&](std::vector<unsigned char>& b) { WriteLE32(&b[rec4], 261); }, 4, "nameLength 261 is outside 1..260"},
        {"dataSize past the end",
         [&](std::vector<unsigned char>& b) { WriteLE32(&b[data4 - 4], 0x7FFFFFF0); }, 4, "reaches past the end"},
        {"central directory offset at garbage",
         [&](std::vector<unsigned char>& b) {
             // The end record's central directory offset points at garbage.
             size_t eocd = data4 + rb.records[3].data.size() - 22;
             WriteLE32(&b[eocd + 16], 3);
         },
         4, "bad central directory signature"},
        {"end record's signature gone",
         [&](std::vector<unsigned char>& b) { b[data4 + rb.records[3].data.size() - 22] ^= 0xFF; }, 4,
         "no end of central directory record"},
        {"central directory name running past the end record",
         [&](std::vector<unsigned char>& b) {
             size_t cd = data4 + rb.records[3].data.size() - 22 - 46 - 10;
             WriteLE16(&b[cd + 28], 0x7FFF);
         },
         4, "central directory header cut short"},
        {"wrong magic", [&](std::vector<unsigned char>& b) { WriteLE32(&b[rb.loc.fileOffset], 403); }, 0,
         "descriptor magic 403, not 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bad = good;
        c.damage(bad);
        sfxpack::ScanOptions o;
        o.checkArchives = true;
        sfxpack::PackageScan scan;
        sfxpack::ScanPackage(bad, o, &scan);
        bool found = false;
        for (const sfxpack::Problem& p : scan.problems)
            if (p.record == c.record && p.text.find(c.problem) != std::string::npos) found = true;
        std::string all;
        for (const sfxpack::Problem& p : scan.problems) all += std::to_string(p.record) + " " + p.name + ": " + p.text + "\n";
        EXPECT_TRUE(found) << all;
    }
    // The command line: exit 2, the record's index and name in the message.
    std::vector<unsigned char> bad = good;
    bad[data4 + 30 + 10 + 40] ^= 0x10;
    WriteBytes(s.dir / "bad.exe", std::string(bad.begin(), bad.end()));
    EXPECT_EQ(2, RunShell(Sfxpack() + " verify " + Quote(s.dir / "bad.exe"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("record 4 (docs\\deep\\readme.txt): archive: member readme.txt")) << out;
}

// verify runs the stub's real archive reader over the memory seam: what it
// reads is served from memory and what it writes only counted.
TEST(SfxpackVerify, RealArchiveReaderWritesNothingToDisk) {
    if (!ArchiveReaderBuilt()) GTEST_SKIP() << "the stub's archive reader is not built in this tree";
    ScratchDir dir;
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    std::string text(50000, 'z');
    sfxpack::Deflater* c = sfxpack::NewDeflater(6);
    std::vector<unsigned char> zip = sfxpack::BuildOneMemberZip(
        "member.txt", (const unsigned char*)text.data(), text.size(), 0x271E, 0x7F44, c, nullptr);
    sfxpack::FreeDeflater(c);
    {
        sfxpack::MemorySeam seam;
        seam.Serve("docs\\~QX_CMPX.~~~", zip.data(), zip.size());
        EXPECT_EQ(1, ExtractArchiveHere(seam.Os(), "docs\\~QX_CMPX.~~~"));
        ASSERT_EQ(1u, seam.Sinks().size());
        const sfxpack::SinkFile& f = seam.Sinks()[0];
        EXPECT_EQ("member.txt", f.path);
        EXPECT_EQ(text.size(), f.size);
        EXPECT_TRUE(f.closed);
        EXPECT_EQ(0x20u, f.attributes & 0x20u);
        EXPECT_EQ(0, seam.OpenHandles());
    }
    EXPECT_TRUE(ListDir(dir.path()).empty());
    ASSERT_EQ(0, chdir("/"));
}

namespace {

// -o onto what is already there, for build and for repack: a symbolic link
// (or a chain of them, or one naming nothing yet) is followed and the file
// it names replaced, the links staying links; a package replaced keeps its
// mode, and its owner and group where the system allows (root here); the
// output is a new file, so another hard link keeps the old package.
TEST(SfxpackOutput, ReplacesWhatALinkNamesKeepingModeAndOwner) {
    ScratchDir dir;
    WriteBytes(dir / "src/a.txt", "alpha");
    std::string out;
    ASSERT_EQ(0, RunShell(BuildCommand(dir / "src", dir / "base.exe", ""), &out)) << out;
    const bool root = geteuid() == 0;
    struct Row {
        const char* command;  // "build" or "repack"
    } rows[] = {{"build"}, {"repack"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.command);
        std::string d = dir / r.command;
        std::filesystem::create_directories(d + "/real");
        WriteBytes(d + "/real/pkg.exe", "old");
        ASSERT_EQ(0, chmod((d + "/real/pkg.exe").c_str(), 0640));
        if (root) {
            ASSERT_EQ(0, chown((d + "/real/pkg.exe").c_str(), 65534, 1));
        }
        ASSERT_EQ(0, link((d + "/real/pkg.exe").c_str(), (d + "/hard.exe").c_str()));
        ASSERT_EQ(0, symlink("real/pkg.exe", (d + "/link.exe").c_str()));
        ASSERT_EQ(0, symlink("link.exe", (d + "/chain.exe").c_str()));
        ASSERT_EQ(0, symlink("real/new.exe", (d + "/dangling.exe").c_str()));
        auto write = [&](const std::string& target, const std::string& product) {
            std::string c = std::string(r.command) == "build"
                                ? BuildCommand(dir / "src", target, "--product " + product)
                                : Sfxpack() + " repack -q " + Quote(dir / "base.exe") + " -o " + Quote(target) +
                                      " --product " + product;
            return RunShell(c, &out);
        };
        struct Case {
            const char* through;
            const char* product;
        } cases[] = {{"link.exe", "One"}, {"chain.exe", "Two"}, {"dangling.exe", "Three"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.through);
            EXPECT_EQ(0, write(d + "/" + c.through, c.product)) << out;
            std::string named = std::string(c.through) == "dangling.exe" ? "/real/new.exe" : "/real/pkg.exe";
            ReadBack back;
            ReadPackage(d + named, &back);
            EXPECT_STREQ(c.product, back.desc.productName);
            struct stat st;
            ASSERT_EQ(0, lstat((d + "/" + c.through).c_str(), &st));
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        struct stat st;
        ASSERT_EQ(0, stat((d + "/real/pkg.exe").c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 07777);
        if (root) {
            EXPECT_EQ(65534u, st.st_uid);
            EXPECT_EQ(1u, st.st_gid);
        }
        EXPECT_EQ("old", ReadBytes(d + "/hard.exe"));
        EXPECT_EQ((std::vector<std::string>{"new.exe", "pkg.exe"}), ListDir(d + "/real"));
    }
}

}  // namespace
