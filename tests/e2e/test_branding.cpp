// SPDX-License-Identifier: Zlib
// End to end, a package with its own icon and version information: Windows
// reads them back through its own calls (GetFileVersionInfo and
// VerQueryValue, ExtractIconEx, LoadImage; resreader.exe), and the package
// runs as before: its files, its strings, its dialogs, its manifest, and the
// new icon in its progress window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>

#include "support/gui_support.h"
#include "support/wine_harness.h"
#include "tests/support/ico_fixture.h"

using namespace e2e;
using namespace std::chrono;

namespace {

// One colour per image, so that a pixel tells which image Windows chose.
const uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;

fs::path WriteIcon(const fs::path& dir) {
    fs::path ico = dir / "app.ico";
    WriteBytes(ico, IcoFixture().Bitmap(16, kRed).Bitmap(32, kGreen).Bitmap(48, kBlue).Png(256, kYellow).File());
    return ico;
}

const std::vector<std::string> kVersionOptions = {
    "--product", "Demo ñ 2.5",
    "--version-info", "ProductVersion=2.5.1",
    "--version-info", "FileVersion=2.5.1.7",
    "--version-info", "CompanyName=Zandrel 日本",
    "--version-info", "FileDescription=Instalador de Demo",
    "--version-info", "LegalCopyright=© 2024 Zandrel",
};

// resreader's lines, name -> value.
std::map<std::string, std::string> ReadResources(const fs::path& exe, const fs::path& dir) {
    fs::path out = dir / (exe.stem().string() + "-resources.txt");
    ProcessResult r = RunWine(HelperExe("resreader"), {ToWindows(exe), ToWindows(out)});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    std::map<std::string, std::string> fields;
    std::istringstream in(ReadBytes(out));
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

std::string Hex(uint32_t rgb) {
    char b[8];
    snprintf(b, sizeof b, "%06X", rgb);
    return b;
}

}  // namespace

// The version values, in UTF-16 through the W calls and in the ANSI code
// page through the A calls, the fixed versions, the language of the stub's
// strings; the icon group Explorer shows, each size as its own image. A
// package without either keeps the stub's icon and has no version.
TEST(Branding, WindowsReadsTheVersionAndTheIcon) {
    fs::path dir = ScratchDir(), src = dir / "src";
    WriteBytes(src / "SETUP.EXE", "MZ not run");
    std::vector<std::string> options = kVersionOptions;
    options.insert(options.end(), {"--icon", WriteIcon(dir).string()});
    ProcessResult built = BuildPackage(src, dir / "setup-2.5.exe", options);
    ASSERT_EQ(0, built.exitCode) << built.out << built.err;
    std::map<std::string, std::string> r = ReadResources(dir / "setup-2.5.exe", dir);
    const std::map<std::string, std::string> want = {
        {"fixed", "2.5.1.7 2.5.1.0"},
        {"translation", "040A 04B0"},
        {"string.ProductName", "Demo ñ 2.5"},
        {"stringA.ProductName", "Demo \\xF1 2.5"},
        {"string.ProductVersion", "2.5.1"},
        {"string.FileVersion", "2.5.1.7"},
        {"string.CompanyName", "Zandrel 日本"},
        {"string.FileDescription", "Instalador de Demo"},
        {"string.LegalCopyright", "© 2024 Zandrel"},
        {"stringA.LegalCopyright", "\\xA9 2024 Zandrel"},
        {"string.OriginalFilename", "setup-2.5.exe"},
        {"icons", "1"},
        {"extract.large", "32x32 " + Hex(kGreen)},
        {"load.16", "16x16 " + Hex(kRed)},
        {"load.32", "32x32 " + Hex(kGreen)},
        {"load.48", "48x48 " + Hex(kBlue)},
    };
    for (const auto& [name, value] : want) EXPECT_EQ(value, r[name]) << name;
    // Wine's ExtractIconEx scales its small icon from another image; its size
    // is what Windows asked for.
    EXPECT_EQ(0u, r["extract.small"].rfind("16x16 ", 0)) << r["extract.small"];

    ProcessResult plain = BuildPackage(src, dir / "plain.exe");
    ASSERT_EQ(0, plain.exitCode) << plain.out << plain.err;
    std::map<std::string, std::string> stub = ReadResources(StubExe(), dir), p = ReadResources(dir / "plain.exe", dir);
    EXPECT_EQ("none", p["version"]);
    EXPECT_EQ("1", p["icons"]);
    for (const char* k : {"extract.large", "load.16", "load.32", "load.48"}) EXPECT_EQ(stub[k], p[k]) << k;
}

// The branded package runs as before: in silent mode it extracts its files
// with their dates and logs nothing; with a follow-on program that does not
// exist, the progress window (dialog 101) shows its texts, the new icon
// (the 32x32 image) and stays up behind the start failure, worded from the
// string table.
TEST(Branding, BrandedPackageRunsAsBefore) {
    fs::path dir = ScratchDir(), src = dir / "src", temp = dir / "temp";
    WriteBytes(src / "a.txt", "first file\r\n");
    WriteBytes(src / "docs" / "Léame.txt", "segundo\r\n");
    fs::create_directories(temp);
    std::vector<std::string> options = kVersionOptions;
    options.insert(options.end(), {"--icon", WriteIcon(dir).string(), "--execution-level", "asInvoker"});
    fs::path silent = dir / "silent" / "pkg.exe", shown = dir / "shown" / "pkg.exe";
    fs::create_directories(silent.parent_path());
    fs::create_directories(shown.parent_path());
    ProcessResult built = BuildPackage(src, silent, options, {{"SOURCE_DATE_EPOCH", "1000000000"}});
    ASSERT_EQ(0, built.exitCode) << built.out << built.err;
    RunOptions o;
    o.args = "-s";
    o.env = {{"TEMP", ToWindows(temp)}};
    RunResult r = RunPackage(silent, o);
    ASSERT_TRUE(r.started) << r.launcherOutput;
    ASSERT_FALSE(r.timedOut) << r.launcherOutput;
    EXPECT_EQ("first file\r\n", ReadBytes(temp / "a.txt"));
    EXPECT_EQ("segundo\r\n", ReadBytes(temp / "docs" / "Léame.txt"));
    struct stat st;
    ASSERT_EQ(0, ::stat((temp / "a.txt").c_str(), &st));
    EXPECT_EQ(1000000000, (long long)st.st_mtime);  // SOURCE_DATE_EPOCH, under TZ=UTC
    EXPECT_EQ("", ReadBytes(silent.parent_path() / "SETUP.LOG"));

    options.insert(options.end(), {"--run", "NOPE.EXE"});
    built = BuildPackage(src, shown, options);
    ASSERT_EQ(0, built.exitCode) << built.out << built.err;
    fs::path temp2 = dir / "temp2";
    fs::create_directories(temp2);
    RunOptions g;
    g.env = {{"TEMP", ToWindows(temp2)}};
    BackgroundRun run(shown, g);
    unsigned pid = run.Pid();
    ASSERT_NE(0u, pid);
    // The confirmation first: the product name from the descriptor.
    auto confirm = WaitDialog(pid);
    ASSERT_TRUE(confirm.has_value());
    EXPECT_EQ("Esto instalará Demo ñ 2.5. ¿Desea continuar?", confirm->text);
    ASSERT_TRUE(PressButton(confirm->window.hwnd, 6));  // Sí
    auto box = WaitDialog(pid, confirm->window.hwnd);
    ASSERT_TRUE(box.has_value()) << "no start-failure message";
    EXPECT_EQ("WinExec fallido: Código de error=2", box->text);
    EXPECT_EQ("Autoextractor EXE de Zandrel", box->window.title);
    auto progress = FindProgressWindow(pid);
    ASSERT_TRUE(progress.has_value());
    EXPECT_TRUE(progress->visible);
    EXPECT_EQ("Autoextractor EXE de Zandrel ", progress->title);
    const ControlInfo* icon = nullptr;
    std::vector<ControlInfo> controls = Controls(progress->hwnd);
    for (const ControlInfo& c : controls) {
        if (c.id == 200) {
            EXPECT_EQ("Favor de esperar mientras Zandrel extrae los archivos que instalarán esta aplicación", c.text);
        }
        if (c.id == 0xFFFF) icon = &c;
    }
    ASSERT_NE(nullptr, icon);
    ASSERT_TRUE(MoveWindowTo(box->window.hwnd, 0, 0));
    // The icon control draws the window class's icon, 32x32, at its top
    // left: the green image. Look until it is painted, then judge.
    std::optional<Image> img;
    Rgb centre = 0;
    auto deadline = steady_clock::now() + seconds(15);
    do {
        img = CaptureScreen(icon->rect, dir / "icon.bmp");
        ASSERT_TRUE(img.has_value());
        centre = img->At(std::min(16, img->width - 1), std::min(16, img->height - 1));
    } while (centre != kGreen && steady_clock::now() < deadline);
    EXPECT_EQ(Hex(kGreen), Hex(centre)) << "the progress window does not show the package's icon";
    // The whole window, kept in the scratch folder for a look.
    if (CaptureScreen(progress->rect, dir / "progress.bmp")) BmpToPng(dir / "progress.bmp", dir / "progress.png");
    ASSERT_TRUE(PressButton(box->window.hwnd, 1));
    RunResult end = run.Finish();
    EXPECT_TRUE(end.started);
    EXPECT_FALSE(end.timedOut) << end.launcherOutput;
}
