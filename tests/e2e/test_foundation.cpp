// SPDX-License-Identifier: Zlib
// End to end, the stub on its own: what a bare stub reports (as a log line or
// a message box), where the silent log goes, the descriptor checks, and the
// choice of the work directory, all under Wine.
#include <gtest/gtest.h>

#include <memory>

#include "support/wine_harness.h"

using namespace e2e;

namespace {

// The texts as the user sees them (UTF-8 here; the log holds them in cp1252).
const std::string kTitle = "Autoextractor EXE de Zandrel";
const std::string kNoSpace = "No se encontró suficiente espacio en disco para extraer los archivos.";

std::string FailedText(int code) {
    return "Extracción fallida: Código de error de extracción=" + std::to_string(code);
}

// The exact bytes of a log holding these lines.
std::string LogOf(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += Utf8ToCp1252(l) + "\r\n";
    return bytes;
}

// The package in <scratch>/<row>/pkg/pkg.exe, started from .../start, so that
// "beside the program" and "in the current directory" differ. Each row of a
// table gets a folder of its own.
struct Layout {
    fs::path dir, pkgDir, exe, start;
    explicit Layout(int row = 0)
        : dir(ScratchDir() / ("row" + std::to_string(row))),
          pkgDir(dir / "pkg"),
          exe(pkgDir / "pkg.exe"),
          start(dir / "start") {
        CopyStub(exe);
        fs::create_directories(start);
    }
    RunOptions Options(const std::string& args) const {
        RunOptions o;
        o.args = args;
        o.cwd = ToWindows(start);
        return o;
    }
};

void ExpectRanToEnd(const RunResult& r) {
    ASSERT_TRUE(r.started) << "start error " << r.startError << "\n" << r.launcherOutput;
    ASSERT_FALSE(r.timedOut) << r.launcherOutput;
    EXPECT_EQ(r.exitCode, 0u);
}

TEST(Foundation, SilentBareStubEmptiesTheLogBesideItselfAndWritesCodeMinus3) {
    Layout l;
    WriteBytes(l.pkgDir / "SETUP.LOG", "an older run's lines\r\n");
    RunResult r = RunPackage(l.exe, l.Options("-s"));
    ExpectRanToEnd(r);
    EXPECT_EQ(ReadBytes(l.pkgDir / "SETUP.LOG"), LogOf({FailedText(-3)}));
    EXPECT_FALSE(fs::exists(l.start / "SETUP.LOG"));
}

TEST(Foundation, SilentLogPathFromF2) {
    struct Case {
        const char* name;
        std::string args;      // {abs} stands for the absolute Windows path of <scratch>/out
        std::string expected;  // relative to the scratch folder
    };
    const Case cases[] = {
        {"bare name lands beside the program", "-s -f2MY.LOG", "pkg/MY.LOG"},
        {"path with a directory is used as is", "-s \"-f2{abs}\\given.log\"", "out/given.log"},
        {"relative path with a directory resolves against the starting directory",
         "-f2sub\\rel.log -s", "start/sub/rel.log"},
        {"the last -f2 counts", "-f2FIRST.LOG -s -f2SECOND.LOG", "pkg/SECOND.LOG"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l(row++);
        fs::create_directories(l.dir / "out");
        fs::create_directories(l.start / "sub");
        std::string args = c.args;
        size_t at = args.find("{abs}");
        if (at != std::string::npos) args.replace(at, 5, ToWindows(l.dir / "out"));
        ExpectRanToEnd(RunPackage(l.exe, l.Options(args)));
        EXPECT_EQ(ReadBytes(l.dir / c.expected), LogOf({FailedText(-3)}));
        // Nothing anywhere else: neither the default log nor a stray copy.
        std::vector<fs::path> logs;
        for (const auto& e : fs::recursive_directory_iterator(l.dir)) {
            std::string ext = e.path().extension().string();
            if (ext == ".LOG" || ext == ".log") logs.push_back(fs::relative(e.path(), l.dir));
        }
        EXPECT_EQ(logs, std::vector<fs::path>{fs::path(c.expected)});
    }
}

TEST(Foundation, WithoutSilentModeTheFailureIsAMessageBoxAndNoLogIsTouched) {
    const struct {
        const char* name;
        std::string args;
    } cases[] = {
        {"no arguments", ""},
        {"-f2 without -s", "-f2MY.LOG"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l(row++);
        BackgroundRun run(l.exe, l.Options(c.args));
        unsigned pid = run.Pid();
        ASSERT_NE(pid, 0u);
        auto box = WaitMessageBox(pid);
        ASSERT_TRUE(box.has_value()) << "no message box appeared";
        EXPECT_EQ(box->title, kTitle);
        EXPECT_EQ(box->text, FailedText(-3));
        EXPECT_EQ(box->buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(box->buttonIds, std::vector<int>{1});
        ASSERT_TRUE(PressButton(box->hwnd, 1));
        ExpectRanToEnd(run.Finish());
        EXPECT_FALSE(fs::exists(l.pkgDir / "SETUP.LOG"));
        EXPECT_FALSE(fs::exists(l.pkgDir / "MY.LOG"));
        EXPECT_FALSE(fs::exists(l.start / "MY.LOG"));
    }
}

TEST(Foundation, DescriptorFaultsGiveTheirCodes) {
    const struct {
        const char* name;
        void (*change)(PackageDescriptor*);  // null: remove the resource's name
        int code;
    } cases[] = {
        {"version 5", [](PackageDescriptor* d) { d->version = 5; }, -2},
        {"magic 403", [](PackageDescriptor* d) { d->magic = 403; }, -2},
        {"negative record count", [](PackageDescriptor* d) { d->recordCount = -1; }, -3},
        {"no descriptor resource", nullptr, -1},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l(row++);
        if (c.change) {
            PackageDescriptor d = PlaceholderDescriptor();
            c.change(&d);
            ASSERT_TRUE(PatchDescriptor(l.exe, d));
        } else {
            ASSERT_TRUE(HideDescriptorResource(l.exe));
        }
        ExpectRanToEnd(RunPackage(l.exe, l.Options("-s")));
        EXPECT_EQ(ReadBytes(l.pkgDir / "SETUP.LOG"), LogOf({FailedText(c.code)}));
    }
}

// The harness itself: what later tests rely on when they check the command
// line and environment a package passes on. The recorder stands in for the
// package here.
TEST(Harness, LauncherPassesCommandLineEnvironmentAndZoneExactly) {
    fs::path dir = ScratchDir();
    fs::path recorder = dir / "bin" / "rec.exe";
    fs::create_directories(recorder.parent_path());
    fs::copy_file(HelperExe("recorder"), recorder);
    // Quotes, a backslash before a quote, a tab, and bytes of the row's code
    // page: n with tilde in cp1252, a double-byte character whose trail byte
    // is a backslash in cp932.
    const std::string tail = "a \"b c\" d\\\"e\t-p";
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> temp;
        std::string tz, lcAll;
        std::string expectTemp, expectBias, expectAcp;
    } cases[] = {
        {"TEMP set, Tokyo", "\xF1", "Z:\\tmp\\given\\", "Asia/Tokyo", "", "temp=Z:\\tmp\\given\\", "tzbias=-540",
         "acp=1252"},
        {"TEMP unset, UTC-3, code page 932", "\x83\x5C", std::nullopt, "Etc/GMT+3", "ja_JP.UTF-8", "temp-unset",
         "tzbias=180", "acp=932"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = dir / ("record" + std::to_string(row++) + ".txt");
        RunOptions o;
        o.commandLine = ToWindows(recorder) + " " + tail + c.bytes;
        o.env = {{"TEMP", c.temp}, {"RECORDER_OUT", ToWindows(out)}};
        o.cwd = ToWindows(dir / "bin");
        o.tz = c.tz;
        o.lcAll = c.lcAll;
        RunResult r = RunPackage(recorder, o);
        ASSERT_TRUE(r.started) << r.launcherOutput;
        EXPECT_EQ(r.exitCode, 0u);
        std::string record = ReadBytes(out);
        EXPECT_NE(record.find("\r\ncmdline=" + o.commandLine + "\r\n"), std::string::npos) << record;
        EXPECT_NE(record.find("\r\ncwd=" + ToWindows(dir / "bin") + "\r\n"), std::string::npos) << record;
        for (const std::string& line : {c.expectTemp, c.expectBias, c.expectAcp})
            EXPECT_NE(record.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << record;
    }
}

// The work directory: a bare stub stops before it writes anything there, but
// a fallback to the Windows directory shows as "~TEMPEX.DIR" appearing. These
// cases run in a private copy of the prefix, so that no other test's run can
// create or remove that directory in between.
class WorkDirChoice : public testing::Test {
protected:
    static void SetUpTestSuite() {
        fs::path base = fs::path(SFX_HOST_BUILD) / "e2e-scratch";
        fixed_ = std::make_unique<ClonedPrefix>(base / "WorkDirChoice.prefix");
        refusing_ = std::make_unique<ClonedPrefix>(base / "WorkDirChoice.refusing-prefix");
        // A removable C: refuses the fallback in the Windows directory too.
        if (refusing_->ok()) refusing_->MakeDriveRemovable('c');
    }
    static void TearDownTestSuite() {
        fixed_.reset();
        refusing_.reset();
    }
    static fs::path FallbackDir(const ClonedPrefix& p) {
        return p.Dir() / "drive_c" / "windows" / "~TEMPEX.DIR";
    }
    static std::unique_ptr<ClonedPrefix> fixed_, refusing_;
};
std::unique_ptr<ClonedPrefix> WorkDirChoice::fixed_, WorkDirChoice::refusing_;

TEST_F(WorkDirChoice, TempIsRefusedOnlyWhenUnusable) {
    ASSERT_TRUE(fixed_->ok());
    const std::string deep = "Z:\\" + std::string(122, 'd') + "\\";  // 126 characters
    const struct {
        const char* name;
        std::optional<std::string> temp;
        bool fallback;
    } cases[] = {
        {"TEMP on a fixed drive", "Z:\\tmp\\does-not-need-to-exist", false},
        {"empty TEMP is the root of the current drive", "", false},
        {"TEMP of 126 characters with its backslash", deep, false},
        {"no TEMP", std::nullopt, true},
        {"TEMP on a removable drive", "R:\\temp", true},
        {"TEMP of 127 characters, too long with its backslash", deep + "x", true},
        {"TEMP on a network path", "\\\\SERVER\\SHARE\\TEMP", true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(FallbackDir(*fixed_), ec);
        ASSERT_FALSE(fs::exists(FallbackDir(*fixed_)));
        Layout l(row++);
        RunOptions o = l.Options("-s");
        o.prefix = fixed_->Dir();
        o.env = {{"TEMP", c.temp}};
        ExpectRanToEnd(RunPackage(l.exe, o));
        EXPECT_EQ(ReadBytes(l.pkgDir / "SETUP.LOG"), LogOf({FailedText(-3)}));
        EXPECT_EQ(fs::is_directory(FallbackDir(*fixed_)), c.fallback);
    }
}

TEST_F(WorkDirChoice, RefusedFallbackIsReportedAndTheRunGoesOn) {
    ASSERT_TRUE(refusing_->ok());
    std::error_code ec;
    fs::remove(FallbackDir(*refusing_), ec);
    Layout l;
    RunOptions o = l.Options("-s");
    o.prefix = refusing_->Dir();
    o.env = {{"TEMP", std::nullopt}};
    ExpectRanToEnd(RunPackage(l.exe, o));
    // String 2, then the descriptor stage still runs and reports its code.
    EXPECT_EQ(ReadBytes(l.pkgDir / "SETUP.LOG"), LogOf({kNoSpace, FailedText(-3)}));
    // Created before its drive was refused, and left behind.
    EXPECT_TRUE(fs::is_directory(FallbackDir(*refusing_)));
}

}  // namespace
