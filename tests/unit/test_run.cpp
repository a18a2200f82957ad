// SPDX-License-Identifier: Zlib
// The option rules, the outcome table, the bounded formatter and the
// silent-mode log.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/texts.h"
#include "package/descriptor.h"
#include "run/options.h"
#include "run/silent_log.h"
#include "tests/support/file_bytes.h"

namespace {

void Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "sfxstub.exe");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    ResetOptions();
    ParseOptions((int)argv.size(), argv.data());
}

TEST(Options, RulesMatchBytesExactly) {
    const std::string p39(39, 'a'), p40(40, 'a');
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int silent;
        const char* password;
        const char* log;
    } rows[] = {
        {"nothing", {}, 0, "", ""},
        {"-s alone", {"-s"}, 1, "", ""},
        {"-sms sets silent", {"-sms"}, 1, "", ""},
        {"-S and /s change nothing", {"-S", "/s", "-P1", "/pX"}, 0, "", ""},
        {"-p takes the rest", {"-pSecret"}, 0, "Secret", ""},
        {"-p alone is empty", {"-p"}, 0, "", ""},
        {"the last -p counts", {"-pone", "-ptwo"}, 0, "two", ""},
        {"a -p of 39 bytes is kept", {"-p" + p39}, 0, p39.c_str(), ""},
        // Given but kept as nothing: no byte of it lands past the buffer.
        {"a -p of 40 bytes is not kept", {"-p" + p40}, 0, "", ""},
        {"-f2 takes the rest", {"-f2C:\\x\\log.txt"}, 0, "", "C:\\x\\log.txt"},
        {"the last -f2 counts", {"-f2a", "-f2b", "-s"}, 1, "", "b"},
        {"-f alone or -f3 is no option", {"-f", "-f3x"}, 0, "", ""},
        {"other arguments are ignored", {"abc", "-x", "/q"}, 0, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Parse(r.args);
        EXPECT_EQ(silentMode, r.silent);
        EXPECT_STREQ(cmdPassword, r.password);
        EXPECT_STREQ(logPath, r.log);
    }
}

TEST(Options, OverlongPasswordIsGivenButNeverMatches) {
    std::string p39(39, 'a'), p40(40, 'a');
    Parse({"-p" + p39});
    EXPECT_TRUE(CommandPasswordGiven());
    EXPECT_TRUE(CommandPasswordMatches(p39.c_str()));
    Parse({"-p" + p40});
    EXPECT_TRUE(CommandPasswordGiven());
    // Neither the value itself nor a prefix of it may open a package.
    EXPECT_FALSE(CommandPasswordMatches(p40.c_str()));
    EXPECT_FALSE(CommandPasswordMatches(p39.c_str()));
    EXPECT_FALSE(CommandPasswordMatches(""));
    Parse({"-p" + std::string(10000, 'x'), "-pok"});
    EXPECT_TRUE(CommandPasswordMatches("ok"));
    Parse({});
    EXPECT_FALSE(CommandPasswordGiven());
    EXPECT_TRUE(CommandPasswordMatches(""));
}

TEST(Options, OverlongLogPathMeansTheDefaultLog) {
    Parse({"-s", "-f2" + std::string(259, 'L')});
    EXPECT_EQ(strlen(logPath), 259u);
    Parse({"-s", "-f2" + std::string(260, 'L')});
    EXPECT_STREQ(logPath, "");
    Parse({"-s", "-f2" + std::string(10000, 'L'), "-f2x.log"});
    EXPECT_STREQ(logPath, "x.log");
}

TEST(Outcome, EveryCodeHasItsTreatment) {
    struct Row {
        ExtractResult code;
        unsigned stringId;
        int cleanUp;
        int formatCode;
        int formatName;
    } rows[] = {
        {EXTRACT_OK, 0, 0, 0, 0},
        {EXTRACT_NO_DESCRIPTOR, STR_EXTRACT_FAILED, 1, 1, 0},
        {EXTRACT_BAD_DESCRIPTOR, STR_EXTRACT_FAILED, 1, 1, 0},
        {EXTRACT_NO_RECORDS, STR_EXTRACT_FAILED, 1, 1, 0},
        {EXTRACT_CANNOT_OPEN_SELF, STR_EXTRACT_FAILED, 1, 1, 0},
        {EXTRACT_BAD_SIZE, STR_BAD_SIZE, 0, 0, 0},
        {EXTRACT_READ_ERROR, STR_EXTRACT_FAILED, 1, 1, 0},
        {EXTRACT_BAD_RECORD, STR_EXTRACT_FAILED, 1, 1, 0},
        {EXTRACT_CANNOT_CREATE_TEMP, STR_EXTRACT_FAILED, 1, 1, 0},
        {EXTRACT_COPY_READ_ERROR, STR_EXTRACT_FAILED, 1, 1, 0},
        {EXTRACT_COPY_WRITE_ERROR, STR_EXTRACT_FAILED, 1, 1, 0},
        {EXTRACT_WRONG_PASSWORD, STR_WRONG_PASSWORD, 0, 0, 0},
        {EXTRACT_DECLINED, 0, 0, 0, 0},
        {EXTRACT_CANNOT_MAKE_DIR, STR_EXTRACT_FAILED, 1, 1, 0},
        {EXTRACT_DECOMPRESS_FAILED, STR_DECOMPRESS_FAILED, 0, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << (int)r.code);
        Outcome o = OutcomeFor(r.code);
        EXPECT_EQ(o.destroyWindow, r.code == EXTRACT_OK);
        EXPECT_EQ(o.hideWindow, r.code != EXTRACT_OK);
        EXPECT_EQ(o.stringId, r.stringId);
        EXPECT_EQ(o.cleanUp, r.cleanUp);
        EXPECT_EQ(o.formatCode, r.formatCode);
        EXPECT_EQ(o.formatName, r.formatName);
    }
}

// The exit code of every outcome: 0 in every mode but report; in report
// mode the follow-on program's code after a success, else the code a
// deployment tool reads as that kind of failure.
TEST(ExitCode, EveryOutcomeInBothModes) {
    struct Row {
        ExtractResult code;
        uint32_t report;  // the exit code in report mode, with a follow-on code of 3010
    } rows[] = {
        {EXTRACT_OK, 3010},
        {EXTRACT_NO_DESCRIPTOR, 1392},       {EXTRACT_BAD_DESCRIPTOR, 1392}, {EXTRACT_NO_RECORDS, 1392},
        {EXTRACT_CANNOT_OPEN_SELF, 1603},    {EXTRACT_BAD_SIZE, 1392},       {EXTRACT_READ_ERROR, 1392},
        {EXTRACT_BAD_RECORD, 1392},          {EXTRACT_CANNOT_CREATE_TEMP, 1603},
        {EXTRACT_COPY_READ_ERROR, 1392},     {EXTRACT_COPY_WRITE_ERROR, 1603},
        {EXTRACT_WRONG_PASSWORD, 86},        {EXTRACT_DECLINED, 1602},
        {EXTRACT_CANNOT_MAKE_DIR, 1603},     {EXTRACT_DECOMPRESS_FAILED, 1603},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << (int)r.code);
        EXPECT_EQ(ExitCodeFor(DESCRIPTOR_EXIT_CODES_REPORT, r.code, 3010), r.report);
        // Any mode but report, values no tool writes included, exits 0.
        for (int32_t mode : {(int32_t)DESCRIPTOR_EXIT_CODES_ZERO, 2, -1, 0x7FFFFFFF})
            EXPECT_EQ(ExitCodeFor(mode, r.code, 3010), 0u) << "mode " << mode;
    }
    // After a success the follow-on program's code passes unchanged, the
    // Win32 error of a failed start and the large codes of a crash included.
    for (uint32_t followOn : {0u, 1u, 2u, 193u, 1603u, 1641u, 0xC0000005u, 0xFFFFFFFFu})
        EXPECT_EQ(ExitCodeFor(DESCRIPTOR_EXIT_CODES_REPORT, EXTRACT_OK, followOn), followOn);
    // A code the stub never makes is a failure of its own.
    EXPECT_EQ(ExitCodeFor(DESCRIPTOR_EXIT_CODES_REPORT, (ExtractResult)-15, 0), 1603u);
    EXPECT_EQ(ExitCodeFor(DESCRIPTOR_EXIT_CODES_REPORT, (ExtractResult)-128, 0), 1603u);
}

TEST(Format, PlaceholdersAndBounds) {
    char out[128];
    EXPECT_EQ(FormatText(out, sizeof out, "code=%d", nullptr, -7), 1);
    EXPECT_STREQ(out, "code=-7");  // signed: never 249
    FormatText(out, sizeof out, "%s and %d%%", "x", 2147483647L);
    EXPECT_STREQ(out, "x and 2147483647%%");
    // The inserted text is never read as a format.
    FormatText(out, sizeof out, "Esto instalar\xe1 %s.", "%s%n%d", 0);
    EXPECT_STREQ(out, "Esto instalar\xe1 %s%n%d.");
    FormatText(out, sizeof out, "%d", nullptr, -2147483647L - 1);
    EXPECT_STREQ(out, "-2147483648");
    char small[8];
    EXPECT_EQ(FormatText(small, sizeof small, "abc %s", "defghij", 0), 0);
    EXPECT_STREQ(small, "abc def");
    // A plain copy is refused, not cut: what it leaves is empty.
    EXPECT_EQ(CopyText(small, sizeof small, "1234567"), 1);
    EXPECT_STREQ(small, "1234567");
    EXPECT_EQ(CopyText(small, sizeof small, "12345678"), 0);
    EXPECT_STREQ(small, "");
}

TEST(LogPath, BareNamesGoBesideTheProgram) {
    struct Row {
        const char* option;
        const char* expected;
    } rows[] = {
        {"", "Z:\\pkg\\SETUP.LOG"},
        {"install.log", "Z:\\pkg\\install.log"},
        {"C:\\logs\\x.log", "C:\\logs\\x.log"},
        {"logs\\x.log", "logs\\x.log"},
        // A slash, a drive with no backslash and a lone leading backslash
        // all count as a bare file name.
        {"a/b.log", "Z:\\pkg\\a/b.log"},
        {"C:x.log", "Z:\\pkg\\C:x.log"},
        {"\\x.log", "Z:\\pkg\\\\x.log"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.option);
        char out[260];
        EXPECT_EQ(ComposeLogPath(r.option, "Z:\\pkg\\setup.exe", out, sizeof out), 1);
        EXPECT_STREQ(out, r.expected);
    }
}

TEST(LogPath, WhatDoesNotFitFallsBackOrGivesNoLog) {
    char out[260];
    std::string dir = "Z:\\" + std::string(240, 'd') + "\\";
    std::string program = dir + "p.exe";
    EXPECT_EQ(ComposeLogPath(std::string(30, 'n').c_str(), program.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), dir + "SETUP.LOG");
    std::string deep = "Z:\\" + std::string(252, 'd') + "\\p.exe";
    EXPECT_EQ(ComposeLogPath("", deep.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(LogPathIsRelative("logs\\x.log"));
    EXPECT_TRUE(LogPathIsRelative("\\logs\\x.log"));
    EXPECT_TRUE(LogPathIsRelative("C:logs\\x.log"));  // relative to C:'s current directory
    EXPECT_FALSE(LogPathIsRelative("C:\\logs\\x.log"));
    EXPECT_FALSE(LogPathIsRelative("\\\\server\\share\\x.log"));
}

TEST(LogLines, TextModeLinesAppendedToAnEmptiedLog) {
    char tmpl[] = "/tmp/sfx_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path log = std::filesystem::path(tmpl) / "SETUP.LOG";
    WriteBytes(log, "an earlier run");
    CreateEmptyLog(log.c_str());
    EXPECT_EQ(ReadBytes(log), "");

    AppendLogLine(log.c_str(), "one");
    AppendLogLine(log.c_str(), "two\nlines");
    AppendLogLine(log.c_str(), "");
    // A text longer than a line is cut, so that the line and its CR LF fit.
    AppendLogLine(log.c_str(), std::string(LOG_LINE_SIZE + 10, 'x').c_str());
    EXPECT_EQ(ReadBytes(log), "one\r\ntwo\r\nlines\r\n\r\n" + std::string(LOG_LINE_SIZE - 4, 'x') + "\r\n");

    // A log that cannot be opened loses the line and nothing else happens.
    AppendLogLine((std::string(tmpl) + "/missing/x.log").c_str(), "lost");
    CreateEmptyLog((std::string(tmpl) + "/missing/x.log").c_str());
    EXPECT_FALSE(std::filesystem::exists(std::string(tmpl) + "/missing"));
    std::filesystem::remove_all(tmpl);
}

}  // namespace
