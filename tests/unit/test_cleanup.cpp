// SPDX-License-Identifier: Zlib
// The clean-up pass over packages extracted by the record loop: what goes,
// what stays, where it stops, and that it is safe twice and nested.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "extract/cleanup.h"
#include "extract/extraction.h"
#include "support/extract_package.h"
#include "support/fault_seam.h"

namespace {

// Builds a package in a temporary directory, extracts it into WORK below that directory, runs the
// clean-up pass and compares what is left on disk and in the recorded events. Extract must come
// before CleanUp, because it writes the package file and fills in the descriptor that CleanUp
// encodes and passes on. Each test makes its own CleanRun, so files, injected behaviour and events
// are not shared between cases. Tests drop the events of the extraction before the pass when they
// go on to check the pass's own.
struct CleanRun {
    ExtractTempDir dir;
    FaultSeam fault;
    PackageDescriptor d{};
    std::string workDir;
    char failedName[RECORD_NAME_MAX + 1] = "";

    CleanRun() {
        std::filesystem::create_directory(dir.Host("WORK"));
        workDir = dir.Win() + "WORK\\";
    }
    std::string Self() const { return dir.Win() + "pkg.exe"; }
    std::string Work(const std::string& rel = "") const { return dir.Host("WORK/" + rel); }
    ExtractResult Extract(const ExtractPackageBuilder& b) {
        d = b.Write(dir.Host("pkg.exe"));
        return ExtractRecords(&platform, &d, Self().c_str(), workDir.c_str(), failedName);
    }
    // A null desc or work stands for the stored value. An empty work string is passed on as it is,
    // which lets a test tell "no work directory" from the default.
    void CleanUp(int owns, const PackageDescriptor* desc = nullptr, const char* work = nullptr) {
        std::vector<unsigned char> bytes = ExtractEncodeDescriptor(desc ? *desc : d);
        CleanUpRecords(bytes.data(), (uint32_t)bytes.size(), Self().c_str(),
                       work ? work : workDir.c_str(), owns);
    }
    // Deletions and removals that succeeded since the last call.
    std::vector<std::string> Removed() {
        // Failed attempts are filtered out, so this shows what really went. Tests that must also
        // rule out attempts ask fault.EventsOf instead.
        std::vector<std::string> out;
        for (const std::string& e : fault.events)
            if ((e.rfind("delete ", 0) == 0 || e.rfind("rmdir ", 0) == 0) &&
                e.find(" FAILED") == std::string::npos)
                out.push_back(e);
        // All events go, not just the returned ones, so calling this and ignoring the result is
        // the way to start afresh after an extraction.
        fault.events.clear();
        return out;
    }
};

ExtractPackageBuilder FourFiles() {
    ExtractPackageBuilder b;
    // The prefix does not reach the disk: SRC\APP\b.txt is extracted to APP\b.txt below the work
    // directory.
    b.pathPrefix = "SRC\\";
    b.Add("SRC\\top.txt", "t");
    b.Add("SRC\\APP\\b.txt", "b");
    b.Add("SRC\\APP\\DATA\\c.txt", "c");
    b.Add("SRC\\OTHER\\d.txt", "d");
    return b;
}

TEST(CleanUp, RemovesWhatWasExtractedAndNothingTwice) {
    CleanRun t;
    WriteBytes(t.Work("keep.txt"), "not the package's");
    ASSERT_EQ(t.Extract(FourFiles()), EXTRACT_OK);
    t.Removed();

    t.CleanUp(0);
    for (const char* gone : {"top.txt", "APP", "OTHER"}) EXPECT_FALSE(ExtractFileExists(t.Work(gone))) << gone;
    EXPECT_TRUE(ExtractFileExists(t.Work("keep.txt")));
    std::vector<std::string> removed = t.Removed();
    // Files go in record order, and a directory goes as soon as it is empty. APP cannot go after
    // b.txt because DATA is still in it; it follows DATA once c.txt is deleted.
    EXPECT_EQ(removed, (std::vector<std::string>{
                           "delete " + t.workDir + "top.txt",
                           "delete " + t.workDir + "APP\\b.txt",
                           "delete " + t.workDir + "APP\\DATA\\c.txt",
                           "rmdir " + t.workDir + "APP\\DATA", "rmdir " + t.workDir + "APP",
                           "delete " + t.workDir + "OTHER\\d.txt", "rmdir " + t.workDir + "OTHER"}));

    // A second pass finds nothing to delete and says nothing.
    t.CleanUp(0);
    EXPECT_TRUE(t.Removed().empty());
    EXPECT_TRUE(t.fault.messages.empty());
    EXPECT_TRUE(ExtractIsDir(t.Work()));
}

TEST(CleanUp, TheWorkDirGoesOnlyWhenOwnedAndEmpty) {
    struct Row {
        const char* name;
        int owns;
        bool leftover;
        bool emptyWorkDir;
        bool workDirStays;
    } rows[] = {
        {"owned and empty", 1, false, false, false},
        {"not owned", 0, false, false, true},
        {"owned, something else left", 1, true, false, true},
        {"owned but the text is empty", 1, false, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CleanRun t;
        if (r.leftover) WriteBytes(t.Work("keep.txt"), "k");
        ASSERT_EQ(t.Extract(FourFiles()), EXTRACT_OK);
        t.fault.events.clear();
        // With an empty text the work directory must stay even though the caller owns it.
        t.CleanUp(r.owns, nullptr, r.emptyWorkDir ? "" : nullptr);
        EXPECT_EQ(ExtractIsDir(t.Work()), r.workDirStays);
        if (!r.workDirStays) {
            size_t n = t.fault.events.size();
            // Guards the unsigned n - 2 below, which would wrap round with fewer than two events.
            ASSERT_GE(n, 2u);
            // Windows does not remove a directory that is some process's current one, so the pass
            // has to move away before the final rmdir.
            EXPECT_EQ(t.fault.events[n - 2], "cd c:\\");
            EXPECT_EQ(t.fault.events[n - 1], "rmdir " + t.dir.Win() + "WORK");
        }
    }
}

TEST(CleanUp, StopsAtARefusedRecordBeforeAnythingOutsideTheWorkDir) {
    CleanRun t;
    ExtractPackageBuilder b;
    b.Add("a.txt", "a");
    b.Add("..\\victim.txt", "v");
    b.Add("c.txt", "c");
    // This file lies beside WORK, exactly where the second record's ..\victim.txt leads.
    WriteBytes(t.dir.Host("victim.txt"), "outside");
    // Has the name of the third record, so a pass that skipped the refused record and went on
    // would delete it.
    WriteBytes(t.Work("c.txt"), "older copy");
    ASSERT_EQ(t.Extract(b), EXTRACT_BAD_RECORD);
    t.Removed();
    t.CleanUp(1);
    EXPECT_EQ(t.Removed(), std::vector<std::string>{"delete " + t.workDir + "a.txt"});
    EXPECT_TRUE(ExtractFileExists(t.dir.Host("victim.txt")));
    EXPECT_TRUE(ExtractFileExists(t.Work("c.txt")));
    EXPECT_TRUE(ExtractIsDir(t.Work()));
}

TEST(CleanUp, ACopyFailureLeavesTheTemporaryArchiveAndItsDirectory) {
    CleanRun t;
    ExtractPackageBuilder b;
    b.Add("A\\one.txt", "1");
    // The record announces 100 bytes but only the five of "short" follow, so the copy runs out of
    // data.
    b.AddRaw(RawRecord(9, "B\\two.txt", 0, 100, "short"), 1);
    ASSERT_EQ(t.Extract(b), EXTRACT_COPY_READ_ERROR);
    t.CleanUp(1);
    EXPECT_FALSE(ExtractFileExists(t.Work("A")));
    // The pass deletes files under their record names, and the temporary archive has another name.
    // It keeps B in place, and B keeps the work directory, although it is owned.
    EXPECT_TRUE(ExtractFileExists(t.Work("B/~QX_CMPX.~~~")));
    EXPECT_TRUE(ExtractIsDir(t.Work()));
}

TEST(CleanUp, TheBadRecordsOwnFileGoesWhenItsSizeIsBad) {
    CleanRun t;
    ExtractPackageBuilder b;
    b.Add("a.txt", "a");
    b.AddRaw(RawRecord(5, "b.txt", 0, 0, ""), 1);
    b.Add("c.txt", "c");
    // The test puts b.txt and c.txt there itself, as extraction stops at the second record.
    WriteBytes(t.Work("b.txt"), "b");
    WriteBytes(t.Work("c.txt"), "c");
    ASSERT_EQ(t.Extract(b), EXTRACT_BAD_RECORD);
    t.CleanUp(0);
    EXPECT_FALSE(ExtractFileExists(t.Work("a.txt")));
    // Unlike a record refused for its path, one with a bad size still loses its file before the
    // pass stops; c.txt shows that it goes no further.
    EXPECT_FALSE(ExtractFileExists(t.Work("b.txt")));
    EXPECT_TRUE(ExtractFileExists(t.Work("c.txt")));
}

TEST(CleanUp, DescriptorAndFileFaultsStopBeforeAnyDeletion) {
    struct Row {
        const char* name;
        std::function<void(CleanRun&, PackageDescriptor&)> spoil;
        bool noBytes;
    } rows[] = {
        {"no descriptor", nullptr, true},
        {"wrong magic", [](CleanRun&, PackageDescriptor& d) { d.magic = 405; }, false},
        {"wrong version", [](CleanRun&, PackageDescriptor& d) { d.version = 5; }, false},
        {"no records", [](CleanRun&, PackageDescriptor& d) { d.recordCount = 0; }, false},
        {"no blocks", [](CleanRun&, PackageDescriptor& d) { d.totalBlocks = 0; }, false},
        {"program file missing",
         [](CleanRun& t, PackageDescriptor&) { unlink(t.dir.Host("pkg.exe").c_str()); }, false},
        {"program file shorter than the data offset",
         [](CleanRun&, PackageDescriptor& d) { d.dataOffset = d.packageSize + 1; }, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CleanRun t;
        ASSERT_EQ(t.Extract(FourFiles()), EXTRACT_OK);
        // The extraction has succeeded and only this copy is spoiled, so there are real files that
        // a pass missing the fault would delete.
        PackageDescriptor d = t.d;
        if (r.spoil) r.spoil(t, d);
        t.fault.events.clear();
        if (r.noBytes) {
            CleanUpRecords(nullptr, 0, t.Self().c_str(), t.workDir.c_str(), 1);
        } else {
            t.CleanUp(1, &d);
        }
        // EventsOf lists failed attempts too, so this proves that no deletion was even tried.
        EXPECT_TRUE(t.fault.EventsOf("delete ").empty());
        EXPECT_TRUE(t.fault.EventsOf("rmdir ").empty());
        EXPECT_TRUE(ExtractFileExists(t.Work("top.txt")));
    }
}

TEST(CleanUp, RunsNestedInsideTheExtraction) {
    CleanRun t;
    ExtractPackageBuilder b;
    b.Add("A\\one.txt", "1");
    b.Add("A\\two.txt", "2");
    std::vector<unsigned char> bytes;
    int pumps = 0;
    // A session end while the second record's block is copied.
    t.fault.onPump = [&](int32_t) {
        // Equality with 3 makes the pass run once; pumps counted during or after it fall through.
        if (++pumps != 3) return;
        // The descriptor is already valid here, because Extract stores it before the record loop
        // starts.
        bytes = ExtractEncodeDescriptor(t.d);
        CleanUpRecords(bytes.data(), (uint32_t)bytes.size(), t.Self().c_str(), t.workDir.c_str(), 1);
    };
    EXPECT_EQ(t.Extract(b), EXTRACT_OK);
    // The first file was finished and goes. The loop then carries on, so the second must be
    // complete and its directory still there.
    EXPECT_FALSE(ExtractFileExists(t.Work("A/one.txt")));
    EXPECT_EQ(ReadBytes(t.Work("A/two.txt")), "2");
}

}  // namespace
