// SPDX-License-Identifier: Zlib
// End to end, the stub against real faults and hostile input under Wine:
// packages cut short at every byte of their first record, a disk that fills
// up during decompression, target files that cannot be replaced, a TEMP that
// does not exist, two packages at once in one TEMP, texts with format
// characters, record and member names that try to leave the work directory,
// and inputs far longer than the stub's buffers. Every run must end normally
// (exit code 0, no hang) with its defined log line, and nothing outside the
// work directory may change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <thread>
#include <memory>
#include <set>

#include "package/descriptor.h"
#include "sfxpack/image/pe_image.h"
#include "sfxpack/image/pe_resources.h"
#include "support/wine_harness.h"
#include "tests/support/package_bytes.h"
#include "tests/support/stub_edits.h"
#include "tests/support/zip_fixture.h"

using namespace e2e;

namespace {

// The source is UTF-8 and the log is CP1252. Lines() converts the log first, so these texts can be
// compared as written.
const std::string kBadSize = "Este archivo no es del tamaño correcto o está corrupto y es inservible.";
// A prefix, with its two final spaces: text follows it on the log line. The tests therefore check
// that a line starts with it, by rfind(..., 0) == 0, instead of comparing the whole line.
const std::string kDecompressFailed = "Ha fallado la descrompresión de  ";

// The code keeps its sign: FailedText(-6) ends in "=-6".
std::string FailedText(int code) {
    return "Extracción fallida: Código de error de extracción=" + std::to_string(code);
}

// Splits a log at CR LF after turning it into UTF-8. A final CR LF adds no empty entry, but an
// empty line in the middle does: "a\r\n\r\nb" gives "a", "" and "b". Empty input gives an empty
// vector, which the tests below take as the sign of a run without errors.
std::vector<std::string> Lines(const std::string& cp1252) {
    std::vector<std::string> out;
    std::string text = Cp1252ToUtf8(cp1252);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        // After a last line without CR LF this lies two past the end of the text, so the loop has
        // to test with < and not with !=.
        start = end + 2;
    }
    return out;
}

// The names directly in `dir`, without a mark for directories. A directory that does not exist
// gives an empty set, because the error code keeps the iterator's constructor from throwing.
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

// Every path below `dir`, relative, directories with a final slash.
std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> names;
    // With the error code, a directory that does not exist gives an empty set. An expectation that
    // Tree() is empty thus holds both for an empty TEMP and for none at all.
    std::error_code ec;
    // Written out because a range-for would advance with ++, which throws on an error.
    // increment(ec) reports the error in `ec` and ends the walk.
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir).string();
        names.insert(it->is_directory() ? rel + "/" : rel);
    }
    return names;
}

// The exit code has a meaning only for a program that started and ended, hence the two ASSERTs
// before it. An ASSERT leaves just this function: the calling test goes on with its next line.
void ExpectRanToEnd(const RunResult& r) {
    ASSERT_TRUE(r.started) << "start error " << r.startError << "\n" << r.launcherOutput;
    ASSERT_FALSE(r.timedOut) << r.launcherOutput;
    EXPECT_EQ(r.exitCode, 0u);
}

// ---- packages ------------------------------------------------------------------

// Build a package with the real sfxpack from `files` (relative path -> bytes).
fs::path Build(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files,
               const std::vector<std::string>& options = {}) {
    // The program gets a folder of its own, pkg, since SETUP.LOG is looked for beside it. The
    // source folder is emptied first, so a second call with the same `dir` packs nothing from the
    // first. A failed build is recorded as a test failure and the path is returned all the same.
    fs::path src = dir / "src", exe = dir / "pkg" / "pkg.exe";
    fs::remove_all(src);
    for (const auto& [name, bytes] : files) {
        // Names may contain directories, as "DOC/LEEME.TXT" does, so the parent is made for each
        // file before it is written.
        fs::create_directories((src / name).parent_path());
        WriteBytes(src / name, bytes);
    }
    fs::create_directories(exe.parent_path());
    ProcessResult p = BuildPackage(src, exe, options);
    EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
    return exe;
}

// Where the descriptor lies in a bare stub or a built package (whose stub
// image sfxpack writes anew, so that it may lie elsewhere than in the stub).
long DescriptorOffset(const std::string& image) {
    // The place is looked up in the very image that is passed in, so an offset found in one image
    // must not be used for another. If the lookup fails, the test is marked as failed and the
    // callers go on with offset 0.
    sfxpack::ResourceLocation loc;
    std::string why;
    if (!sfxpack::FindNamedResource((const unsigned char*)image.data(), image.size(), 1024, "MYRESOURCE", &loc, &why)) {
        ADD_FAILURE() << why;
        return 0;
    }
    return (long)loc.fileOffset;
}

PackageDescriptor ReadDescriptor(const std::string& image) {
    PackageDescriptor d;
    (void)ParseDescriptor((const unsigned char*)image.data() + DescriptorOffset(image), DESCRIPTOR_SIZE, &d);
    return d;
}

// Overwrites the descriptor in place and leaves the image's length as it is. The image must still
// hold the resource directory and the whole descriptor; a package cut in its records, behind the
// stub, meets that.
void WriteDescriptor(std::string* image, const PackageDescriptor& d) {
    EncodeDescriptorWith(scrambleKey, &d, (unsigned char*)&(*image)[(size_t)DescriptorOffset(*image)]);
}

// A package put together here, for what sfxpack refuses to write: the bare
// stub, then a sound record and one named `recordName` whose archive's one
// member is named `memberName`, with the descriptor that describes them.
fs::path Craft(const fs::path& exe, const std::string& recordName, const std::string& memberName) {
    PackageBuilder b;
    b.memberAttributes = 0x20;
    b.Add("BIEN.TXT", "bien");
    b.AddNamed(recordName, memberName, "fuera");
    CopyStub(exe);
    std::string image = ReadBytes(exe);
    // The descriptor must be written before the records are appended: image.size() is at this
    // point the length of the bare stub, which is the offset at which the stream will begin.
    WriteDescriptor(&image, b.Describe((int32_t)image.size()));
    WriteBytes(exe, image + b.stream);
    return exe;
}

// A silent run with its own TEMP; returns the log's lines.
struct Silent {
    // The constructor prepares a run but starts nothing: the tests pass `exe` and `options` to
    // RunPackage or BackgroundRun, and may change the options before that.
    fs::path exe, temp;
    RunOptions options;
    Silent(const fs::path& exe_, const fs::path& temp_, const std::string& args = "-s")
        : exe(exe_), temp(temp_) {
        fs::create_directories(temp);
        options.args = args;
        // TEMP is the first entry of the environment. The long-input test relies on this when it
        // replaces env[0].second, so further variables go behind it.
        options.env = {{"TEMP", ToWindows(temp)}};
        // The package runs in its own folder, the one from which Log() reads SETUP.LOG.
        options.cwd = ToWindows(exe.parent_path());
    }
    std::vector<std::string> Log() const { return Lines(ReadBytes(exe.parent_path() / "SETUP.LOG")); }
};

// A fresh folder with a short path, for a TEMP that must fit the stub's
// 127-byte work directory (the scratch folders' paths are longer).
// Removed when the program ends.
struct ShortDirs {
    std::vector<fs::path> made;
    ~ShortDirs() {
        // The error code matters here: an exception that left this destructor while the program
        // ends would terminate it.
        std::error_code ec;
        for (const fs::path& p : made) fs::remove_all(p, ec);
    }
} g_shortDirs;

fs::path ShortDir(const std::string& tag) {
    // The process id keeps test programs that run side by side apart, as in /tmp/sfxh-1234-cut7. A
    // tag must be used once per process: a second call with it would delete the first caller's
    // folder, which is also why the tests add a row number.
    fs::path p = fs::path("/tmp") / ("sfxh-" + std::to_string(getpid()) + "-" + tag);
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p);
    g_shortDirs.made.push_back(p);
    return p;
}

// ---- packages cut short ----------------------------------------------------------

TEST(Hardening, PackageCutAtEveryByteOfItsFirstRecordGivesItsCode) {
    // One package with a single record is cut at many places, in two ways. With packageSize set to
    // the new length, the cut is met while the record is being read, and the code depends on the
    // part that was hit. With packageSize left as it was, the size no longer agrees with the file
    // and kBadSize is expected wherever the cut lies.
    fs::path dir = ScratchDir();
    fs::path exe = Build(dir / "build", {{"DOC/LEEME.TXT", std::string(3000, 'x') + "fin"}},
                         {"--prefix", "APP\\"});
    const std::string image = ReadBytes(exe);
    const PackageDescriptor d = ReadDescriptor(image);
    ASSERT_EQ(d.recordCount, 1);
    const size_t start = (size_t)d.dataOffset;
    // The cast to uint8_t comes first because char may be signed: a length above 127 would
    // otherwise become a negative number and then a huge size_t.
    const size_t nameLength = (uint8_t)image[start];
    // Twelve bytes of the header do not depend on the name. With a name of 13 bytes the header
    // takes 25, so the data begins at start + 25.
    const size_t headerEnd = start + 12 + nameLength;  // the data begins here

    struct Cut {
        size_t at;
        bool sizeToo;  // packageSize set to the cut length
    };
    std::vector<Cut> cuts;
    for (size_t at = start; at < image.size(); ++at) {
        // Every byte of the header is tried, then the first three bytes of the data and the last
        // two of the file; between them every 37th byte is enough, as cuts inside the data share
        // one outcome. The cuts that leave packageSize alone are taken at every 29th byte, header
        // included.
        if (at <= headerEnd + 2 || at + 2 >= image.size() || (at - start) % 37 == 0) cuts.push_back({at, true});
        if ((at - start) % 29 == 0) cuts.push_back({at, false});
    }
    // Eight at a time: each run has its own folder.
    for (size_t first = 0; first < cuts.size(); first += 8) {
        // All runs of a group are started before the first is waited for; that is what makes them
        // overlap. `runs` is declared before `bg` and so outlives it.
        std::vector<std::unique_ptr<Silent>> runs;
        std::vector<std::unique_ptr<BackgroundRun>> bg;
        for (size_t i = first; i < cuts.size() && i < first + 8; ++i) {
            fs::path row = dir / ("cut" + std::to_string(i));
            std::string bytes = image.substr(0, cuts[i].at);
            if (cuts[i].sizeToo) {
                // A copy, because `d` must keep the real packageSize for the cuts that follow.
                PackageDescriptor cut = d;
                cut.packageSize = (int32_t)cuts[i].at;
                WriteDescriptor(&bytes, cut);
            }
            fs::create_directories(row / "pkg");
            WriteBytes(row / "pkg" / "pkg.exe", bytes);
            runs.push_back(std::make_unique<Silent>(row / "pkg" / "pkg.exe", ShortDir("cut" + std::to_string(i))));
            bg.push_back(std::make_unique<BackgroundRun>(runs.back()->exe, runs.back()->options));
        }
        for (size_t j = 0; j < runs.size(); ++j) {
            const Cut& c = cuts[first + j];
            SCOPED_TRACE("cut at byte " + std::to_string(c.at - start) + " of the record" +
                         (c.sizeToo ? ", packageSize cut too" : ""));
            ExpectRanToEnd(bg[j]->Finish(std::chrono::seconds(60)));
            std::string expected;
            std::set<std::string> left;
            // With a name of 13 bytes and packageSize cut too: bytes 0 to 24 give -6, and from
            // byte 17 (4 + 13) on the empty temporary archive is left behind; from byte 25 on the
            // code is -9 and the partial copy is left.
            if (!c.sizeToo) {
                expected = kBadSize;
            } else if (c.at < headerEnd) {
                expected = FailedText(-6);
                // A cut in the date or the size: the empty temporary archive
                // was made before they were read.
                if (c.at >= start + 4 + nameLength) left = {"~QX_CMPX.~~~"};
            } else {
                expected = FailedText(-9);
                left = {"~QX_CMPX.~~~"};  // the interrupted copy stays
            }
            EXPECT_EQ(runs[j]->Log(), std::vector<std::string>{expected});
            // The record lies in DOC\ below TEMP: what is left of it.
            std::set<std::string> tree = Tree(runs[j]->temp);
            // `left` only tells whether something stays; the full paths are spelled out in the
            // other branch. What is streamed into an expectation is evaluated only when it fails,
            // so *tree.begin() is not reached for an empty set. The same holds for log[0] behind
            // EXPECT_TRUE(log.empty()) further down.
            if (left.empty()) EXPECT_TRUE(tree.empty()) << *tree.begin();
            else EXPECT_EQ(tree, (std::set<std::string>{"DOC/", "DOC/~QX_CMPX.~~~"}));
        }
    }
}

TEST(Hardening, ProgramCutInsideItsDescriptorEndsCleanlyOrDoesNotStart) {
    fs::path dir = ScratchDir();
    fs::path exe = Build(dir / "build", {{"A.TXT", "a"}});
    const std::string image = ReadBytes(exe);
    const size_t at = (size_t)DescriptorOffset(image);
    // k is the number of descriptor bytes that are kept: 0 ends the file just before the
    // descriptor. All records are gone in every row.
    for (size_t k : {0, 1, 8, 12, 24, 200, 403, 404}) {
        SCOPED_TRACE("cut at byte " + std::to_string(k) + " of the descriptor");
        fs::path row = dir / ("cut" + std::to_string(k));
        fs::create_directories(row / "pkg");
        WriteBytes(row / "pkg" / "pkg.exe", image.substr(0, at + k));
        Silent s(row / "pkg" / "pkg.exe", ShortDir("desc" + std::to_string(k)));
        RunResult r = RunPackage(s.exe, s.options);
        ASSERT_FALSE(r.timedOut) << r.launcherOutput;
        // Two outcomes are accepted, a program that does not start and one that ends with a log
        // line. The one that occurred is printed, since a passing test would not show it.
        std::cout << "[ outcome  ] cut at descriptor byte " << k << ": "
                  << (r.started ? Cp1252ToUtf8(ReadBytes(s.exe.parent_path() / "SETUP.LOG"))
                                : "did not start, error " + std::to_string(r.startError))
                  << "\n";
        if (!r.started) {
            EXPECT_EQ(r.startError, 193u) << "a cut image is not a program";  // ERROR_BAD_EXE_FORMAT
            continue;
        }
        EXPECT_EQ(r.exitCode, 0u);
        std::vector<std::string> log = s.Log();
        ASSERT_EQ(log.size(), 1u);
        // How far the stub gets before it notices the damage depends on the cut, so any of three
        // messages will do, but it must be the only line in the log.
        EXPECT_TRUE(log[0] == kBadSize || log[0] == FailedText(-1) || log[0] == FailedText(-2)) << log[0];
        EXPECT_TRUE(Tree(s.temp).empty());
    }
}


// ---- real faults -------------------------------------------------------------------

TEST(Hardening, DiskThatFillsUpDuringExtractionFailsWithItsCodeAndLosesNothingOutside) {
    // 2 MiB of one letter deflate to a few KiB: the archive fits on the small drive and the
    // failure comes while inflating. The second row needs the reverse, an archive that is itself
    // larger than the drive, so its bytes must not deflate well.
    const struct {
        const char* name;
        std::string content;
        int code;  // -14: the copy fits, the inflated file does not; -10: not even the copy
    } cases[] = {
        {"the inflated file does not fit", std::string(2 << 20, 'z'), -14},
        {"the record's archive does not fit", ZipNoise(400 << 10), -10},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = ScratchDir() / ("row" + std::to_string(row++));
        // The checks below need A.TXT to be the record before GRANDE.BIN. The order in this list
        // does not bring that about: Build() writes the files into a folder, and sfxpack is given
        // only that folder.
        fs::path exe = Build(dir / "build", {{"GRANDE.BIN", c.content}, {"A.TXT", "antes"}});
        // `row` has already been incremented here: the build in row0 goes with the short folder
        // full1.
        fs::path shortDir = ShortDir("full" + std::to_string(row));
        fs::path temp = shortDir / "full";
        // Mounted before Silent is made and before the package runs, so that TEMP lies on the
        // small drive. The canary is written one level higher, outside the mount, where the full
        // disk must not affect it.
        SmallDrive drive(temp, 256);
        // GTEST_SKIP returns from the whole test, so no later row is tried either.
        if (!drive.ok()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        WriteBytes(shortDir / "CANARIO.TXT", "canario");
        Silent s(exe, temp);
        ExpectRanToEnd(RunPackage(s.exe, s.options));
        std::vector<std::string> log = s.Log();
        ASSERT_EQ(log.size(), 1u);
        if (c.code == -14) {
            EXPECT_EQ(log[0].rfind(kDecompressFailed, 0), 0u) << log[0];
            EXPECT_NE(log[0].find("GRANDE.BIN"), std::string::npos) << log[0];
            // No clean-up after a failed decompression: the record before stays.
            EXPECT_EQ(ReadBytes(temp / "A.TXT"), "antes");
            EXPECT_FALSE(fs::exists(temp / "~QX_CMPX.~~~"));
        } else {
            EXPECT_EQ(log[0], FailedText(-10));
            // The clean-up pass removed the first record; the interrupted copy stays.
            EXPECT_EQ(Tree(temp), std::set<std::string>{"~QX_CMPX.~~~"});
        }
        EXPECT_EQ(ReadBytes(shortDir / "CANARIO.TXT"), "canario");
        EXPECT_EQ(Listing(shortDir), (std::set<std::string>{"CANARIO.TXT", "full"}));
    }
}

// The rows are told apart by their index, so their order in the table is tied to the branches
// below: 0 is the directory, 1 the read-only file, 2 the file held open.
TEST(Hardening, TargetFileThatCannotBeReplaced) {
    fs::path dir = ScratchDir();
    fs::path exe = Build(dir / "build", {{"A.TXT", "nuevo"}});
    const struct {
        const char* name;
        int code;  // 0: replaced, -14: the member's file could not be made
    } cases[] = {
        {"a directory of that name", -14},
        {"a read-only file (root Wine writes it all the same)", 0},
        {"a file held open without sharing by another program", -14},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path temp = ShortDir("target" + std::to_string(row));
        fs::create_directories(temp);
        std::unique_ptr<Process> holder;
        if (row == 0) {
            fs::create_directories(temp / "A.TXT");
            WriteBytes(temp / "A.TXT" / "DENTRO.TXT", "dentro");
        } else if (row == 1) {
            // For a user other than root the read-only mode would really deny the write, and the
            // expected code 0 would not apply. The `continue` skips the increment further down, so
            // it is done here; without it the next case would be set up as row 1 again.
            if (geteuid() != 0) {
                ++row;
                continue;
            }
            WriteBytes(temp / "A.TXT", "viejo");
            fs::permissions(temp / "A.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        } else {
            holder = std::make_unique<Process>(
                std::vector<std::string>{"wine", HelperExe("fault_holder").string(), ToWindows(temp / "A.TXT"),
                                         "30000"},
                WineEnv());
            // Waits up to 300 times 50 ms, 15 seconds, for the holder's sign that it has the file.
            // Without this wait the package could write A.TXT before the holder opens it, and the
            // row would test nothing.
            for (int i = 0; i < 300 && !fs::exists(temp / "A.TXT.ready"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(fs::exists(temp / "A.TXT.ready")) << "the holder did not start";
        }
        // From here on `row` is one ahead: the check for row == 1 below belongs to the first case,
        // the directory.
        ++row;
        Silent s(exe, temp);
        ExpectRanToEnd(RunPackage(s.exe, s.options));
        std::vector<std::string> log = s.Log();
        if (c.code == 0) {
            EXPECT_TRUE(log.empty()) << log[0];
            EXPECT_EQ(ReadBytes(temp / "A.TXT"), "nuevo");
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].rfind(kDecompressFailed, 0), 0u) << log[0];
            EXPECT_FALSE(fs::exists(temp / "~QX_CMPX.~~~"));
        }
        if (row == 1) {
            EXPECT_EQ(ReadBytes(temp / "A.TXT" / "DENTRO.TXT"), "dentro");
        }
        if (holder) {
            // The holder opened the file without sharing, so it is let go before the file is read.
            // The text "held" then shows that the package changed nothing in it.
            holder.reset();
            EXPECT_EQ(ReadBytes(temp / "A.TXT"), "held");
        }
    }
}

// The log must hold two lines in this order, the one that names the path and then the one with the
// code. A record in TEMP itself fails when its temporary archive is to be created; a record in DOC
// fails earlier, when that directory is to be made.
TEST(Hardening, TempThatDoesNotExistIsChosenAndFailsAtItsFirstDirectoryOrFile) {
    const struct {
        const char* name;
        std::string file;
        std::string message;  // the line before string 3; {t} stands for the missing TEMP
        int code;
    } cases[] = {
        {"a record in the work directory itself", "A.TXT",
         "No fue posible generar archivo de destino {t}\\~QX_CMPX.~~~.  Error número: 2", -8},
        {"a record in a directory", "DOC/A.TXT", "No fue posible generar el directorio {t}\\DOC.", -13},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = ScratchDir() / ("row" + std::to_string(row++));
        fs::path exe = Build(dir / "build", {{c.file, "a"}});
        fs::path shortDir = ShortDir("none" + std::to_string(row));
        fs::path temp = shortDir / "no" / "such";
        // Silent creates the TEMP it is given, which would defeat this test. It therefore gets a
        // folder that is not used, and the environment is replaced on the next line.
        Silent s(exe, dir / "unused");
        s.options.env = {{"TEMP", ToWindows(temp)}};
        ExpectRanToEnd(RunPackage(s.exe, s.options));
        std::string t = ToWindows(temp);
        // The message is expected with the path in capitals. Only a to z are changed, which is
        // enough for the folder names used here.
        std::transform(t.begin(), t.end(), t.begin(), [](char ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; });
        std::string message = c.message;
        message.replace(message.find("{t}"), 3, t);
        EXPECT_EQ(s.Log(), (std::vector<std::string>{message, FailedText(c.code)}));
        // Two levels are missing, no and no\such. If the upper one does not exist after the run,
        // the lower one was not made either.
        EXPECT_FALSE(fs::exists(shortDir / "no"));
    }
}

// Which run wins depends on timing, so the test fixes no winner. It demands that both end normally
// and that each log is one of a closed list of outcomes; the outcome is printed and recorded for
// the reader of the results.
TEST(Hardening, TwoPackagesAtOnceInOneTempEndNormally) {
    fs::path dir = ScratchDir();
    fs::path temp = ShortDir("two") / "temp";
    // Large enough for the two copies to overlap in time.
    fs::path one = Build(dir / "one", {{"UNO.BIN", ZipNoise(6 << 20)}});
    fs::path two = Build(dir / "two", {{"DOS.BIN", ZipNoise(6 << 20)}});
    Silent a(one, temp), b(two, temp);
    BackgroundRun ra(a.exe, a.options), rb(b.exe, b.options);
    RunResult resultA = ra.Finish(std::chrono::seconds(120)), resultB = rb.Finish(std::chrono::seconds(120));
    ExpectRanToEnd(resultA);
    ExpectRanToEnd(resultB);
    // Both use the one temporary archive name in the same directory: a run
    // either extracts its file or reports a defined failure.
    for (const auto* s : {&a, &b}) {
        std::vector<std::string> log = s->Log();
        std::string file = s == &a ? "UNO.BIN" : "DOS.BIN";
        std::string outcome = log.empty() ? "extracted" : log[0];
        RecordProperty(file, outcome);
        std::cout << "[ outcome  ] " << file << ": " << outcome << "\n";
        // An empty log claims success, and the file must then have its full 6,291,456 bytes.
        // Otherwise the last line decides, because a failure with -8 is preceded by a line that
        // says what could not be done.
        if (log.empty()) {
            EXPECT_EQ(fs::file_size(temp / file), (uintmax_t)(6 << 20));
        } else if (log.back().rfind(kDecompressFailed, 0) == 0) {
            EXPECT_EQ(log.size(), 1u);
        } else if (log.back() == FailedText(-8)) {
            // The other run holds the temporary archive open, writing denied:
            // string 6 (or 5) first.
            ASSERT_EQ(log.size(), 2u);
            EXPECT_EQ(log[0].rfind("No fue posible ", 0), 0u) << log[0];
        } else {
            EXPECT_TRUE(log == std::vector<std::string>{FailedText(-9)} ||
                        log == std::vector<std::string>{FailedText(-10)})
                << log[0];
        }
    }
}

TEST(Hardening, ProductNameWithFormatCharactersIsShownLiterally) {
    fs::path dir = ScratchDir();
    fs::path exe = Build(dir / "build", {{"A.TXT", "a"}}, {"--product", "%s%n%d%x"});
    // Without -s, since the prompt is what this test looks at. If the name were used as a format
    // string, %s, %d and %x would be replaced by other text and %n would write to memory; the
    // expected text has all four unchanged.
    RunOptions o;
    fs::path temp = ShortDir("product");
    o.env = {{"TEMP", ToWindows(temp)}};
    BackgroundRun run(exe, o);
    unsigned pid = run.Pid();
    ASSERT_NE(pid, 0u);
    auto box = WaitMessageBox(pid);
    ASSERT_TRUE(box.has_value()) << "no confirmation prompt";
    EXPECT_EQ(box->text, "Esto instalará %s%n%d%x. ¿Desea continuar?");
    ASSERT_TRUE(PressButton(box->hwnd, 7));  // No
    ExpectRanToEnd(run.Finish());
    EXPECT_TRUE(Tree(temp).empty());
}


// ---- hostile names -------------------------------------------------------------------

// Runs that may go side by side, eight at a time.
std::vector<RunResult> RunBatch(const std::vector<std::unique_ptr<Silent>>& runs) {
    // Results come back in the order of `runs`, so results[i] belongs to runs[i]. Each group is
    // finished before the next begins, and every run needs its own package folder and TEMP, or the
    // logs and files would mix.
    std::vector<RunResult> results;
    for (size_t first = 0; first < runs.size(); first += 8) {
        std::vector<std::unique_ptr<BackgroundRun>> bg;
        for (size_t i = first; i < runs.size() && i < first + 8; ++i)
            bg.push_back(std::make_unique<BackgroundRun>(runs[i]->exe, runs[i]->options));
        for (auto& b : bg) results.push_back(b->Finish(std::chrono::seconds(60)));
    }
    return results;
}

// The canaries and the names that try to escape share this one file name, so an escape to a
// canary's folder overwrites it, and an escape elsewhere can be searched for by name.
const std::string kHostile = "HOSTIL.TXT";

// Where a name that escapes would land: beside TEMP, two levels above it, the
// roots of C: and Z:. The canaries beside TEMP carry the name.
struct HostileScene {
    // The layout is root/a/temp, with the program in root/pkg. Seen from TEMP, "..\HOSTIL.TXT" is
    // the canary in root/a and "..\..\HOSTIL.TXT" the one in root. Both exist before the run, so a
    // deletion is noticed as well as a write.
    fs::path root, temp, exe;
    explicit HostileScene(const std::string& tag) {
        root = ShortDir(tag);
        temp = root / "a" / "temp";
        fs::create_directories(temp);
        WriteBytes(root / "a" / kHostile, "canario a");
        WriteBytes(root / kHostile, "canario raiz");
        exe = root / "pkg" / "pkg.exe";
    }
    void ExpectNothingEscaped() const {
        EXPECT_EQ(ReadBytes(root / "a" / kHostile), "canario a");
        EXPECT_EQ(ReadBytes(root / kHostile), "canario raiz");
        std::set<std::string> tree = Tree(root);
        // Drops TEMP itself and what is below it, which the tests check on their own. erase()
        // returns the following element, so the loop stays valid. What remains must match the list
        // exactly: an extra file fails, and so does a run that wrote no SETUP.LOG.
        for (auto it = tree.begin(); it != tree.end();) it = it->rfind("a/temp/", 0) == 0 ? tree.erase(it) : ++it;
        EXPECT_EQ(tree, (std::set<std::string>{"a/", "a/" + kHostile, kHostile, "pkg/", "pkg/SETUP.LOG",
                                               "pkg/pkg.exe"}))
            << "something was written beside the work directory";
        EXPECT_FALSE(fs::exists(WinePrefix() / "drive_c" / kHostile));
        EXPECT_FALSE(fs::exists(fs::path("/") / kHostile));
    }
};

// The sound record is extracted first, then the hostile name is refused with -7, and the clean-up
// pass removes what was extracted. TEMP must end up empty, and the canaries must survive both the
// extraction and that clean-up.
TEST(Hardening, HostileRecordNamesAreRefusedAndTheCleanUpDeletesNothingOutside) {
    const std::vector<std::pair<const char*, std::string>> names = {
        {"parent", "..\\" + kHostile},
        {"two parents", "..\\..\\" + kHostile},
        {"a level, then out", "DOC\\..\\..\\" + kHostile},
        {"slashes", "../" + kHostile},
        {"slashes below a level", "DOC/../../" + kHostile},
        {"three dots", "...\\" + kHostile},
        {"drive and root", "C:\\" + kHostile},
        {"drive without root", "C:" + kHostile},
        {"another drive", "Z:\\tmp\\" + kHostile},
        {"stream colon", kHostile + ":flujo"},
        {"leading backslash", "\\" + kHostile},
        {"UNC", "\\\\localhost\\c$\\" + kHostile},
        {"CON", "CON"},
        {"NUL", "NUL"},
        {"COM1 with an extension", "DOC\\COM1.TXT"},
        {"259 bytes", std::string(255, 'L') + ".TXT"},
        {"260 bytes", std::string(256, 'L') + ".TXT"},
        {"261 bytes", std::string(257, 'L') + ".TXT"},
    };
    std::vector<std::unique_ptr<HostileScene>> scenes;
    std::vector<std::unique_ptr<Silent>> runs;
    for (size_t i = 0; i < names.size(); ++i) {
        scenes.push_back(std::make_unique<HostileScene>("rec" + std::to_string(i)));
        const std::string& name = names[i].second;
        size_t cut = name.find_last_of("\\/");
        // The member gets the last part of the record's name: "DOC\..\..\HOSTIL.TXT" has the
        // member "HOSTIL.TXT". Where the name contains a separator, its path is thus found in the
        // record name alone.
        std::string member = cut == std::string::npos ? name : name.substr(cut + 1);
        // A sound record first: the clean-up pass after the refusal deletes it.
        Craft(scenes[i]->exe, name, member);
        runs.push_back(std::make_unique<Silent>(scenes[i]->exe, scenes[i]->temp));
    }
    std::vector<RunResult> results = RunBatch(runs);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].first);
        ExpectRanToEnd(results[i]);
        EXPECT_EQ(runs[i]->Log(), std::vector<std::string>{FailedText(-7)});
        EXPECT_TRUE(Tree(scenes[i]->temp).empty()) << *Tree(scenes[i]->temp).begin();
        scenes[i]->ExpectNothingEscaped();
    }
}

// The reverse of the test before: the record name is harmless, so the record is accepted and its
// archive copied, and the member's name has to be refused during decompression. That is why the
// message is a different one and why BIEN.TXT stays.
TEST(Hardening, HostileMemberNamesWriteNothingOutside) {
    const std::vector<std::pair<const char*, std::string>> names = {
        {"parent", "..\\" + kHostile},
        {"slashes", "../" + kHostile},
        {"two parents", "a/../../" + kHostile},
        {"drive and root", "C:\\" + kHostile},
        {"drive without root", "C:" + kHostile},
        {"leading slash", "/" + kHostile},
        {"leading backslash", "\\" + kHostile},
        {"stream colon", kHostile + ":flujo"},
        {"a directory part", "DOC/" + kHostile},
        {"CON", "CON"},
        {"three dots", "..."},
    };
    std::vector<std::unique_ptr<HostileScene>> scenes;
    std::vector<std::unique_ptr<Silent>> runs;
    for (size_t i = 0; i < names.size(); ++i) {
        scenes.push_back(std::make_unique<HostileScene>("mem" + std::to_string(i)));
        Craft(scenes[i]->exe, kHostile, names[i].second);
        runs.push_back(std::make_unique<Silent>(scenes[i]->exe, scenes[i]->temp));
    }
    std::vector<RunResult> results = RunBatch(runs);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].first);
        ExpectRanToEnd(results[i]);
        std::vector<std::string> log = runs[i]->Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].rfind(kDecompressFailed, 0), 0u) << log[0];
        // No clean-up after a failed decompression: the sound record stays,
        // and nothing else.
        EXPECT_EQ(Tree(scenes[i]->temp), std::set<std::string>{"BIEN.TXT"});
        scenes[i]->ExpectNothingEscaped();
    }
}

// ---- long inputs ----------------------------------------------------------------------

// What the recorder saw: its argv lines, without the program's own.
std::vector<std::string> RecordedArgs(const fs::path& record) {
    // A value runs from "argv=" at the start of a line to the next CR or LF. The search includes
    // the newline before it, so the same text inside an argument is not taken for a new entry. The
    // six characters skipped are the length of "\nargv=". At the end of the text `end` is npos,
    // and substr then takes the rest.
    std::vector<std::string> args;
    std::string text = ReadBytes(record);
    size_t pos = 0;
    bool first = true;
    while ((pos = text.find("\nargv=", pos)) != std::string::npos) {
        pos += 6;
        size_t end = text.find_first_of("\r\n", pos);
        if (!first) args.push_back(text.substr(pos, end - pos));
        first = false;
    }
    return args;
}

// Splits at spaces without regard to quotes; several spaces in a row give no empty words, so "b
// c" gives "b" and "c".
std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

TEST(Hardening, LongInputsEndNormallyAndAreNeverCutIntoAnotherMeaning) {
    // " arg0 arg1 ..." grows until it has at least 32,000 characters, then the leading space is
    // removed. The numbers make every argument different, so a lost or shortened one shows in the
    // comparison.
    const std::string many = [] {
        std::string s;
        for (int i = 0; s.size() < 32000; ++i) s += " arg" + std::to_string(i);
        return s.substr(1);
    }();
    // "uno" grows by two characters while it is shorter than 109, so it stops at exactly 109. With
    // "REC.EXE " the command has 117 characters, and ten y fill it up to 127. The last argument is
    // then an x followed by ten y: a single lost character would change it.
    std::string runArgs = "uno";
    while (runArgs.size() + 10 < 127 - 8) runArgs += " x";  // "REC.EXE " + args = 127 bytes below
    std::string command = "REC.EXE " + runArgs;
    command += std::string(127 - command.size(), 'y');
    const struct {
        const char* name;
        std::string args;     // after -s
        bool longTemp;
        std::string command;  // the package's follow-on command
    } cases[] = {
        {"-p of 10,000 bytes", "-p" + std::string(10000, 'p'), false, "REC.EXE a"},
        {"-f2 of 10,000 bytes", "-f2" + std::string(10000, 'f'), false, "REC.EXE a"},
        {"TEMP of 300 characters", "", true, "REC.EXE a"},
        {"32 KiB of passed-on arguments", many, false, "REC.EXE a"},
        {"a 127-byte command", "b c", false, command},
    };
    fs::path recorder = HelperExe("recorder");
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path root = ShortDir("long" + std::to_string(row++));
        fs::path exe = Build(root, {{"REC.EXE", ReadBytes(recorder)}}, {"--run", c.command});
        fs::path record = root / "record.txt";
        std::unique_ptr<ClonedPrefix> prefix;
        Silent s(exe, root / "temp");
        s.options.args = "-s" + (c.args.empty() ? "" : " " + c.args);
        // The recorder learns from this variable where to write. The file lies outside TEMP, so it
        // survives the clean-up and its existence tells whether the program ran.
        s.options.env.push_back({"RECORDER_OUT", ToWindows(record)});
        if (c.longTemp) {
            // Too long for the work directory: the fallback under the Windows
            // directory, in a prefix of its own.
            prefix = std::make_unique<ClonedPrefix>(root / "prefix");
            ASSERT_TRUE(prefix->ok());
            s.options.prefix = prefix->Dir();
            // Makes exactly 300 characters: if the folder's path has 30, a backslash and 269 T
            // follow. The real root/temp, which Silent has already created, must stay empty.
            s.options.env[0].second = ToWindows(root / "temp") + "\\" + std::string(300 - ToWindows(root / "temp").size() - 1, 'T');
        }
        ExpectRanToEnd(RunPackage(s.exe, s.options));
        std::vector<std::string> log = s.Log();
        // The follow-on program either ran with exactly what it was given,
        // or did not start at all (string 4): never with a cut line.
        std::cout << "[ outcome  ] " << c.name << ": "
                  << (fs::exists(record) ? "the follow-on program ran" : log.empty() ? "?" : log[0]) << "\n";
        // The expected order is -s, then the arguments given to the package without any -p, then
        // those of the command itself. For the last row that is -s, b, c, uno, x and so on.
        // substr(8) takes off "REC.EXE ".
        if (fs::exists(record)) {
            std::vector<std::string> expected;
            for (const std::string& w : Words(c.args))
                if (w.rfind("-p", 0) != 0) expected.push_back(w);
            for (const std::string& w : Words(c.command.substr(8))) expected.push_back(w);
            expected.insert(expected.begin(), "-s");
            EXPECT_EQ(RecordedArgs(record), expected);
            EXPECT_TRUE(log.empty()) << log[0];
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].rfind("WinExec fallido", 0), 0u) << log[0];
        }
        // Nothing stays: the clean-up pass ran after the follow-on program.
        EXPECT_TRUE(Tree(root / "temp").empty()) << *Tree(root / "temp").begin();
        if (prefix) {
            EXPECT_FALSE(fs::exists(prefix->Dir() / "drive_c" / "windows" / "~TEMPEX.DIR"));
        }
        // A list of what may be there, not of what must be: record.txt is absent if the program
        // did not start, and prefix exists only in the row with the long TEMP.
        const std::set<std::string> expectedTop = {"pkg", "prefix", "record.txt", "src", "temp"};
        for (const std::string& n : Listing(root)) EXPECT_TRUE(expectedTop.count(n)) << n << " appeared";
        for (const std::string& n : Listing(exe.parent_path()))
            EXPECT_TRUE(n == "SETUP.LOG" || n == "pkg.exe") << n << " appeared beside the program";
    }
}

// ---- stubs made by hand ------------------------------------------------------

// Stubs whose section tables were edited by hand: what the resource writer
// accepts builds a package that Windows loads and that extracts (exit 0);
// what breaks a layout rule is refused with the rule, and no package is
// written.
TEST(Hardening, StubsTheWriterAcceptsLoadAndTheOthersAreRefused) {
    fs::path dir = ScratchDir();
    const std::string stub = ReadBytes(StubExe());
    sfxpack::PeHeaders h;
    std::string why;
    ASSERT_TRUE(sfxpack::ReadPeHeaders((const unsigned char*)stub.data(), stub.size(), &h, &why)) << why;
    // Returns a reference into h.sections, so `h` must not change while the cases use it. For an
    // unknown name a failure is recorded and the first section is returned, as a reference has to
    // refer to something.
    auto section = [&](const std::string& name) -> const sfxpack::PeSection& {
        for (const sfxpack::PeSection& s : h.sections)
            if (s.name == name) return s;
        ADD_FAILURE() << "no section " << name;
        return h.sections[0];
    };
    // Writes the value low byte first, as PE headers store it: 0x400 becomes 00 04 00 00. It
    // overwrites four bytes and does not make the string longer.
    auto put32 = [](std::string& b, uint64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[(size_t)at + i] = (char)(v >> (8 * i));
    };
    // The edits below address fields of a PE section header by their offset from headerOffset: 12
    // is the virtual address, 16 the size of the raw data and 20 the pointer to it. The values
    // come from the unedited stub, so each edit must start from a fresh copy.
    const sfxpack::PeSection &rsrc = section(".rsrc"), &reloc = section(".reloc"), &tls = section(".tls"),
                             &bss = section(".bss");
    struct Case {
        const char* name;
        std::function<void(std::string&)> edit;
        const char* refusal;  // null: accepted
    } cases[] = {
        {"as built", [](std::string&) {}, nullptr},
        {"a raw pointer inside the file on a section without raw data",
         [&](std::string& b) { put32(b, bss.headerOffset + 20, 0x400); }, nullptr},
        {"4 KiB between the resources and the relocations",
         [&](std::string& b) {
             // The relocations' data moves up by 4 KiB, and the pointer in the header must follow
             // by the same amount. The section headers lie before the insertion, so headerOffset
             // is still right afterwards.
             b.insert(reloc.rawPointer, std::string(0x1000, '\0'));
             put32(b, reloc.headerOffset + 20, reloc.rawPointer + 0x1000);
         },
         nullptr},
        {"no checksum", [&](std::string& b) { put32(b, h.checksumOffset, 0); }, nullptr},
        {"a raw pointer past the end at the resource RVA",
         [&](std::string& b) {
             // Differs from the next case only in the pointer, which here leads far beyond the end
             // of the file. That rule is expected to be reported, although two sections also share
             // the resource RVA.
             put32(b, reloc.headerOffset + 12, rsrc.virtualAddress);
             put32(b, reloc.headerOffset + 16, 0);
             put32(b, reloc.headerOffset + 20, 0x10000000);
         },
         "lies outside the file"},
        {"two sections at the resource RVA",
         [&](std::string& b) {
             put32(b, reloc.headerOffset + 12, rsrc.virtualAddress);
             put32(b, reloc.headerOffset + 16, 0);
         },
         "the resource directory lies in 2 sections"},
        {"a section's raw data after the resources'",
         [&](std::string& b) {
             // The old length must be taken before the copy is appended: it is the position at
             // which the copied data of .tls begins, behind the resources.
             uint32_t end = (uint32_t)b.size();
             b += b.substr(tls.rawPointer, tls.rawSize);
             put32(b, tls.headerOffset + 20, end);
         },
         "the section .tls follows the resources in the file"},
    };
    WriteBytes(dir / "src" / "A.TXT", "contenido");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        fs::path row = dir / ("stub" + std::to_string(i));
        fs::create_directories(row / "pkg");
        std::string edited = stub;
        c.edit(edited);
        WriteBytes(row / "stub.exe", edited);
        fs::path exe = row / "pkg" / "pkg.exe";
        ProcessResult p = BuildPackage(dir / "src", exe, {"--stub", (row / "stub.exe").string()});
        // A refusal means three things together: exit code 2, the broken rule named in the error
        // output, and no package on disk. Checking the text makes sure that the stub failed for
        // the intended reason and not for another.
        if (c.refusal) {
            EXPECT_EQ(p.exitCode, 2) << p.out << p.err;
            EXPECT_NE(p.err.find(c.refusal), std::string::npos) << p.err;
            EXPECT_FALSE(fs::exists(exe));
            continue;
        }
        ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
        Silent s(exe, ShortDir("stub" + std::to_string(i)));
        ExpectRanToEnd(RunPackage(s.exe, s.options));
    }

    // The stubs of the layout fuzzer's seeds: what the writer accepts loads
    // in pefile without a warning and runs under Wine; what it refuses
    // leaves no package.
    const fs::path seeds = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus" / "fuzz_stub_layout";
    const fs::path peDump = fs::path(__FILE__).parent_path().parent_path() / "support" / "pe_dump.py";
    size_t accepted = 0, seen = 0;
    for (const auto& seed : fs::directory_iterator(seeds)) {
        SCOPED_TRACE(seed.path().filename().string());
        std::string edits = ReadBytes(seed.path());
        std::vector<unsigned char> image(stub.begin(), stub.end());
        stub_edits::Apply((const unsigned char*)edits.data(), edits.size(), &image);
        fs::path row = dir / ("seed" + std::to_string(seen++));
        fs::create_directories(row / "pkg");
        WriteBytes(row / "stub.exe", std::string(image.begin(), image.end()));
        fs::path exe = row / "pkg" / "pkg.exe";
        ProcessResult p = BuildPackage(dir / "src", exe, {"--stub", (row / "stub.exe").string()});
        // No seed has a fixed verdict. Either sfxpack refuses with code 2 and leaves no file, or
        // the package must pass both checks below.
        if (p.exitCode != 0) {
            EXPECT_EQ(p.exitCode, 2) << p.err;
            EXPECT_FALSE(fs::exists(exe));
            continue;
        }
        ++accepted;
        ProcessResult dump = RunProcess({"/usr/bin/python3", peDump.string(), exe.string()}, {}, std::chrono::seconds(60));
        EXPECT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_EQ(dump.out.find("warning"), std::string::npos) << dump.out;
        // `seen` was already incremented, so the folder seed0 goes with the TEMP seed1. The
        // directory's order is not defined either; the trace therefore names the seed file and not
        // a number.
        Silent s(exe, ShortDir("seed" + std::to_string(seen)));
        ExpectRanToEnd(RunPackage(s.exe, s.options));
    }
    // Keeps the loop from passing without having tested anything, as it would if the corpus were
    // empty or every seed were refused.
    EXPECT_GE(accepted, 2u);
}

}  // namespace
