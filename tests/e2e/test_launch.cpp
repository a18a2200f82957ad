// SPDX-License-Identifier: Zlib
// End to end, after the extraction: the follow-on program's command line and
// current directory, what it sees while it runs, the clean-up after it (and
// after the "qxdelete" window), a program that cannot start, a package with
// no program, and the end of the user's session in the middle of a run. The
// packages are built by the real sfxpack; the follow-on program is
// recorder.exe under the name the command gives.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "support/launch_support.h"
#include "support/wine_harness.h"

using namespace e2e;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const std::string kTitle = "Autoextractor EXE de Zandrel";

std::string StartFailedText(int code) { return "WinExec fallido: Código de error=" + std::to_string(code); }

// Three files in two directory levels: enough to show a record directory
// that the clean-up must remove deepest first.
const std::vector<SourceFile> kPayload = {
    {"README.TXT", "Léame: archivos de ejemplo.\r\n"},
    {"DATA/CONFIG.INI", "[ejemplo]\r\nclave=1\r\n"},
    {"DATA/DEEP/TABLE.BIN", std::string("\0\1\2\3\xff", 5)},
};

std::vector<SourceFile> PayloadWith(const std::string& program) {
    std::vector<SourceFile> files = kPayload;
    files.push_back({program, "", true});
    return files;
}

// A package and the folders around one run of it: <dir>/src the source,
// <dir>/pkg/pkg.exe the package, <dir>/start the caller's current directory,
// <dir>/<tempName> its TEMP, <dir>/record.txt what the recorder received.
struct Pkg {
    fs::path dir, exe, start, temp, record;
    std::vector<SourceFile> files;

    Pkg(const fs::path& rowDir, const std::vector<SourceFile>& sourceFiles,
        const std::vector<std::string>& options, const std::string& tempName = "temp")
        : dir(rowDir),
          exe(rowDir / "pkg" / "pkg.exe"),
          start(rowDir / "start"),
          temp(rowDir / tempName),
          record(rowDir / "record.txt"),
          files(sourceFiles) {
        MakeSource(dir / "src", files);
        fs::create_directories(exe.parent_path());
        fs::create_directories(start);
        fs::create_directories(temp);
        ProcessResult b = BuildPackage(dir / "src", exe, options);
        built = b.exitCode == 0;
        buildOutput = b.out + b.err;
    }
    std::string TempValue() const { return ToWindows(temp); }
    RunOptions Options(const std::string& args) const {
        RunOptions o;
        o.args = args;
        o.cwd = ToWindows(start);
        o.env = {{"TEMP", TempValue()},
                 {"RECORDER_OUT", ToWindows(record)},
                 {"RECORDER_LIST", WorkDirOf(TempValue())}};
        return o;
    }
    std::vector<RecorderRun> Runs() const { return ReadRecorderRuns(record); }
    bool built = false;
    std::string buildOutput;
};

// Short names throughout: TEMP lies below the scratch folder, which is named
// after the test, and the stub takes a TEMP of at most 126 characters.
fs::path Row(int n) { return ScratchDir() / ("r" + std::to_string(n)); }

void ExpectRanToEnd(const RunResult& r) {
    ASSERT_TRUE(r.started) << "start error " << r.startError << "\n" << r.launcherOutput;
    ASSERT_FALSE(r.timedOut) << r.launcherOutput;
    EXPECT_EQ(r.exitCode, 0u);
}

std::string LogLine(const std::string& utf8) { return Utf8ToCp1252(utf8) + "\r\n"; }

// ---- The follow-on program ------------------------------------------------------

// The caller's arguments, then the command's own, then -sms for a SETUP program.
TEST(Launch, CommandLine) {
    const std::string longWord(200, 'L');
    const struct {
        const char* name;
        std::string command, program, args;
        std::string expected;  // after the quoted program path; {WD} is the work directory
        std::vector<std::string> words;  // argv after the program, as the program splits it
        std::string tempName = "temp";
    } cases[] = {
        {"a SETUP program gets the caller's arguments, its own, then -sms", "setup.exe /q", "SETUP.EXE",
         "-s abc", "\"{WD}setup.exe\" -s abc /q -sms", {"-s", "abc", "/q", "-sms"}},
        {"-p... never passes on, -P..., -f2... and -s do", "setup.exe /q", "SETUP.EXE",
         "-pSecret -s -PUpper -f2X.LOG -p", "\"{WD}setup.exe\" -s -PUpper -f2X.LOG /q -sms",
         {"-s", "-PUpper", "-f2X.LOG", "/q", "-sms"}},
        {"SETUP in the command's own arguments counts", "run.exe /setup", "RUN.EXE", "-s",
         "\"{WD}run.exe\" -s /setup -sms", {"-s", "/setup", "-sms"}},
        {"SETUP in the work directory does not count", "run.exe /q", "RUN.EXE", "-s", "\"{WD}run.exe\" -s /q",
         {"-s", "/q"}, "setup-temp"},
        {"SETUP in a passed argument does not count", "run.exe", "RUN.EXE", "-s SETUP setup.exe",
         "\"{WD}run.exe\" -s SETUP setup.exe", {"-s", "SETUP", "setup.exe"}},
        {"a quoted argument arrives as several words", "run.exe", "RUN.EXE", "-s \"two  words\" x",
         "\"{WD}run.exe\" -s two  words x", {"-s", "two", "words", "x"}},
        {"a line longer than 127 characters arrives whole", "run.exe", "RUN.EXE", "-s " + longWord,
         "\"{WD}run.exe\" -s " + longWord, {"-s", longWord}},
        {"a program in a subdirectory, no arguments, windows shown", "bin\\setup.exe", "BIN/SETUP.EXE", "",
         "\"{WD}bin\\setup.exe\" -sms", {"-sms"}},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pkg p(Row(row++), PayloadWith(c.program), {"--run", c.command}, c.tempName);
        ASSERT_TRUE(p.built) << p.buildOutput;
        ExpectRanToEnd(RunPackage(p.exe, p.Options(c.args)));
        auto runs = p.Runs();
        ASSERT_EQ(runs.size(), 1u) << ReadBytes(p.record);
        std::string expected = c.expected;
        expected.replace(expected.find("{WD}"), 4, WorkDirOf(p.TempValue()));
        EXPECT_EQ(runs[0].cmdline, expected);
        EXPECT_EQ(std::vector<std::string>(runs[0].argv.begin() + 1, runs[0].argv.end()), c.words);
        // Started in the caller's directory, not in the work directory.
        EXPECT_EQ(runs[0].cwd, ToWindows(p.start));
        EXPECT_TRUE(runs[0].done);
        EXPECT_EQ(TreeOf(p.temp), std::vector<std::string>{});
    }
}

// A caller whose current directory lies inside the work directory, written in
// its capitals, gets it back exactly so: the stub enters the record
// directories in the disk's own spelling, and must not set that spelling on
// the caller's directory.
TEST(Launch, ACallersDirectoryInsideTheWorkDirectoryComesBackAsWritten) {
    Pkg p(Row(0), PayloadWith("RUN.EXE"), {"--run", "run.exe"});
    ASSERT_TRUE(p.built) << p.buildOutput;
    fs::create_directories(p.temp / "start");
    std::string start = WorkDirOf(p.TempValue()) + "START";
    RunOptions o = p.Options("-s");
    o.cwd = start;
    ExpectRanToEnd(RunPackage(p.exe, o));
    auto runs = p.Runs();
    ASSERT_EQ(runs.size(), 1u) << ReadBytes(p.record);
    EXPECT_EQ(runs[0].cwd, start);
    EXPECT_TRUE(runs[0].done);
}

// The program sees every file; the clean-up removes only what the package made.
TEST(Launch, FilesSeenThenCleanedUp) {
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"names as stored", {"--run", "setup.exe"}},
        {"names below a path prefix", {"--run", "setup.exe", "--prefix", "PAQUETE\\"}},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SourceFile> files = PayloadWith("SETUP.EXE");
        Pkg p(Row(row++), files, c.options);
        ASSERT_TRUE(p.built) << p.buildOutput;
        // TEMP holds a file of its own and a directory the package shares:
        // both stay, the shared directory because it is not empty.
        WriteBytes(p.temp / "OTHER.TXT", "not the package's\r\n");
        WriteBytes(p.temp / "DATA" / "KEEP.TXT", "not the package's either\r\n");
        const std::vector<std::string> before = {"DATA\\", "DATA\\KEEP.TXT", "OTHER.TXT"};
        ExpectRanToEnd(RunPackage(p.exe, p.Options("-s")));
        auto runs = p.Runs();
        ASSERT_EQ(runs.size(), 1u) << ReadBytes(p.record);
        EXPECT_EQ(runs[0].files, ExpectedTree(files, before));
        EXPECT_EQ(TreeOf(p.temp), before);
        EXPECT_TRUE(fs::is_directory(p.temp));
    }
}

// Without a command nothing runs and the files stay.
TEST(Launch, NoCommand) {
    std::vector<SourceFile> files = PayloadWith("SETUP.EXE");
    Pkg p(Row(0), files, {});
    ASSERT_TRUE(p.built) << p.buildOutput;
    ExpectRanToEnd(RunPackage(p.exe, p.Options("-s")));
    EXPECT_FALSE(fs::exists(p.record)) << ReadBytes(p.record);
    EXPECT_EQ(TreeOf(p.temp), ExpectedTree(files));
    EXPECT_EQ(ReadBytes(p.temp / "DATA" / "DEEP" / "TABLE.BIN"), kPayload[2].bytes);
    EXPECT_EQ(ReadBytes(p.exe.parent_path() / "SETUP.LOG"), "");  // no message
}


// A program that cannot start is reported after the clean-up.
TEST(Launch, StartFailure) {
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent: one log line" : "with windows: a message box");
        Pkg p(Row(silent ? 0 : 1), kPayload, {"--run", "missing.exe /q"});
        ASSERT_TRUE(p.built) << p.buildOutput;
        fs::path log = p.exe.parent_path() / "SETUP.LOG";
        if (silent) {
            ExpectRanToEnd(RunPackage(p.exe, p.Options("-s")));
            EXPECT_EQ(ReadBytes(log), LogLine(StartFailedText(2)));
        } else {
            BackgroundRun run(p.exe, p.Options(""));
            unsigned pid = run.Pid();
            ASSERT_NE(pid, 0u);
            auto box = WaitMessageBox(pid, seconds(60));
            ASSERT_TRUE(box.has_value()) << "no message box appeared";
            EXPECT_EQ(box->title, kTitle);
            EXPECT_EQ(box->text, StartFailedText(2));
            EXPECT_EQ(box->buttons, std::vector<std::string>{"OK"});
            // The clean-up came first; the failed start left the progress
            // window, the box's owner, as it was: shown.
            EXPECT_EQ(TreeOf(p.temp), std::vector<std::string>{});
            bool progressShown = false;
            for (const auto& w : TopWindows(pid))
                if (w.cls == "Progress" && w.visible) progressShown = true;
            EXPECT_TRUE(progressShown);
            ASSERT_TRUE(PressButton(box->hwnd, 1));
            ExpectRanToEnd(run.Finish());
            EXPECT_FALSE(fs::exists(log));
        }
        EXPECT_EQ(TreeOf(p.temp), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_directory(p.temp));
    }
}

// ---- The end of the session -------------------------------------------------------

// Send WM_QUERYENDSESSION and WM_ENDSESSION(wParam) to the progress window the
// way the system does, and return uidriver's "result=N" lines.
std::string SessionMessage(const std::string& hwnd, const std::string& message, int wParam = -1) {
    std::vector<std::string> args = {message, hwnd};
    if (wParam >= 0) args.push_back(std::to_string(wParam));
    args.push_back("20000");
    ProcessResult r = UiDriver(args, seconds(40));
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Incompressible bytes: the record takes seconds to copy and inflate.
std::string Noise(size_t size) {
    std::mt19937 gen(12345);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = (char)(gen() >> 24);
    return bytes;
}

// In the middle of the extraction: clean-up, the window destroyed, the run goes on.
TEST(LaunchSessionEnd, DuringExtraction) {
    // Records in name order: the small ones and the program first, the big
    // one last; the session ends while the big one is being extracted.
    std::vector<SourceFile> files = {
        {"A.TXT", "uno\r\n"}, {"DIR/B.TXT", "dos\r\n"}, {"SETUP.EXE", "", true}, {"ZBIG.BIN", Noise(24 << 20)}};
    Pkg p(Row(0), files, {"--run", "setup.exe", "--level", "1"});
    ASSERT_TRUE(p.built) << p.buildOutput;
    RunOptions o = p.Options("-s");
    o.timeout = seconds(120);
    BackgroundRun run(p.exe, o);
    unsigned pid = run.Pid();
    ASSERT_NE(pid, 0u);
    // In silent mode the window exists but is never shown.
    std::string hwnd = FindWindowOf({}, pid, "Progress");
    ASSERT_FALSE(hwnd.empty());
    // Only the big record's temporary archive grows past a megabyte.
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code ec;
        uintmax_t copied = fs::file_size(p.temp / "~QX_CMPX.~~~", ec);
        return (!ec && copied > (1u << 20)) || fs::exists(p.temp / "ZBIG.BIN");
    })) << "the last record was never reached";
    for (const char* done : {"A.TXT", "DIR", "SETUP.EXE"}) ASSERT_TRUE(fs::exists(p.temp / done)) << done;
    EXPECT_EQ(SessionMessage(hwnd, "queryend"), "result=1");
    EXPECT_EQ(SessionMessage(hwnd, "endsession", 1), "result=0");
    // The handler has run by the time the sent message returns: the records
    // done so far are gone, the one in progress is still open.
    for (const char* gone : {"A.TXT", "DIR", "SETUP.EXE"}) EXPECT_FALSE(fs::exists(p.temp / gone)) << gone;
    EXPECT_TRUE(WaitWindowGone(hwnd, seconds(20)));
    ExpectRanToEnd(run.Finish(seconds(150)));
    ASSERT_FALSE(fs::exists(p.record)) << "the session ended too late: the program ran\n"
                                       << ReadBytes(p.record);
    // The extraction went on to its end, found its program deleted, cleaned
    // up again and said so.
    EXPECT_EQ(ReadBytes(p.exe.parent_path() / "SETUP.LOG"), LogLine(StartFailedText(2)));
    EXPECT_EQ(TreeOf(p.temp), std::vector<std::string>{});
}

// During the wait for the program: clean-up, and the run still ends normally.
TEST(LaunchSessionEnd, DuringTheWait) {
    std::vector<SourceFile> files = PayloadWith("SETUP.EXE");
    Pkg p(Row(0), files, {"--run", "setup.exe"});
    ASSERT_TRUE(p.built) << p.buildOutput;
    fs::path go = p.dir / "go";
    RunOptions o = p.Options("");
    o.env.push_back({"RECORDER_WAIT", ToWindows(go)});
    BackgroundRun run(p.exe, o);
    unsigned pid = run.Pid();
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(WaitUntil([&] {
        auto runs = p.Runs();
        return !runs.empty() && runs[0].ended;
    })) << "the program did not start";
    std::string hwnd = FindWindowOf({}, pid, "Progress");
    ASSERT_FALSE(hwnd.empty());

    // A session end that was called off changes nothing.
    EXPECT_EQ(SessionMessage(hwnd, "endsession", 0), "result=0");
    EXPECT_EQ(TreeOf(p.temp), ExpectedTree(files));
    EXPECT_TRUE(WindowExists({}, hwnd));

    EXPECT_EQ(SessionMessage(hwnd, "queryend"), "result=1");
    EXPECT_EQ(SessionMessage(hwnd, "endsession", 1), "result=0");
    // Everything the running program does not hold open is gone at once.
    for (const char* gone : {"README.TXT", "DATA"}) EXPECT_FALSE(fs::exists(p.temp / gone)) << gone;
    EXPECT_TRUE(WaitWindowGone(hwnd, seconds(20)));

    WriteBytes(go, "");
    ExpectRanToEnd(run.Finish(seconds(60)));
    auto runs = p.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].done);
    EXPECT_EQ(TreeOf(p.temp), std::vector<std::string>{});
}

// ---- Cases that need the machine to themselves --------------------------------------

// A private prefix: "~TEMPEX.DIR" under its Windows directory belongs to these
// tests alone, and a "qxdelete" window on its desktop keeps no other test's
// package waiting.
class LaunchIsolated : public testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = std::make_unique<ClonedPrefix>(fs::path(SFX_HOST_BUILD) / "e2e-scratch" / "LaunchIsolated.prefix");
    }
    static void TearDownTestSuite() { prefix_.reset(); }
    static fs::path Fallback() { return prefix_->Dir() / "drive_c" / "windows" / "~TEMPEX.DIR"; }
    static std::unique_ptr<ClonedPrefix> prefix_;
};
std::unique_ptr<ClonedPrefix> LaunchIsolated::prefix_;

// "~TEMPEX.DIR" goes afterwards only when this run made it.
TEST_F(LaunchIsolated, FallbackWorkDir) {
    ASSERT_TRUE(prefix_->ok());
    const std::string fallback = "C:\\WINDOWS\\~TEMPEX.DIR\\";
    const struct {
        const char* name;
        std::optional<std::string> temp;
        bool existedBefore;
    } cases[] = {
        {"no TEMP: made by this run, removed", std::nullopt, false},
        {"TEMP on the removable drive: made by this run, removed", "R:\\TEMP", false},
        {"no TEMP, the directory existed: used and kept", std::nullopt, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(Fallback(), ec);
        if (c.existedBefore) fs::create_directories(Fallback());
        std::vector<SourceFile> files = PayloadWith("SETUP.EXE");
        Pkg p(Row(row++), files, {"--run", "setup.exe"});
        ASSERT_TRUE(p.built) << p.buildOutput;
        RunOptions o = p.Options("-s");
        o.prefix = prefix_->Dir();
        o.env = {{"TEMP", c.temp}, {"RECORDER_OUT", ToWindows(p.record)}, {"RECORDER_LIST", fallback}};
        ExpectRanToEnd(RunPackage(p.exe, o));
        auto runs = p.Runs();
        ASSERT_EQ(runs.size(), 1u) << ReadBytes(p.record);
        EXPECT_EQ(runs[0].cmdline, "\"" + fallback + "setup.exe\" -s -sms");
        EXPECT_EQ(runs[0].files, ExpectedTree(files));
        EXPECT_EQ(fs::exists(Fallback()), c.existedBefore);
        if (c.existedBefore) {
            EXPECT_EQ(TreeOf(Fallback()), std::vector<std::string>{});
        }
        EXPECT_EQ(TreeOf(p.temp), std::vector<std::string>{});
    }
}

// A window of class "qxdelete" is waited for 5 s at most. It belongs to
// another program that outlives the follow-on program (a second recorder
// here); which came first, its closing or the clean-up, tells whether the
// stub waited for it.
TEST_F(LaunchIsolated, QxdeleteWait) {
    ASSERT_TRUE(prefix_->ok());
    const struct {
        const char* name;
        int windowMs;
        bool cleanUpAfterTheWindow;
    } cases[] = {
        {"a window that stays 2 s is waited for", 2000, true},
        {"a window that stays 8 s is left after 5 s", 8000, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pkg p(Row(row++), PayloadWith("SETUP.EXE"), {"--run", "setup.exe"});
        ASSERT_TRUE(p.built) << p.buildOutput;
        fs::path go = p.dir / "go";
        RunOptions o = p.Options("-s");
        o.prefix = prefix_->Dir();
        o.env.push_back({"RECORDER_WAIT", ToWindows(go)});
        BackgroundRun run(p.exe, o);
        ASSERT_TRUE(WaitUntil([&] {
            auto runs = p.Runs();
            return !runs.empty() && runs[0].ended;
        })) << "the program did not start";

        fs::path shower = p.dir / "qx" / "qx.exe";
        fs::path showerRecord = p.dir / "qx.txt";
        fs::create_directories(shower.parent_path());
        fs::copy_file(HelperExe("recorder"), shower);
        RunOptions q;
        q.commandLine = "\"" + ToWindows(shower) + "\"";
        q.prefix = prefix_->Dir();
        q.env = {{"RECORDER_OUT", ToWindows(showerRecord)}, {"RECORDER_QXDELETE", std::to_string(c.windowMs)}};
        BackgroundRun window(shower, q);
        unsigned qpid = window.Pid();
        ASSERT_NE(qpid, 0u);
        ASSERT_FALSE(FindWindowOf(prefix_->Dir(), qpid, "qxdelete").empty());

        WriteBytes(go, "");  // the follow-on program ends now
        ASSERT_TRUE(WaitUntil([&] { return !fs::exists(p.temp / "README.TXT"); }, seconds(60)));
        auto shown = ReadRecorderRuns(showerRecord);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].done, c.cleanUpAfterTheWindow);

        ExpectRanToEnd(run.Finish(seconds(60)));
        EXPECT_TRUE(p.Runs().at(0).done);
        EXPECT_EQ(TreeOf(p.temp), std::vector<std::string>{});
        (void)window.Finish(seconds(30));
    }
}

}  // namespace
