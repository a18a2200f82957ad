// SPDX-License-Identifier: Zlib
// End to end, the exit code a caller sees (the launcher reports it): one
// table of outcomes - success with a follow-on program that exits 0, 1, 3010
// or 1603, none at all, a follow-on program that cannot start, a declined
// prompt, a wrong or missing password, damaged packages (one with no
// descriptor at all cannot say which it was built for, and exits 0), a
// failure of the stub's own and a full disk - each run once from a package
// built as always (it exits 0 whatever happens) and once from the same
// package built with --exit-code report. Both runs of a row must tell the
// user the same and leave the same behind: only the exit code may differ.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/extraction_support.h"
#include "support/wine_harness.h"
#include "tests/support/zip_fixture.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

const long long kEpoch = 936028688;

std::string FailedText(int code) {
    return "Extracción fallida: Código de error de extracción=" + std::to_string(code);
}

// What one run of a row left: its exit code, the silent log (or the
// message boxes' texts), and everything below TEMP.
struct Seen {
    uint32_t exitCode = 0;
    std::string log;
    std::vector<std::string> messages, tree;
};

struct Row {
    const char* name;
    std::vector<std::string> options;  // sfxpack build options besides --exit-code
    std::string args = "-s";           // the package's command line
    std::string followOnExit;          // RECORDER_EXIT, when the recorder runs
    std::function<void(PackageImage&)> damage;
    std::function<void(const fs::path& temp)> prepare;
    bool decline = false;              // a message box run that answers No to the prompt
    bool fullDisk = false;             // TEMP on a 256 KiB drive, the package far bigger
    uint32_t report = 0;               // the exit code of the --exit-code report package
    std::vector<std::string> log;      // the silent log's lines
    bool hideDescriptor = false;       // the descriptor resource renamed: the stub finds none
};

const std::vector<SourceFile> kFiles = {
    {"A.TXT", "antes\r\n"},
    {"SUB/B.TXT", "luego\r\n"},
};

// Short TEMP folders below /tmp for the full disk (TEMP's length is bounded
// and the scratch folder's name is long), removed at the end.
struct ShortDirs {
    std::vector<fs::path> made;
    ~ShortDirs() {
        std::error_code ec;
        for (const fs::path& p : made) fs::remove_all(p, ec);
    }
} g_shortDirs;

fs::path ShortDir(const std::string& tag) {
    fs::path p = fs::path("/tmp") / ("sfxx-" + std::to_string(getpid()) + "-" + tag);
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p);
    g_shortDirs.made.push_back(p);
    return p;
}

// Build the row's package in `dir` (with `modeOption` added), run it, and
// say what the run left. Fatal failures end the calling test.
Seen RunRow(const Row& row, const fs::path& dir, const std::vector<std::string>& modeOption) {
    Seen seen;
    std::vector<SourceFile> files = kFiles;
    files.push_back({"RUN.EXE", ReadBytes(HelperExe("recorder"))});
    files.push_back({"NOPROG.EXE", "not a program\r\n"});
    if (row.fullDisk) files.push_back({"GRANDE.BIN", ZipNoise(400 << 10)});
    WriteTree(dir / "src", files);
    fs::path exe = dir / "pkg" / "pkg.exe";
    std::vector<std::string> options = row.options;
    options.insert(options.end(), modeOption.begin(), modeOption.end());
    std::string built = BuildAt(dir / "src", exe, kEpoch, options);
    EXPECT_EQ(built, "");
    if (!built.empty()) return seen;
    if (row.damage) {
        PackageImage image;
        EXPECT_TRUE(image.Load(exe));
        row.damage(image);
        image.Save(exe);
    }
    if (row.hideDescriptor) {
        EXPECT_TRUE(HideDescriptorResource(exe));
    }

    fs::path temp = dir / "temp";
    std::unique_ptr<SmallDrive> drive;
    if (row.fullDisk) {
        temp = ShortDir(dir.filename().string() + dir.parent_path().filename().string()) / "full";
        drive = std::make_unique<SmallDrive>(temp, 256);
        if (!drive->ok()) {
            ADD_FAILURE() << "mounting a tmpfs is not permitted here";
            return seen;
        }
    }
    fs::create_directories(temp);
    if (row.prepare) row.prepare(temp);

    RunOptions o;
    o.args = row.args;
    o.env = {{"TEMP", ToWindows(temp)}, {"RECORDER_OUT", ToWindows(dir / "record.txt")}};
    if (!row.followOnExit.empty()) o.env.push_back({"RECORDER_EXIT", row.followOnExit});
    o.cwd = ToWindows(dir);
    o.lcAll = "C.UTF-8";
    o.timeout = 60s;
    RunResult r;
    if (row.decline) {
        BackgroundRun run(exe, o);
        unsigned pid = run.Pid();
        EXPECT_NE(pid, 0u) << "the package did not start";
        auto box = WaitMessageBox(pid, 30s);
        EXPECT_TRUE(box.has_value()) << "no confirmation prompt";
        if (box) {
            seen.messages.push_back(box->text);
            EXPECT_TRUE(PressButton(box->hwnd, 7));  // IDNO
        }
        r = run.Finish(60s);
    } else {
        r = RunPackage(exe, o);
    }
    EXPECT_TRUE(r.started) << "start error " << r.startError << "\n" << r.launcherOutput;
    EXPECT_FALSE(r.timedOut) << r.launcherOutput;
    seen.exitCode = r.exitCode;
    seen.log = ReadBytes(exe.parent_path() / "SETUP.LOG");
    seen.tree = ListTree(temp);
    return seen;
}

TEST(ExitCodes, EveryOutcomeInBothModes) {
    const std::vector<std::string> run = {"--run", "RUN.EXE"};
    const auto cutLast = [](PackageImage& p) { p.bytes.pop_back(); };
    const auto cutInsideData = [](PackageImage& p) {
        const RecordSpan& last = p.records.back();
        p.TruncateKeepingSize(last.dataOffset + 10);
    };
    const auto noRecords = [](PackageImage& p) {
        p.descriptor.recordCount = 0;
        p.StoreDescriptor();
    };
    const auto tempArchiveBlocked = [](const fs::path& t) { fs::create_directories(t / "~QX_CMPX.~~~"); };

    const std::vector<Row> rows = {
        {"the follow-on program exits 0", run, "-s", "0", nullptr, nullptr, false, false, 0, {}},
        {"the follow-on program exits 1", run, "-s", "1", nullptr, nullptr, false, false, 1, {}},
        {"the follow-on program exits 3010 (restart required)", run, "-s", "3010", nullptr, nullptr, false, false,
         3010, {}},
        {"the follow-on program exits 1603", run, "-s", "1603", nullptr, nullptr, false, false, 1603, {}},
        {"no follow-on program", {}, "-s", "", nullptr, nullptr, false, false, 0, {}},
        {"the follow-on program is missing", {"--run", "MISSING.EXE"}, "-s", "", nullptr, nullptr, false, false, 2,
         {"WinExec fallido: Código de error=2"}},
        {"the follow-on program is not a program", {"--run", "NOPROG.EXE"}, "-s", "", nullptr, nullptr, false, false,
         193, {"WinExec fallido: Código de error=193"}},
        {"the user declines the prompt", {"--product", "Demo", "--run", "RUN.EXE"}, "", "", nullptr, nullptr, true,
         false, 1602, {}},
        {"a wrong password, silent", {"--password", "clave", "--run", "RUN.EXE"}, "-s -pmala", "", nullptr, nullptr,
         false, false, 86, {"Se ha ingresado una contraseña incorrecta."}},
        {"no password, silent", {"--password", "clave", "--run", "RUN.EXE"}, "-s", "", nullptr, nullptr, false,
         false, 86, {"Se ha ingresado una contraseña incorrecta."}},
        {"damaged: no records in the descriptor (-3)", run, "-s", "", noRecords, nullptr, false, false, 1392,
         {FailedText(-3)}},
        {"damaged: a descriptor of another version (-2)", run, "-s", "",
         [](PackageImage& p) {
             p.descriptor.version = 5;
             p.StoreDescriptor();
         },
         nullptr, false, false, 1392, {FailedText(-2)}},
        // With no descriptor there is no mode to read: the package exits 0.
        {"no descriptor at all (-1)", run, "-s", "", nullptr, nullptr, false, false, 0, {FailedText(-1)}, true},
        {"damaged: one byte short (-5)", run, "-s", "", cutLast, nullptr, false, false, 1392,
         {"Este archivo no es del tamaño correcto o está corrupto y es inservible."}},
        {"damaged: the data ends inside a record (-9)", run, "-s", "", cutInsideData, nullptr, false, false, 1392,
         {FailedText(-9)}},
        {"the temporary archive cannot be made (-8)", run, "-s", "", nullptr, tempArchiveBlocked, false, false, 1603,
         {"No fue posible generar archivo de destino {T}~QX_CMPX.~~~.  Error número: 13", FailedText(-8)}},
        {"the disk is full (-10)", run, "-s", "", nullptr, nullptr, false, true, 1603, {FailedText(-10)}},
    };

    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path rowDir = ScratchDir() / ("r" + std::to_string(n++));
        Seen zero = RunRow(row, rowDir / "zero", {});
        if (HasFatalFailure()) return;
        Seen report = RunRow(row, rowDir / "report", {"--exit-code", "report"});
        if (HasFatalFailure()) return;
        EXPECT_EQ(zero.exitCode, 0u) << "a package built as always exits 0";
        EXPECT_EQ(report.exitCode, row.report);
        // The same lines in both (the work directory's place aside), as the
        // table says; the same message boxes, and the same files left.
        std::vector<std::string> lines;
        for (std::string l : row.log) {
            size_t at = l.find("{T}");
            if (at != std::string::npos) l.replace(at, 3, WorkDirOf(rowDir / "zero" / "temp"));
            lines.push_back(l);
        }
        if (row.args.find("-s") != std::string::npos) {
            EXPECT_EQ(zero.log, LogOf(lines));
        }
        std::string reportLog = report.log;
        const std::string zeroDir = WorkDirOf(rowDir / "zero" / "temp");
        const std::string reportDir = WorkDirOf(rowDir / "report" / "temp");
        for (size_t at; (at = reportLog.find(reportDir)) != std::string::npos;)
            reportLog.replace(at, reportDir.size(), zeroDir);
        EXPECT_EQ(reportLog, zero.log);
        if (row.decline) {
            EXPECT_EQ(zero.messages, std::vector<std::string>{"Esto instalará Demo. ¿Desea continuar?"});
        }
        EXPECT_EQ(report.messages, zero.messages);
        EXPECT_EQ(report.tree, zero.tree);
    }
}

}  // namespace
