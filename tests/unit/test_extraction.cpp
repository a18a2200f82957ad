// SPDX-License-Identifier: Zlib
// The record extraction loop end to end over the native seam: packages built
// by hand, extracted into a temporary work directory, with the seam recording
// messages, progress and calls, and failing where a case needs it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "extract/extraction.h"
#include "support/extract_package.h"
#include "support/fault_seam.h"
#include "tests/support/zip_fixture.h"

namespace {

// The start of string 9, the directory message, as res/sfxstub.rc has it.
const char kCannotMakeDir[] = "No fue posible generar el directorio ";

// One package in its own temporary directory, with the seam wrapper on.
struct ExtractRun {
    ExtractTempDir dir;
    FaultSeam fault;
    PackageDescriptor d{};
    char failedName[RECORD_NAME_MAX + 1] = "";
    std::string workDir;

    ExtractRun() {
        std::filesystem::create_directory(dir.Host("WORK"));
        workDir = dir.Win() + "WORK\\";
    }
    // Self gives the Windows spelling that the extraction receives and the seam logs, while Work
    // gives the host path of the same tree for checking files directly.
    std::string Self() const { return dir.Win() + "pkg.exe"; }
    std::string Work(const std::string& rel = "") const { return dir.Host("WORK/" + rel); }
    // The returned descriptor is kept in d so that a test can alter a field after the package is
    // on disk and make the two disagree.
    void Write(const ExtractPackageBuilder& b) { d = b.Write(dir.Host("pkg.exe")); }
    ExtractResult Extract() {
        // With this filler in place, a later match with the empty string proves that
        // ExtractRecords set the buffer itself.
        strcpy(failedName, "unset");
        return ExtractRecords(&platform, &d, Self().c_str(), workDir.c_str(), failedName);
    }
    // Every open of the program file has its close.
    void ExpectSelfClosed() const {
        // EventsOf returns the text after the prefix, so these entries can be compared with the
        // bare path. Counts are compared rather than a fixed 1, so a run with neither an open nor
        // a close also passes.
        std::vector<std::string> opens = fault.EventsOf("open 1 ");
        size_t opened = std::count(opens.begin(), opens.end(), Self());
        EXPECT_EQ(opened, fault.EventsOf("close " + Self()).size());
    }
};

// ---- failures: the code, the messages and what stays on disk ----

struct FailureRow {
    const char* name;
    // Runs before the package is written. It adds records and may also put obstacles in WORK or
    // arm a fault.
    std::function<void(ExtractRun&, ExtractPackageBuilder&)> build;
    // Applied to the written descriptor and file before the run.
    std::function<void(ExtractRun&)> tweak;
    ExtractResult code;
    // Compared as a whole list, so an empty one demands that the run stays silent.
    std::vector<std::string> messages;  // with "<W>" for the work directory
    std::vector<std::string> present;   // below WORK
    std::vector<std::string> absent;    // below WORK
    // The size is read from the first entry of present, so a row with 0 or more here must list the
    // archive first.
    long tempSize;                      // of the temporary archive that stays, or -1
};

TEST(Extraction, FailuresAndWhatTheyLeave) {
    // The cut-short row declares 10000 data bytes but supplies these 9000. The first block of 8192
    // is copied; the second needs 1808 and finds 808, so the archive stays at 8192 bytes.
    const std::string big(9000, 'b');
    FailureRow rows[] = {
        {"program file missing", [](ExtractRun&, ExtractPackageBuilder& b) { b.Add("a.txt", "A"); },
         [](ExtractRun& t) { unlink(t.dir.Host("pkg.exe").c_str()); }, EXTRACT_CANNOT_OPEN_SELF,
         {}, {}, {"a.txt"}, -1},
        {"one byte short of packageSize",
         [](ExtractRun&, ExtractPackageBuilder& b) { b.Add("a.txt", "A"); },
         [](ExtractRun& t) { t.d.packageSize += 1; }, EXTRACT_BAD_SIZE, {}, {}, {"a.txt"}, -1},
        {"data offset past the end", [](ExtractRun&, ExtractPackageBuilder& b) { b.Add("a.txt", "A"); },
         [](ExtractRun& t) { t.d.dataOffset = t.d.packageSize + 1; }, EXTRACT_BAD_SIZE, {}, {}, {}, -1},
        {"no record where one is counted", [](ExtractRun&, ExtractPackageBuilder&) {},
         [](ExtractRun& t) { t.d.recordCount = 1; }, EXTRACT_READ_ERROR, {}, {}, {}, -1},
        {"name cut short",
         [](ExtractRun&, ExtractPackageBuilder& b) { b.AddRaw(RawRecord(10, "APP\\", 0, 0, "").substr(0, 8), 1); },
         nullptr, EXTRACT_READ_ERROR, {}, {}, {"APP"}, -1},
        {"name length 0", [](ExtractRun&, ExtractPackageBuilder& b) { b.AddRaw(RawRecord(0, "", 0, 1, "x"), 1); },
         nullptr, EXTRACT_BAD_RECORD, {}, {}, {}, -1},
        {"name length 261",
         [](ExtractRun&, ExtractPackageBuilder& b) {
             // One byte above the longest accepted name; EdgesThatAreAccepted covers 260. The
             // record is refused before anything is created.
             b.AddRaw(RawRecord(261, std::string(261, 'n'), 0, 1, "x"), 1);
         },
         nullptr, EXTRACT_BAD_RECORD, {}, {}, {}, -1},
        {"negative name length",
         [](ExtractRun&, ExtractPackageBuilder& b) { b.AddRaw(RawRecord(-1, "", 0, 1, "x"), 1); },
         nullptr, EXTRACT_BAD_RECORD, {}, {}, {}, -1},
        {"a name that climbs out",
         [](ExtractRun&, ExtractPackageBuilder& b) { b.Add("..\\evil.txt", "E"); }, nullptr,
         EXTRACT_BAD_RECORD, {}, {}, {}, -1},
        {"date and size missing after the name: directory and empty archive stay",
         [](ExtractRun&, ExtractPackageBuilder& b) {
             // The nine bytes of the name survive the cut, so APP and the empty archive are made
             // before the next read fails.
             std::string r = RawRecord(9, "APP\\f.txt", 0, 0, "");
             b.AddRaw(r.substr(0, r.size() - 6), 1);
         },
         nullptr, EXTRACT_READ_ERROR, {}, {"APP/~QX_CMPX.~~~"}, {"APP/f.txt"}, 0},
        {"data size 0: directory and empty archive stay",
         [](ExtractRun&, ExtractPackageBuilder& b) {
             // The size is judged only after the archive has been created, which is why a refused
             // record still leaves an archive of 0 bytes.
             b.AddRaw(RawRecord(9, "APP\\f.txt", 0, 0, ""), 1);
         },
         nullptr, EXTRACT_BAD_RECORD, {}, {"APP/~QX_CMPX.~~~"}, {"APP/f.txt"}, 0},
        {"a directory where the temporary archive goes",
         [](ExtractRun& t, ExtractPackageBuilder& b) {
             b.Add("APP\\f.txt", "F");
             // A directory already holding the archive's name makes its creation fail with error
             // number 13 in the message, while a blocked parent in the next row gives 2.
             std::filesystem::create_directories(t.Work("APP/~QX_CMPX.~~~"));
         },
         nullptr, EXTRACT_CANNOT_CREATE_TEMP, {"No fue posible generar archivo de destino <W>APP\\~QX_CMPX.~~~.  Error n\372mero: 13"}, {"APP"}, {"APP/f.txt"}, -1},
        {"a file where the record's last level goes",
         [](ExtractRun& t, ExtractPackageBuilder& b) {
             b.Add("APP\\f.txt", "F");
             // Only the last level, APP, is blocked, so the failure shows up when the archive is
             // created. The row with APP\DATA blocks a higher level and ends in the directory
             // error instead.
             WriteBytes(t.Work("APP"), "not a directory");
         },
         nullptr, EXTRACT_CANNOT_CREATE_TEMP, {"No fue posible generar archivo de destino <W>APP\\~QX_CMPX.~~~.  Error n\372mero: 2"}, {}, {}, -1},
        {"the temporary archive cannot be opened for writing",
         [](ExtractRun& t, ExtractPackageBuilder& b) {
             b.Add("f.txt", "F");
             // The last argument limits the fault to opens in that mode. The earlier open that
             // creates the archive succeeds, so an empty file stays when the reopening for writing
             // fails.
             t.fault.FailNth(FK_OPEN, 1, WIN32_ERROR_SHARING_VIOLATION, PF_CREATE_WRITE_DENY_WRITE);
         },
         nullptr, EXTRACT_CANNOT_CREATE_TEMP, {"No fue posible abrir archivo de destino <W>~QX_CMPX.~~~"}, {"~QX_CMPX.~~~"}, {}, 0},
        {"a file where a higher level goes",
         [](ExtractRun& t, ExtractPackageBuilder& b) {
             b.Add("APP\\DATA\\f.txt", "F");
             WriteBytes(t.Work("APP"), "not a directory");
         },
         nullptr, EXTRACT_CANNOT_MAKE_DIR, {"No fue posible generar el directorio <W>APP\\DATA."}, {}, {"~QX_CMPX.~~~"}, -1},
        {"data cut short: the blocks copied so far stay",
         [&big](ExtractRun&, ExtractPackageBuilder& b) {
             b.AddRaw(RawRecord(9, "APP\\f.txt", 0, 10000, big), 2);
         },
         nullptr, EXTRACT_COPY_READ_ERROR, {}, {"APP/~QX_CMPX.~~~"}, {"APP/f.txt"}, 8192},
        {"write fails", [](ExtractRun& t, ExtractPackageBuilder& b) {
             b.Add("APP\\f.txt", "F");
             // The very first write fails, so nothing reaches the archive and it stays at 0 bytes.
             t.fault.FailNth(FK_WRITE, 1, WIN32_ERROR_DISK_FULL);
         },
         nullptr, EXTRACT_COPY_WRITE_ERROR, {}, {"APP/~QX_CMPX.~~~"}, {"APP/f.txt"}, 0},
        {"two members", [](ExtractRun&, ExtractPackageBuilder& b) {
             // An archive must hold exactly one member. The copy itself was complete, so the
             // archive is removed on this failure and only APP stays.
             std::string zip = StoredZip({{"f.txt", "F"}, {"g.txt", "G"}});
             b.AddRaw(RecordBytes("APP\\f.txt", 0, zip), 1);
         },
         nullptr, EXTRACT_DECOMPRESS_FAILED, {}, {"APP"}, {"APP/~QX_CMPX.~~~"}, -1},
        {"not an archive", [](ExtractRun&, ExtractPackageBuilder& b) {
             // The copy does not look at the contents, so the garbage is refused only at
             // decompression, and the finished archive is deleted, unlike one from an interrupted
             // copy.
             b.AddRaw(RecordBytes("f.txt", 0, "garbage, not a zip"), 1);
         },
         nullptr, EXTRACT_DECOMPRESS_FAILED, {}, {}, {"~QX_CMPX.~~~", "f.txt"}, -1},
    };
    for (FailureRow& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh run for each row keeps files, armed faults and recorded messages from reaching
        // the next one.
        ExtractRun t;
        ExtractPackageBuilder b;
        // The order matters: build fills the builder, Write turns it into a file and descriptor,
        // and tweak then damages those.
        r.build(t, b);
        t.Write(b);
        if (r.tweak) r.tweak(t);
        ExtractResult code = t.Extract();
        EXPECT_EQ(code, r.code);
        std::vector<std::string> expect;
        // Taken by value because the placeholder is replaced in the copy; the real path is known
        // only once the temporary directory exists.
        for (std::string m : r.messages) {
            size_t at = m.find("<W>");
            if (at != std::string::npos) m.replace(at, 3, t.workDir);
            expect.push_back(m);
        }
        EXPECT_EQ(t.fault.messages, expect);
        // The directory code's message has no owner; the temporary archive's
        // messages belong to the progress window.
        for (size_t i = 0; i < t.fault.messages.size(); ++i)
            EXPECT_EQ(t.fault.messageOwners[i],
                      t.fault.messages[i].rfind(kCannotMakeDir, 0) == 0 ? MSG_OWNER_NONE
                                                                         : MSG_OWNER_PROGRESS);
        for (const std::string& p : r.present) EXPECT_TRUE(ExtractFileExists(t.Work(p))) << p;
        for (const std::string& p : r.absent) EXPECT_FALSE(ExtractFileExists(t.Work(p))) << p;
        if (r.tempSize >= 0) {
            std::string temp = ReadBytes(t.Work(r.present[0]));
            EXPECT_EQ((long)temp.size(), r.tempSize);
        }
        // String 11 names the record's file.
        EXPECT_STREQ(t.failedName, code == EXTRACT_DECOMPRESS_FAILED ? "f.txt" : "");
        EXPECT_TRUE(t.fault.launches.empty());
        t.ExpectSelfClosed();
    }
}

// ---- successful runs ----

std::vector<std::string> TempArchivesBelow(const std::string& root) {
    // The iterator throws if root does not exist, so callers pass a directory that is known to be
    // there.
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().filename() == "~QX_CMPX.~~~") found.push_back(e.path().string());
    return found;
}

std::string Binary(size_t n) {
    std::string s(n, '\0');
    // i * 7 alone repeats every 256 bytes, so blocks of 8192 would look alike and a swapped or
    // repeated one would pass. The second term separates them: byte 0 is 0, byte 8192 is 32.
    for (size_t i = 0; i < n; ++i) s[i] = (char)(i * 7 + i / 251);
    return s;
}

// A fixed time zone for one test, the old one back afterwards.
struct ExtractZone {
    std::string old;
    // Tells an unset TZ from an empty one, so the destructor can remove the variable rather than
    // set it to nothing.
    bool had;
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not survive the change.
    explicit ExtractZone(const char* tz) : old(getenv("TZ") ? getenv("TZ") : ""), had(getenv("TZ")) {
        setenv("TZ", tz, 1);
        // Makes the C library take up the new TZ; the destructor repeats it after restoring the
        // old value.
        tzset();
    }
    ~ExtractZone() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

TEST(Extraction, FilesLandWithContentsAndLocalTimes) {
    // A zone without daylight saving: local 15:58:08 is 20:58:08 UTC.
    ExtractZone zone("EST5");
    ExtractRun t;
    ExtractPackageBuilder b;
    // The prefix is dropped on extraction: PFX\APP\b.txt lands as APP\b.txt below WORK.
    b.pathPrefix = "PFX\\";
    b.Add("PFX\\top.txt", "top");
    b.Add("PFX\\APP\\b.txt", "bee");
    b.Add("PFX\\APP\\DATA\\c.bin", Binary(9000));
    // Packages carry deflated members; this one spans several blocks.
    const std::string noise = ZipNoise(30000);
    std::string deflated = ZipBuild({ZipDeflated("d.bin", noise)}).bytes;
    // AddRaw takes the block count from its caller, so it is worked out from the compressed
    // archive, not from the 30000 bytes inside.
    b.AddRaw(RecordBytes("PFX\\APP\\d.bin", SAMPLE_DOS_TIME, deflated),
             BlockCount((int32_t)deflated.size()));
    // An older temporary archive is cut, overwritten and removed.
    std::filesystem::create_directories(t.Work("APP"));
    // Far longer than the archive for b.txt, the first record in APP, so without truncation old
    // bytes would trail the new archive.
    WriteBytes(t.Work("APP/~QX_CMPX.~~~"), std::string(20000, 'z'));
    t.Write(b);

    EXPECT_EQ(t.Extract(), EXTRACT_OK);
    EXPECT_EQ(ReadBytes(t.Work("top.txt")), "top");
    EXPECT_EQ(ReadBytes(t.Work("APP/b.txt")), "bee");
    EXPECT_EQ(ReadBytes(t.Work("APP/DATA/c.bin")), Binary(9000));
    EXPECT_EQ(ReadBytes(t.Work("APP/d.bin")), noise);
    EXPECT_TRUE(TempArchivesBelow(t.Work()).empty());
    struct tm utc = {};
    // tm_mon counts from 0, so 7 is August. timegm reads the fields as UTC and is not affected by
    // the zone set above.
    utc.tm_year = 99, utc.tm_mon = 7, utc.tm_mday = 30, utc.tm_hour = 20, utc.tm_min = 58,
    utc.tm_sec = 8;
    for (const char* f : {"top.txt", "APP/b.txt", "APP/DATA/c.bin", "APP/d.bin"}) {
        struct stat st;
        ASSERT_EQ(stat(t.Work(f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, timegm(&utc)) << f;
    }
    // The window is shown before the first record and again after the last;
    // with no command nothing is launched.
    std::vector<std::string> shows = t.fault.EventsOf("show ");
    EXPECT_EQ(shows, (std::vector<std::string>{"0", "1"}));
    // The window comes before every other recorded event, the opening of the program file
    // included.
    EXPECT_EQ(t.fault.events.front(), "show 0");
    EXPECT_TRUE(t.fault.launches.empty());
    EXPECT_TRUE(t.fault.messages.empty());
    t.ExpectSelfClosed();
}

TEST(Extraction, ProgressCountsBlocksAndPumpsAfterEach) {
    ExtractRun t;
    ExtractPackageBuilder b;
    b.Add("one.txt", "1");             // one block
    b.Add("two.bin", Binary(9000));    // two blocks
    t.Write(b);
    // The percentages below rest on this total: one block of three ends at 100 / 3 = 33, and the
    // second record runs from 33 to 100.
    ASSERT_EQ(t.d.totalBlocks, 3);
    EXPECT_EQ(t.Extract(), EXTRACT_OK);
    // Each copied block pumps once with ratio 0 after being counted, and each record ends with a
    // pump at ratio 100 that leaves the count alone. Three blocks and two records make five pumps.
    struct Expect {
        int32_t ratio, blocks, start, end;
    } expect[] = {{0, 1, 0, 33}, {100, 1, 0, 33}, {0, 2, 33, 100}, {0, 3, 33, 100}, {100, 3, 33, 100}};
    ASSERT_EQ(t.fault.pumps.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.fault.pumps[i].ratio, expect[i].ratio);
        EXPECT_EQ(t.fault.pumps[i].blocksDone, expect[i].blocks);
        EXPECT_EQ(t.fault.pumps[i].startPercent, expect[i].start);
        EXPECT_EQ(t.fault.pumps[i].endPercent, expect[i].end);
    }
}

TEST(Extraction, FollowOnStartsWhileTheProgramFileIsOpen) {
    ExtractRun t;
    ExtractPackageBuilder b;
    b.command = "setup.exe /q";
    b.Add("setup.exe", "MZ");
    t.Write(b);
    EXPECT_EQ(t.Extract(), EXTRACT_OK);
    EXPECT_EQ(t.fault.launches, std::vector<std::string>{"setup.exe /q"});
    size_t n = t.fault.events.size();
    // Stops the test here if there are too few events, because n - 3 is unsigned and would wrap to
    // a huge index.
    ASSERT_GE(n, 3u);
    EXPECT_EQ(t.fault.events[n - 3], "show 1");
    EXPECT_EQ(t.fault.events[n - 2], "launch setup.exe /q");
    // Being the last event, the close proves that the command was launched with the program file
    // still open.
    EXPECT_EQ(t.fault.events[n - 1], "close " + t.Self());
}

TEST(Extraction, EdgesThatAreAccepted) {
    struct Row {
        const char* name;
        std::function<void(ExtractRun&, ExtractPackageBuilder&)> build;
        std::string file;  // below WORK, holds "ok"
    } rows[] = {
        {"a file longer than the package", [](ExtractRun&, ExtractPackageBuilder& b) {
             b.Add("f.txt", "ok");
         }, "f.txt"},
        {"a name of 260 bytes", [](ExtractRun&, ExtractPackageBuilder& b) {
             b.pathPrefix = std::string(126, 'p') + "\\";
             b.Add(b.pathPrefix + "D\\" + std::string(131, 'n'), "ok");
         }, "D/" + std::string(131, 'n')},
        {"an archive of exactly two blocks is copied whole", [](ExtractRun&, ExtractPackageBuilder& b) {
             ZipEntry e = ZipStored("f.txt", "ok");
             // The archive is first measured without a comment, then the missing bytes are added
             // as one. A ZIP comment is stored byte for byte, so the result ends exactly on the
             // block boundary.
             e.comment = std::string(2 * COPY_BLOCK_SIZE - ZipBuild({e}).bytes.size(), 'c');
             std::string zip = ZipBuild({e}).bytes;
             // Inside a lambda this leaves only the lambda; the loop below would still go on with
             // the row.
             ASSERT_EQ(zip.size(), 2u * COPY_BLOCK_SIZE);
             b.AddRaw(RecordBytes("f.txt", 0, zip), 2);
         }, "f.txt"},
        {"the same file twice: the second wins", [](ExtractRun&, ExtractPackageBuilder& b) {
             b.Add("A\\f.txt", "first");
             b.Add("A\\f.txt", "ok");
         }, "A/f.txt"},
        {"a directory removed between records is made again",
         [](ExtractRun& t, ExtractPackageBuilder& b) {
             b.Add("A\\f.txt", "first");
             b.Add("A\\g.txt", "ok");
             // Captured by value below, because this local is gone by the time the extraction
             // pumps.
             std::string gone = t.Work("A");
             // After the first record is done, once.
             t.fault.onPump = [gone, done = false](int32_t ratio) mutable {
                 // Ratio 100 marks the end of a record. Without the done flag the end of the
                 // second record would remove A again, and g.txt with it.
                 if (ratio != 100 || done) return;
                 done = true;
                 std::filesystem::remove_all(gone);
             };
         }, "A/g.txt"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        ExtractRun t;
        ExtractPackageBuilder b;
        r.build(t, b);
        t.Write(b);
        // One byte after the last record is never read.
        WriteBytes(t.dir.Host("pkg.exe"), ReadBytes(t.dir.Host("pkg.exe")) + "!");
        EXPECT_EQ(t.Extract(), EXTRACT_OK);
        EXPECT_EQ(ReadBytes(t.Work(r.file)), "ok");
        EXPECT_TRUE(TempArchivesBelow(t.Work()).empty());
    }
}

TEST(Extraction, AStreamOneRecordShortFailsAfterTheEarlierRecords) {
    ExtractRun t;
    ExtractPackageBuilder b;
    b.Add("A\\one.txt", "1");
    b.Add("two.txt", "2");
    t.Write(b);
    // Raised after writing, so the file still has its declared size and the run gets as far as
    // looking for a third record.
    t.d.recordCount = 3;
    EXPECT_EQ(t.Extract(), EXTRACT_READ_ERROR);
    EXPECT_EQ(ReadBytes(t.Work("A/one.txt")), "1");
    EXPECT_EQ(ReadBytes(t.Work("two.txt")), "2");
}

TEST(Extraction, EmptyWorkDirExtractsBelowTheCurrentDirectory) {
    ExtractRun t;
    std::filesystem::create_directory(t.dir.Host("CWD"));
    // A directory apart from WORK, so files that land here can only have come from relative paths.
    ASSERT_EQ(chdir(t.dir.Host("CWD").c_str()), 0);
    ExtractPackageBuilder b;
    b.Add("a.txt", "A");
    b.Add("SUB\\DEEP\\b.txt", "B");
    t.Write(b);
    t.workDir = "";
    EXPECT_EQ(t.Extract(), EXTRACT_OK);
    EXPECT_EQ(ReadBytes(t.dir.Host("CWD/a.txt")), "A");
    EXPECT_EQ(ReadBytes(t.dir.Host("CWD/SUB/DEEP/b.txt")), "B");
    EXPECT_TRUE(TempArchivesBelow(t.dir.Host("CWD")).empty());
    // No drive is taken from a relative directory, and the caller's
    // directory is current again.
    for (const std::string& cd : t.fault.EventsOf("cd ")) EXPECT_NE(cd.size() == 2 ? cd[1] : 0, ':') << cd;
    char cwd[4096];
    EXPECT_EQ(std::string(getcwd(cwd, sizeof cwd)), t.dir.Host("CWD"));
}

TEST(Extraction, DecompressesInTheRecordDirectoryAndRestoresTheCaller) {
    ExtractRun t;
    char cwd[4096];
    std::string before = getcwd(cwd, sizeof cwd);
    ExtractPackageBuilder b;
    b.Add("APP\\f.txt", "F");
    t.Write(b);
    EXPECT_EQ(t.Extract(), EXTRACT_OK);
    std::vector<std::string> cds = t.fault.EventsOf("cd ");
    // Exactly two changes: into the record's directory, named without a trailing backslash, and
    // back to where the caller was.
    EXPECT_EQ(cds, (std::vector<std::string>{t.workDir + "APP", before}));
    // The log shows only what was asked for; this checks where the process really stands.
    EXPECT_EQ(std::string(getcwd(cwd, sizeof cwd)), before);
}

TEST(Extraction, ATargetThatCannotBeEnteredIsNotDecompressedElsewhere) {
    ExtractRun t;
    std::filesystem::create_directory(t.dir.Host("CWD"));
    ASSERT_EQ(chdir(t.dir.Host("CWD").c_str()), 0);
    ExtractPackageBuilder b;
    b.Add("APP\\f.txt", "F");
    t.Write(b);
    // The first change of directory is the one into APP, so the fault hits the entry and not the
    // way back.
    t.fault.FailNth(FK_SET_CWD, 1, WIN32_ERROR_ACCESS_DENIED);
    EXPECT_EQ(t.Extract(), EXTRACT_DECOMPRESS_FAILED);
    EXPECT_STREQ(t.failedName, "f.txt");
    // f.txt would appear here if decompression had gone on in whatever directory was current.
    EXPECT_TRUE(std::filesystem::is_empty(t.dir.Host("CWD")));
    EXPECT_TRUE(TempArchivesBelow(t.Work()).empty());
    EXPECT_FALSE(ExtractFileExists(t.Work("APP/f.txt")));
}

TEST(Extraction, ACallerDirectoryThatCannotBeRestoredSelectsItsDrive) {
    ExtractRun t;
    ExtractPackageBuilder b;
    b.Add("APP\\f.txt", "F");
    t.Write(b);
    // The seam reports this as the caller's directory. It does not exist, so going back fails and
    // the drive, its first two characters, is selected instead; the result is still EXTRACT_OK.
    t.fault.fakeCurrentDirectory = "D:\\NO\\SUCH\\DIR";
    EXPECT_EQ(t.Extract(), EXTRACT_OK);
    EXPECT_EQ(t.fault.EventsOf("cd "), (std::vector<std::string>{t.workDir + "APP",
                                                                  "D:\\NO\\SUCH\\DIR FAILED", "D:"}));
}

}  // namespace
