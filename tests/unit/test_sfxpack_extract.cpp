// SPDX-License-Identifier: Zlib
// sfxpack extract: packages built by the real binary extracted by the real
// binary; names, contents and dates on disk; the refusals (existing files,
// passwords, unsafe or damaged records) checked to leave nothing behind,
// inside the target folder or out of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "package/descriptor.h"
#include "base/texts.h"
#include "sfxpack/read/package_extract.h"
#include "sfxpack/base/default_key.h"
#include "sfxpack/image/pe_resources.h"
#include "support/package_test_support.h"
#include "tests/support/zip_fixture.h"

using namespace package_test;
namespace fs = std::filesystem;

namespace {

// Every file below `dir`, relative, with its bytes.
std::vector<std::pair<std::string, std::string>> Tree(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), dir).string(), ReadBytes(e.path()));
    std::sort(out.begin(), out.end());
    return out;
}

int64_t MTime(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return (int64_t)st.st_mtime;
}

void SetMTime(const std::string& path, int64_t t) {
    struct timespec ts[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), ts, 0));
}

std::string Extract(const std::string& pkg, const std::string& dir, const std::string& extra = "",
                    const std::string& env = "") {
    return env + " " + Sfxpack() + " extract " + Quote(pkg) + " -C " + Quote(dir) + " " + extra;
}

// Where the first record's parts lie in a package file.
struct FirstRecord {
    size_t nameAt = 0, nameLength = 0;
    size_t zipAt = 0, zipSize = 0;
};

// Record `index` (0-based) of a package file.
FirstRecord LocateRecord(const std::string& bytes, int index) {
    FirstRecord r;
    sfxpack::ResourceLocation loc;
    std::string why;
    EXPECT_TRUE(sfxpack::FindNamedResource((const unsigned char*)bytes.data(), bytes.size(), SFX_DESCRIPTOR_TYPE,
                                           SFX_DESCRIPTOR_NAME, &loc, &why))
        << why;
    PackageDescriptor d;
    EXPECT_EQ(EXTRACT_OK, ParseDescriptor((const unsigned char*)bytes.data() + loc.fileOffset, loc.size, &d));
    size_t at = (size_t)d.dataOffset;
    for (int i = 0; i < index; ++i) {
        size_t n = ReadLE32((const unsigned char*)bytes.data() + at);
        at += 12 + n + ReadLE32((const unsigned char*)bytes.data() + at + 8 + n);
    }
    r.nameLength = ReadLE32((const unsigned char*)bytes.data() + at);
    r.nameAt = at + 4;
    r.zipSize = ReadLE32((const unsigned char*)bytes.data() + at + 8 + r.nameLength);
    r.zipAt = at + 12 + r.nameLength;
    return r;
}

FirstRecord LocateFirstRecord(const std::string& bytes) { return LocateRecord(bytes, 0); }

// Give a record another stored name of the same length.
void PatchRecordName(const std::string& pkg, const std::string& name, int index = 0) {
    std::string bytes = ReadBytes(pkg);
    FirstRecord r = LocateRecord(bytes, index);
    ASSERT_EQ(r.nameLength, name.size());
    std::string scrambled = name;
    ScrambleWith(sfxpack::kDefaultScrambleKey, (unsigned char*)&scrambled[0], (int32_t)scrambled.size());
    bytes.replace(r.nameAt, name.size(), scrambled);
    WriteBytes(pkg, bytes);
}

// Rename the first record's archive member (local and central header).
void PatchFirstMemberName(const std::string& pkg, const std::string& member) {
    std::string bytes = ReadBytes(pkg);
    FirstRecord r = LocateFirstRecord(bytes);
    std::string zip = bytes.substr(r.zipAt, r.zipSize);
    size_t central = zip.find(std::string("PK\1\2", 4));
    ASSERT_NE(std::string::npos, central);
    ASSERT_EQ(member.size(), ReadLE16((const unsigned char*)zip.data() + 26));
    zip.replace(30, member.size(), member);
    zip.replace(central + 46, member.size(), member);
    bytes.replace(r.zipAt, r.zipSize, zip);
    WriteBytes(pkg, bytes);
}

// Nested names in cp1252, an empty file, a stored and a deflated member.
struct Source {
    ScratchDir dir;
    std::string src = dir / "src";
    std::string pkg = dir / "p.exe";
    Source() {
        WriteBytes(src + "/SETUP.EXE", "MZ setup");
        WriteBytes(src + "/Año/Ñandú/Configuración.txt", "config\n");
        std::string text;
        for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 70) + "\n";
        WriteBytes(src + "/Año/deep/readme.txt", text);
        WriteBytes(src + "/data/noise.bin", ZipNoise(30000, 3));
        WriteBytes(src + "/empty", "");
    }
    int Build(const std::string& extra = "", const std::string& env = "") {
        std::string out;
        int rc = RunShell(env + " " + Sfxpack() + " build " + Quote(src) + " -o " + Quote(pkg) + " --quiet " + extra,
                          &out);
        EXPECT_EQ(0, rc) << out;
        return rc;
    }
};

}  // namespace

// Built and extracted again: the same tree, names as UTF-8 on disk, bytes
// equal, each file dated with its own time; the times are local times, so
// the same package extracted under another zone is shifted by its offset.
TEST(SfxpackExtract, RoundTripNamesContentsAndLocalDates) {
    Source s;
    // 2020-06-15 10:20:30 in Tokyo (UTC+9, no daylight saving) and a second
    // file one odd second later (DOS times keep even seconds).
    const int64_t t1 = 1592184030, t2 = 1592184031 + 3600;
    SetMTime(s.src + "/Año/Ñandú/Configuración.txt", t1);
    SetMTime(s.src + "/data/noise.bin", t2);
    ASSERT_EQ(0, s.Build("", "TZ=Asia/Tokyo"));

    std::string out, tokyo = s.dir / "tokyo", utc = s.dir / "utc";
    ASSERT_EQ(0, RunShell(Extract(s.pkg, tokyo, "--jobs 3", "TZ=Asia/Tokyo"), &out)) << out;
    EXPECT_EQ(Tree(s.src), Tree(tokyo));
    EXPECT_EQ(t1, MTime(tokyo + "/Año/Ñandú/Configuración.txt"));
    EXPECT_EQ(t2 - 1, MTime(tokyo + "/data/noise.bin"));

    ASSERT_EQ(0, RunShell(Extract(s.pkg, utc, "--quiet --jobs 1", "TZ=UTC"), &out)) << out;
    EXPECT_EQ("", out);
    EXPECT_EQ(Tree(s.src), Tree(utc));
    EXPECT_EQ(t1 + 9 * 3600, MTime(utc + "/Año/Ñandú/Configuración.txt"));
    // Nothing but the files: no temporary file is left beside them.
    EXPECT_EQ((std::vector<std::string>{"Configuración.txt"}), ListDir(utc + "/Año/Ñandú"));
}

// Code page 932: names whose second bytes are backslashes (0x5C in ソ and
// 表) are split by characters, not bytes, and land as UTF-8.
TEST(SfxpackExtract, DoubleByteNamesKeepTheirTrailBackslashes) {
    ScratchDir dir;
    std::string src = dir / "src", pkg = dir / "p.exe", x = dir / "x", out;
    WriteBytes(src + "/ソフト/表.txt", "table");
    WriteBytes(src + "/readme.txt", "read me");
    ASSERT_EQ(0, RunShell(Sfxpack() + " build " + Quote(src) + " -o " + Quote(pkg) + " --quiet --codepage 932",
                          &out))
        << out;
    ASSERT_EQ(0, RunShell(Extract(pkg, x, "--quiet --codepage 932"), &out)) << out;
    EXPECT_EQ(Tree(src), Tree(x));
}

// Two records for one file: the later one wins, as in the stub, whatever
// the number of threads.
TEST(SfxpackExtract, LaterRecordOfTheSameNameWins) {
    ScratchDir dir;
    std::string src = dir / "src", pkg = dir / "p.exe", out;
    WriteBytes(src + "/a/x.txt", "first");
    WriteBytes(src + "/b/x.txt", "second, and longer");
    ASSERT_EQ(0, RunShell(Sfxpack() + " build " + Quote(src) + " -o " + Quote(pkg) + " --quiet", &out)) << out;
    PatchRecordName(pkg, "a\\x.txt", 1);
    // --strict refuses the package before anything is written.
    EXPECT_EQ(2, RunShell(Extract(pkg, dir / "strict", "--strict"), &out));
    EXPECT_EQ(0u, out.find("sfxpack: a/x.txt: written again by record 2 (a\\x.txt); the later record wins\n"
                           "sfxpack: 1 warning; --strict makes them errors, nothing was written\n"))
        << out;
    EXPECT_FALSE(Exists(dir / "strict"));
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        std::string x = dir / (std::string("x") + jobs);
        ASSERT_EQ(0, RunShell(Extract(pkg, x, std::string("--jobs ") + jobs), &out)) << out;
        EXPECT_NE(std::string::npos, out.find("later record wins")) << out;
        EXPECT_EQ("second, and longer", ReadBytes(x + "/a/x.txt"));
        EXPECT_FALSE(Exists(x + "/b"));
    }
}

// Existing files stop the whole extraction before anything is written: a
// changed file keeps its bytes and a deleted one is not made again; with
// --force every file is written anew.
TEST(SfxpackExtract, ExistingFilesNeedForce) {
    Source s;
    ASSERT_EQ(0, s.Build());
    std::string out, x = s.dir / "x";
    ASSERT_EQ(0, RunShell(Extract(s.pkg, x, "--quiet"), &out)) << out;
    WriteBytes(x + "/SETUP.EXE", "changed");
    ASSERT_EQ(0, ::unlink((x + "/empty").c_str()));

    EXPECT_EQ(3, RunShell(Extract(s.pkg, x), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("SETUP.EXE: exists")) << out;
    EXPECT_NE(std::string::npos, out.find("--force")) << out;
    EXPECT_EQ("changed", ReadBytes(x + "/SETUP.EXE"));
    EXPECT_FALSE(Exists(x + "/empty"));

    ASSERT_EQ(0, RunShell(Extract(s.pkg, x, "--force --quiet"), &out)) << out;
    EXPECT_EQ(Tree(s.src), Tree(x));
}

// The password gates the extraction (the payload is not encrypted): none or
// a wrong one writes nothing; the right one from a file or the environment
// extracts.
TEST(SfxpackExtract, PasswordIsNeeded) {
    Source s;
    WriteBytes(s.dir / "pw", "contraseña\n");
    ASSERT_EQ(0, s.Build("--password-file " + Quote(s.dir / "pw")));
    WriteBytes(s.dir / "wrong", "contrasena\n");
    struct Row {
        const char* name;
        std::string extra, env;
        int rc;
    } rows[] = {
        {"none", "", "", 2},
        {"wrong", "--password-file " + Quote(s.dir / "wrong"), "", 2},
        {"a prefix of it", "--password contrase", "", 2},
        {"right, from a file", "--password-file " + Quote(s.dir / "pw"), "", 0},
        {"right, from the environment", "", "SFXPACK_PASSWORD=contraseña", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string out, x = s.dir / ("x-" + std::to_string(r.rc) + r.name);
        EXPECT_EQ(r.rc, RunShell(Extract(s.pkg, x, r.extra + " --quiet", r.env), &out)) << out;
        if (r.rc == 0) {
            EXPECT_EQ(Tree(s.src), Tree(x));
        } else {
            EXPECT_FALSE(Exists(x)) << "something was written";
        }
    }
}

// Stored names and member names that could lead out of the target folder,
// patched into a built package, are refused before anything is written:
// nothing appears in the folder, beside it, or at the root.
TEST(SfxpackExtract, RefusesUnsafeNamesAndWritesNothing) {
    struct Row {
        const char* name;
        std::string storedName;  // the first record's, 11 bytes like "xx\evil.txt"
        std::string memberName;  // its archive member's, 8 bytes like "evil.txt"
    } rows[] = {
        {"parent directory", "..\\evil.txt", "evil.txt"},
        {"drive", "C:\\evil.txt", "evil.txt"},
        {"leading backslash", "\\x\\evil.txt", "evil.txt"},
        {"slash", "xx/evil.txt", "evil.txt"},
        {"colon (stream)", "xx\\ev:l.txt", "evil.txt"},
        {"device directory", "NUL\\evi.txt", "evil.txt"},
        {"member climbing out", "xx\\evil.txt", "..\\l.txt"},
        {"member of another name", "xx\\evil.txt", "evil.exe"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScratchDir dir;
        std::string src = dir / "src", pkg = dir / "p.exe", x = dir / "box/x", out;
        WriteBytes(src + "/xx/evil.txt", "evil");
        ASSERT_EQ(0, RunShell(Sfxpack() + " build " + Quote(src) + " -o " + Quote(pkg) + " --quiet", &out)) << out;
        PatchRecordName(pkg, r.storedName);
        PatchFirstMemberName(pkg, r.memberName);
        EXPECT_EQ(2, RunShell(Extract(pkg, x), &out)) << out;
        EXPECT_NE(std::string::npos, out.find("record 1")) << out;
        EXPECT_FALSE(Exists(dir / "box")) << "something was written";
        EXPECT_FALSE(Exists(dir / "evil.txt"));
        EXPECT_FALSE(Exists("/evil.txt"));
    }
}

// A directory level that is a symbolic link is not followed, even with
// --force: the link could lead anywhere.
TEST(SfxpackExtract, DoesNotFollowLinkedDirectories) {
    Source s;
    ASSERT_EQ(0, s.Build());
    std::string out, x = s.dir / "x", elsewhere = s.dir / "elsewhere";
    fs::create_directories(x);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, x + "/data");
    EXPECT_EQ(3, RunShell(Extract(s.pkg, x, "--force"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("symbolic link")) << out;
    EXPECT_TRUE(Tree(elsewhere).empty());
    EXPECT_TRUE(Tree(x).empty());
}

// A damaged member (one byte of stored data changed) fails its CRC check:
// the error names the record, and neither the file nor a temporary one is
// left; an existing file of that name keeps its bytes even with --force.
TEST(SfxpackExtract, CrcFailureNamesTheRecordAndKeepsTheOldFile) {
    ScratchDir dir;
    std::string src = dir / "src", pkg = dir / "p.exe", x = dir / "x", out;
    WriteBytes(src + "/data/noise.bin", ZipNoise(5000, 9));  // incompressible: stored
    ASSERT_EQ(0, RunShell(Sfxpack() + " build " + Quote(src) + " -o " + Quote(pkg) + " --quiet", &out)) << out;
    std::string bytes = ReadBytes(pkg);
    FirstRecord r = LocateFirstRecord(bytes);
    bytes[r.zipAt + 30 + 9 + 2500] ^= 0x01;  // local header, "noise.bin", middle of the data
    WriteBytes(pkg, bytes);
    WriteBytes(x + "/data/noise.bin", "old");

    EXPECT_EQ(2, RunShell(Extract(pkg, x, "--force"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("record 1 (data\\noise.bin)")) << out;
    EXPECT_NE(std::string::npos, out.find("CRC")) << out;
    EXPECT_EQ((std::vector<std::string>{"noise.bin"}), ListDir(x + "/data"));
    EXPECT_EQ("old", ReadBytes(x + "/data/noise.bin"));
}

// Usage and input errors: exit codes as the other commands give them.
TEST(SfxpackExtract, ExitCodes) {
    Source s;
    ASSERT_EQ(0, s.Build());
    WriteBytes(s.dir / "not-a-package", "MZ nothing");
    struct Row {
        const char* name;
        std::string args;
        int rc;
    } rows[] = {
        {"no package", "extract", 1},
        {"unknown option", "extract " + Quote(s.pkg) + " --frobnicate", 1},
        {"two passwords", "extract " + Quote(s.pkg) + " --password a --password b", 1},
        {"missing file", "extract " + Quote(s.dir / "missing.exe"), 3},
        {"not a package", "extract " + Quote(s.dir / "not-a-package") + " -C " + Quote(s.dir / "y"), 2},
        {"help", "extract --help", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string out;
        EXPECT_EQ(r.rc, RunShell(Sfxpack() + " " + r.args, &out)) << out;
    }
    EXPECT_FALSE(Exists(s.dir / "y"));
}

// The record's DOS date and time as local time; values that are no date
// are refused, so that no file gets a rolled-over date.
TEST(SfxpackExtract, DosDateTimeAsLocalTime) {
    const char* saved = getenv("TZ");
    std::string keep = saved ? saved : "";
    setenv("TZ", "Etc/GMT+3", 1);  // UTC-3
    tzset();
    struct Row {
        const char* name;
        uint32_t dosDateTime;
        bool ok;
        int64_t expected;
    } rows[] = {
        {"30 Aug 1999 15:58:08", 0x271Eu | (0x7F44u << 16), true, 936028688 + 3 * 3600},
        {"1 Jan 1980 00:00:00", 0x0021u, true, 315532800 + 3 * 3600},
        {"month 0", 0x0001u, false, 0},
        {"30 February 2000", (20u << 9) | (2u << 5) | 30u, false, 0},
        {"hour 24", 0x271Eu | ((24u << 11) << 16), false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int64_t t = 0;
        EXPECT_EQ(r.ok, sfxpack::UnixTimeFromDosDateTime(r.dosDateTime, &t));
        if (r.ok) {
            EXPECT_EQ(r.expected, t);
        }
    }
    if (saved) setenv("TZ", keep.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// A glob selects by the whole relative path: '*' and '?' within a folder
// name (a character, not a byte), '**' as a part for any number of folders,
// a folder name for everything below it; backslashes as in the stored names.
TEST(SfxpackExtract, PatternsSelectByRelativePath) {
    struct Row {
        const char* pattern;
        const char* path;
        bool selects;
    } rows[] = {
        {"data/noise.bin", "data/noise.bin", true},
        {"*.bin", "data/noise.bin", false},
        {"*/*.bin", "data/noise.bin", true},
        {"**.bin", "data/noise.bin", false},
        {"**/*.bin", "noise.bin", true},
        {"**/*.bin", "data/deep/noise.bin", true},
        {"data/**", "data/deep/noise.bin", true},
        {"data", "data/noise.bin", true},
        {"data/", "data/noise.bin", true},
        {"dat", "data/noise.bin", false},
        {"Año/*/readme.txt", "Año/deep/readme.txt", true},
        {"A?o", "Año/deep/readme.txt", true},
        {"A??o", "Año/deep/readme.txt", false},
        {"Año\\deep", "Año/deep/readme.txt", true},
        {"./SETUP.EXE", "SETUP.EXE", true},
        {"setup.exe", "SETUP.EXE", false},
        {"", "SETUP.EXE", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " " + r.path);
        EXPECT_EQ(r.selects, sfxpack::PatternSelects(r.pattern, r.path));
    }
}

// extract PATTERN... writes the selected files only; a pattern that selects
// nothing is an error naming it, and nothing is written. With --stdout the
// selected files' bytes follow one another in record order and nothing
// lands on disk.
TEST(SfxpackExtract, SubsetToFilesOrToStandardOutput) {
    Source s;
    ASSERT_EQ(0, s.Build());
    std::string out, x = s.dir / "x";
    ASSERT_EQ(0, RunShell(Extract(s.pkg, x, "'Año/**/*.txt' empty --quiet"), &out)) << out;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& f : Tree(s.src))
        if (f.first != "SETUP.EXE" && f.first != "data/noise.bin") expected.push_back(f);
    EXPECT_EQ(expected, Tree(x));

    EXPECT_EQ(2, RunShell(Extract(s.pkg, s.dir / "y", "empty '*.dll'"), &out)) << out;
    EXPECT_EQ("sfxpack: *.dll: no file in the package matches\n", out);
    EXPECT_FALSE(Exists(s.dir / "y"));

    std::string file = s.dir / "out.bin";
    ASSERT_EQ(0, RunShell("cd " + Quote(s.dir.path()) + " && " + Sfxpack() + " extract " + Quote(s.pkg) +
                              " data SETUP.EXE 'Año\\deep' --stdout > " + Quote(file),
                          &out))
        << out;
    EXPECT_EQ("sfxpack: " + s.pkg + ": 3 files, " + std::to_string(ReadBytes(file).size()) +
                  " bytes written to standard output\n",
              out);
    // Record order is the stored names' byte order: A\xF1o\..., SETUP.EXE, data\...
    EXPECT_TRUE(ReadBytes(file) == ReadBytes(s.src + "/Año/deep/readme.txt") + ReadBytes(s.src + "/SETUP.EXE") +
                                       ReadBytes(s.src + "/data/noise.bin"));
    EXPECT_EQ((std::vector<std::string>{"out.bin", "p.exe", "src", "x"}), ListDir(s.dir.path()));
    EXPECT_EQ(1, RunShell(Sfxpack() + " extract " + Quote(s.pkg) + " --stdout -C " + Quote(x), &out)) << out;
}
