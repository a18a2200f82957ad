// SPDX-License-Identifier: Zlib
// The plan of sfxpack extract on its own, over records written by hand (no
// package, no disk): which records are selected and which file each
// writes, what is refused before anything is written, which chunk indexes
// are taken and in what order the work goes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sfxpack/read/chunk_proof.h"
#include "sfxpack/zip/deflate_backend.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/read/extract_plan.h"

using namespace sfxpack;

namespace {

// A deflated member of `size` bytes in `compressed`.
ZipEntry Member(const std::string& name, uint32_t compressed = 100, uint32_t size = 1000) {
    ZipEntry e;
    e.name = name;
    // Method 8 is deflate in the ZIP format. The chunk test copies such a member and sets the
    // method to 0, stored, to have its index refused.
    e.method = 8;
    e.compressedSize = compressed;
    e.uncompressedSize = size;
    return e;
}

// A record of the stream (1-based `index`) whose archive holds `e`; `dir`
// with backslashes, as stored.
RecordView Record(int index, const std::string& dir, const std::string& file, int32_t dataSize = 200,
                  const ZipEntry* e = nullptr) {
    RecordView v;
    v.index = index;
    // The two parts are joined as they are, so a non-empty `dir` must end in a backslash: "a\\"
    // and "x.txt" give a\x.txt.
    v.rec.name = dir + file;
    v.rec.relativeDir = dir;
    v.rec.fileName = file;
    v.rec.dataSize = dataSize;
    // Each record gets its own round offset, 2000 for the second one, so that an absolute position
    // worked out from it can be told from one relative to the archive.
    v.dataOffset = 1000u * (unsigned)index;
    v.zip.endFound = true;
    // Without `e` the only member bears the record's own file name, which the plan demands; a case
    // that wants a mismatch or other sizes passes its own entry.
    v.zip.entries.push_back(e ? *e : Member(file));
    v.oneMember = true;
    return v;
}

// The targets as "relative=records" ("a/x.txt=0,2").
std::vector<std::string> Shape(const std::vector<Target>& targets) {
    // The order of targets and of records is kept, so comparing the strings checks both. The
    // numbers are 0-based positions in the record list, while Record() and the messages count from
    // 1: "a/x.txt=1,3" means records 2 and 4.
    std::vector<std::string> out;
    for (const Target& t : targets) {
        std::string s = t.relative + "=";
        for (size_t k = 0; k < t.records.size(); ++k) s += (k ? "," : "") + std::to_string(t.records[k]);
        out.push_back(s);
    }
    return out;
}

TEST(ExtractPlan, SelectsRecordsAndGroupsThemByTarget) {
    // Used below in a record for z.txt, so that the member and the record disagree about the name.
    ZipEntry misnamed = Member("other.txt");
    const std::vector<RecordView> records = {
        Record(1, "", "top.txt"),
        Record(2, "a\\", "x.txt"),
        Record(3, "a\\b\\", "y.txt"),
        Record(4, "a\\", "x.txt"),  // the same file again: the later record wins
    };
    std::vector<RecordView> withBad = records;
    withBad.push_back(Record(5, "bad\\", "z.txt", 200, &misnamed));
    std::vector<RecordView> unconvertible = records;
    // The hex escape ends at the dot, which is no hex digit, so the name starts with the single
    // byte 0x81.
    unconvertible.push_back(Record(5, "skip\\", "\x81.txt"));  // 0x81 is no character of 1252

    struct Case {
        const char* what;
        const std::vector<RecordView>* records;
        std::vector<std::string> patterns;
        bool toOutput;
        int rc;
        // Targets and warnings are compared only where `rc` is EXIT_OK_CODE; in a failing case
        // these two values have no effect.
        std::vector<std::string> targets;
        size_t warnings;
        const char* error;  // a part of it
    } cases[] = {
        {"all", &records, {}, false, EXIT_OK_CODE, {"top.txt=0", "a/x.txt=1,3", "a/b/y.txt=2"}, 1, ""},
        {"to an output, nothing is replaced", &records, {}, true, EXIT_OK_CODE,
         {"top.txt=0", "a/x.txt=1,3", "a/b/y.txt=2"}, 0, ""},
        {"*.txt stays at the top", &records, {"*.txt"}, false, EXIT_OK_CODE, {"top.txt=0"}, 0, ""},
        {"a glob stays in its folder", &records, {"a/*.txt"}, false, EXIT_OK_CODE, {"a/x.txt=1,3"}, 1, ""},
        {"a folder selects what is below it", &records, {"a/b"}, false, EXIT_OK_CODE, {"a/b/y.txt=2"}, 0, ""},
        {"** crosses folders", &records, {"**/y.txt", "top.txt"}, false, EXIT_OK_CODE,
         {"top.txt=0", "a/b/y.txt=2"}, 0, ""},
        {"case counts", &records, {"TOP.TXT"}, false, EXIT_BAD_INPUT, {}, 0,
         "TOP.TXT: no file in the package matches"},
        {"every pattern must match", &records, {"a/*.txt", "zz"}, false, EXIT_BAD_INPUT, {"a/x.txt=1,3"}, 1,
         "zz: no file in the package matches"},
        {"a selected archive the reader would refuse", &withBad, {}, false, EXIT_BAD_INPUT, {}, 0,
         "record 5 (bad\\z.txt): archive: member other.txt is not named as the record's file z.txt"},
        {"an archive not selected is no obstacle", &withBad, {"a"}, false, EXIT_OK_CODE, {"a/x.txt=1,3", "a/b/y.txt=2"},
         1, ""},
        {"a name that does not convert, selected or not", &unconvertible, {"a"}, false, EXIT_BAD_INPUT, {}, 0,
         "the name does not convert from code page 1252"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Target> targets;
        std::vector<std::string> warnings;
        std::string error;
        EXPECT_EQ(c.rc, PlanTargets(*c.records, c.patterns, 1252, c.toOutput, &targets, &warnings, &error));
        // An empty `c.error` is found at position 0 in any text, so for the successful cases this
        // proves nothing; the exact comparison at the end of the loop does that.
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        // After a refusal only the code and the message count; what the plan has left in `targets`
        // by then is not pinned down.
        if (c.rc != EXIT_OK_CODE) continue;
        EXPECT_EQ(c.targets, Shape(targets));
        EXPECT_EQ(c.warnings, warnings.size());
        EXPECT_EQ("", error);
    }
    // The target's weight is what its records hold, the folders as they lie.
    std::vector<Target> targets;
    // Fresh lists, so that warnings[0] below is the first warning of this very call.
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_EQ(EXIT_OK_CODE, PlanTargets(records, {}, 1252, false, &targets, &warnings, &error));
    // a/x.txt is written by two records of 200 bytes each, so both count, although only the later
    // one's content remains.
    EXPECT_EQ(400u, targets[1].weight);
    EXPECT_EQ("a/b/", targets[2].directory);
    EXPECT_EQ("a/x.txt: written again by record 4 (a\\x.txt); the later record wins", warnings[0]);
    // Each folder appears once and a parent comes before its child, so they can be created in this
    // order. top.txt adds no level.
    EXPECT_EQ((std::vector<std::string>{"a", "a/b"}), DirectoryLevels(targets));
}

// A disk of a few paths; every other path is absent.
struct FakeDisk {
    enum Kind { FILE_, DIR_, LINK_, DENIED_ };
    // Keys are full paths with the output root in front, such as "out/a/b", since that is what
    // CheckTargets asks for.
    std::map<std::string, Kind> paths;
    // The returned function holds a pointer to this FakeDisk, so the disk must outlive each use of
    // it.
    StatPath Stat() const {
        return [this](const std::string& path, os::Info* st, int* err) {
            *st = os::Info();
            auto it = paths.find(path);
            // An absent path is an answer and not a failure: the call succeeds and `st` keeps its
            // fresh state.
            if (it == paths.end()) return true;
            // Only a path that cannot be asked about makes the call fail, with the errno value
            // that ends up as text in the message.
            if (it->second == DENIED_) {
                *err = EACCES;
                return false;
            }
            st->exists = true;
            // A link is neither a regular file nor a folder here: the answer describes the link
            // itself and not what it points to.
            st->isRegular = it->second == FILE_;
            st->isDir = it->second == DIR_;
            st->isLink = it->second == LINK_;
            return true;
        };
    }
};

TEST(ExtractPlan, ChecksTheTargetsBeforeAnythingIsWritten) {
    // Only the paths are filled in, as the check concerns names on the disk. Two targets share the
    // folder "a", which lets a case show that trouble with it is reported once and not per target.
    std::vector<Target> targets(3);
    targets[0].relative = "top.txt";
    targets[1].relative = "a/b/x.txt";
    targets[1].directory = "a/b/";
    targets[2].relative = "a/y.txt";
    targets[2].directory = "a/";
    // Twelve files that all exist already, two more than the message lists by name.
    std::vector<Target> many;
    FakeDisk manyThere;
    for (int i = 0; i < 12; ++i) {
        Target t;
        t.relative = "f" + std::to_string(i);
        many.push_back(t);
        manyThere.paths["out/f" + std::to_string(i)] = FakeDisk::FILE_;
    }
    using K = FakeDisk;
    struct Case {
        const char* what;
        std::map<std::string, FakeDisk::Kind> disk;
        bool force;
        int rc;
        // Compared exactly, so the order of the lines and the absence of repeats are tested too.
        // In the last case top.txt is the first target, yet its line comes after the two problems
        // that --force cannot solve.
        std::string error;  // whole
    } cases[] = {
        {"nothing there", {}, false, EXIT_OK_CODE, ""},
        {"folders there", {{"out/a", K::DIR_}, {"out/a/b", K::DIR_}}, false, EXIT_OK_CODE, ""},
        {"a file there", {{"out/a/y.txt", K::FILE_}}, false, EXIT_IO,
         "out/a/y.txt: exists\nnothing was written; --force replaces existing files"},
        {"a file there, forced", {{"out/a/y.txt", K::FILE_}}, true, EXIT_OK_CODE, ""},
        {"a folder where a file goes, forced", {{"out/top.txt", K::DIR_}}, true, EXIT_IO,
         "out/top.txt: exists and is a directory"},
        {"a link on the way, asked once", {{"out/a", K::LINK_}}, true, EXIT_IO, "out/a: a symbolic link; not followed"},
        {"a file on the way", {{"out/a", K::DIR_}, {"out/a/b", K::FILE_}}, true, EXIT_IO,
         "out/a/b: exists and is not a directory"},
        {"a folder that cannot be asked", {{"out/a", K::DENIED_}}, true, EXIT_IO, "out/a: Permission denied"},
        {"the problems in the targets' order, the existing files last",
         {{"out/top.txt", K::FILE_}, {"out/a/b", K::LINK_}, {"out/a/y.txt", K::DIR_}}, false, EXIT_IO,
         "out/a/b: a symbolic link; not followed\nout/a/y.txt: exists and is a directory\nout/top.txt: exists\n"
         "nothing was written; --force replaces existing files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisk disk;
        disk.paths = c.disk;
        std::string error;
        // `disk` lives until the end of this round, as the function from Stat() needs.
        EXPECT_EQ(c.rc, CheckTargets(targets, "out", c.force, disk.Stat(), &error));
        EXPECT_EQ(c.error, error);
    }
    std::string error;
    EXPECT_EQ(EXIT_IO, CheckTargets(many, "out", false, manyThere.Stat(), &error));
    // Of f0 to f11 the first ten are named, f9 being the last, and the remaining 12 - 10 = 2 are
    // only counted.
    EXPECT_NE(std::string::npos, error.find("out/f9: exists\n... and 2 more\nnothing was written")) << error;
    EXPECT_EQ(std::string::npos, error.find("out/f10")) << error;
    // Trailing slashes go, but a root of "/" must stay one, and an empty root becomes the current
    // folder; otherwise joining with "/" would change where the files land.
    EXPECT_EQ("out", TargetRoot("out//"));
    EXPECT_EQ("/", TargetRoot("/"));
    EXPECT_EQ(".", TargetRoot(""));
}

TEST(ExtractPlan, RefusesWhatTheStubRefuses) {
    PackageScan whole;
    whole.walkComplete = true;
    whole.fileLength = 5000;
    // Equal to the file's length: the package is all there. The copy `cut` is one byte short of
    // it, which is enough to be refused.
    whole.descriptor.packageSize = 5000;
    whole.descriptor.totalBlocks = 2;
    PackageScan cut = whole;
    cut.fileLength = 4999;
    PackageScan broken = whole;
    broken.walkComplete = false;
    Problem p;
    p.record = 0;
    p.text = "record 3 cannot be read";
    // With a problem on record the message carries its text; `cut` has none and gets the general
    // sentence.
    broken.problems.push_back(p);
    std::string error;
    EXPECT_EQ(EXIT_OK_CODE, CheckExtractable(whole, "p.exe", &error));
    EXPECT_EQ(EXIT_BAD_INPUT, CheckExtractable(cut, "p.exe", &error));
    EXPECT_EQ("p.exe: not a package the stub can extract", error);
    // `error` still holds the previous message, so the exact comparison below also shows that the
    // text is replaced and not appended to.
    EXPECT_EQ(EXIT_BAD_INPUT, CheckExtractable(broken, "p.exe", &error));
    EXPECT_EQ("p.exe: record 3 cannot be read", error);

    PackageDescriptor open = {}, locked = {};
    std::snprintf(locked.password, sizeof locked.password, "%s", "caf\xE9");  // 1252
    // The same word in UTF-8, where the last letter takes two bytes against one in the descriptor.
    // Comparing the bytes without converting through the package's code page would reject the
    // right password.
    const std::string right = "caf\xC3\xA9", wrong = "cafe";
    struct Case {
        const char* what;
        const PackageDescriptor* d;
        // Null stands for no password given, which is reported differently from a wrong one.
        const std::string* given;
        int rc;
        const char* error;
    } cases[] = {
        {"no password asked", &open, nullptr, EXIT_OK_CODE, ""},
        {"none given", &locked, nullptr, EXIT_BAD_INPUT, "p.exe: the package has a password; give it with"},
        {"the wrong one", &locked, &wrong, EXIT_BAD_INPUT, "p.exe: wrong password"},
        {"the right one, in the package's code page", &locked, &right, EXIT_OK_CODE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_EQ(c.rc, CheckPassword("p.exe", c.given, 1252, *c.d, &why));
        EXPECT_EQ(0u, why.find(c.error)) << why;
    }
}

// The work's shape: "T" a target by the stub's reader, "T:n" a target in
// n chunks.
std::vector<std::string> Work(const WorkPlan& w) {
    std::vector<std::string> out;
    for (const Task& t : w.tasks) {
        // A negative `chunked` marks a target done as a whole; otherwise it is the position in
        // w.chunked.
        if (t.chunked < 0) {
            // Tasks for chunks after the first are passed over, so a target in three chunks shows
            // once, at the place of its first chunk. The number after the colon comes from the
            // index, not from counting tasks.
            out.push_back(std::to_string(t.target));
        } else if (t.chunk == 0) {
            out.push_back(std::to_string(t.target) + ":" + std::to_string(w.chunked[t.chunked].index->offsets.size()));
        }
    }
    return out;
}

TEST(ExtractPlan, TakesOnlyTheChunkIndexesThatFit) {
    // Three chunks of 400 for 1000 bytes in 300 compressed; 2 for 800 in 200.
    ZipEntry big = Member("big.bin", 300, 1000), mid = Member("mid.bin", 200, 800);
    ZipEntry stored = big;
    stored.method = 0;
    ZipEntry encrypted = big;
    // Bit 0 of the ZIP flags says that the member is encrypted.
    encrypted.flags = 1;
    // The data sizes 50, 400 and 300 differ from each other and are not in falling order, so the
    // largest-first order 1, 2, 0 cannot be confused with the record order 0, 1, 2.
    auto records = [](const ZipEntry& first) {
        return std::vector<RecordView>{Record(1, "", "small.txt", 50), Record(2, "", first.name, 400, &first),
                                       Record(3, "", "mid.bin", 300, nullptr)};
    };
    const std::vector<RecordView> plain = records(big);
    std::vector<RecordView> twice = plain;
    twice.push_back(Record(4, "", "big.bin", 400, &big));  // big.bin written by two records
    std::vector<RecordView> mids = plain;
    // Replaces the default member of 100 compressed bytes, for which a chunk starting at 120 would
    // lie outside.
    mids[2].zip.entries[0] = mid;

    // Each entry holds a 0-based record, the chunk size and the chunks' starts in the compressed
    // data. bigFits covers 3 * 400 = 1200 bytes, so its last chunk holds 200 of the 1000; midFits
    // comes to exactly 800.
    const ChunkIndexEntry bigFits{1, 400, {0, 100, 200}}, midFits{2, 400, {0, 120}};
    const ChunkIndexEntry bigShort{1, 400, {0, 100}}, bigFromOne{1, 400, {1, 100, 200}};
    // The compressed data takes bytes 0 to 299, so a start at 300 is the first one past it.
    const ChunkIndexEntry bigPast{1, 400, {0, 100, 300}}, bigHuge{1, CHUNK_SIZE_CAP + 1, {0}};
    const ChunkIndexEntry nowhere{9, 400, {0}};
    bool headerThere = true;
    // A ZIP local header has 30 fixed bytes followed by the name, with no extra field assumed
    // here. The result is relative to the archive. `headerThere` is captured by reference, so each
    // case can switch the answer.
    DataStart dataStart = [&](const RecordView&, const ZipEntry& e, uint64_t* start) {
        *start = 30 + e.name.size();
        return headerThere;
    };
    struct Case {
        const char* what;
        const std::vector<RecordView>* records;
        std::vector<ChunkIndexEntry> index;
        bool toOutput;
        bool headerThere;
        std::vector<std::string> work;
        const char* refused;  // a part of the one warning; null: none
    } cases[] = {
        {"no index: the largest first", &plain, {}, false, true, {"1", "2", "0"}, nullptr},
        {"to an output: in record order, never chunked", &plain, {bigFits}, true, true, {"0", "1", "2"}, nullptr},
        {"an index that fits", &plain, {bigFits}, false, true, {"1:3", "2", "0"}, nullptr},
        {"two members chunked", &mids, {bigFits, midFits}, false, true, {"1:3", "2:2", "0"}, nullptr},
        {"the first entry of a record counts", &plain, {bigFits, bigShort}, false, true, {"1:3", "2", "0"}, nullptr},
        {"an entry for no record is ignored", &plain, {nowhere, bigFits}, false, true, {"1:3", "2", "0"}, nullptr},
        {"a file written twice is not chunked", &twice, {bigFits}, false, true, {"1", "2", "0"}, nullptr},
        {"too few chunks", &plain, {bigShort}, false, true, {"1", "2", "0"},
         "2 chunks of 400 bytes cannot hold the 1000 bytes"},
        {"not from the data's first byte", &plain, {bigFromOne}, false, true, {"1", "2", "0"},
         "the first chunk does not start"},
        {"a chunk past the data", &plain, {bigPast}, false, true, {"1", "2", "0"}, "chunk 3 lies outside"},
        {"chunks beyond the cap", &plain, {bigHuge}, false, true, {"1", "2", "0"}, "is outside 1.."},
        {"no local header", &plain, {bigFits}, false, false, {"1", "2", "0"},
         "the member's local header is outside its archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Target> targets;
        std::vector<std::string> warnings;
        std::string error;
        ASSERT_EQ(EXIT_OK_CODE, PlanTargets(*c.records, {}, 1252, c.toOutput, &targets, &warnings, &error));
        // Set before PlanWork, which calls `dataStart`.
        headerThere = c.headerThere;
        WorkPlan w = PlanWork(targets, *c.records, &c.index, c.toOutput, 1252, dataStart);
        EXPECT_EQ(c.work, Work(w));
        if (c.refused == nullptr) {
            // The streamed text is evaluated only if the expectation fails, so refused[0] is never
            // read from an empty list.
            EXPECT_TRUE(w.refused.empty()) << w.refused[0];
            continue;
        }
        // A refused index is a warning and not an error: the work expected above is then the same
        // as with no index at all.
        ASSERT_EQ(1u, w.refused.size());
        EXPECT_EQ(0u, w.refused[0].find("record 2 (big.bin): the package's chunk index does not fit the archive ("))
            << w.refused[0];
        EXPECT_NE(std::string::npos, w.refused[0].find(c.refused)) << w.refused[0];
    }
    // The last case has left this false, and the refusals below must come from the member itself,
    // not from a missing header.
    headerThere = true;
    // The index fits both members by its numbers, so only the method or the flag can be the reason
    // for refusing it.
    for (ZipEntry e : {stored, encrypted}) {
        std::vector<RecordView> v = records(e);
        std::vector<Target> targets;
        std::vector<std::string> warnings;
        std::string error;
        ASSERT_EQ(EXIT_OK_CODE, PlanTargets(v, {}, 1252, false, &targets, &warnings, &error));
        const std::vector<ChunkIndexEntry> index = {bigFits};
        WorkPlan w = PlanWork(targets, v, &index, false, 1252, dataStart);
        EXPECT_TRUE(w.chunked.empty());
        ASSERT_EQ(1u, w.refused.size());
        EXPECT_NE(std::string::npos, w.refused[0].find(e.method == 0 ? "not deflated" : "encrypted")) << w.refused[0];
    }
    // Where the chunked member's data lies, and what it must come to.
    std::vector<Target> targets;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_EQ(EXIT_OK_CODE, PlanTargets(plain, {}, 1252, false, &targets, &warnings, &error));
    const std::vector<ChunkIndexEntry> index = {bigFits};
    WorkPlan w = PlanWork(targets, plain, &index, false, 1252, dataStart);
    ASSERT_EQ(1u, w.chunked.size());
    EXPECT_EQ(1u, w.chunked[0].record);
    // Absolute in the package: the second record's archive starts at 2000, then come 30 header
    // bytes and the 7 of "big.bin", which makes 2037.
    EXPECT_EQ(2000u + 30 + 7, w.chunked[0].dataStart);
    EXPECT_EQ(1000u, w.chunked[0].uncompressedSize);
}

TEST(ExtractPlan, ChunkCrcsProveOnlyTheMembersBytes) {
    // Ten bytes in chunks of four: the last chunk holds two.
    const unsigned char bytes[] = "0123456789";
    ChunkIndexEntry m{0, 4, {0, 1, 2}};
    ChunkPlan p;
    p.index = &m;
    p.uncompressedSize = 10;
    p.crc32 = ZipCrc32(bytes, 10);
    // The lengths 4, 4 and 2 follow from the chunk size and the total of 10; the short last chunk
    // must be reckoned with its real length for the CRCs to combine.
    const uint32_t a = ZipCrc32(bytes, 4), b = ZipCrc32(bytes + 4, 4), c = ZipCrc32(bytes + 8, 2);
    EXPECT_TRUE(ChunkCrcsProve(p, {a, b, c}));
    // The values are all genuine but in the wrong order. A combined CRC-32 depends on the order,
    // so swapped chunks must not pass.
    EXPECT_FALSE(ChunkCrcsProve(p, {b, a, c}));
    EXPECT_FALSE(ChunkCrcsProve(p, {a, b, c ^ 1}));
    ChunkPlan other = p;
    // Here the chunks agree with each other and the member's own CRC-32 is the one that differs.
    other.crc32 ^= 0x80000000u;
    EXPECT_FALSE(ChunkCrcsProve(other, {a, b, c}));
    // One chunk: its CRC-32 is the member's.
    ChunkIndexEntry one{0, 16, {0}};
    p.index = &one;
    EXPECT_TRUE(ChunkCrcsProve(p, {p.crc32}));
}

}  // namespace
