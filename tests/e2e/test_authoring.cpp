// SPDX-License-Identifier: Zlib
// End to end, what package authors do around build: a package signed with
// osslsigncode (by build itself) and one with another execution level still
// extract under Wine, file for file, with the records' dates; the Windows
// builds of the tool (sfxpack.exe for x86 and x64 under Wine) and the Linux
// build read each other's packages; the Windows tool signs through
// signtool.exe with the certificate store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <functional>

#include "support/wine_harness.h"

using namespace e2e;

namespace {

const std::chrono::seconds kTimeout(60);

// The package's files, made in <scratch>/src.
fs::path MakeSource() {
    fs::path src = ScratchDir() / "src";
    WriteBytes(src / "SETUP.EXE", "MZ not run");
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
    WriteBytes(src / "docs" / "Léame.txt", text);
    return src;
}

ProcessResult Shell(const std::string& command) {
    return RunProcess({"bash", "-c", command}, {}, kTimeout);
}

void ExpectExtractedUnderWine(const fs::path& pkg, const fs::path& src) {
    RunOptions o;
    o.args = "-s";
    o.timeout = kTimeout;
    RunResult r = RunPackage(pkg, o);
    ASSERT_TRUE(r.started) << r.launcherOutput;
    ASSERT_FALSE(r.timedOut) << r.launcherOutput;
    // A package without a follow-on program leaves its files in place.
    fs::path temp = ScratchDir() / "temp";
    EXPECT_EQ(ReadBytes(src / "docs" / "Léame.txt"), ReadBytes(temp / "docs" / "Léame.txt"));
    EXPECT_EQ(ReadBytes(src / "SETUP.EXE"), ReadBytes(temp / "SETUP.EXE"));
    // SOURCE_DATE_EPOCH 1000000000 is 2001-09-09 01:46:40, under TZ=UTC.
    struct stat st;
    ASSERT_EQ(0, ::stat((temp / "SETUP.EXE").c_str(), &st));
    EXPECT_EQ(1000000000, (long long)st.st_mtime);
    EXPECT_EQ("", ReadBytes(pkg.parent_path() / "SETUP.LOG")) << "the silent log holds a failure";
}

}  // namespace

TEST(Authoring, SignedPackageVerifiesAndExtractsUnderWine) {
    fs::path src = MakeSource(), dir = ScratchDir();
    fs::path cert = dir / "cert.pem", key = dir / "key.pem", pkg = dir / "pkg" / "signed.exe";
    fs::create_directories(pkg.parent_path());
    ProcessResult made = Shell("openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj '/CN=sfxpack e2e' "
                               "-addext extendedKeyUsage=codeSigning -keyout '" + key.string() + "' -out '" +
                               cert.string() + "'");
    ASSERT_EQ(0, made.exitCode) << made.err;
    ProcessResult built = BuildPackage(src, pkg, {"--sign-cert", cert.string(), "--sign-key", key.string()},
                                       {{"SOURCE_DATE_EPOCH", "1000000000"}});
    ASSERT_EQ(0, built.exitCode) << built.out << built.err;
    ProcessResult verified = Shell("osslsigncode verify -CAfile '" + cert.string() + "' -in '" + pkg.string() + "'");
    EXPECT_EQ(0, verified.exitCode) << verified.out << verified.err;
    ExpectExtractedUnderWine(pkg, src);
}

TEST(Authoring, PackageAsInvokerExtractsUnderWine) {
    fs::path src = MakeSource(), pkg = ScratchDir() / "pkg" / "invoker.exe";
    fs::create_directories(pkg.parent_path());
    ProcessResult built = BuildPackage(src, pkg, {"--execution-level", "asInvoker"},
                                       {{"SOURCE_DATE_EPOCH", "1000000000"}});
    ASSERT_EQ(0, built.exitCode) << built.out << built.err;
    ExpectExtractedUnderWine(pkg, src);
}

// sfxpack.exe for 32- and for 64-bit Windows: each builds what the Linux
// tool verifies and extracts, and the reverse: same files, same names
// (cp1252 inside, UTF-8 on disk), same dates under one time zone. The
// packages' bytes may differ from the Linux tool's (zlib's deflate against
// libdeflate); their contents do not. On Windows too the output does not
// depend on the number of compression threads.
struct WindowsTool {
    const char* arch;
    fs::path (*prefix)();
};

class WindowsToolTest : public testing::TestWithParam<WindowsTool> {};

TEST_P(WindowsToolTest, ReadsAndWritesWhatTheLinuxToolDoes) {
    fs::path dir = ScratchDir(), src = dir / "src";
    WriteBytes(src / "SETUP.EXE", "MZ not run");
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "fila " + std::to_string(i % 97) + "\n";
    WriteBytes(src / "Año" / "Configuración.txt", text);
    WriteBytes(src / "Año" / "vacío", "");
    // Enough records for every thread of a build to get some.
    for (int i = 0; i < 40; ++i) WriteBytes(src / "datos" / ("d" + std::to_string(i) + ".txt"), text.substr(i * 50));
    // A member of three chunks: each tool's verify proves the other's chunk
    // index (with the same inflater), and its extract inflates the chunks
    // in parallel.
    std::string big;
    for (int i = 0; big.size() < (5u << 19); ++i) big += "registro " + std::to_string(i * 7919 % 100003) + "\n";
    WriteBytes(src / "grande.log", big);
    std::vector<std::string> files = {"SETUP.EXE", "Año/Configuración.txt", "Año/vacío", "grande.log"};
    for (int i = 0; i < 40; ++i) files.push_back("datos/d" + std::to_string(i) + ".txt");
    const long long when = 1592184030;  // 2020-06-15 10:20:30 in Tokyo
    for (const std::string& f : files) {
        struct timespec ts[2] = {{(time_t)when, 0}, {(time_t)when, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, (src / f).c_str(), ts, 0)) << f;
    }
    fs::path tool = WindowsToolExe(GetParam().arch);
    ASSERT_TRUE(fs::exists(tool)) << tool;
    const EnvList tokyo = {{"TZ", "Asia/Tokyo"}, {"WINEPREFIX", GetParam().prefix().string()}};
    auto onWindows = [&](const std::vector<std::string>& args, const EnvList& more = {}) {
        EnvList env = tokyo;
        env.insert(env.end(), more.begin(), more.end());
        return RunWine(tool, args, kTimeout, env);
    };
    auto onLinux = [&](const std::string& args) {
        return Shell("TZ=Asia/Tokyo '" + SfxpackExe().string() + "' " + args);
    };
    auto expectSame = [&](const fs::path& out) {
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            EXPECT_TRUE(fs::exists(out / f));
            EXPECT_EQ(ReadBytes(src / f), ReadBytes(out / f));
            struct stat st;
            ASSERT_EQ(0, ::stat((out / f).c_str(), &st));
            EXPECT_EQ(when, (long long)st.st_mtime);
        }
    };

    fs::path fromWindows = dir / "from-windows.exe", fromLinux = dir / "from-linux.exe";
    ProcessResult r = onWindows({"build", ToWindows(src), "-o", ToWindows(fromWindows), "--quiet"});
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    r = onLinux("verify '" + fromWindows.string() + "'");
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    r = onLinux("extract --quiet '" + fromWindows.string() + "' -C '" + (dir / "linux-out").string() + "'");
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    expectSame(dir / "linux-out");

    r = onLinux("build '" + src.string() + "' -o '" + fromLinux.string() + "' --quiet");
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    r = onWindows({"verify", ToWindows(fromLinux)});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    r = onWindows({"extract", "--quiet", ToWindows(fromLinux), "-C", ToWindows(dir / "windows-out")});
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    expectSame(dir / "windows-out");

    // The Windows build refuses what the Linux build refuses: existing files.
    r = onWindows({"extract", ToWindows(fromLinux), "-C", ToWindows(dir / "windows-out")});
    EXPECT_EQ(3, r.exitCode) << r.out << r.err;

    // The patterns read the same, sets included; a backslash that escapes
    // nothing is a folder separator in both tools, and in the Windows tool
    // every backslash is one, as Windows paths are written.
    r = onWindows({"build", ToWindows(src), "-o", ToWindows(dir / "p.exe"), "--dry-run", "-q", "--exclude",
                   "datos\\d[0-3]*.txt"});
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("datos\\d4.txt")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("datos\\d1.txt")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("datos\\d39.txt")) << r.out;
    ProcessResult onLinuxTool = onLinux("build '" + src.string() + "' -o '" + (dir / "p.exe").string() +
                                  "' --dry-run -q --exclude 'datos\\d[0-3]*.txt'");
    ASSERT_EQ(0, onLinuxTool.exitCode) << onLinuxTool.out << onLinuxTool.err;
    auto names = [](const std::string& listing) {
        std::vector<std::string> v;
        for (size_t at = 0; at < listing.size();) {
            size_t eol = listing.find('\n', at);
            std::string line = listing.substr(at, eol - at);
            while (!line.empty() && line.back() == '\r') line.pop_back();
            // The ASCII names only: the console may show the others in
            // another code page.
            if (line.find("datos\\") != std::string::npos) v.push_back(line.substr(line.rfind("  ") + 2));
            at = eol == std::string::npos ? listing.size() : eol + 1;
        }
        return v;
    };
    EXPECT_EQ(names(onLinuxTool.out), names(r.out));

    // One thread and many write the same bytes.
    const EnvList epoch = {{"SOURCE_DATE_EPOCH", "1700000000"}};
    fs::path one = dir / "one-thread.exe", many = dir / "many-threads.exe";
    r = onWindows({"build", ToWindows(src), "-o", ToWindows(one), "--quiet", "--jobs", "1"}, epoch);
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    r = onWindows({"build", ToWindows(src), "-o", ToWindows(many), "--quiet", "--jobs", "8"}, epoch);
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(ReadBytes(one) == ReadBytes(many)) << "the packages of 1 and 8 threads differ";
}

// Folders as shells complete them, with a final separator, and drive
// roots, everywhere a folder is taken: the source of build and extract's -C.
// The Windows tool found no folder named "dist\\" or "dist/" (its C runtime's
// stat takes neither); both tools take them now. A drive root is a drive
// letter of the prefix linked to the source folder.
struct FolderCase {
    const char* name;
    std::string source;  // build's SOURCE_DIR
    std::string into;    // extract's -C
};

// The source tree of these cases and what the packages must hold.
fs::path MakeFolderSource(const fs::path& dir) {
    fs::path src = dir / "src tree";
    WriteBytes(src / "sub" / "a.txt", "alpha");
    WriteBytes(src / "b.txt", "beta");
    return src;
}

void ExpectFolderCaseWorks(const FolderCase& c, const fs::path& dir,
                           const std::function<ProcessResult(const std::vector<std::string>&)>& tool,
                           const std::function<std::string(const fs::path&)>& name) {
    SCOPED_TRACE(c.name);
    fs::path pkg = dir / (std::string(c.name) + ".exe");
    ProcessResult r = tool({"build", c.source, "-o", name(pkg), "--quiet"});
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    r = Shell("'" + SfxpackExe().string() + "' list -q '" + pkg.string() + "'");
    EXPECT_NE(std::string::npos, r.out.find("sub\\a.txt -> sub\\ | a.txt")) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("b.txt -> . | b.txt")) << r.out << r.err;
    r = tool({"extract", name(pkg), "-C", c.into, "--quiet"});
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    fs::path out = dir / (std::string("out-") + c.name);
    EXPECT_EQ("alpha", ReadBytes(out / "sub" / "a.txt"));
    EXPECT_EQ("beta", ReadBytes(out / "b.txt"));
}

TEST(Authoring, LinuxToolTakesFoldersWithAFinalSlash) {
    fs::path dir = ScratchDir(), src = MakeFolderSource(dir);
    auto tool = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {SfxpackExe().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, {}, kTimeout);
    };
    auto name = [](const fs::path& p) { return p.string(); };
    const FolderCase cases[] = {
        {"slash", src.string() + "/", (dir / "out-slash").string() + "/"},
        {"slashes", src.string() + "//", (dir / "out-slashes").string() + "//"},
    };
    for (const FolderCase& c : cases) ExpectFolderCaseWorks(c, dir, tool, name);
}

TEST_P(WindowsToolTest, TakesFoldersWithAFinalSeparatorAndDriveRoots) {
    fs::path dir = ScratchDir(), src = MakeFolderSource(dir);
    fs::path prefix = GetParam().prefix();
    // Drive S: of the prefix is the source folder while the test runs.
    fs::path drive = prefix / "dosdevices" / "s:";
    fs::remove(drive);
    fs::create_directory_symlink(src, drive);
    fs::path exe = WindowsToolExe(GetParam().arch);
    auto tool = [&](const std::vector<std::string>& args) {
        return RunWine(exe, args, kTimeout, {{"WINEPREFIX", prefix.string()}});
    };
    auto name = [](const fs::path& p) { return ToWindows(p); };
    const std::string win = ToWindows(dir);
    const FolderCase cases[] = {
        {"backslash", ToWindows(src) + "\\", win + "\\out-backslash\\"},
        {"slash", ToWindows(src) + "/", win + "\\out-slash/"},
        {"slashes", ToWindows(src) + "\\\\", win + "\\out-slashes\\\\"},
        {"root", "S:\\", win + "\\out-root"},
        {"root-slash", "s:/", win + "\\out-root-slash"},
    };
    for (const FolderCase& c : cases) ExpectFolderCaseWorks(c, dir, tool, name);
    fs::remove(drive);
}

// Signing with a certificate of the Windows certificate store runs
// signtool.exe. No real signtool can run under Wine (nor is there a store
// with a key), so fake_signtool.exe stands in: it records its arguments and
// the size of the file it is given, and signs nothing. The Windows tool runs
// it once, on a copy of the finished package, with the command line a
// release engineer types (quoted so that a description with a space stays
// one argument); the package it renames into place is that copy, here the
// unsigned package byte for byte. A dry run tries it on the bare stub,
// without the time stamp. A signtool that fails leaves no package and no
// temporary file, and its first lines are in the error; a missing one is
// named, with where to get it.
TEST_P(WindowsToolTest, SignsWithTheCertificateStoreThroughSigntool) {
    fs::path dir = ScratchDir(), src = dir / "src", out = dir / "out";
    WriteBytes(src / "SETUP.EXE", "MZ not run");
    WriteBytes(src / "docs" / "readme.txt", std::string(20000, 'r'));
    fs::create_directories(out);
    fs::create_directories(dir / "plain");
    // The same file name: it is the version information's OriginalFilename.
    const fs::path record = dir / "signtool.txt", plain = dir / "plain" / "signed.exe", pkg = out / "signed.exe";
    const std::string thumb = "0123456789abcdef0123456789ABCDEF01234567";
    fs::path exe = WindowsToolExe(GetParam().arch);
    ASSERT_TRUE(fs::exists(HelperExe("fake_signtool")));
    auto tool = [&](const std::vector<std::string>& args, const EnvList& more = {}) {
        EnvList env = {{"WINEPREFIX", GetParam().prefix().string()},
                       {"SOURCE_DATE_EPOCH", "1700000000"},
                       {"SFXPACK_SIGNTOOL", ToWindows(HelperExe("fake_signtool"))},
                       {"FAKE_SIGNTOOL_RECORD", ToWindows(record)}};
        env.insert(env.end(), more.begin(), more.end());
        return RunWine(exe, args, kTimeout, env);
    };
    // The calls recorded since the last, each its arguments and then the
    // size of the file it was given.
    auto calls = [&]() {
        std::vector<std::vector<std::string>> all(1);
        std::string text = ReadBytes(record), line;
        for (char c : text) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == "end") all.emplace_back();
            else all.back().push_back(line);
            line.clear();
        }
        all.pop_back();
        fs::remove(record);
        return all;
    };
    const std::vector<std::string> base = {"build", ToWindows(src), "--quiet", "--product", "Demo App"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::vector<std::string> store = {"--sign-store-cert", thumb, "--sign-store", "Release Keys",
                                            "--sign-machine-store", "--timestamp-url", "http://ts.example/rfc3161"};

    ProcessResult r = tool(with({"-o", ToWindows(plain)}));
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    std::vector<std::string> signing = {"-o", ToWindows(pkg)};
    signing.insert(signing.end(), store.begin(), store.end());
    r = tool(with(signing));
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    auto made = calls();
    ASSERT_EQ(1u, made.size()) << "signtool runs once, after the compression";
    ASSERT_EQ(16u, made[0].size());
    const std::vector<std::string> expected = {"sign", "/fd", "sha256", "/sha1", thumb, "/sm", "/s", "Release Keys",
                                               "/tr", "http://ts.example/rfc3161", "/td", "sha256", "/d", "Demo App"};
    EXPECT_EQ(expected, std::vector<std::string>(made[0].begin(), made[0].begin() + 14));
    const std::string copy = made[0][14];
    EXPECT_EQ(0u, copy.rfind(ToWindows(pkg) + ".sfxpack-", 0)) << copy;
    EXPECT_EQ(".signed", copy.substr(copy.size() - 7)) << copy;
    EXPECT_EQ("size=" + std::to_string(fs::file_size(plain)), made[0][15]);
    EXPECT_TRUE(ReadBytes(plain) == ReadBytes(pkg)) << "the package is not the copy signtool was given";
    EXPECT_EQ(1, std::distance(fs::directory_iterator(out), fs::directory_iterator())) << "a temporary file is left";

    // A dry run signs the bare stub, without asking the time-stamping service.
    std::vector<std::string> dry = {"-o", ToWindows(out / "dry.exe"), "--dry-run"};
    dry.insert(dry.end(), store.begin(), store.end());
    r = tool(with(dry));
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    made = calls();
    ASSERT_EQ(1u, made.size());
    const std::vector<std::string> tried = {"sign", "/fd", "sha256", "/sha1", thumb, "/sm", "/s", "Release Keys",
                                            "/d", "Demo App"};
    ASSERT_EQ(12u, made[0].size());
    EXPECT_EQ(tried, std::vector<std::string>(made[0].begin(), made[0].begin() + 10));
    EXPECT_NE("size=-1", made[0][11]);
    EXPECT_LT(std::stoll(made[0][11].substr(5)), (long long)fs::file_size(plain));
    EXPECT_FALSE(fs::exists(out / "dry.exe"));

    struct Failure {
        const char* name;
        EnvList env;
        std::string says;
    } failures[] = {
        {"signtool refuses", {{"FAKE_SIGNTOOL_EXIT", "1"}},
         ToWindows(HelperExe("fake_signtool")) + " could not sign the package:"},
        {"no signtool", {{"SFXPACK_SIGNTOOL", ToWindows(dir / "none" / "signtool.exe")}},
         "cannot run " + ToWindows(dir / "none" / "signtool.exe") + ": No such file or directory (install the "
         "Windows SDK's signing tools, or name signtool.exe in SFXPACK_SIGNTOOL)"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> args = {"-o", ToWindows(out / "bad.exe"), "--sign-store-cert", thumb};
        r = tool(with(args), f.env);
        EXPECT_EQ(3, r.exitCode) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(f.says)) << r.err;
        EXPECT_FALSE(fs::exists(out / "bad.exe"));
        EXPECT_EQ(1, std::distance(fs::directory_iterator(out), fs::directory_iterator())) << "a temporary file is left";
        if (f.env[0].first == "FAKE_SIGNTOOL_EXIT")
            EXPECT_NE(std::string::npos,
                      r.err.find("SignTool Error: No certificates were found that met all the given criteria."))
                << r.err;
        (void)calls();
    }
}

INSTANTIATE_TEST_SUITE_P(Arch, WindowsToolTest,
                         testing::Values(WindowsTool{"x86", WinePrefix}, WindowsTool{"x64", WinePrefix64}),
                         [](const testing::TestParamInfo<WindowsTool>& info) { return info.param.arch; });
