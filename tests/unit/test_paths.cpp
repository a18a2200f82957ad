// SPDX-License-Identifier: Zlib
// The path helpers (single- and double-byte code pages) and the rules of the
// work-directory choice.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/path_helpers.h"
#include "base/sizes.h"
#include "extract/workdir.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"

namespace {

// Checks the path string helpers first, then the choice of a work directory against a made-up
// system. The helpers receive their code page steps as an argument, but the candidate builders and
// ChooseWorkDir use the global platform table, so both fixtures call platformReset to keep a
// changed entry from reaching the next test. For ChooseWorkDir, the World functions replace table
// entries, answer from g_world and log the drives asked about and the directories made. Each row
// therefore has to load g_world before the call and compare the logs after it.
class Paths : public testing::Test {
protected:
    void TearDown() override { platformReset(); }
};

// The separator stays with the directory part. One at the very start does not split off a
// directory when text follows, so "\FILE.TXT" stays whole, but a lone "\" is all directory. A
// slash is ordinary text when the separator is a backslash.
TEST_F(Paths, SplitAtLastSeparator) {
    struct Row {
        const char* path;
        const char* dir;
        const char* rest;
    } rows[] = {
        {"C:\\APP\\DATA\\FILE.TXT", "C:\\APP\\DATA\\", "FILE.TXT"},
        {"APP\\DATA\\", "APP\\DATA\\", ""},
        {"FILE.TXT", "", "FILE.TXT"},
        {"\\FILE.TXT", "", "\\FILE.TXT"},
        {"\\", "\\", ""},
        {"", "", ""},
        {"a/b", "", "a/b"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        char dir[64], rest[64];
        SplitAtLastSeparator(&kSingleByteSteps, r.path, dir, rest, '\\');
        EXPECT_STREQ(dir, r.dir);
        EXPECT_STREQ(rest, r.rest);
    }
}

// Counting starts at 1 and offsets at 0. The result 0 has two meanings, a separator on the first
// byte or none found, so a caller cannot tell "\APP\" with n = 1 from a miss. An n of 0 or below
// also gives 0.
TEST_F(Paths, NthSeparatorOffset) {
    struct Row {
        const char* text;
        int n;
        int offset;
    } rows[] = {
        {"APP\\DATA\\", 1, 3}, {"APP\\DATA\\", 2, 8}, {"APP\\DATA\\", 3, 0},
        {"\\APP\\", 1, 0},     {"\\APP\\", 2, 4},     {"APP\\", 0, 0},
        {"APP\\", -1, 0},      {"", 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.text << " n=" << r.n);
        EXPECT_EQ(NthSeparatorOffset(&kSingleByteSteps, r.text, '\\', r.n), r.offset);
    }
}

TEST_F(Paths, JoinPathRefusesWhatDoesNotFit) {
    // JoinPath is given no size, so the buffer must have PATH_BUFFER_SIZE bytes: 204 + 50 + 5 =
    // 259 characters and the NUL are the most it takes.
    char out[PATH_BUFFER_SIZE];
    const std::string a = "C:\\" + std::string(200, 'a') + "\\", b(50, 'b');  // 204 + 50
    EXPECT_EQ(JoinPath(out, a.c_str(), b.c_str(), "12345"), 1);  // 259 bytes
    EXPECT_EQ(std::string(out), a + b + "12345");
    // One byte more and the path is refused, never cut into another one.
    EXPECT_EQ(JoinPath(out, a.c_str(), b.c_str(), "123456"), 0);
    // A refused join also clears the earlier result, so a caller that misses the return value does
    // not go on with an old path.
    EXPECT_STREQ(out, "");
}

// An empty path gets no backslash, since that would turn "no directory" into the root. Stripping
// removes one backslash at most, and turns a lone "\" into an empty string.
TEST_F(Paths, TrailingBackslashHelpers) {
    struct Row {
        const char* path;
        const char* ensured;
        const char* stripped;
        bool endsWithBackslash;
    } rows[] = {
        {"", "", "", false},
        {"C:\\TEMP", "C:\\TEMP\\", "C:\\TEMP", false},
        {"C:\\TEMP\\", "C:\\TEMP\\", "C:\\TEMP", true},
        {"C:\\TEMP\\\\", "C:\\TEMP\\\\", "C:\\TEMP\\", true},
        {"\\", "\\", "", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        char buf[64];
        strcpy(buf, r.path);
        EnsureTrailingBackslash(&kSingleByteSteps, buf);
        EXPECT_STREQ(buf, r.ensured);
        // Both helpers edit in place, so the second needs a fresh copy of the path.
        strcpy(buf, r.path);
        StripTrailingBackslash(&kSingleByteSteps, buf);
        EXPECT_STREQ(buf, r.stripped);
        EXPECT_EQ(EndsWithChar(&kSingleByteSteps, r.path, '\\'), r.endsWithBackslash);
    }
}

// A backslash code counts only where a character starts, so the helpers have to walk from the
// front of the string. Looking at the last byte alone would give the wrong answer for this path.
TEST_F(Paths, DoubleByteTrailByteIsNeverASeparator) {
    const CodePageSteps cp932 = CodePageStepsOf(932);
    // "DIR\" followed by the character 0x95 0x5C, whose trail byte is the
    // backslash's code.
    const char* path = "DIR\\\x95\x5C";
    char buf[64], dir[64], rest[64];
    strcpy(buf, path);
    EnsureTrailingBackslash(&cp932, buf);
    EXPECT_STREQ(buf, "DIR\\\x95\x5C\\");
    strcpy(buf, path);
    StripTrailingBackslash(&cp932, buf);
    EXPECT_STREQ(buf, path);
    EXPECT_FALSE(EndsWithChar(&cp932, path, '\\'));
    EXPECT_FALSE(EndsWithChar(&cp932, path, '\x5C'));
    SplitAtLastSeparator(&cp932, path, dir, rest, '\\');
    EXPECT_STREQ(dir, "DIR\\");
    EXPECT_STREQ(rest, "\x95\x5C");
    // The literal is in two pieces because a hex escape takes every hex digit after it, and the A
    // would become part of the number. No separator is found here, so the directory is empty.
    SplitAtLastSeparator(&cp932, "\x95\x5C" "A", dir, rest, '\\');
    EXPECT_STREQ(dir, "");
    // Offsets count bytes, not characters: the double-byte character fills bytes 0 and 1, the
    // separators are at 2 and 4.
    EXPECT_EQ(NthSeparatorOffset(&cp932, "\x95\x5C\\X\\", '\\', 1), 2);
    EXPECT_EQ(NthSeparatorOffset(&cp932, "\x95\x5C\\X\\", '\\', 2), 4);
    // The same bytes in code page 1252 are two characters, the second a
    // backslash.
    EXPECT_TRUE(EndsWithChar(&kSingleByteSteps, path, '\\'));
}

// Sizes are compared in sectors, and the free count must be strictly greater. With 8 sectors to a
// cluster, 4079 clusters give 32,632 sectors, one more than needed, and 4078 give too few.
TEST(WorkDirRules, SpaceRule) {
    // A 16,707,003-byte program on 512-byte sectors needs 32,631 sectors.
    EXPECT_TRUE(HasRoom(16707003, 8, 512, 4079));   // 32,632 free
    EXPECT_FALSE(HasRoom(16707003, 8, 512, 4078));  // 32,624 free
    // Needed equal to free is refused: 32,631 + 1 needed vs 32,632.
    EXPECT_FALSE(HasRoom(16707003 + 512, 8, 512, 4079));
    // A sector size of 0 has to be refused before it is used as a divisor.
    EXPECT_FALSE(HasRoom(100, 8, 0, 1000));
    // The product is unsigned 32-bit, as the system computes it.
    EXPECT_TRUE(HasRoom(0xFFFFFFFFu, 8, 512, 2000000));
}

// The candidate is the TEMP value with its ASCII letters raised and one final backslash ensured.
// The root is just the first three characters of that, which for a network path is not a usable
// share name but "\\S", and for a lone backslash is that one character.
TEST(WorkDirRules, TempCandidate) {
    struct Row {
        const char* temp;
        const char* candidate;
        const char* root;
    } rows[] = {
        {"c:\\temp", "C:\\TEMP\\", "C:\\"},
        {"C:\\TEMP\\", "C:\\TEMP\\", "C:\\"},
        {"", "\\", "\\"},
        {"\\\\server\\share\\temp", "\\\\SERVER\\SHARE\\TEMP\\", "\\\\S"},
        {"z:\\tmp\\a\xf1o", "Z:\\TMP\\A\xf1O\\", "Z:\\"},  // accented letters stay
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.temp);
        // Three characters and the NUL are all RootPathOf needs.
        char candidate[WORK_DIR_SIZE], root[4];
        ASSERT_EQ(MakeTempCandidate(r.temp, candidate, sizeof candidate), 1);
        EXPECT_STREQ(candidate, r.candidate);
        RootPathOf(candidate, root);
        EXPECT_STREQ(root, r.root);
    }
    // A value that does not fit with its backslash is refused, never cut.
    char candidate[WORK_DIR_SIZE];
    std::string fits = "C:\\" + std::string(123, 't');  // 126 + "\" = 127
    EXPECT_EQ(MakeTempCandidate(fits.c_str(), candidate, sizeof candidate), 1);
    EXPECT_EQ(MakeTempCandidate((fits + "t").c_str(), candidate, sizeof candidate), 0);
    // This value is 127 characters long too, but already has its backslash, so nothing is added
    // and it fits, unlike the one ending in "t".
    EXPECT_EQ(MakeTempCandidate((fits + "\\").c_str(), candidate, sizeof candidate), 1);
    EXPECT_EQ(MakeTempCandidate(std::string(300, 'x').c_str(), candidate, sizeof candidate), 0);
}

TEST_F(Paths, UpperCasingLeavesDoubleByteCharactersAlone) {
    // MakeTempCandidate takes no steps argument, so the code page must be changed in the global
    // table. TearDown undoes it.
    platform.codePage = CodePageStepsOf(932);
    // 0x83 0x63 is a katakana letter whose trail byte is the code of "c";
    // raising it would name another directory (0x83 0x43).
    char candidate[WORK_DIR_SIZE];
    // The single-byte "x" right after the pair must still be raised, which shows that the walk
    // finds its place again behind a double-byte character.
    ASSERT_EQ(MakeTempCandidate("c:\\\x83\x63x\\temp", candidate, sizeof candidate), 1);
    EXPECT_STREQ(candidate, "C:\\\x83\x63X\\TEMP\\");
    ASSERT_EQ(MakeFallbackCandidate("c:\\w\x83\x63", candidate, sizeof candidate), 1);
    EXPECT_STREQ(candidate, "C:\\W\x83\x63\\~TEMPEX.DIR");
}

// A backslash is put between the directory and the folder name only if one is lacking, so "C:\"
// does not get two. The result has no final backslash.
TEST(WorkDirRules, FallbackCandidate) {
    char candidate[WORK_DIR_SIZE];
    ASSERT_EQ(MakeFallbackCandidate("C:\\windows", candidate, sizeof candidate), 1);
    EXPECT_STREQ(candidate, "C:\\WINDOWS\\~TEMPEX.DIR");
    ASSERT_EQ(MakeFallbackCandidate("C:\\", candidate, sizeof candidate), 1);
    EXPECT_STREQ(candidate, "C:\\~TEMPEX.DIR");
    // With its final backslash it must fit 127 characters.
    std::string win = "C:\\" + std::string(111, 'w');  // 114 + 1 + 11 + 1 = 127
    // The candidate itself is only 126 characters here. The limit already counts the backslash
    // that the finished work directory carries, so adding it later cannot overflow.
    EXPECT_EQ(MakeFallbackCandidate(win.c_str(), candidate, sizeof candidate), 1);
    EXPECT_EQ(MakeFallbackCandidate((win + "w").c_str(), candidate, sizeof candidate), 0);
}

// What the system answers ChooseWorkDir, per drive root.
struct Drive {
    bool removable;
    bool freeSpaceFails;
    uint32_t freeClusters;  // of 8 sectors of 512 bytes
};

// The defaults describe a system where the program can be found and measured but no drive has
// room, so a row must list the drives it wants accepted. The text pointers are borrowed and must
// outlive the call under test.
struct WorkDirWorld {
    const char* programPath = "C:\\PKG\\SETUP.EXE";
    int64_t programLength = 40960;
    const char* temp = nullptr;  // no TEMP
    const char* windowsDir = "C:\\windows";
    bool fallbackExists = false;
    std::map<std::string, Drive> drives;
    std::vector<std::string> asked;  // drive roots, in order
    std::vector<std::string> made;   // directories created
} g_world;

// A handle that is merely non-null. The World functions never look behind it.
PlatformFile* const kProgram = reinterpret_cast<PlatformFile*>(1);

// Returns the length without the NUL, or 0 when there is no path or the buffer is too small;
// nothing is written in that case.
uint32_t WorldProgramPath(const Platform*, char* buf, uint32_t size) {
    std::string p = g_world.programPath;
    if (p.empty() || p.size() + 1 > size) return 0;
    memcpy(buf, p.c_str(), p.size() + 1);
    return (uint32_t)p.size();
}
PlatformFile* WorldOpen(const Platform*, const char* path, int mode) {
    // The comparison is by content, and the mode must match too, so opening the program in another
    // way fails the row instead of passing unnoticed.
    return path == std::string(g_world.programPath) && mode == PF_OPEN_READ_DENY_WRITE ? kProgram : nullptr;
}
int64_t WorldLength(const Platform*, PlatformFile*) { return g_world.programLength; }
int WorldClose(const Platform*, PlatformFile*) { return 1; }
int WorldEnvironment(const Platform*, const char* name, char* buf, uint32_t size) {
    // A missing TEMP returns 0, while an empty one goes on and returns 1 with an empty string. Two
    // rows depend on that difference.
    if (std::string(name) != "TEMP" || g_world.temp == nullptr) return 0;
    std::string v = g_world.temp;
    if (v.size() + 1 > size) return 0;
    memcpy(buf, v.c_str(), v.size() + 1);
    return 1;
}
uint32_t WorldWindowsDirectory(const Platform*, char* buf, uint32_t size) {
    std::string w = g_world.windowsDir;
    if (w.empty() || w.size() + 1 > size) return 0;
    memcpy(buf, w.c_str(), w.size() + 1);
    return (uint32_t)w.size();
}
int WorldRemovable(const Platform*, const char* root) {
    // Only this question is logged, so asked shows each drive whose type was queried, in order,
    // and an early exit leaves it empty.
    g_world.asked.push_back(root);
    return g_world.drives[root].removable;
}
int WorldFreeSpace(const Platform*, const char* root, uint32_t* spc, uint32_t* bps, uint32_t* free) {
    const Drive& d = g_world.drives[root];
    // On failure the outputs are left unwritten, so the caller may not use them.
    if (d.freeSpaceFails) return 0;
    *spc = 8;
    *bps = 512;
    *free = d.freeClusters;
    return 1;
}
int WorldMakeDir(const Platform*, const char* path) {
    // The attempt is logged even when the folder exists already. The return value then is 0, and
    // that is what decides whether the folder counts as owned.
    g_world.made.push_back(path);
    return !g_world.fallbackExists;
}

class ChooseWorkDirTest : public testing::Test {
protected:
    void SetUp() override {
        // Clears what an earlier test left in the global before the entries that read it are
        // installed.
        g_world = WorkDirWorld();
        platform.programPath = WorldProgramPath;
        platform.openFile = WorldOpen;
        platform.fileLength = WorldLength;
        platform.closeFile = WorldClose;
        platform.getEnvironment = WorldEnvironment;
        platform.getWindowsDirectory = WorldWindowsDirectory;
        platform.isRemovableDrive = WorldRemovable;
        platform.getDiskFreeSpace = WorldFreeSpace;
        platform.createDirectory = WorldMakeDir;
    }
    void TearDown() override { platformReset(); }
};

// The rows follow the choice step by step: the program's own path, TEMP, then the folder under the
// Windows directory. TEMP is passed over if it is missing, too long, on a removable drive, or
// without known room. The removable drive has 99 free clusters, so space cannot be the reason
// there. When the fallback has no room either, the folder has still been created, hence an empty
// result with ownership 1.
TEST_F(ChooseWorkDirTest, TempWhenItsDriveTakesThePackageElseTheFallback) {
    // 40,960 bytes need 81 sectors: 11 clusters (88 sectors) are room, 10
    // (80) are not.
    const std::string longTemp = "C:\\" + std::string(124, 't');  // 128 with its backslash
    struct Row {
        const char* name;
        // The overlong case points into longTemp, which is declared before the table and so
        // outlives it.
        const char* temp;
        std::map<std::string, Drive> drives;
        bool fallbackExists;
        const char* windowsDir;
        const char* programPath;
        int result;
        const char* workDir;
        int owns;
        std::vector<std::string> asked;
        std::vector<std::string> made;
    } rows[] = {
        {"TEMP on a fixed drive with room", "c:\\Temp", {{"C:\\", {false, false, 11}}}, false, "C:\\windows",
         "C:\\PKG\\SETUP.EXE", 1, "C:\\TEMP\\", 0, {"C:\\"}, {}},
        {"TEMP on a removable drive", "r:\\tmp", {{"C:\\", {false, false, 11}}, {"R:\\", {true, false, 99}}},
         false, "C:\\windows", "C:\\PKG\\SETUP.EXE", 1, "C:\\WINDOWS\\~TEMPEX.DIR\\", 1,
         {"R:\\", "C:\\"}, {"C:\\WINDOWS\\~TEMPEX.DIR"}},
        {"TEMP without room, the fallback exists already", "D:\\t",
         {{"C:\\", {false, false, 11}}, {"D:\\", {false, false, 10}}}, true, "C:\\windows",
         "C:\\PKG\\SETUP.EXE", 1, "C:\\WINDOWS\\~TEMPEX.DIR\\", 0, {"D:\\", "C:\\"},
         {"C:\\WINDOWS\\~TEMPEX.DIR"}},
        {"TEMP whose free space cannot be read", "D:\\t",
         {{"C:\\", {false, false, 11}}, {"D:\\", {false, true, 0}}}, false, "C:\\windows",
         "C:\\PKG\\SETUP.EXE", 1, "C:\\WINDOWS\\~TEMPEX.DIR\\", 1, {"D:\\", "C:\\"},
         {"C:\\WINDOWS\\~TEMPEX.DIR"}},
        {"no TEMP", nullptr, {{"C:\\", {false, false, 11}}}, false, "C:\\windows", "C:\\PKG\\SETUP.EXE", 1,
         "C:\\WINDOWS\\~TEMPEX.DIR\\", 1, {"C:\\"}, {"C:\\WINDOWS\\~TEMPEX.DIR"}},
        {"an empty TEMP is the current drive's root", "", {{"\\", {false, false, 11}}}, false, "C:\\windows",
         "C:\\PKG\\SETUP.EXE", 1, "\\", 0, {"\\"}, {}},
        {"a TEMP too long for the buffer is refused, not cut", longTemp.c_str(),
         {{"C:\\", {false, false, 11}}}, false, "C:\\windows", "C:\\PKG\\SETUP.EXE", 1,
         "C:\\WINDOWS\\~TEMPEX.DIR\\", 1, {"C:\\"}, {"C:\\WINDOWS\\~TEMPEX.DIR"}},
        {"no room anywhere: none, the new folder stays owned", "D:\\t",
         {{"C:\\", {false, false, 10}}, {"D:\\", {false, false, 10}}}, false, "C:\\windows",
         "C:\\PKG\\SETUP.EXE", 0, "", 1, {"D:\\", "C:\\"}, {"C:\\WINDOWS\\~TEMPEX.DIR"}},
        {"no Windows directory", nullptr, {}, false, "", "C:\\PKG\\SETUP.EXE", 0, "", 0, {}, {}},
        {"no path of its own: nothing is asked", "c:\\Temp", {{"C:\\", {false, false, 11}}}, false,
         "C:\\windows", "", 0, "", 0, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh world for each row empties both logs; otherwise the drives of earlier rows would
        // still be in asked.
        g_world = WorkDirWorld();
        g_world.temp = r.temp;
        g_world.drives = r.drives;
        g_world.fallbackExists = r.fallbackExists;
        g_world.windowsDir = r.windowsDir;
        g_world.programPath = r.programPath;
        // This text and the 7 below are values no row expects, so the comparisons show that
        // ChooseWorkDir sets both outputs, on failure as well.
        char workDir[WORK_DIR_SIZE] = "stale";
        ownsWorkDir = 7;
        EXPECT_EQ(ChooseWorkDir(workDir), r.result);
        EXPECT_STREQ(workDir, r.workDir);
        EXPECT_EQ(ownsWorkDir, r.owns);
        EXPECT_EQ(g_world.asked, r.asked);
        EXPECT_EQ(g_world.made, r.made);
    }
}

}  // namespace
