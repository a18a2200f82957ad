// The path helpers (single- and double-byte code pages) and the rules of the
// work-directory choice.
#include <gtest/gtest.h>

#include <string>

#include "base/path_helpers.h"
#include "extract/workdir.h"
#include "platform/platform_posix.h"

namespace {

class Paths : public testing::Test {
protected:
    void TearDown() override { platformPosixSetCodePage(1252); }
};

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
        SplitAtLastSeparator(r.path, dir, rest, '\\');
        EXPECT_STREQ(dir, r.dir);
        EXPECT_STREQ(rest, r.rest);
    }
}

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
        EXPECT_EQ(NthSeparatorOffset(r.text, '\\', r.n), r.offset);
    }
}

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
        EnsureTrailingBackslash(buf);
        EXPECT_STREQ(buf, r.ensured);
        strcpy(buf, r.path);
        StripTrailingBackslash(buf);
        EXPECT_STREQ(buf, r.stripped);
        EXPECT_EQ(EndsWithChar(r.path, '\\'), r.endsWithBackslash);
    }
}

TEST_F(Paths, DoubleByteTrailByteIsNeverASeparator) {
    platformPosixSetCodePage(932);
    // "DIR\" followed by the character 0x95 0x5C, whose trail byte is the
    // backslash's code.
    const char* path = "DIR\\\x95\x5C";
    char buf[64], dir[64], rest[64];
    strcpy(buf, path);
    EnsureTrailingBackslash(buf);
    EXPECT_STREQ(buf, "DIR\\\x95\x5C\\");
    strcpy(buf, path);
    StripTrailingBackslash(buf);
    EXPECT_STREQ(buf, path);
    EXPECT_FALSE(EndsWithChar(path, '\\'));
    EXPECT_FALSE(EndsWithChar(path, '\x5C'));
    SplitAtLastSeparator(path, dir, rest, '\\');
    EXPECT_STREQ(dir, "DIR\\");
    EXPECT_STREQ(rest, "\x95\x5C");
    SplitAtLastSeparator("\x95\x5C" "A", dir, rest, '\\');
    EXPECT_STREQ(dir, "");
    EXPECT_EQ(NthSeparatorOffset("\x95\x5C\\X\\", '\\', 1), 2);
    EXPECT_EQ(NthSeparatorOffset("\x95\x5C\\X\\", '\\', 2), 4);
    // The same bytes in code page 1252 are two characters, the second a
    // backslash.
    platformPosixSetCodePage(1252);
    EXPECT_TRUE(EndsWithChar(path, '\\'));
}

TEST(WorkDirRules, SpaceRule) {
    // A 16,707,003-byte program on 512-byte sectors needs 32,631 sectors.
    EXPECT_TRUE(HasRoom(16707003, 8, 512, 4079));   // 32,632 free
    EXPECT_FALSE(HasRoom(16707003, 8, 512, 4078));  // 32,624 free
    // Needed equal to free is refused: 32,631 + 1 needed vs 32,632.
    EXPECT_FALSE(HasRoom(16707003 + 512, 8, 512, 4079));
    EXPECT_FALSE(HasRoom(100, 8, 0, 1000));
    // The product is unsigned 32-bit, as the system computes it.
    EXPECT_TRUE(HasRoom(0xFFFFFFFFu, 8, 512, 2000000));
}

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
    EXPECT_EQ(MakeTempCandidate((fits + "\\").c_str(), candidate, sizeof candidate), 1);
    EXPECT_EQ(MakeTempCandidate(std::string(300, 'x').c_str(), candidate, sizeof candidate), 0);
}

TEST_F(Paths, UpperCasingLeavesDoubleByteCharactersAlone) {
    platformPosixSetCodePage(932);
    // 0x83 0x63 is a katakana letter whose trail byte is the code of "c";
    // raising it would name another directory (0x83 0x43).
    char candidate[WORK_DIR_SIZE];
    ASSERT_EQ(MakeTempCandidate("c:\\\x83\x63x\\temp", candidate, sizeof candidate), 1);
    EXPECT_STREQ(candidate, "C:\\\x83\x63X\\TEMP\\");
    ASSERT_EQ(MakeFallbackCandidate("c:\\w\x83\x63", candidate, sizeof candidate), 1);
    EXPECT_STREQ(candidate, "C:\\W\x83\x63\\~TEMPEX.DIR");
}

TEST(WorkDirRules, FallbackCandidate) {
    char candidate[WORK_DIR_SIZE];
    ASSERT_EQ(MakeFallbackCandidate("C:\\windows", candidate, sizeof candidate), 1);
    EXPECT_STREQ(candidate, "C:\\WINDOWS\\~TEMPEX.DIR");
    ASSERT_EQ(MakeFallbackCandidate("C:\\", candidate, sizeof candidate), 1);
    EXPECT_STREQ(candidate, "C:\\~TEMPEX.DIR");
    // With its final backslash it must fit 127 characters.
    std::string win = "C:\\" + std::string(111, 'w');  // 114 + 1 + 11 + 1 = 127
    EXPECT_EQ(MakeFallbackCandidate(win.c_str(), candidate, sizeof candidate), 1);
    EXPECT_EQ(MakeFallbackCandidate((win + "w").c_str(), candidate, sizeof candidate), 0);
}

}  // namespace
