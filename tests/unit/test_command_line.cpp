// SPDX-License-Identifier: Zlib
// The follow-on command line: quoting, the caller's arguments without
// passwords, the command's tail, "-sms" for SETUP, and the length limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/command_line.h"

namespace {

std::string Build(const std::string& command, const std::string& workDir,
                  std::vector<std::string> args, size_t size = COMMAND_LINE_LIMIT) {
    args.insert(args.begin(), "package.exe");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = (int)args.size();
    size_t length = FollowOnLineLength(command.c_str(), workDir.c_str(), argc, argv.data());
    std::string out(size + 1, '#');
    if (!BuildFollowOnLine(command.c_str(), workDir.c_str(), argc, argv.data(), &out[0], size))
        return "<refused>";
    // The measured length is the written one.
    EXPECT_EQ(strlen(out.c_str()), length);
    // Nothing is written past the terminator.
    EXPECT_EQ(out.find_first_not_of('#', length + 1), std::string::npos);
    return out.c_str();
}

TEST(FollowOnLine, Cases) {
    struct Row {
        const char* name;
        const char* command;
        const char* workDir;
        std::vector<std::string> args;
        const char* line;
    } rows[] = {
        {"the documented example", "setup.exe /q", "D:\\TMP\\", {"-s", "abc"},
         "\"D:\\TMP\\setup.exe\" -s abc /q -sms"},
        {"no arguments, no tail", "prog.exe", "C:\\T\\", {}, "\"C:\\T\\prog.exe\""},
        {"-p never passed, whatever follows", "prog.exe", "C:\\T\\",
         {"-psecret", "-p", "x", "-pa b"}, "\"C:\\T\\prog.exe\" x"},
        {"-P, -f2, /p and -s passed", "prog.exe", "C:\\T\\", {"-Psecret", "-f2log.txt", "/p", "-sms"},
         "\"C:\\T\\prog.exe\" -Psecret -f2log.txt /p -sms"},
        {"an argument with blanks gets no quotes", "prog.exe", "C:\\T\\", {"two words"},
         "\"C:\\T\\prog.exe\" two words"},
        {"tail keeps its blanks, caller's arguments first", "bin\\prog.exe  a  b", "C:\\T\\", {"z"},
         "\"C:\\T\\bin\\prog.exe\" z  a  b"},
        {"SETUP found in the tail, any case", "run.exe /setup", "C:\\T\\", {},
         "\"C:\\T\\run.exe\" /setup -sms"},
        {"SETUP in the program part", "MySetUp.EXE", "C:\\T\\", {}, "\"C:\\T\\MySetUp.EXE\" -sms"},
        {"SETUP in the work dir does not count", "run.exe", "C:\\SETUP\\", {},
         "\"C:\\SETUP\\run.exe\""},
        {"SETUP in an argument does not count", "run.exe", "C:\\T\\", {"setup"},
         "\"C:\\T\\run.exe\" setup"},
        {"SETU P is no SETUP", "setu p.exe", "C:\\T\\", {}, "\"C:\\T\\setu\" p.exe"},
        {"empty work dir", "setup.exe", "", {}, "\"setup.exe\" -sms"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Build(r.command, r.workDir, r.args), r.line);
    }
}

TEST(FollowOnLine, RefusesWhatDoesNotFit) {
    // "C:\T\prog.exe" in quotes is 15 characters; with " " + arg the line
    // is 16 + arg length.
    const std::string work = "C:\\T\\";
    const size_t room = COMMAND_LINE_LIMIT - 1;  // characters before the terminator
    std::string fits(room - 16, 'a');
    EXPECT_EQ(Build("prog.exe", work, {fits}).size(), room);
    EXPECT_EQ(Build("prog.exe", work, {fits + "a"}), "<refused>");
    // A larger buffer does not lift the system's limit.
    EXPECT_EQ(Build("prog.exe", work, {fits + "a"}, 2 * COMMAND_LINE_LIMIT), "<refused>");
    // A buffer smaller than the line is never overrun.
    EXPECT_EQ(Build("prog.exe", work, {"abc"}, 19), "<refused>");
    EXPECT_EQ(Build("prog.exe", work, {"abc"}, 20), "\"C:\\T\\prog.exe\" abc");
}

}  // namespace
