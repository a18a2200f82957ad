// SPDX-License-Identifier: Zlib
// End to end, the extraction: packages built by the real sfxpack, run by the
// real stub under Wine into a TEMP of their own. What lands where, with which
// contents and times; and for every failure that a package or the disk can
// provoke, what the user is told (message boxes, or the silent log's exact
// bytes) and what stays on disk once the clean-up pass has run, or has not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include "support/extraction_support.h"
#include "support/wine_harness.h"
#include "tests/support/package_bytes.h"
#include "tests/support/zip_fixture.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

// The texts as the user sees them (UTF-8 here; the log holds them in cp1252).
const std::string kTitle = "Autoextractor EXE de Zandrel";
const std::string kBadSize = "Este archivo no es del tamaño correcto o está corrupto y es inservible.";
const std::string kTemp = "~QX_CMPX.~~~";

std::string FailedText(int code) {
    return "Extracción fallida: Código de error de extracción=" + std::to_string(code);
}
std::string CannotCreateText(const std::string& path, int number) {
    return "No fue posible generar archivo de destino " + path + ".  Error número: " + std::to_string(number);
}
std::string CannotMakeDirText(const std::string& path) {
    return "No fue posible generar el directorio " + path + ".";
}
std::string DecompressFailedText(const std::string& name) {
    return "Ha fallado la descrompresión de  " + name +
           ". Es posible que no haya suficiente espacio libre en disco disponible en el directorio TEMP.";
}

// 30 August 1999, 15:58:08 UTC: the time sfxpack gives every record here.
const long long kEpoch = 936028688;

void ExpectRanToEnd(const RunResult& r) {
    ASSERT_TRUE(r.started) << "start error " << r.startError << "\n" << r.launcherOutput;
    ASSERT_FALSE(r.timedOut) << "the run did not end (a message box left open?)\n" << r.launcherOutput;
    EXPECT_EQ(r.exitCode, 0u);
}

// A run of one package in <dir>/pkg/pkg.exe with TEMP at <dir>/temp, started
// from <dir>. File names go through the UTF-8 locale, as on a user's system.
struct RunSite {
    fs::path dir, exe, temp;
    explicit RunSite(const fs::path& d) : dir(d), exe(d / "pkg" / "pkg.exe"), temp(d / "temp") {
        fs::create_directories(temp);
        fs::create_directories(exe.parent_path());
    }
    RunOptions Options(const std::string& args, const std::string& tz = "UTC") const {
        RunOptions o;
        o.args = args;
        o.env = {{"TEMP", ToWindows(temp)}};
        o.cwd = ToWindows(dir);
        o.tz = tz;
        o.lcAll = "C.UTF-8";
        o.timeout = 60s;
        return o;
    }
    std::string Log() const { return ReadBytes(exe.parent_path() / "SETUP.LOG"); }
};

// Answer every message box of the run, in order, checking each; then the run
// must end by itself (an unexpected further box keeps it waiting).
void ExpectMessageBoxes(BackgroundRun& run, const std::vector<std::string>& texts) {
    unsigned pid = run.Pid();
    ASSERT_NE(pid, 0u) << "the package did not start";
    for (const std::string& text : texts) {
        auto box = WaitMessageBox(pid, 30s);
        ASSERT_TRUE(box.has_value()) << "no message box for: " << text;
        EXPECT_EQ(box->title, kTitle);
        EXPECT_EQ(box->text, text);
        EXPECT_EQ(box->buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(box->buttonIds, std::vector<int>{1});
        ASSERT_TRUE(PressButton(box->hwnd, 1));
        ASSERT_TRUE(WaitWindowGone(box->hwnd, 30s));
    }
    ExpectRanToEnd(run.Finish(60s));
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// ---- Successful runs ----------------------------------------------------------

// Several files in nested directories with cp1252 names, one of them in the
// work directory itself, a record large enough for three copy blocks, and
// older temporary archives in the way: every file lands below TEMP with its
// content and its record's date and time, taken as local time.
TEST(ExtractionRun, NestedCp1252TreeWithRecordTimesAsLocalTime) {
    fs::path dir = ScratchDir();
    const std::string big = ZipNoise(20000, 1);
    const std::vector<SourceFile> files = {
        {"Configuración/año.txt", "año nuevo\r\n"},
        {"Configuración/Datos/ñandú.bin", big},
        {"léame.txt", "raíz\r\n"},
    };
    WriteTree(dir / "src", files);
    fs::path built = dir / "built" / "pkg.exe";
    ASSERT_EQ(BuildAt(dir / "src", built, kEpoch), "");

    // Records in the order of their cp1252 bytes. Two get times of their
    // own, unlike their archives' members, so only the record's time can
    // explain the stamp; the third keeps the build's time.
    PackageImage image;
    ASSERT_TRUE(image.Load(built));
    ASSERT_EQ(image.records.size(), 3u);
    ASSERT_EQ(image.records[0].name, Utf8ToCp1252("Configuración\\Datos\\ñandú.bin"));
    ASSERT_EQ(image.records[1].name, Utf8ToCp1252("Configuración\\año.txt"));
    ASSERT_EQ(image.records[2].name, Utf8ToCp1252("léame.txt"));
    ASSERT_EQ(image.records[0].dataSize / 8192, 2) << "the big record should take three blocks";
    ASSERT_EQ(image.records[2].dosDateTime, DosDateTime(1999, 8, 30, 15, 58, 8));
    image.PutLE32(image.records[0].timeOffset, DosDateTime(2001, 2, 3, 4, 5, 6));
    image.PutLE32(image.records[1].timeOffset, DosDateTime(2010, 12, 31, 23, 59, 58));
    const struct {
        std::string rel, content;
        long long utcOfLocal;  // the record's time read as UTC
    } expected[] = {
        {"Configuración/Datos/ñandú.bin", big, UtcSeconds(2001, 2, 3, 4, 5, 6)},
        {"Configuración/año.txt", "año nuevo\r\n", UtcSeconds(2010, 12, 31, 23, 59, 58)},
        {"léame.txt", "raíz\r\n", kEpoch},
    };

    const struct {
        const char* name;
        std::string tz, args;
        long long bias;  // seconds east of UTC
    } cases[] = {
        {"UTC, not silent", "UTC", "", 0},
        {"Asia/Tokyo, silent", "Asia/Tokyo", "-s", 9 * 3600},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunSite site(dir / ("row" + std::to_string(row++)));
        image.Save(site.exe);
        // Older temporary archives, longer than the new ones, where two of
        // the records make theirs; and the first record's top level exists.
        WriteBytes(site.temp / kTemp, ZipNoise(30000, 7));
        WriteBytes(site.temp / "Configuración" / kTemp, ZipNoise(30000, 8));

        ExpectRanToEnd(RunPackage(site.exe, site.Options(c.args, c.tz)));
        EXPECT_EQ(ListTree(site.temp),
                  Sorted({"Configuración/", "Configuración/Datos/", "Configuración/Datos/ñandú.bin",
                          "Configuración/año.txt", "léame.txt"}));
        for (const auto& e : expected) {
            SCOPED_TRACE(e.rel);
            EXPECT_TRUE(ReadBytes(site.temp / e.rel) == e.content) << "content differs";
            EXPECT_EQ(ModificationTime(site.temp / e.rel), e.utcOfLocal - c.bias);
        }
        if (!c.args.empty()) {
            EXPECT_EQ(site.Log(), "") << "a run without failure writes no line";
        }
    }
}

// Names in code page 932 whose double-byte characters end in the byte of a
// backslash (ソ is 83 5C, 表 is 95 5C), run where the system's code page is
// 932: the stub steps through them by the system's characters, so each lands
// under its own name and folder, not split at the 5C inside a character.
TEST(ExtractionRun, DoubleByteNamesInCodePage932) {
    // Without the glibc locale Wine cannot write these names at all.
    ASSERT_EQ(0, std::system("locale -a | grep -qix ja_JP.utf8"))
        << "the locale ja_JP.UTF-8 is missing (./run setup makes it)";
    fs::path dir = ScratchDir();
    const std::vector<SourceFile> files = {
        {"ソフト/表.txt", "hyou\r\n"},
        {"ソフト/データ/ソ", "so"},
        {"表.txt", "top\r\n"},
    };
    WriteTree(dir / "src", files);
    fs::path built = dir / "built" / "pkg.exe";
    ASSERT_EQ(BuildAt(dir / "src", built, kEpoch, {"--codepage", "932"}), "");
    PackageImage image;
    ASSERT_TRUE(image.Load(built));
    ASSERT_EQ(image.records.size(), 3u);
    bool trailBackslash = false;
    for (const auto& r : image.records)
        trailBackslash = trailBackslash || r.name.find("\x83\x5C") != std::string::npos;
    ASSERT_TRUE(trailBackslash) << "the names should hold a character whose second byte is 5C";

    RunSite site(dir / "run");
    image.Save(site.exe);
    RunOptions o = site.Options("-s");
    o.lcAll = "ja_JP.UTF-8";
    ExpectRanToEnd(RunPackage(site.exe, o));
    EXPECT_EQ(ListTree(site.temp), Sorted({"ソフト/", "ソフト/データ/", "ソフト/データ/ソ", "ソフト/表.txt", "表.txt"}));
    for (const auto& f : files) EXPECT_EQ(ReadBytes(site.temp / f.first), f.second) << f.first;
    EXPECT_EQ(site.Log(), "");
}

// A TEMP that ends in a double-byte character whose second byte is 5C (ソ,
// 83 5C) gets no backslash added: the work directory is that folder without
// one. Where the folder exists, a record with no directory is decompressed
// into it (its temporary archive lies beside it, in TEMP's parent), and
// keeps the archive's own time, since the stamp names a file beside the
// folder (work directory + name); a record under a directory goes to the
// folder made of the work directory and its directory, with its record's
// time. Where the folder does not exist, nothing can be decompressed into
// it: the record fails as a failed decompression and nothing is written,
// neither there nor in the caller's directory.
TEST(ExtractionRun, TempEndingInADoubleByteCharacterOfCodePage932) {
    ASSERT_EQ(0, std::system("locale -a | grep -qix ja_JP.utf8"))
        << "the locale ja_JP.UTF-8 is missing (./run setup makes it)";
    fs::path dir = ScratchDir();
    WriteTree(dir / "src", {{"A.TXT", "uno\r\n"}, {"SUB/B.TXT", "dos\r\n"}});
    fs::path built = dir / "built" / "pkg.exe";
    ASSERT_EQ(BuildAt(dir / "src", built, kEpoch, {"--codepage", "932"}), "");
    PackageImage image;
    ASSERT_TRUE(image.Load(built));
    ASSERT_EQ(image.records.size(), 2u);
    ASSERT_EQ(image.records[0].name, "A.TXT");
    // The records' times differ from their archives' (kEpoch), so that a
    // stamped file tells itself apart.
    const long long recordTime = 981173106;  // 2001-02-03 04:05:06, UTC = local here
    for (const RecordSpan& r : image.records) image.PutLE32(r.timeOffset, DosDateTime(2001, 2, 3, 4, 5, 6));

    for (bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "the folder exists" : "the folder does not exist");
        RunSite site(dir / (exists ? "exists" : "missing"));
        image.Save(site.exe);
        const fs::path so = site.temp / "\xE3\x82\xBD";  // ソ on the disk, in UTF-8
        if (exists) fs::create_directories(so);
        RunOptions o = site.Options("-s");
        o.env = {{"TEMP", ToWindows(site.temp) + "\\\x83\x5C"}};
        o.lcAll = "ja_JP.UTF-8";
        ExpectRanToEnd(RunPackage(site.exe, o));
        if (exists) {
            EXPECT_EQ(site.Log(), "");
            EXPECT_EQ(ListTree(site.temp), Sorted({"ソ/", "ソ/A.TXT", "ソSUB/", "ソSUB/B.TXT"}));
            EXPECT_EQ(ReadBytes(so / "A.TXT"), "uno\r\n");
            EXPECT_EQ(ReadBytes(site.temp / "ソSUB" / "B.TXT"), "dos\r\n");
            EXPECT_EQ(ModificationTime(so / "A.TXT"), kEpoch);
            EXPECT_EQ(ModificationTime(site.temp / "ソSUB" / "B.TXT"), recordTime);
        } else {
            std::string log = site.Log();
            EXPECT_EQ(log.rfind("Ha fallado la descrompresi", 0), 0u) << log;
            EXPECT_NE(log.find("  A.TXT. "), std::string::npos) << log;
            EXPECT_EQ(ListTree(site.temp), std::vector<std::string>{});
            EXPECT_EQ(ListTree(site.dir), Sorted({"pkg/", "pkg/SETUP.LOG", "pkg/pkg.exe", "temp/"}));
        }
    }
}

// The package's path prefix is cut from every stored name without being
// compared; with a prefix of 127 bytes a stored name reaches the longest
// length a record may have, 260 bytes, and is still extracted.
TEST(ExtractionRun, PrefixIsCutAndANameOf260BytesIsAccepted) {
    fs::path dir = ScratchDir();
    const std::string prefix = std::string(126, 'P') + "\\";
    const std::string deep = std::string(60, 'd') + "/" + std::string(68, 'f') + ".txt";
    WriteTree(dir / "src", {{deep, "lejos\r\n"}, {"corto.txt", "cerca\r\n"}});
    RunSite site(dir);
    ASSERT_EQ(BuildAt(dir / "src", site.exe, kEpoch, {"--prefix", prefix}), "");
    PackageImage image;
    ASSERT_TRUE(image.Load(site.exe));
    ASSERT_EQ(image.records.size(), 2u);
    ASSERT_EQ(image.records[1].nameLength, 260);

    ExpectRanToEnd(RunPackage(site.exe, site.Options("-s")));
    EXPECT_EQ(site.Log(), "");
    EXPECT_EQ(ListTree(site.temp), Sorted({"corto.txt", std::string(60, 'd') + "/", deep}));
    EXPECT_EQ(ReadBytes(site.temp / deep), "lejos\r\n");
    EXPECT_EQ(ReadBytes(site.temp / "corto.txt"), "cerca\r\n");
}

// ---- Failures -------------------------------------------------------------------

// The package every failure row breaks: four records, in this stream order,
// the second one of two copy blocks.
const std::vector<SourceFile> kFaultFiles = {
    {"Alfa/Beta/uno.txt", "uno\r\n"},
    {"Alfa/dos.bin", ZipNoise(10000, 2)},
    {"Zeta/Eta/cuatro.txt", "cuatro\r\n"},
    {"tres.txt", "tres\r\n"},
};
const std::vector<std::string> kFaultTree = {
    "Alfa/", "Alfa/Beta/", "Alfa/Beta/uno.txt", "Alfa/dos.bin", "Zeta/", "Zeta/Eta/", "Zeta/Eta/cuatro.txt",
    "tres.txt",
};

std::vector<std::string> With(std::vector<std::string> v, const std::vector<std::string>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return Sorted(v);
}
std::vector<std::string> Without(std::vector<std::string> v, const std::string& gone) {
    v.erase(std::remove(v.begin(), v.end(), gone), v.end());
    return v;
}

// One row per way of breaking the package or its TEMP: the messages in order
// ("{W}" stands for the work directory), everything left below TEMP, and the
// contents of some of it. Rows run once silent (the log) and once with
// message boxes; both must leave the same.
TEST(ExtractionFault, EachCodeTellsTheUserAndLeavesWhatItShould) {
    fs::path dir = ScratchDir();
    WriteTree(dir / "src", kFaultFiles);
    fs::path built = dir / "built" / "pkg.exe";
    ASSERT_EQ(BuildAt(dir / "src", built, kEpoch), "");
    PackageImage base;
    ASSERT_TRUE(base.Load(built));
    ASSERT_EQ(base.records.size(), 4u);
    ASSERT_EQ(base.records[1].name, "Alfa\\dos.bin");
    ASSERT_EQ(base.records[3].name, "tres.txt");
    const RecordSpan big = base.records[1], last = base.records[3];
    ASSERT_GT(big.dataSize, 8192 + 100);

    using Break = std::function<void(PackageImage&)>;
    using Prepare = std::function<void(const fs::path& temp)>;
    const Prepare none = [](const fs::path&) {};
    const Prepare olderTres = [](const fs::path& t) { WriteBytes(t / "tres.txt", "older copy"); };
    struct Row {
        const char* name;
        Break change;
        Prepare prepare;
        std::vector<std::string> messages;
        std::vector<std::string> left;
        std::vector<std::pair<std::string, std::string>> contents;
        bool tempStays = true;  // the clean-up never removes TEMP itself
    };
    const std::vector<Row> rows = {
        {"one byte longer than packageSize is accepted", [](PackageImage& p) { p.bytes += '\0'; }, none, {},
         kFaultTree, {{"tres.txt", "tres\r\n"}, {"Alfa/dos.bin", kFaultFiles[1].second}}},
        // No clean-up pass runs: an older copy of a record's file stays.
        {"-5: one byte short of packageSize", [](PackageImage& p) { p.bytes.pop_back(); }, olderTres,
         {kBadSize}, {"tres.txt"}, {{"tres.txt", "older copy"}}},
        // The generic failures: the clean-up pass removes the earlier
        // records' files and directories, TEMP itself stays.
        {"-7: nameLength 0", [&](PackageImage& p) { p.PutLE32(last.start, 0); }, none, {FailedText(-7)}, {}, {}},
        {"-7: nameLength 261", [&](PackageImage& p) { p.PutLE32(last.start, 261); }, none, {FailedText(-7)}, {},
         {}},
        // Met after the record's temporary archive was made: it stays, empty.
        {"-7: dataSize 0", [&](PackageImage& p) { p.PutLE32(last.sizeOffset, 0); }, none, {FailedText(-7)},
         {kTemp}, {{kTemp, ""}}},
        {"-6: the stream ends inside a name",
         [&](PackageImage& p) { p.TruncateKeepingSize(last.start + 4 + 3); }, none, {FailedText(-6)}, {}, {}},
        {"-6: the stream is one record short of recordCount",
         [](PackageImage& p) {
             p.descriptor.recordCount += 1;
             p.StoreDescriptor();
         },
         none, {FailedText(-6)}, {}, {}},
        {"-8: a directory stands where the temporary archive goes", nullptr,
         [](const fs::path& t) { fs::create_directories(t / kTemp); },
         {CannotCreateText("{W}" + kTemp, 13), FailedText(-8)}, {kTemp + "/"}, {}},
        // The temporary archive keeps the one whole block copied, and with it
        // its directory stays.
        {"-9: the data ends inside the second block of a record",
         [&](PackageImage& p) { p.TruncateKeepingSize(big.dataOffset + 8192 + 100); }, none, {FailedText(-9)},
         {"Alfa/", "Alfa/" + kTemp}, {{"Alfa/" + kTemp, base.bytes.substr(big.dataOffset, 8192)}}},
        // The clean-up deletes by name: the older copy of a record that was
        // never reached goes too; the file in the way stays.
        {"-13: a file stands where a directory level must be", nullptr,
         [](const fs::path& t) {
             WriteBytes(t / "Zeta", "a file, not a folder");
             WriteBytes(t / "tres.txt", "older copy");
         },
         {CannotMakeDirText("{W}Zeta\\Eta"), FailedText(-13)}, {"Zeta"}, {{"Zeta", "a file, not a folder"}}},
        {"-13: TEMP names a folder that does not exist", nullptr, [](const fs::path& t) { fs::remove(t); },
         {CannotMakeDirText("{W}Alfa"), FailedText(-13)}, {}, {}, false},
        // No clean-up pass: the earlier records stay, and so does what the
        // failing archive wrote.
        {"-14: a wrong CRC-32",
         [&](PackageImage& p) {
             size_t at = p.CentralCrcOffset(3);
             ASSERT_NE(at, std::string::npos);
             p.bytes[at] ^= 0x01;
         },
         none, {DecompressFailedText("tres.txt")}, kFaultTree, {{"tres.txt", "tres\r\n"}}},
        {"-14: an archive with two members",
         [](PackageImage& p) {
             p.ReplaceRecordData(3, StoredZip({{"tres.txt", "tres\r\n"}, {"otro.txt", "otro\r\n"}}));
         },
         none, {DecompressFailedText("tres.txt")}, With(kFaultTree, {"otro.txt"}),
         {{"tres.txt", "tres\r\n"}, {"otro.txt", "otro\r\n"}}},
        {"-14: an archive with no member", [](PackageImage& p) { p.ReplaceRecordData(3, StoredZip({})); }, none,
         {DecompressFailedText("tres.txt")}, Without(kFaultTree, "tres.txt"), {}},
    };

    int n = 0;
    for (const Row& row : rows) {
        PackageImage broken = base;
        if (row.change) row.change(broken);
        if (HasFatalFailure()) return;
        for (bool silent : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (silent ? ", silent" : ", message boxes"));
            RunSite site(dir / ("row" + std::to_string(n++)));
            broken.Save(site.exe);
            row.prepare(site.temp);
            std::vector<std::string> messages;
            for (std::string m : row.messages) {
                size_t at = m.find("{W}");
                if (at != std::string::npos) m.replace(at, 3, WorkDirOf(site.temp));
                messages.push_back(m);
            }

            if (silent) {
                ExpectRanToEnd(RunPackage(site.exe, site.Options("-s")));
                EXPECT_EQ(site.Log(), LogOf(messages));
            } else {
                BackgroundRun run(site.exe, site.Options(""));
                ExpectMessageBoxes(run, messages);
            }
            EXPECT_EQ(fs::is_directory(site.temp), row.tempStays);
            EXPECT_EQ(ListTree(site.temp), Sorted(row.left));
            for (const auto& [rel, content] : row.contents)
                EXPECT_TRUE(ReadBytes(site.temp / rel) == content) << rel << " differs";
        }
    }
}

// -4: the package is held open, with writing, by another program when the
// stub opens it for reading with writing denied. The recorder helper keeps
// its record file open for appending while it sleeps, so the package is made
// its record file while the confirmation prompt waits.
TEST(ExtractionFault, PackageHeldOpenByAnotherProgramGivesMinus4) {
    fs::path dir = ScratchDir();
    WriteTree(dir / "src", {{"uno.txt", "uno\r\n"}});
    RunSite site(dir);
    ASSERT_EQ(BuildAt(dir / "src", site.exe, kEpoch, {"--product", "Prueba"}), "");
    const uintmax_t size = fs::file_size(site.exe);

    BackgroundRun run(site.exe, site.Options(""));
    unsigned pid = run.Pid();
    ASSERT_NE(pid, 0u);
    auto prompt = WaitMessageBox(pid, 30s);
    ASSERT_TRUE(prompt.has_value()) << "no confirmation prompt";
    ASSERT_EQ(prompt->text, "Esto instalará Prueba. ¿Desea continuar?");

    RunOptions holderOptions;
    holderOptions.env = {{"RECORDER_OUT", ToWindows(site.exe)}, {"RECORDER_SLEEP", "60000"}};
    holderOptions.cwd = ToWindows(dir);
    holderOptions.timeout = 90s;
    BackgroundRun holder(HelperExe("recorder"), holderOptions);
    // The recorder writes its first lines right after it opened the file.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fs::file_size(site.exe) == size && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_GT(fs::file_size(site.exe), size) << "the holder never opened the package";

    ASSERT_TRUE(PressButton(prompt->hwnd, 6));  // IDYES
    ASSERT_TRUE(WaitWindowGone(prompt->hwnd, 30s));
    ExpectMessageBoxes(run, {FailedText(-4)});
    EXPECT_EQ(ListTree(site.temp), std::vector<std::string>{});
}

}  // namespace
