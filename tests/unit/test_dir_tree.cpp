// SPDX-License-Identifier: Zlib
// Record directories: the error-number table, MakeDirTree with its probe,
// and RemoveDirTree's order and its refusal to touch the work directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "extract/dir_tree.h"
#include "support/extract_package.h"
#include "support/fault_seam.h"

namespace {

// Checks how record directories are made, probed and removed, and how system error codes become
// error numbers. The directory tests work on real temporary directories, while FaultSeam injects
// errors and records each call, so both the outcome and the order of calls are compared. Making
// goes from the top level down and stops with a message at the first level that cannot be used;
// removing goes from the deepest level up and must end below the work directory.
TEST(ErrorNumberFromWin32, MapsEveryRowAndItsEdges) {
    // Besides single codes the table pins the edges of two ranges: 19 to 36 give 13 and 188 to 202
    // give 8, with 18, 37, 187 and 203 just outside. A code without a row gives 22.
    struct Row {
        uint32_t win32;
        int number;
    } rows[] = {
        {0, 22},    {1, 22},    {2, 2},     {3, 2},     {4, 24},    {5, 13},    {6, 9},
        {7, 12},    {8, 12},    {9, 12},    {10, 7},    {11, 8},    {12, 22},   {13, 22},
        {14, 22},   {15, 2},    {16, 13},   {17, 18},   {18, 2},    {19, 13},   {32, 13},
        {33, 13},   {36, 13},   {37, 22},   {53, 2},    {65, 13},   {67, 2},    {80, 17},
        {82, 13},   {83, 13},   {87, 22},   {89, 11},   {108, 13},  {109, 32},  {112, 28},
        {114, 9},   {128, 10},  {129, 10},  {130, 9},   {131, 22},  {132, 13},  {145, 41},
        {158, 13},  {161, 2},   {164, 11},  {167, 13},  {183, 17},  {187, 22},  {188, 8},
        {195, 8},   {202, 8},   {203, 22},  {206, 2},   {215, 11},  {1816, 12}, {1817, 22},
        // Codes that alias a row in their low 16 bits map to nothing.
        {65536 + 2, 22}, {65536 + 183, 22}, {0xFFFFFFFFu, 22},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.win32);
        EXPECT_EQ(ErrorNumberFromWin32(r.win32), r.number);
    }
}

class DirTree : public ::testing::Test {
protected:
    ExtractTempDir dir;
    FaultSeam fault;
    std::string W(const std::string& rel) const { return dir.Win() + rel; }
};

// A failed creation does not end the walk by itself. An existing level is passed over, even if it
// is a file, and so is a full disk; the trouble then shows at the next level, whose parent is
// missing or no directory. Access denied and a sharing violation are settled by the probe: the
// level passes only if a file can be created in it.
TEST_F(DirTree, MakeDirTreeCases) {
    struct Row {
        const char* name;
        const char* preDir;    // made before the call ("" none)
        const char* preFile;   // a file made before the call ("" none)
        const char* workBelow; // the work directory below the temporary one
        const char* rel;
        uint32_t mkdirError;   // injected into the first creation (0 none)
        bool probeFails;
        int result;
        const char* failedLevel;             // named by string 9, or nullptr
        std::vector<std::string> mkdirs;     // creation attempts, in order
    } rows[] = {
        {"levels top down", "", "", "", "APP\\DATA\\", 0, false, 1, nullptr,
         {"APP", "APP\\DATA"}},
        {"existing levels pass", "APP\\DATA", "", "", "APP\\DATA\\", 0, false, 1, nullptr,
         {"APP FAILED", "APP\\DATA FAILED"}},
        {"file at the last level passes", "", "APP", "", "APP\\", 0, false, 1, nullptr,
         {"APP FAILED"}},
        {"file at a higher level fails the next", "", "APP", "", "APP\\DATA\\", 0, false, 0,
         "APP\\DATA", {"APP FAILED", "APP\\DATA FAILED"}},
        {"missing work dir", "", "", "GONE\\", "A\\B\\", 0, false, 0, "GONE\\A", {"GONE\\A FAILED"}},
        {"access denied, probe works", "APP", "", "", "APP\\", WIN32_ERROR_ACCESS_DENIED, false, 1, nullptr, {"APP FAILED"}},
        {"access denied, probe fails", "APP", "", "", "APP\\", WIN32_ERROR_ACCESS_DENIED, true, 0, "APP", {"APP FAILED"}},
        {"sharing violation counts as denied", "APP", "", "", "APP\\", WIN32_ERROR_SHARING_VIOLATION, true, 0, "APP",
         {"APP FAILED"}},
        {"disk full passes over, next level fails", "", "", "", "APP\\DATA\\", WIN32_ERROR_DISK_FULL, false, 0,
         "APP\\DATA", {"APP FAILED", "APP\\DATA FAILED"}},
        {"empty relative dir", "", "", "", "", 0, false, 1, nullptr, {}},
        {"leading backslash has no level", "", "", "", "\\APP\\", 0, false, 1, nullptr, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets its own directory and seam, so the "first call" counted by FailNth and the
        // event list start anew.
        ExtractTempDir local;
        FaultSeam f;
        std::string work = local.Win() + r.workBelow;
        std::string rel = r.rel;
        if (*r.preDir) std::filesystem::create_directories(local.Host(r.preDir));
        if (*r.preFile) WriteBytes(local.Host(r.preFile), "x");
        // Only the first creation fails, so in the disk full row the second one fails by itself,
        // because APP was never made.
        if (r.mkdirError) f.FailNth(FK_CREATE_DIR, 1, r.mkdirError);
        // Limited to PF_CREATE_WRITE, the mode in which the probe file is opened.
        if (r.probeFails) f.FailNth(FK_OPEN, 1, WIN32_ERROR_ACCESS_DENIED, PF_CREATE_WRITE);

        EXPECT_EQ(MakeDirTree(&platform, work.c_str(), rel.c_str()), r.result);

        std::vector<std::string> expectMkdirs;
        for (const std::string& m : r.mkdirs) expectMkdirs.push_back(local.Win() + m);
        EXPECT_EQ(f.EventsOf("mkdir "), expectMkdirs);
        if (r.failedLevel) {
            // One message at most: the level that fails is named and the walk ends there.
            ASSERT_EQ(f.messages.size(), 1u);
            EXPECT_EQ(f.messages[0],
                      "No fue posible generar el directorio " + local.Win() + r.failedLevel + ".");
            EXPECT_EQ(f.messageOwners[0], MSG_OWNER_NONE);
        } else {
            EXPECT_TRUE(f.messages.empty());
        }
        // Success does not always mean that the directory exists: a file may hold its name, and an
        // empty text or a leading backslash gives no level to create.
        if (r.result == 1 && *r.rel && !*r.preFile && r.rel[0] != '\\') {
            EXPECT_TRUE(ExtractIsDir(local.Host(r.rel)));
        }
        // The probe never stays behind.
        EXPECT_FALSE(ExtractFileExists(local.Host("APP/p~~~~~~~.zxw")));
    }
}

TEST_F(DirTree, IsDirWritableProbesAndLeavesNothing) {
    // A probe file left from an earlier run must neither make the check fail nor survive it.
    WriteBytes(dir.Host("p~~~~~~~.zxw"), "old probe");
    // Without the trailing backslash the function has to add one; the open event below shows the
    // joined path.
    std::string noSlash = dir.Win().substr(0, dir.Win().size() - 1);
    EXPECT_EQ(IsDirWritable(&platform, noSlash.c_str()), 1);
    EXPECT_EQ(fault.EventsOf("open "),
              std::vector<std::string>{std::to_string(PF_CREATE_WRITE) + " " + W("p~~~~~~~.zxw")});
    EXPECT_FALSE(ExtractFileExists(dir.Host("p~~~~~~~.zxw")));
    // The probe cannot be created in a directory that does not exist, so the answer is 0.
    EXPECT_EQ(IsDirWritable(&platform, W("MISSING\\").c_str()), 0);
}

TEST_F(DirTree, RemoveDirTreeGoesDeepestFirstAndStopsAtWorkDir) {
    std::filesystem::create_directories(dir.Host("APP/DATA/SUB"));
    RemoveDirTree(&platform, dir.Win().c_str(), "APP\\DATA\\SUB\\");
    std::vector<std::string> events = fault.events;
    // The current directory is changed first, since Windows does not remove one in use. Then each
    // level is cut off in turn, from APP\DATA\SUB to APP, and the work directory itself is not
    // tried.
    std::vector<std::string> expect = {"cd c:\\", "rmdir " + W("APP\\DATA\\SUB"),
                                       "rmdir " + W("APP\\DATA"), "rmdir " + W("APP")};
    EXPECT_EQ(events, expect);
    EXPECT_FALSE(ExtractFileExists(dir.Host("APP")));
    EXPECT_TRUE(ExtractIsDir(dir.Host()));
}

TEST_F(DirTree, RemoveDirTreeKeepsWhatIsStillUsed) {
    std::filesystem::create_directories(dir.Host("APP/DATA"));
    std::filesystem::create_directories(dir.Host("APP/OTHER"));
    // DATA goes, but APP still holds OTHER, so its removal cannot succeed. The second call empties
    // APP and takes it along.
    RemoveDirTree(&platform, dir.Win().c_str(), "APP\\DATA\\");
    EXPECT_FALSE(ExtractFileExists(dir.Host("APP/DATA")));
    EXPECT_TRUE(ExtractIsDir(dir.Host("APP/OTHER")));
    RemoveDirTree(&platform, dir.Win().c_str(), "APP\\OTHER\\");
    EXPECT_FALSE(ExtractFileExists(dir.Host("APP")));
}

TEST_F(DirTree, RemoveDirTreeNeverRemovesTheWorkDir) {
    // The work directory is empty, so any removal aimed at it would succeed.
    std::string leaf = dir.Host().substr(dir.Host().rfind('/') + 1);
    std::string upper = leaf, lower = leaf;
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    // The texts without any real level, those with dots that lead to the work directory or above
    // it, and a drive root must all end without a single removal.
    const std::string rels[] = {"", "\\", "\\\\", ".\\", "..\\", "A\\..\\", "..\\" + leaf + "\\",
                                "..\\" + upper + "\\", "..\\" + lower + "\\", "C:\\"};
    for (const std::string& rel : rels) {
        SCOPED_TRACE(rel);
        FaultSeam f;
        RemoveDirTree(&platform, dir.Win().c_str(), rel.c_str());
        // Failed attempts would be listed too, so the removal must not even be tried.
        EXPECT_TRUE(f.EventsOf("rmdir ").empty());
        EXPECT_TRUE(ExtractIsDir(dir.Host()));
    }
    // Empty: not even the current directory changes.
    FaultSeam f;
    RemoveDirTree(&platform, dir.Win().c_str(), "");
    EXPECT_TRUE(f.events.empty());
}

}  // namespace
