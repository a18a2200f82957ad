// SPDX-License-Identifier: Zlib
// repack and diff: settings and stubs changed with the records copied byte
// for byte, signatures dropped or renewed, refusals that leave nothing; and
// a table of package pairs for diff, with its exit codes and its JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "package/descriptor.h"
#include "sfxpack/image/manifest_level.h"
#include "sfxpack/image/package_identity.h"
#include "sfxpack/image/pe_image.h"
#include "support/package_test_support.h"
#include "support/pe_test_support.h"
#include "tests/support/ico_fixture.h"
#include "tests/support/zip_fixture.h"

using namespace package_test;
using namespace pe_test;

namespace {

struct Tree {
    ScratchDir dir;
    std::string src = dir / "src";
    Tree() {
        WriteBytes(src + "/SETUP.EXE", "MZ setup");
        WriteBytes(src + "/docs/Léame.txt", "léeme\n");
        WriteBytes(src + "/data/noise.bin", ZipNoise(40000, 3));
        WriteBytes(dir / "app.ico", IcoFixture().Bitmap(16, 0xFF0000).Bitmap(32, 0xFF00).Png(256, 0xFF).File());
        WriteBytes(dir / "pw", "viejo\n");
        WriteBytes(dir / "pw2", "nuevo\n");
    }
    int Run(const std::string& args, std::string* out) { return RunShell(Sfxpack() + " " + args, out); }
    void Build(const std::string& pkg, const std::string& extra) {
        std::string out;
        ASSERT_EQ(0, RunShell("SOURCE_DATE_EPOCH=1700000000 " + Sfxpack() + " build " + Quote(src) + " -o " +
                                  Quote(pkg) + " --quiet " + extra,
                              &out))
            << out;
    }
};

struct Read {
    std::string bytes;
    PackageDescriptor d;
    std::string records() const { return bytes.substr((size_t)d.dataOffset, (size_t)(d.packageSize - d.dataOffset)); }
};

Read Load(const std::string& path) {
    Read r;
    r.bytes = ReadBytes(path);
    EXPECT_TRUE(ReadPackageDescriptor(r.bytes, &r.d)) << path;
    return r;
}

std::string Level(const std::string& bytes) {
    std::vector<unsigned char> image(bytes.begin(), bytes.end());
    std::string level, why;
    EXPECT_TRUE(sfxpack::ReadExecutionLevel(image, &level, &why)) << why;
    return level;
}

sfxpack::Branding BrandingOf(const std::string& bytes) {
    return sfxpack::ReadBranding((const unsigned char*)bytes.data(), bytes.size());
}

// A bare stub that is not the built-in one: one byte of its code changed.
std::string OtherStub() {
    std::vector<unsigned char> stub = BuiltStub();
    sfxpack::PeHeaders h;
    std::string why;
    EXPECT_TRUE(sfxpack::ReadPeHeaders(stub.data(), stub.size(), &h, &why)) << why;
    stub[h.sections[0].rawPointer + 200] ^= 0x01;
    return std::string(stub.begin(), stub.end());
}

}  // namespace

// Every setting changed at once: the records are the same bytes, the
// descriptor says what was asked (the prefix and the totals kept, the data
// offset following the new image), the icon, version and level are new, and
// the package verifies with its old digest and extracts the same files.
TEST(Repack, SettingsChangedRecordsCopiedByteForByte) {
    Tree t;
    std::string v1 = t.dir / "v1.exe", v2 = t.dir / "v2.exe", out;
    t.Build(v1, "--product 'Demo 1.2' --run 'SETUP.EXE /q' --prefix 'APP\\' --password-file " + Quote(t.dir / "pw") +
                    " --version-info CompanyName=Zandrel");
    ASSERT_EQ(0, t.Run("repack " + Quote(v1) + " -o " + Quote(v2) + " --product 'Demo ñ 1.3' --run 'SETUP.EXE /x' " +
                           "--password-file " + Quote(t.dir / "pw2") + " --execution-level asInvoker --icon " +
                           Quote(t.dir / "app.ico") + " --version-info ProductVersion=1.3",
                       &out))
        << out;
    Read a = Load(v1), b = Load(v2);
    EXPECT_TRUE(a.records() == b.records());
    EXPECT_EQ(a.d.recordCount, b.d.recordCount);
    EXPECT_EQ(a.d.totalBlocks, b.d.totalBlocks);
    EXPECT_EQ((size_t)b.d.packageSize, b.bytes.size());
    EXPECT_STREQ("Demo \xF1 1.3", b.d.productName);
    EXPECT_STREQ("SETUP.EXE /x", b.d.command);
    EXPECT_STREQ("nuevo", b.d.password);
    EXPECT_STREQ("APP\\", b.d.pathPrefix);
    EXPECT_EQ("asInvoker", Level(b.bytes.substr(0, (size_t)b.d.dataOffset)));
    sfxpack::Branding brand = BrandingOf(b.bytes.substr(0, (size_t)b.d.dataOffset));
    EXPECT_EQ("16x16 32-bit, 32x32 32-bit, 256x256 PNG", sfxpack::DescribeIcon(brand.icon));
    ASSERT_TRUE(brand.haveVersionInfo);
    EXPECT_EQ("Demo \xC3\xB1 1.3", *brand.versionInfo.Get("ProductName"));
    EXPECT_EQ("Zandrel", *brand.versionInfo.Get("CompanyName"));
    EXPECT_EQ("1.3", *brand.versionInfo.Get("FileVersion"));
    EXPECT_EQ("v2.exe", *brand.versionInfo.Get("OriginalFilename"));  // the build's default follows the name
    EXPECT_EQ(1u, Lines(PefileDump(v2), "checksum ok").size());
    ASSERT_EQ(0, t.Run("verify " + Quote(v2), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("OK, 3 records; stub: built-in")) << out;
    ASSERT_EQ(0, t.Run("extract -q " + Quote(v2) + " -C " + Quote(t.dir / "x") + " --password nuevo", &out)) << out;
    EXPECT_EQ("léeme\n", ReadBytes(t.dir / "x/docs/Léame.txt"));
    // A repack that asks for nothing gives a package equal to its input
    // (under its name: the OriginalFilename a build gave follows the name).
    std::filesystem::create_directories(t.dir / "same");
    ASSERT_EQ(0, t.Run("repack -q " + Quote(v1) + " -o " + Quote(t.dir / "same/v1.exe"), &out)) << out;
    EXPECT_EQ(0, t.Run("diff " + Quote(v1) + " " + Quote(t.dir / "same/v1.exe"), &out)) << out;
    // In place: the output may be the input.
    ASSERT_EQ(0, t.Run("repack -q " + Quote(v2) + " -o " + Quote(v2) + " --product 'Demo 1.4'", &out)) << out;
    EXPECT_STREQ("Demo 1.4", Load(v2).d.productName);
    EXPECT_TRUE(a.records() == Load(v2).records());
    ASSERT_EQ(0, t.Run("verify -q " + Quote(v2), &out)) << out;
    // --no-password takes it away.
    ASSERT_EQ(0, t.Run("repack -q " + Quote(v1) + " -o " + Quote(t.dir / "open.exe") + " --no-password", &out)) << out;
    EXPECT_STREQ("", Load(t.dir / "open.exe").d.password);
}

// The exit-code mode lives in the descriptor's reserved field: --exit-code
// zero is the package of no option, byte for byte; repack keeps the mode
// unless told, and turns one package into the other exactly; info, its JSON
// and diff show it.
TEST(Repack, ExitCodeModeIsSetKeptAndShown) {
    Tree t;
    std::string plain = t.dir / "plain.exe", zero = t.dir / "zero.exe", report = t.dir / "report.exe", out;
    t.Build(plain, "--run SETUP.EXE");
    t.Build(zero, "--run SETUP.EXE --exit-code zero");
    t.Build(report, "--run SETUP.EXE --exit-code report");
    EXPECT_TRUE(ReadBytes(plain) == ReadBytes(zero));
    Read p = Load(plain), r = Load(report);
    EXPECT_EQ(DESCRIPTOR_EXIT_CODES_ZERO, p.d.reserved);
    EXPECT_EQ(DESCRIPTOR_EXIT_CODES_REPORT, r.d.reserved);
    EXPECT_TRUE(p.records() == r.records());

    const struct {
        const char* name;
        std::string from, options;
        std::string sameAs;  // the build the output must equal byte for byte
    } rows[] = {
        {"kept when not named", report, "", report},
        {"report to zero", report, "--exit-code zero", plain},
        {"zero to report", plain, "--exit-code report", report},
        {"another setting changed, the mode kept", report, "--run SETUP.EXE --product Demo", ""},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string to = t.dir / ("r" + std::to_string(n++) + ".exe");
        ASSERT_EQ(0, t.Run("repack -q " + Quote(row.from) + " -o " + Quote(to) + " " + row.options, &out)) << out;
        if (!row.sameAs.empty()) EXPECT_TRUE(ReadBytes(to) == ReadBytes(row.sameAs));
        else EXPECT_EQ(DESCRIPTOR_EXIT_CODES_REPORT, Load(to).d.reserved);
    }

    ASSERT_EQ(0, t.Run("info " + Quote(report), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("\nexit codes:   report (")) << out;
    ASSERT_EQ(0, t.Run("info " + Quote(plain), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("\nexit codes:   zero (every run exits 0)")) << out;
    ASSERT_EQ(0, t.Run("info --json " + Quote(report), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("\"exitCodes\": \"report\",")) << out;
    EXPECT_EQ(1, t.Run("diff " + Quote(plain) + " " + Quote(report), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("exit codes: zero -> report")) << out;

    // A value no tool writes counts as zero, and says so.
    std::string odd = ReadBytes(plain);
    PackageDescriptor d;
    uint64_t at = 0;
    ASSERT_TRUE(ReadPackageDescriptor(odd, &d, &at));
    odd[at + DESC_RESERVED_OFS] = 7;
    WriteBytes(t.dir / "odd.exe", odd);
    ASSERT_EQ(0, t.Run("info " + Quote(t.dir / "odd.exe"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("exit codes:   zero (reserved 7) (every run exits 0)")) << out;

    for (const char* cmd : {"build SRC -o x.exe", "repack PKG -o x.exe"}) {
        std::string line = cmd;
        line.replace(line.find(line[0] == 'b' ? "SRC" : "PKG"), 3, line[0] == 'b' ? Quote(t.src) : Quote(plain));
        EXPECT_EQ(1, t.Run(line + " --exit-code 3010", &out)) << out;
        EXPECT_NE(std::string::npos, out.find("--exit-code needs zero or report, not \"3010\"")) << out;
    }
}

// Another stub: the package's level, own icon and version information move
// to it; the stock icon does not (the new stub's own stays); the records are
// the same; verify tells the stub apart. A package without metadata gets its
// digest made from the records it is repacked with.
TEST(Repack, AnotherStubTakesTheSettings) {
    Tree t;
    std::string out;
    WriteBytes(t.dir / "other.exe", OtherStub());
    t.Build(t.dir / "branded.exe", "--icon " + Quote(t.dir / "app.ico") +
                                       " --version-info FileVersion=2.0 --execution-level highestAvailable");
    t.Build(t.dir / "plain.exe", "");
    for (const char* name : {"branded", "plain"}) {
        SCOPED_TRACE(name);
        std::string in = t.dir / (std::string(name) + ".exe"), to = t.dir / (std::string(name) + "-new.exe");
        ASSERT_EQ(0, t.Run("repack -q " + Quote(in) + " -o " + Quote(to) + " --stub " + Quote(t.dir / "other.exe"), &out))
            << out;
        Read a = Load(in), b = Load(to);
        EXPECT_TRUE(a.records() == b.records());
        std::string ia = a.bytes.substr(0, (size_t)a.d.dataOffset), ib = b.bytes.substr(0, (size_t)b.d.dataOffset);
        EXPECT_EQ(Level(ia), Level(ib));
        sfxpack::Branding ba = BrandingOf(ia), bb = BrandingOf(ib);
        EXPECT_EQ(sfxpack::DescribeIcon(ba.icon), sfxpack::DescribeIcon(bb.icon));
        EXPECT_EQ(ba.haveVersionInfo, bb.haveVersionInfo);
        ASSERT_EQ(0, t.Run("verify " + Quote(to), &out)) << out;
        EXPECT_NE(std::string::npos, out.find("stub: unknown, 1 byte differs")) << out;
        // The new stub's own code is there.
        sfxpack::StubComparison c = sfxpack::CompareStub((const unsigned char*)ib.data(), ib.size(),
                                                         [&] {
                                                             std::string s = ReadBytes(t.dir / "other.exe");
                                                             return std::vector<unsigned char>(s.begin(), s.end());
                                                         }());
        EXPECT_TRUE(c.identical) << c.problem << c.differingBytes;
    }
    WriteBytes(t.dir / "bare.exe", WithoutMetadata(ReadBytes(t.dir / "plain.exe")));
    ASSERT_EQ(0, t.Run("repack -q " + Quote(t.dir / "bare.exe") + " -o " + Quote(t.dir / "bare-new.exe"), &out)) << out;
    ASSERT_EQ(0, t.Run("verify " + Quote(t.dir / "bare-new.exe"), &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("no record digest")) << out;
}

// A signed package (with an icon and version information): a repack drops
// the signature and says so; with the signing options it signs the new
// package, which osslsigncode verifies.
TEST(Repack, SignatureDroppedOrRenewed) {
    Tree t;
    std::string out;
    ASSERT_EQ(0, RunShell("cd " + Quote(t.dir.path()) +
                              " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=sfxpack test' "
                              "-addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem 2>&1",
                          &out))
        << out;
    std::string sign = "--sign-cert " + Quote(t.dir / "cert.pem") + " --sign-key " + Quote(t.dir / "key.pem");
    // Icon and version information sign like any other resource.
    t.Build(t.dir / "signed.exe", sign + " --icon " + Quote(t.dir / "app.ico") + " --version-info ProductVersion=4.2");
    ASSERT_EQ(0, RunShell("osslsigncode verify -CAfile " + Quote(t.dir / "cert.pem") + " " + Quote(t.dir / "signed.exe"),
                          &out))
        << out;
    ASSERT_EQ(0, t.Run("repack " + Quote(t.dir / "signed.exe") + " -o " + Quote(t.dir / "new.exe") + " --product X", &out))
        << out;
    EXPECT_NE(std::string::npos, out.find("was signed; ")) << out;
    EXPECT_NE(std::string::npos, out.find("sign it again")) << out;
    Read b = Load(t.dir / "new.exe");
    EXPECT_EQ((size_t)b.d.packageSize, b.bytes.size()) << "no certificate table after the records";
    EXPECT_NE(0, RunShell("osslsigncode verify -CAfile " + Quote(t.dir / "cert.pem") + " " + Quote(t.dir / "new.exe"), &out));
    ASSERT_EQ(0, t.Run("repack -q " + Quote(t.dir / "signed.exe") + " -o " + Quote(t.dir / "resigned.exe") +
                           " --product Y " + sign,
                       &out))
        << out;
    EXPECT_EQ(std::string::npos, out.find("sign it again")) << out;
    EXPECT_EQ(0, RunShell("osslsigncode verify -CAfile " + Quote(t.dir / "cert.pem") + " " + Quote(t.dir / "resigned.exe"),
                          &out))
        << out;
    ASSERT_EQ(0, t.Run("verify " + Quote(t.dir / "resigned.exe"), &out)) << out;
}

// What repack refuses, it refuses before writing: no output, no temporary
// file, an existing output untouched.
TEST(Repack, RefusalsLeaveNothing) {
    Tree t;
    std::string pkg = t.dir / "p.exe", out;
    t.Build(pkg, "");
    std::string bytes = ReadBytes(pkg);
    WriteBytes(t.dir / "cut.exe", bytes.substr(0, bytes.size() - 10));
    WriteBytes(t.dir / "not.ico", "not an icon");
    struct Case {
        const char* name;
        std::string args;
        int code;
        const char* says;
    } cases[] = {
        {"not a package", Quote(t.dir / "app.ico"), 2, "not a package sfxpack can repack: not a Windows program"},
        {"a package cut short", Quote(t.dir / "cut.exe"), 2, "not a package sfxpack can repack"},
        {"a stub that is a package", Quote(pkg) + " --stub " + Quote(pkg), 2, "already a package (it has records); use a bare stub"},
        {"a stub that is no program", Quote(pkg) + " --stub " + Quote(t.dir / "pw"), 2, "no PE header"},
        {"an icon that is none", Quote(pkg) + " --icon " + Quote(t.dir / "not.ico"), 2, "not.ico: not an icon file"},
        {"a version without numbers", Quote(pkg) + " --version-info ProductVersion=beta", 2,
         "--version-info ProductVersion: \"beta\" starts with no version number"},
        {"a version above the fixed field's", Quote(pkg) + " --version-info FileVersion=70000", 1, "above 65535"},
        {"a product that is too long", Quote(pkg) + " --product " + std::string(80, 'p'), 2, "--product is 80 bytes long"},
        {"no output", Quote(pkg), 1, "no package to write named"},
    };
    for (const Case& c : cases) {
        WriteBytes(t.dir / "out/keep.exe", "old contents");
        std::string args = c.args + (std::string(c.name) == "no output" ? "" : " -o " + Quote(t.dir / "out/keep.exe"));
        EXPECT_EQ(c.code, t.Run("repack " + args, &out)) << c.name << ": " << out;
        EXPECT_NE(std::string::npos, out.find(c.says)) << c.name << ": " << out;
        EXPECT_EQ("old contents", ReadBytes(t.dir / "out/keep.exe")) << c.name;
        EXPECT_EQ((std::vector<std::string>{"keep.exe"}), ListDir(t.dir / "out")) << c.name;
    }
}

// diff over a table of pairs: equal ones exit 0, different ones 1 with what
// differs, bad inputs 2; the JSON says the same.
TEST(Diff, PairsOfPackages) {
    Tree t;
    std::string base = t.dir / "base.exe", out;
    t.Build(base, "--product Demo --run SETUP.EXE");
    t.Build(t.dir / "again.exe", "--product Demo --run SETUP.EXE");
    ASSERT_EQ(0, t.Run("repack -q " + Quote(base) + " -o " + Quote(t.dir / "settings.exe") +
                           " --product Otro --password secreto --execution-level asInvoker --icon " +
                           Quote(t.dir / "app.ico") + " --version-info ProductVersion=2.1",
                       &out))
        << out;
    WriteBytes(t.dir / "other.exe", OtherStub());
    ASSERT_EQ(0, t.Run("repack -q " + Quote(base) + " -o " + Quote(t.dir / "stub.exe") + " --stub " +
                           Quote(t.dir / "other.exe"),
                       &out))
        << out;
    // The tree changed: one file added, one removed, one changed, one dated anew.
    WriteBytes(t.src + "/nuevo.txt", "nuevo");
    std::remove((t.src + "/data/noise.bin").c_str());
    WriteBytes(t.src + "/SETUP.EXE", "MZ setup 2");
    RunShell("touch -d '2015-03-04 05:06:07' " + Quote(t.src + "/docs/Léame.txt"));
    std::string out2;
    ASSERT_EQ(0, RunShell(Sfxpack() + " build " + Quote(t.src) + " -o " + Quote(t.dir / "records.exe") +
                              " -q --product Demo --run SETUP.EXE --version-info OriginalFilename=base.exe",
                          &out2))
        << out2;

    struct Case {
        const char* name;
        std::string b;
        int code;
        std::vector<std::string> says;
    } cases[] = {
        {"itself", base, 0, {"settings the same: 0 added, 0 removed, 0 changed, 3 unchanged; equal"}},
        {"a second build of the same", t.dir / "again.exe", 1, {"version info OriginalFilename: base.exe -> again.exe", "\n1 setting differs: 0 added"}},
        {"settings",
         t.dir / "settings.exe",
         1,
         {"productName: Demo -> Otro", "password: none -> set", "execution level: requireAdministrator -> asInvoker",
          "icon: 32x32 4-bit -> 16x16 32-bit, 32x32 32-bit, 256x256 PNG", "version info ProductVersion: (none) -> 2.1",
          "0 added, 0 removed, 0 changed, 3 unchanged; different"}},
        {"another stub", t.dir / "stub.exe", 1, {"stub: another stub (1 byte differs)", "3 unchanged; different"}},
        {"records",
         t.dir / "records.exe",
         1,
         {"+ nuevo.txt  (5 bytes", "- data\\noise.bin  (40000 bytes", "~ SETUP.EXE  (8 bytes", "~ docs\\Léame.txt",
          "2015-03-04 05:06:06", "settings the same: 1 added, 1 removed, 2 changed, 0 unchanged; different"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, t.Run("diff " + Quote(base) + " " + Quote(c.b), &out)) << c.name << ": " << out;
        for (const std::string& s : c.says) EXPECT_NE(std::string::npos, out.find(s)) << c.name << ": " << s << "\n" << out;
        // The JSON, read by python: the same verdict and counts.
        std::string json;
        EXPECT_EQ(c.code, RunShell(Sfxpack() + " diff --json " + Quote(base) + " " + Quote(c.b) + " > " +
                                       Quote(t.dir / "d.json"),
                                   &json));
        ASSERT_EQ(0, RunShell("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                              "print(d[\"equal\"], len(d[\"settings\"]), len(d[\"added\"]), len(d[\"removed\"]), "
                              "len(d[\"changed\"]), d[\"unchanged\"])' " +
                                  Quote(t.dir / "d.json"),
                              &json))
            << json;
        EXPECT_EQ(c.code == 0, json.compare(0, 4, "True") == 0) << c.name << ": " << json;
    }
    EXPECT_EQ(2, t.Run("diff " + Quote(base), &out)) << out;
    EXPECT_EQ(2, t.Run("diff " + Quote(base) + " " + Quote(t.dir / "app.ico"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("app.ico: not a package")) << out;
    EXPECT_EQ(2, t.Run("diff " + Quote(base) + " " + Quote(t.dir / "missing.exe"), &out)) << out;
    EXPECT_EQ(2, t.Run("diff --no-such-option " + Quote(base) + " " + Quote(base), &out)) << out;
}
