// SPDX-License-Identifier: Zlib
// ExtractArchiveHere: members written into the current directory, the
// result rule, progress reports and queue drains, names refused, times and
// attributes, faults injected through the seam, and archives from real
// ZIP writers.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/zip_reader.h"
#include "base/stub_hooks.h"
#include "platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/zip_fixture.h"

namespace fs = std::filesystem;

namespace {

// Builds ZIP images in memory, writes them into a temporary working directory, extracts them there
// and checks the returned count, the files on disk and the calls made on the way. The fixture owns
// the directory and installs hooks that log to a global event list; tests that need more swap
// entries of the global platform table for wrappers, which call the originals saved in g_real
// pointers. An original has to be saved before its entry is replaced, and teardown resets both
// tables. Table-driven tests clear leftover files or events before each row. A separate test
// checks the CRC routine against zlib.
const char kArchive[] = "~QX_CMPX.~~~";

// What the call did through the seam, in order: R report (value), D drain,
// F archive read that got bytes, W member write, S seek, T set time, C close.
struct Event {
    char kind;
    // The ratio for R, the byte count for F and W, the offset for S, and 0 for the other kinds.
    int32_t value;
};
// Global because the hooks are plain functions that get no context to carry a log in. SetUp
// empties it once per test, so a test with several rows clears it itself where it matters.
std::vector<Event> g_events;

void RecordReport(int32_t ratio) { g_events.push_back({'R', ratio}); }
void RecordDrain() { g_events.push_back({'D', 0}); }


// Every test runs in <tmp>/work as the current directory, so that a name
// that escaped would land in <tmp>.
class ArchiveTest : public ::testing::Test {
protected:
    // The order matters: the old current directory is read before it is changed, and the log is
    // emptied before the hooks that fill it are installed.
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/sfx_archive_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        work_ = root_ / "work";
        fs::create_directory(work_);
        saved_ = fs::current_path();
        fs::current_path(work_);
        g_events.clear();
        stubHooks.reportArchiveProgress = RecordReport;
        stubHooks.drainMessages = RecordDrain;
    }
    void TearDown() override {
        platformReset();
        stubHooksReset();
        // Leaves the tree before it is deleted; otherwise the process would stay in a directory
        // that no longer exists.
        fs::current_path(saved_);
        std::error_code ec;
        // Extraction can leave read-only files behind, so the owner's rights are restored before
        // the removal.
        for (auto& e : fs::recursive_directory_iterator(root_, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    // Overwrites the archive of an earlier row and passes a bare relative name, so it relies on
    // the current directory that SetUp chose. Member files of earlier rows stay until the test
    // removes them.
    int32_t Extract(const std::string& bytes) {
        WriteBytes(work_ / kArchive, bytes);
        return ExtractArchiveHere(&platform, kArchive);
    }

    // The reported values in call order, with drains and traced file calls left out.
    std::vector<int32_t> Reports() const {
        std::vector<int32_t> r;
        for (const Event& e : g_events)
            if (e.kind == 'R') r.push_back(e.value);
        return r;
    }

    // The names in the work directory besides the archive.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(work_))
            if (e.path().filename() != kArchive) names.insert(e.path().filename().string());
        return names;
    }

    // root_ is the temporary directory, work_ its child that serves as current directory, and
    // saved_ the directory to return to.
    fs::path root_, work_, saved_;
};

using Contents = std::map<std::string, std::string>;

// Bytes compared without printing them: sizes and the first difference.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    // When one string is a prefix of the other, the index stops at the shorter length.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return testing::AssertionFailure() << got.size() << " bytes, want " << want.size() << ", first difference at "
                                       << i;
}

// Checks contents for the wanted names and then the whole set of names, so a surplus file fails
// just as a missing one does. The caller passes the names it found, normally from Files().
void ExpectFiles(const fs::path& dir, const std::set<std::string>& names, const Contents& want) {
    std::set<std::string> wantNames;
    for (auto& [name, content] : want) {
        wantNames.insert(name);
        EXPECT_TRUE(SameBytes(ReadBytes(dir / name), content)) << name;
    }
    EXPECT_EQ(names, wantNames);
}

// A member placed after the end record whose data is cut `cut` bytes short:
// the only way for an archive to end inside a member's data while its
// directory is still readable.
std::string MemberAfterEnd(ZipEntry e, size_t cut) {
    std::string out;
    // The local header follows one 46-byte central record with its name and the 22-byte end
    // record: for "a.bin" that is 46 + 5 + 22 = 73. The sum holds only for an entry without
    // central extra field or comment.
    e.localHeaderOffset = (uint32_t)(46 + e.name.size() + 22);
    ZipAppendCentral(out, e);
    ZipAppendEnd(out, 0, 1, (uint32_t)out.size());
    ZipAppendLocal(out, e);
    // The cut is taken from the end of the member's data while both headers keep the full size.
    // 10000 stored bytes with a cut of 4000 leave 6000 to read.
    out.resize(out.size() - cut);
    return out;
}

// ---- results ----------------------------------------------------------------

// How a row's files are compared: whole contents, each file a prefix of
// the contents given (how much of a cut deflate stream inflate gives back is
// its own business), or the names alone.
enum Compare { EXACT, PREFIX, NAMES };

// One table row. The archive is a function, so it is built when its row runs and under that row's
// trace; it may refer to the test's locals, which have to outlive the table. The result is the
// number of members extracted, or -1 after a failure.
struct ResultCase {
    const char* name;
    std::function<std::string()> archive;
    int32_t result;
    Contents files;
    Compare compare = EXACT;
};

// Adds the two looser comparisons and hands EXACT to the function above.
void ExpectFiles(const fs::path& dir, const std::set<std::string>& names, const Contents& want, Compare compare) {
    if (compare == EXACT) return ExpectFiles(dir, names, want);
    std::set<std::string> wantNames;
    for (auto& [name, content] : want) {
        wantNames.insert(name);
        if (compare == NAMES) continue;
        std::string got = ReadBytes(dir / name);
        // Strictly shorter: a file that came out whole would mean the cut had no effect. An empty
        // file passes both this and the prefix check.
        EXPECT_LT(got.size(), content.size()) << name;
        EXPECT_TRUE(SameBytes(got, content.substr(0, got.size()))) << name;
    }
    EXPECT_EQ(names, wantNames);
}

// Successful extractions, including layouts where a reader could pick the wrong field or the wrong
// end record. Each row starts with no member files and compares the count as well as the files.
TEST_F(ArchiveTest, ResultsAndFilesWritten) {
    const std::string text = ZipText(100000);
    const std::string noise = ZipNoise(9000);
    const std::vector<ResultCase> cases = {
        {"one stored member copied byte for byte", [&] { return ZipBuild({ZipStored("a.bin", noise)}).bytes; },
         1, {{"a.bin", noise}}},
        {"one deflated member", [&] { return ZipBuild({ZipDeflated("b.txt", text)}).bytes; }, 1, {{"b.txt", text}}},
        {"two members, both written, count 2",
         [&] { return ZipBuild({ZipStored("a.bin", noise), ZipDeflated("b.txt", text)}).bytes; }, 2,
         {{"a.bin", noise}, {"b.txt", text}}},
        {"a directory without file headers", [] { return ZipBuild({}).bytes; }, 0, {}},
        {"an empty stored member", [] { return ZipBuild({ZipStored("empty", "")}).bytes; }, 1, {{"empty", ""}}},
        {"deflate option bits 1 and 2 inflate as usual",
         [&] {
             std::vector<ZipEntry> es;
             // 2, 4 and 6 set bit 1, bit 2 and both. The flags are changed after compression, so
             // the data stays an ordinary deflate stream.
             for (uint16_t flags : {2, 4, 6}) {
                 es.push_back(ZipDeflated("f" + std::to_string(flags), text, flags == 2 ? 9 : 1));
                 es.back().flags = flags;
             }
             return ZipBuild(es).bytes;
         },
         3, {{"f2", text}, {"f4", text}, {"f6", text}}},
        {"the local lengths place the data, not the central ones",
         [&] {
             // The local header has a 28-byte name and 7 extra bytes, so the data starts at 30 +
             // 28 + 7 = 65; the central lengths would give 30 + 5 + 13 = 48. The file is still
             // expected as a.bin, which is the central name.
             ZipEntry e = ZipStored("a.bin", noise);
             e.localName = "a-much-longer-local-name.bin";
             e.localNameSet = true;
             e.localExtra = std::string(7, 'x');
             e.centralExtra = std::string(13, 'y');
             e.comment = "central comment";
             return ZipBuild({e}).bytes;
         },
         1, {{"a.bin", noise}}},
        {"a damaged local signature goes unnoticed",
         [&] {
             ZipImage z = ZipBuild({ZipStored("a.bin", noise)});
             // Offset 0 is the first byte of the only member's local header; the reader gets there
             // through the central directory.
             z.bytes[0] = 'X';
             return z.bytes;
         },
         1, {{"a.bin", noise}}},
        {"end record signature across the boundary of two search blocks",
         [&] {
             // Two bytes in the last block read, two in the one before it.
             return ZipBuild({ZipStored("a.bin", noise)}).bytes + std::string(ARCHIVE_BUFFER_SIZE + 2 - 22, '\0');
         },
         1, {{"a.bin", noise}}},
        {"end record signature exactly 66000 bytes before the end",
         [&] { return ZipBuild({ZipStored("a.bin", noise)}).bytes + std::string(66000 - 22, '\0'); }, 1,
         {{"a.bin", noise}}},
        {"of two end records the one nearer the end wins",
         [&] {
             // Directory Y (member b) closed by its own end record, then,
             // farther than one block on, directory X (member a) whose end
             // record's comment holds a third end record that points at Y.
             ZipEntry a = ZipStored("a.bin", noise), b = ZipStored("b.txt", "bee");
             std::string out;
             ZipAppendLocal(out, a);
             ZipAppendLocal(out, b);
             uint32_t y = (uint32_t)out.size();
             ZipAppendCentral(out, b);
             ZipAppendEnd(out, y, 1, (uint32_t)out.size() - y);
             out += std::string(5000, '\0');
             uint32_t x = (uint32_t)out.size();
             ZipAppendCentral(out, a);
             // This record sits inside the comment of the last one, so a search backwards from the
             // end meets it first. Its directory size is given as 0, and the row still expects
             // member b, so the walk may not depend on that field.
             std::string inner;
             ZipAppendEnd(inner, y, 1, 0);
             ZipAppendEnd(out, x, 1, (uint32_t)out.size() - x, "note " + inner + " end");
             return out;
         },
         1, {{"b.txt", "bee"}}},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a file left by the previous row could satisfy the next one or count as
        // surplus.
        for (const std::string& f : Files()) fs::remove(work_ / f);
        EXPECT_EQ(Extract(c.archive()), c.result);
        ExpectFiles(work_, Files(), c.files);
    }
}

// A failure that concerns one member's data is remembered in the result while later members are
// still extracted; an unknown method, an encrypted member or a broken directory ends the run.
// Either way, files already written stay on disk.
TEST_F(ArchiveTest, FailuresRecordedAndWhatStays) {
    const std::string text = ZipText(20000);
    const std::string noise = ZipNoise(10000);
    const std::vector<ResultCase> cases = {
        {"wrong CRC: written whole, later members still extracted",
         [&] {
             ZipEntry a = ZipDeflated("a.txt", text);
             // Only the recorded checksum changes, so the data itself still inflates in full and
             // the mismatch can show only after everything is written.
             a.crc ^= 1;
             return ZipBuild({a, ZipStored("b.bin", noise)}).bytes;
         },
         -1, {{"a.txt", text}, {"b.bin", noise}}},
        {"unknown method: stops at once, earlier files stay",
         [&] {
             // The bad member sits in the middle: a.bin has to remain and c.bin must not appear.
             ZipEntry b = ZipStored("b.bin", noise);
             b.method = 12;
             return ZipBuild({ZipStored("a.bin", noise), b, ZipStored("c.bin", noise)}).bytes;
         },
         -1, {{"a.bin", noise}}},
        {"encrypted member: stops at once, no file",
         [&] {
             ZipEntry b = ZipDeflated("b.txt", text);
             b.flags = 1;
             return ZipBuild({ZipStored("a.bin", noise), b}).bytes;
         },
         -1, {{"a.bin", noise}}},
        {"end record signature 66001 bytes before the end",
         [&] { return ZipBuild({ZipStored("a.bin", noise)}).bytes + std::string(66001 - 22, '\0'); }, -1, {}},
        {"no end record", [] { return ZipNoise(3000); }, -1, {}},
        {"an empty archive file", [] { return std::string(); }, -1, {}},
        {"end record cut before the directory offset",
         [&] {
             std::string z = ZipBuild({ZipStored("a.bin", noise)}).bytes;
             // The end record is cut to 18 of its 22 bytes. The directory offset occupies bytes 16
             // to 19, so just two of its four bytes remain.
             return z.substr(0, z.size() - 22 + 18);
         },
         -1, {}},
        {"bad central record after the first",
         [&] {
             ZipImage z = ZipBuild({ZipStored("a.bin", noise), ZipStored("b.bin", noise)});
             // Spoils the last signature byte of the second record. a.bin is expected all the
             // same, so members are extracted while the directory is walked, not after it has been
             // checked as a whole.
             z.bytes[z.centralOffsets[1] + 3] = 9;
             return z.bytes;
         },
         -1, {{"a.bin", noise}}},
        {"central record whose name runs past the end of the file",
         [&] {
             ZipImage z = ZipBuild({ZipStored("a.bin", noise)});
             // Offset 28 of a central record is the name length; 60000 reaches far past this
             // archive of little more than 10000 bytes.
             ZipPutLE16(z.bytes, z.centralOffsets[0] + 28, 60000);
             return z.bytes;
         },
         -1, {}},
        {"stored data cut short", [&] { return MemberAfterEnd(ZipStored("a.bin", noise), 4000); }, -1,
         {{"a.bin", noise.substr(0, 6000)}}},
        {"deflated data cut short",
         [&] {
             ZipEntry e = ZipDeflated("a.bin", noise);
             // Half of the compressed bytes are missing, so inflate runs out of input partway;
             // PREFIX accepts whatever correct start it delivered.
             return MemberAfterEnd(e, e.data.size() / 2);
         },
         -1, {{"a.bin", noise}}, PREFIX},
        {"corrupt deflate data: file stays, later member extracted",
         [&] {
             ZipEntry a = ZipDeflated("a.txt", text);
             // The low bit of 0xFF marks a final block and the next two bits form the type, 3.
             // Inflate fails before it gives any output, but the file has been created by then,
             // hence the empty a.txt.
             a.data[0] = (char)0xFF; // block type 3 does not exist
             return ZipBuild({a, ZipStored("b.bin", noise)}).bytes;
         },
         -1, {{"a.txt", ""}, {"b.bin", noise}}},
        {"local header beyond the end of the file",
         [&] {
             ZipEntry a = ZipStored("a.bin", noise);
             std::string out;
             ZipAppendCentral(out, a);
             // The central record starts at 0, and its field at 42 is the local header offset,
             // which now points far beyond the end.
             ZipPutLE32(out, 42, 1000000);
             ZipAppendEnd(out, 0, 1, (uint32_t)out.size());
             return out;
         },
         -1, {}},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : Files()) fs::remove(work_ / f);
        EXPECT_EQ(Extract(c.archive()), c.result);
        ExpectFiles(work_, Files(), c.files, c.compare);
    }
}

// Calls the extractor directly because Extract() would create an archive first.
TEST_F(ArchiveTest, MissingArchive) {
    EXPECT_LT(ExtractArchiveHere(&platform, "no-such.zip"), 0);
    EXPECT_TRUE(Files().empty());
}

// If the old file were only overwritten, 9997 of its bytes would remain behind "new".
TEST_F(ArchiveTest, ExistingMemberFileIsTruncated) {
    WriteBytes(work_ / "a.txt", std::string(10000, 'o'));
    EXPECT_EQ(Extract(ZipBuild({ZipStored("a.txt", "new")}).bytes), 1);
    EXPECT_EQ(ReadBytes(work_ / "a.txt"), "new");
}

// ---- names --------------------------------------------------------------------

PlatformFile* (*g_realOpen)(const Platform*, const char*, int);
// Names passed to a create call, in order. They are noted before the call is forwarded, so an
// attempt that fails is recorded too.
std::vector<std::string> g_created;

// The archive is opened in other modes, so it does not show up in the list.
PlatformFile* RecordCreate(const Platform* os, const char* p, int mode) {
    if (mode == PF_CREATE_READ_WRITE) g_created.push_back(p);
    return g_realOpen(os, p, mode);
}

// Each archive holds one forbidden name followed by ok.txt. The list of create calls catches an
// attempt that left no trace on disk, and the listings of sub and of the parent directory catch a
// file that landed elsewhere.
TEST_F(ArchiveTest, NamesThatLeaveTheDirectoryAreRefused) {
    // The directory has to exist; otherwise creating sub/evil.txt would fail by itself and prove
    // nothing about the name check.
    fs::create_directory(work_ / "sub");
    std::string rootBackslashed = root_.string();
    for (char& ch : rootBackslashed)
        if (ch == '/') ch = '\\';
    // The absolute names point into the test's own temporary tree, so a wrongly accepted one lands
    // where the check below looks. The name with a NUL is built with an explicit length, which
    // keeps the bytes behind the NUL.
    const std::vector<std::pair<const char*, std::string>> names = {
        {"parent, slash", "../evil.txt"},
        {"parent, backslash", "..\\evil.txt"},
        {"absolute, slash", (root_ / "evil.txt").string()},
        {"absolute, backslash", rootBackslashed + "\\evil.txt"},
        {"drive letter", "C:evil.txt"},
        {"drive and root", "C:" + rootBackslashed + "\\evil.txt"},
        {"colon (stream)", "ok.txt:evil"},
        {"directory part, slash", "sub/evil.txt"},
        {"directory part, backslash", "sub\\evil.txt"},
        {"dot dot", ".."},
        {"dots only", "..."},
        {"device", "CON"},
        {"empty", ""},
        {"NUL inside", std::string("evil.txt\0.bin", 12)},
        {"longer than a path", std::string(300, 'e')},
    };
    // Saved before the swap; the other way round the wrapper would call itself without end.
    g_realOpen = platform.openFile;
    platform.openFile = RecordCreate;
    for (auto& [label, name] : names) {
        SCOPED_TRACE(label);
        fs::remove(work_ / "ok.txt");
        g_created.clear();
        EXPECT_LT(Extract(ZipBuild({ZipStored(name, "evil"), ZipStored("ok.txt", "fine")}).bytes), 0);
        // The refused member creates nothing; the next one is extracted.
        EXPECT_EQ(g_created, std::vector<std::string>{"ok.txt"});
        EXPECT_EQ(Files(), (std::set<std::string>{"ok.txt", "sub"}));
        EXPECT_TRUE(fs::is_empty(work_ / "sub"));
        std::set<std::string> above;
        // The archive and ok.txt are both inside work, so nothing but work may appear at this
        // level.
        for (auto& e : fs::directory_iterator(root_)) above.insert(e.path().filename().string());
        EXPECT_EQ(above, std::set<std::string>{"work"});
    }
}

// ---- progress -----------------------------------------------------------------

TEST_F(ArchiveTest, ProgressReports) {
    struct Case {
        const char* name;
        std::function<std::string()> archive;
        std::vector<int32_t> reports;
    };
    // The ratio is the member data consumed so far over the compressed size of all members. With
    // data at 39, the refill at 20480 has consumed 20441 of 30531 bytes, which is 66; counting the
    // header as well would give 67. With two members of 10000 bytes, b's first refill stands at
    // 10000 + 4061 of 20000, which is 70. An empty total gives the single report -1.
    const std::vector<Case> cases = {
        // 9-byte name: data at 39; refills at 4096 ... 28672.
        {"stored, 30531 bytes at 39", [] { return ZipBuild({ZipStored("setup.exe", ZipNoise(30531))}).bytes; },
         {13, 26, 40, 53, 66, 80, 93, 100}},
        // Deflate at level 0 wraps 30526 bytes in one 5-byte stored block.
        {"deflated, 30531 bytes at 39",
         [] {
             ZipEntry e = ZipDeflated("setup.exe", ZipNoise(30526), 0);
             // The expected ratios hold only for this compressed size, so a zlib that packed the
             // data differently would show up here first.
             EXPECT_EQ(e.compressedSize, 30531u);
             return ZipBuild({e}).bytes;
         },
         {13, 26, 40, 53, 66, 80, 93, 100}},
        {"an empty stored member", [] { return ZipBuild({ZipStored("empty", "")}).bytes; }, {-1}},
        // Blocks start at each member's local header: b's header is at
        // 10035, so its refills are at 14131 and 18227.
        {"two members share one total",
         [] { return ZipBuild({ZipStored("a.bin", ZipNoise(10000, 1)), ZipStored("b.bin", ZipNoise(10000, 2))}).bytes; },
         {20, 40, 50, 70, 90, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp clears the log only once, so without this the reports of earlier rows would be
        // counted again.
        g_events.clear();
        EXPECT_GE(Extract(c.archive()), 1);
        EXPECT_EQ(Reports(), c.reports);
    }
}

// For large totals the ratio is done / (total / 100), not done * 100 / total. With 1239753 bytes
// the divisor is 12397: the fourth refill has done 16384 - 38 = 16346 bytes, giving 1, and the
// last 1236954, giving 99.
TEST_F(ArchiveTest, ProgressOfAMillionBytesUsesTheDivisorForm) {
    struct Case {
        uint32_t size;
        std::vector<std::pair<int, int32_t>> landmarks; // report index (negative: from the end), ratio
    };
    const Case cases[] = {
        // 8-byte name: data at 38; divisor 12397; the last refill is at
        // 1236992.
        {1239753, {{0, 0}, {2, 0}, {3, 1}, {-2, 99}, {-1, 100}}},
        // Divisor 12250: the third refill has done exactly 12250, which is 1
        // by the divisor and 0 by done * 100 / total.
        {1225050, {{1, 0}, {2, 1}, {-1, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        g_events.clear();
        EXPECT_EQ(Extract(ZipBuild({ZipStored("data.cab", ZipNoise(c.size))}).bytes), 1);
        std::vector<int32_t> r = Reports();
        // A report per refill (blocks from 4096 up to the one holding the
        // last data byte), then the final one.
        ASSERT_EQ(r.size(), (38 + c.size - 1) / 4096 + 1);
        // A negative index counts from the end: -2 with 303 reports is entry 301.
        for (auto [index, ratio] : c.landmarks)
            EXPECT_EQ(r[index < 0 ? r.size() + index : index], ratio) << "report " << index;
    }
}

// The queue is drained after every refill that read bytes (behind its
// report), after every buffer flush (each member write, each seek, each
// close) and after each final report, and nowhere else.
int32_t (*g_realRead)(const Platform*, PlatformFile*, void*, uint32_t);
// The table's own functions, filled in by the test before it installs a wrapper. They are globals
// because the wrappers are plain functions too.
int32_t (*g_realWrite)(const Platform*, PlatformFile*, const void*, uint32_t);
int (*g_realSeek)(const Platform*, PlatformFile*, int64_t, int);
int (*g_realClose)(const Platform*, PlatformFile*);
int (*g_realSetTime)(const Platform*, PlatformFile*, uint16_t, uint16_t, int);

// Logged after the call, since only a read that delivered bytes counts as a refill. The other
// wrappers log first and then forward, so their events show up whatever the call returns.
int32_t TraceRead(const Platform* os, PlatformFile* f, void* b, uint32_t n) {
    int32_t got = g_realRead(os, f, b, n);
    if (got > 0) g_events.push_back({'F', got});
    return got;
}
int32_t TraceWrite(const Platform* os, PlatformFile* f, const void* b, uint32_t n) {
    // This is the size asked for, not the size written.
    g_events.push_back({'W', (int32_t)n});
    return g_realWrite(os, f, b, n);
}
int TraceSeek(const Platform* os, PlatformFile* f, int64_t o, int w) {
    g_events.push_back({'S', (int32_t)o});
    return g_realSeek(os, f, o, w);
}
int TraceClose(const Platform* os, PlatformFile* f) {
    g_events.push_back({'C', 0});
    return g_realClose(os, f);
}
int TraceSetTime(const Platform* os, PlatformFile* f, uint16_t d, uint16_t t, int m) {
    g_events.push_back({'T', 0});
    return g_realSetTime(os, f, d, t, m);
}

// Turns the log into a string with one letter per event and checks each letter against its
// neighbours, then checks the total number of drains. The neighbour rules catch a missing or
// misplaced drain, the total catches a surplus one.
TEST_F(ArchiveTest, QueueDrainedAtEveryBufferPoint) {
    g_realRead = platform.readFile;
    g_realWrite = platform.writeFile;
    g_realSeek = platform.seekFile;
    g_realClose = platform.closeFile;
    g_realSetTime = platform.setFileTime;
    platform.readFile = TraceRead;
    platform.writeFile = TraceWrite;
    platform.seekFile = TraceSeek;
    platform.closeFile = TraceClose;
    platform.setFileTime = TraceSetTime;
    ASSERT_EQ(Extract(ZipBuild({ZipStored("a.bin", ZipNoise(10000)), ZipDeflated("b.txt", ZipText(50000))}).bytes), 2);

    std::string k;
    for (const Event& e : g_events) k += e.kind;
    SCOPED_TRACE(k);
    for (size_t i = 0; i < k.size(); ++i) {
        // A NUL stands for the end of the log, so a write, seek or report that comes last fails
        // for want of its drain.
        char next = i + 1 < k.size() ? k[i + 1] : '\0';
        switch (k[i]) {
        case 'W': case 'S': case 'R': EXPECT_EQ(next, 'D') << "after " << k[i] << " at " << i; break;
        // A refill in the middle of a member is followed by its report and then the drain; one
        // outside member data, such as in the directory walk, is followed by the drain alone.
        case 'F': EXPECT_TRUE(next == 'D' || (next == 'R' && i + 2 < k.size() && k[i + 2] == 'D')) << i; break;
        // A close comes right after its flush's drain, except that a member file is stamped in
        // between, which gives D, T, C.
        case 'C': EXPECT_TRUE(i > 0 && (k[i - 1] == 'D' || (k[i - 1] == 'T' && k[i - 2] == 'D'))) << i; break;
        case 'D': {
            char prev = i > 0 ? k[i - 1] : '\0';
            // A flush with nothing to write still drains, and then the only sign of its place is
            // the close or time stamp that follows.
            bool flushesClose = next == 'C' || next == 'T';
            EXPECT_TRUE(prev == 'W' || prev == 'S' || prev == 'F' || prev == 'R' || flushesClose) << "drain at " << i;
            break;
        }
        default: break;
        }
    }
    // One drain for each write, seek, refill that read bytes and final
    // report, and one for each close whose flush had nothing to write: the
    // two closes of the archive and the deflated member's (inflate's output
    // went out call by call; the stored member's close writes its last
    // 1808 bytes). None missing where the order above lets two share a
    // place, none extra.
    auto n = [&](char kind) { return (size_t)std::count(k.begin(), k.end(), kind); };
    // Reports at refills are not added, because they share the drain of their F. The constants are
    // the two members' final reports, the archive's two closes and the deflated member's close, so
    // they change with the archive used above.
    EXPECT_EQ(n('D'), n('W') + n('S') + n('F') + 2 + 2 + 1);
    // Both members' files were stamped; the stored member went out in
    // 4096-byte writes.
    size_t writes4096 = 0;
    for (const Event& e : g_events) writes4096 += e.kind == 'W' && e.value == 4096;
    // The stored 10000 bytes go out as 4096 + 4096 + 1808. It is a lower bound because the
    // deflated member may add writes of the same size.
    EXPECT_GE(writes4096, 2u);
    EXPECT_EQ(std::count(k.begin(), k.end(), 'T'), 2);
    EXPECT_EQ(Reports().back(), 100);
}

// ---- faults through the seam ------------------------------------------------------

std::vector<int> g_openModes;
// The next g_openRefuseCount opens in this mode return null; a count of 0 turns the refusal off.
int g_openRefuseMode, g_openRefuseCount;
uint32_t g_refusedError;
// -1 switches a fault off, as no real position is negative. g_pos follows the archive's read
// position, so a read can be made to fail at a chosen offset.
int64_t g_failSeekAt = -1, g_failReadAt = -1, g_pos;
int g_writeFault; // 0 none, 1 fails, 2 short by one

PlatformFile* FaultOpen(const Platform* os, const char* p, int mode) {
    // Noted before the refusal, so tries that were turned down are part of the sequence too.
    g_openModes.push_back(mode);
    if (mode == g_openRefuseMode && g_openRefuseCount > 0) {
        --g_openRefuseCount;
        return nullptr;
    }
    if (mode != PF_CREATE_READ_WRITE) g_pos = 0; // the archive, reopened at its start
    return g_realOpen(os, p, mode);
}
uint32_t FaultLastError(const Platform*) { return g_refusedError; }
// Returns 0 for a failed seek. g_pos takes the offset as it stands, so the tracking holds only for
// seeks counted from the start of the file.
int FaultSeek(const Platform* os, PlatformFile* f, int64_t o, int w) {
    if (o == g_failSeekAt) return 0;
    g_pos = o;
    return g_realSeek(os, f, o, w);
}
int32_t FaultRead(const Platform* os, PlatformFile* f, void* b, uint32_t n) {
    // Compares where the read starts, not the range it covers, so g_failReadAt has to be an offset
    // at which a read really begins.
    if (g_pos == g_failReadAt) return -1;
    int32_t got = g_realRead(os, f, b, n);
    if (got > 0) g_pos += got;
    return got;
}
int32_t FaultWrite(const Platform* os, PlatformFile* f, const void* b, uint32_t n) {
    if (g_writeFault == 1) return -1;
    // One byte less is really written and reported, so n has to be at least 1.
    if (g_writeFault == 2) return g_realWrite(os, f, b, n - 1);
    return g_realWrite(os, f, b, n);
}

// Each row sets one fault in the globals above and extracts the same two-member archive. A fault
// in opening, measuring or walking the archive leaves no files; one that hits a single member
// leaves the next member intact.
TEST_F(ArchiveTest, FaultsInjectedThroughTheSeam) {
    const std::string noise = ZipNoise(10000);
    const ZipImage two = ZipBuild({ZipStored("a.bin", noise), ZipStored("b.bin", "bee")});
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int32_t result;
        Contents files;
        // Left empty, the sequence is not checked.
        std::vector<int> opens; // modes tried, when checked
        Compare compare = EXACT;
    };
    // The archive is opened twice. In the first row read-write is refused both times with the
    // error that means no access, so each try is followed by a read-only one, and then come the
    // two creates. In the row with the read error at 4096, a.bin's data starts at 35, so the first
    // block supplied 4096 - 35 = 4061 bytes before the failure.
    const std::vector<Case> cases = {
        {"read-write refused for access: read-only is used",
         [] { g_openRefuseMode = PF_OPEN_READ_WRITE, g_openRefuseCount = 2, g_refusedError = 5; }, 2,
         {{"a.bin", noise}, {"b.bin", "bee"}},
         {PF_OPEN_READ_WRITE, PF_OPEN_READ, PF_OPEN_READ_WRITE, PF_OPEN_READ, PF_CREATE_READ_WRITE,
          PF_CREATE_READ_WRITE}},
        {"read-write refused otherwise: no second try",
         [] { g_openRefuseMode = PF_OPEN_READ_WRITE, g_openRefuseCount = 1, g_refusedError = 32; }, -1, {},
         {PF_OPEN_READ_WRITE}},
        {"the reopen fails", [] { g_openRefuseMode = PF_OPEN_READ_WRITE, g_openRefuseCount = 2, g_refusedError = 32; }
         , -1, {}, {}},
        {"a member's file cannot be created: the next is still extracted",
         [] { g_openRefuseMode = PF_CREATE_READ_WRITE, g_openRefuseCount = 1; }, -1, {{"b.bin", "bee"}}, {}},
        {"the length is unknown",
         [] { platform.fileLength = [](const Platform*, PlatformFile*) -> int64_t { return -1; }; }, -1, {}, {}},
        {"seek to the directory fails", [&] { g_failSeekAt = two.centralOffset; }, -1, {}, {}},
        {"read error in the directory walk", [&] { g_failReadAt = two.centralOffset; }, -1, {}, {}},
        {"read error in a member's data: the next is still extracted", [] { g_failReadAt = 4096; }, -1,
         {{"a.bin", noise.substr(0, 4096 - 35)}, {"b.bin", "bee"}}, {}},
        {"writes fail", [] { g_writeFault = 1; }, -1, {{"a.bin", ""}, {"b.bin", ""}}, {}},
        {"writes come up short", [] { g_writeFault = 2; }, -1, {{"a.bin", ""}, {"b.bin", ""}}, {}, NAMES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : Files()) fs::remove(work_ / f);
        WriteBytes(work_ / kArchive, two.bytes);
        // Has to come before the originals are saved: after the first row the table still holds
        // the wrappers, and saving those would make them call themselves. It also undoes an entry
        // that a row's arrange replaced, such as fileLength.
        platformReset();
        g_realOpen = platform.openFile;
        g_realRead = platform.readFile;
        g_realWrite = platform.writeFile;
        g_realSeek = platform.seekFile;
        platform.openFile = FaultOpen;
        platform.lastError = FaultLastError;
        platform.seekFile = FaultSeek;
        platform.readFile = FaultRead;
        platform.writeFile = FaultWrite;
        g_openModes.clear();
        g_openRefuseMode = 0, g_openRefuseCount = 0, g_refusedError = 0;
        g_failSeekAt = -1, g_failReadAt = -1, g_writeFault = 0;
        // Runs after the defaults are restored and the wrappers installed, since either step would
        // otherwise wipe out what the row sets.
        c.arrange();
        EXPECT_EQ(ExtractArchiveHere(&platform, kArchive), c.result);
        if (!c.opens.empty()) {
            EXPECT_EQ(g_openModes, c.opens);
        }
        ExpectFiles(work_, Files(), c.files, c.compare);
    }
}

// ---- time and attributes ---------------------------------------------------------

uint16_t Dos(int a, int b, int c) { return (uint16_t)((a << 11 | b << 5 | c)); }
// Years since 1980 sit above bit 9, the month in bits 5 to 8 and the day in the low five bits: 1
// July 2024 is 44 * 512 + 7 * 32 + 1 = 22753. Seven bits for the year end at 2107.
uint16_t DosDate(int y, int m, int d) { return (uint16_t)((y - 1980) << 9 | m << 5 | d); }
// Seconds are kept in steps of two, so an odd second is rounded down. 16:58:46 becomes 16 * 2048 +
// 58 * 32 + 23 = 34647.
uint16_t DosTime(int h, int m, int s) { return Dos(h, m, s / 2); }

// Minutes to add to local time to get UTC, so it is negative east of Greenwich.
int32_t g_bias;
// Date, time and mode of each stamp, in call order.
std::vector<std::array<int, 3>> g_stamps;
std::vector<std::pair<std::string, uint32_t>> g_attributeCalls;
int (*g_realSetAttributes)(const Platform*, const char*, uint32_t);

int32_t FixedBias(const Platform*) { return g_bias; }
int RecordSetTime(const Platform* os, PlatformFile* f, uint16_t d, uint16_t t, int m) {
    g_stamps.push_back({d, t, m});
    return g_realSetTime(os, f, d, t, m);
}
int RecordSetAttributes(const Platform* os, const char* p, uint32_t a) {
    g_attributeCalls.push_back({p, a});
    return g_realSetAttributes(os, p, a);
}

// Replaces the zone bias with a fixed one and looks at the stamp passed to the platform, so the
// machine's own zone plays no part. With bias 300, 22:00 on 31 December 2023 becomes 03:00 on 1
// January 2024: the carry has to run through day, month and year.
TEST_F(ArchiveTest, MemberTimeBecomesUtcByTheStandardBias) {
    struct Case {
        const char* name;
        int32_t bias;
        uint16_t date, time, wantDate, wantTime;
    };
    const Case cases[] = {
        {"one hour east", -60, DosDate(2024, 7, 1), DosTime(16, 58, 46), DosDate(2024, 7, 1), DosTime(15, 58, 46)},
        {"one hour west, into a leap day", 60, DosDate(2024, 2, 28), DosTime(23, 30, 0), DosDate(2024, 2, 29),
         DosTime(0, 30, 0)},
        {"east, back over a year", -60, DosDate(2000, 1, 1), DosTime(0, 10, 2), DosDate(1999, 12, 31),
         DosTime(23, 10, 2)},
        {"five hours west, into a year", 300, DosDate(2023, 12, 31), DosTime(22, 0, 0), DosDate(2024, 1, 1),
         DosTime(3, 0, 0)},
        {"UTC itself", 0, DosDate(2107, 12, 31), DosTime(23, 59, 58), DosDate(2107, 12, 31), DosTime(23, 59, 58)},
    };
    g_realSetTime = platform.setFileTime;
    platform.setFileTime = RecordSetTime;
    platform.timeZoneBias = FixedBias;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_bias = c.bias;
        g_stamps.clear();
        ZipEntry e = ZipStored("t.txt", "x");
        e.modDate = c.date;
        e.modTime = c.time;
        EXPECT_EQ(Extract(ZipBuild({e}).bytes), 1);
        // ASSERT, because the next line reads the first stamp.
        ASSERT_EQ(g_stamps.size(), 1u);
        EXPECT_EQ(g_stamps[0], (std::array<int, 3>{c.wantDate, c.wantTime, PF_TIME_LAST_WRITE_UTC}));
    }
}

// Runs the platform's real bias and time functions and reads the result back from disk. No check
// that can end the test may stand between changing TZ and restoring it, or the zone would leak
// into later tests; hence the results are kept and asserted afterwards.
TEST_F(ArchiveTest, LastWriteTimeOnDiskInAZoneOneHourEast) {
    std::optional<std::string> savedTz;
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    if (const char* tz = getenv("TZ")) savedTz = tz;
    // The sign in POSIX zone names is reversed: Etc/GMT-1 is one hour ahead of UTC. tzset makes
    // the C library take up the change.
    setenv("TZ", "Etc/GMT-1", 1);
    tzset();
    ZipEntry e = ZipStored("t.txt", "x");
    e.modDate = DosDate(2024, 1, 15);
    e.modTime = DosTime(16, 58, 46);
    int32_t result = Extract(ZipBuild({e}).bytes);
    struct stat st;
    int statRc = stat("t.txt", &st);
    if (savedTz) {
        setenv("TZ", savedTz->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    ASSERT_EQ(result, 1);
    ASSERT_EQ(statRc, 0);
    struct tm want = {};
    // tm_year counts from 1900 and tm_mon from 0, so this is 15 January 2024, 15:58:46, one hour
    // before the member's local time.
    want.tm_year = 124, want.tm_mon = 0, want.tm_mday = 15, want.tm_hour = 15, want.tm_min = 58, want.tm_sec = 46;
    EXPECT_EQ(st.st_mtime, timegm(&want));
}

// Of the stored byte only the bits in 0x27 are passed on: read-only 0x01, hidden 0x02, system 0x04
// and archive 0x20. So 0xFF becomes 0x27, and 0x18, volume label and directory, becomes 0. The
// write permission on disk then has to follow the read-only bit.
TEST_F(ArchiveTest, AttributesKeepReadOnlyHiddenSystemArchive) {
    struct Case {
        uint8_t stored;
        uint32_t passed;
        bool writable;
    };
    const Case cases[] = {{0x20, 0x20, true}, {0x21, 0x21, false}, {0xFF, 0x27, false}, {0x18, 0x00, true},
                          {0x00, 0x00, true}};
    g_realSetAttributes = platform.setFileAttributes;
    platform.setFileAttributes = RecordSetAttributes;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attributes " << (int)c.stored);
        // The previous row may have left the file read-only, and then creating it again could
        // fail.
        if (fs::exists(work_ / "m.txt")) {
            fs::permissions(work_ / "m.txt", fs::perms::owner_write, fs::perm_options::add);
            fs::remove(work_ / "m.txt");
        }
        g_attributeCalls.clear();
        ZipEntry e = ZipStored("m.txt", "data");
        // The expected values show that nothing from the upper bits may reach the platform call.
        e.externalAttributes = 0x81A40000u | c.stored; // a Unix mode above, as many writers store
        EXPECT_EQ(Extract(ZipBuild({e}).bytes), 1);
        ASSERT_EQ(g_attributeCalls.size(), 1u);
        EXPECT_EQ(g_attributeCalls[0], std::make_pair(std::string("m.txt"), c.passed));
        struct stat st;
        ASSERT_EQ(stat("m.txt", &st), 0);
        // 0222 covers the write bits of owner, group and others; a read-only file may have none of
        // them.
        EXPECT_EQ((st.st_mode & 0222) != 0, c.writable);
    }
}

// ---- real writers ---------------------------------------------------------------

bool HaveTool(const char* tool) {
    // Asks the shell whether the command exists without running it.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Each command packs the same payload and has to store the bare name payload.dat, since a name
// with a directory part would be refused. That is why the commands use -j, change into src or give
// the name explicitly.
TEST_F(ArchiveTest, ArchivesFromRealWriters) {
    struct Case {
        const char* name;
        const char* tool;
        const char* command; // makes out.zip from src/payload.dat
    };
    const Case cases[] = {
        {"Info-ZIP stored", "zip", "zip -q -j -0 out.zip src/payload.dat"},
        {"Info-ZIP deflated", "zip", "zip -q -j -9 out.zip src/payload.dat"},
        {"Python stored", "python3",
         "python3 -c \"import zipfile; z=zipfile.ZipFile('out.zip','w',zipfile.ZIP_STORED); "
         "z.write('src/payload.dat','payload.dat'); z.close()\""},
        {"Python deflated", "python3",
         "python3 -c \"import zipfile; z=zipfile.ZipFile('out.zip','w',zipfile.ZIP_DEFLATED); "
         "z.write('src/payload.dat','payload.dat'); z.close()\""},
        {"7-Zip deflated", "7zz", "cd src && 7zz a -tzip -bso0 -bsp0 ../out.zip payload.dat"},
        {"7-Zip stored", "7zz", "cd src && 7zz a -tzip -mx=0 -bso0 -bsp0 ../out.zip payload.dat"},
    };
    // 250000 bytes, with noise between two stretches of text, so that a compressor meets both
    // kinds of data in one member.
    const std::string payload = ZipText(150000) + ZipNoise(30000) + ZipText(70000);
    fs::create_directory(root_ / "src");
    WriteBytes(root_ / "src" / "payload.dat", payload);
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing tool drops only its own rows; the test counts as skipped only when none ran.
        if (!HaveTool(c.tool)) continue;
        fs::remove(root_ / "out.zip");
        // A copy from the previous writer would otherwise pass the comparison even if this
        // extraction wrote nothing.
        fs::remove(work_ / "payload.dat");
        // The change of directory happens in the child shell, so the test's own current directory
        // stays work.
        std::string cmd = "cd '" + root_.string() + "' && " + c.command;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        fs::rename(root_ / "out.zip", work_ / "out.zip");
        EXPECT_EQ(ExtractArchiveHere(&platform, "out.zip"), 1);
        EXPECT_TRUE(SameBytes(ReadBytes(work_ / "payload.dat"), payload));
        fs::remove(work_ / "out.zip");
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "no ZIP writer installed";
}

} // namespace

// The members' CRC-32 equals zlib's for every length around the 8-byte steps,
// at every alignment, and whether the bytes come in one piece or in two.
TEST(Crc32, EqualsZlibInOneOrTwoPieces) {
    // The 16 spare bytes leave room for the largest length at the largest start, 7 + 4096.
    std::vector<unsigned char> bytes(4096 + 16);
    uint32_t seed = 12345;
    // A fixed seed makes a failure repeatable. The top byte is used because the low bits of such a
    // generator repeat after short periods.
    for (auto& b : bytes) b = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 24);
    // No bytes leave the running value as it was.
    EXPECT_EQ(Crc32Update(0, bytes.data(), 0), 0u);
    // The published check value of CRC-32 for these nine digits, so the routine is also tied to
    // something besides zlib.
    EXPECT_EQ(Crc32Update(0, (const unsigned char*)"123456789", 9), 0xCBF43926u);
    for (uint32_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 4096u}) {
        for (uint32_t start = 0; start < 8; start++) {
            const unsigned char* p = bytes.data() + start;
            uint32_t want = (uint32_t)crc32(0, p, length);
            SCOPED_TRACE(testing::Message() << "length " << length << " start " << start);
            EXPECT_EQ(Crc32Update(0, p, length), want);
            // Length 1 gives an empty first piece, and 9 gives 3 + 6, so the second piece starts
            // at another alignment than the first.
            uint32_t split = length / 3;
            // The first piece's result is passed in as the start value of the second, which is how
            // a member's checksum grows buffer by buffer.
            EXPECT_EQ(Crc32Update(Crc32Update(0, p, split), p + split, length - split), want);
        }
    }
}
