// SPDX-License-Identifier: Zlib
// What package authors and release engineers use around build: Authenticode
// signing with osslsigncode (a test certificate made here with openssl),
// the execution level in the stub's manifest, and the help and man page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sfxpack/image/manifest_level.h"
#include "sfxpack/image/pe_resources.h"
#include "support/package_test_support.h"

using namespace package_test;
namespace fs = std::filesystem;

namespace {

struct Tree {
    ScratchDir dir;
    std::string src = dir / "src";
    Tree() {
        WriteBytes(src + "/SETUP.EXE", "MZ setup");
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i) + "\n";
        WriteBytes(src + "/docs/Léame.txt", text);
    }
    std::string Build(const std::string& pkg, const std::string& extra, int* rc) {
        std::string out;
        *rc = RunShell(Sfxpack() + " build " + Quote(src) + " -o " + Quote(pkg) + " --quiet " + extra, &out);
        return out;
    }
};

// A self-signed code-signing certificate whose key is protected by a
// password in a file.
struct TestCertificate {
    std::string cert, key, pass;
    explicit TestCertificate(const ScratchDir& d) : cert(d / "cert.pem"), key(d / "key.pem"), pass(d / "pass") {
        WriteBytes(pass, "geheim\n");
        std::string out;
        int rc = RunShell("openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj '/CN=sfxpack test' "
                          "-addext extendedKeyUsage=codeSigning -passout file:" + Quote(pass) +
                              " -keyout " + Quote(key) + " -out " + Quote(cert),
                          &out);
        EXPECT_EQ(0, rc) << out;
    }
    std::string Options() const {
        return "--sign-cert " + Quote(cert) + " --sign-key " + Quote(key) + " --sign-pass-file " + Quote(pass);
    }
};

std::string Manifest(const std::string& package) {
    std::string bytes = ReadBytes(package);
    sfxpack::ResourceLocation loc;
    std::string why;
    EXPECT_TRUE(sfxpack::FindResourceById((const unsigned char*)bytes.data(), bytes.size(),
                                          sfxpack::RT_MANIFEST_TYPE, sfxpack::MANIFEST_RESOURCE_ID, &loc, &why))
        << why;
    return bytes.substr((size_t)loc.fileOffset, loc.size);
}

// The level as an XML parser reads it from the manifest.
std::string ParsedLevel(const ScratchDir& d, const std::string& manifest) {
    std::string file = d / "manifest.xml", out;
    WriteBytes(file, manifest);
    int rc = RunShell("python3 -c 'import sys, xml.dom.minidom as m; "
                      "e = m.parse(sys.argv[1]).getElementsByTagName(\"requestedExecutionLevel\"); "
                      "print(e[0].getAttribute(\"level\"), e[0].getAttribute(\"uiAccess\"))' " +
                          Quote(file),
                      &out);
    EXPECT_EQ(0, rc) << out;
    return out;
}

}  // namespace

// One command builds and signs; the signature verifies, the package still
// reads as before for verify, list and extract (the certificate table lies
// after the records). A signing that fails leaves no package and no
// temporary file.
TEST(SfxpackSign, BuildSignsAndThePackageStillReads) {
    Tree t;
    TestCertificate c(t.dir);
    std::string pkg = t.dir / "signed.exe", out;
    int rc;
    out = t.Build(pkg, c.Options() + " --product Demo", &rc);
    ASSERT_EQ(0, rc) << out;

    EXPECT_EQ(0, RunShell("osslsigncode verify -CAfile " + Quote(c.cert) + " -in " + Quote(pkg), &out)) << out;
    EXPECT_EQ(0, RunShell(Sfxpack() + " verify " + Quote(pkg), &out)) << out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " list " + Quote(pkg), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("docs\\Léame.txt")) << out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " info " + Quote(pkg), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("longer than packageSize")) << out;
    std::string x = t.dir / "x";
    ASSERT_EQ(0, RunShell(Sfxpack() + " extract " + Quote(pkg) + " -C " + Quote(x) + " --quiet", &out)) << out;
    EXPECT_EQ(ReadBytes(t.src + "/docs/Léame.txt"), ReadBytes(x + "/docs/Léame.txt"));

    // The two-command way gives a package that verifies the same.
    std::string unsigned_ = t.dir / "unsigned.exe", twoStep = t.dir / "two-step.exe";
    out = t.Build(unsigned_, "", &rc);
    ASSERT_EQ(0, rc) << out;
    ASSERT_EQ(0, RunShell("osslsigncode sign -certs " + Quote(c.cert) + " -key " + Quote(c.key) + " -readpass " +
                              Quote(c.pass) + " -h sha256 -in " + Quote(unsigned_) + " -out " + Quote(twoStep),
                          &out))
        << out;
    EXPECT_EQ(0, RunShell(Sfxpack() + " verify " + Quote(twoStep), &out)) << out;

    struct Row {
        const char* name;
        std::string options;
        int rc;
    } failures[] = {
        {"wrong key password", "--sign-cert " + Quote(c.cert) + " --sign-key " + Quote(c.key) +
                                   " --sign-pass-file " + Quote(t.dir / "src/SETUP.EXE"), 3},
        {"missing certificate", "--sign-cert " + Quote(t.dir / "none.pem") + " --sign-key " + Quote(c.key) +
                                    " --sign-pass-file " + Quote(c.pass), 3},
        {"no such signing program", c.Options(), 3},
        {"key without certificate", "--sign-key " + Quote(c.key), 1},
    };
    for (const Row& r : failures) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> before = ListDir(t.dir.path());
        std::string env = std::string(r.name) == "no such signing program" ? "SFXPACK_OSSLSIGNCODE=/nonexistent " : "";
        EXPECT_EQ(r.rc, RunShell(env + Sfxpack() + " build " + Quote(t.src) + " -o " + Quote(t.dir / "bad.exe") +
                                     " --quiet " + r.options,
                                 &out))
            << out;
        EXPECT_EQ(before, ListDir(t.dir.path())) << out;
    }
}

// --execution-level rewrites the level inside the stub's manifest resource:
// the resource keeps its size and every other byte, and an XML parser reads
// the new level; without the option the stub's own level (require
// administrator) stays. Going back to the longest level reuses the blanks.
TEST(SfxpackManifest, ExecutionLevelIsWrittenIntoTheStub) {
    Tree t;
    int rc;
    std::string plain = t.dir / "plain.exe", out = t.Build(plain, "", &rc);
    ASSERT_EQ(0, rc) << out;
    std::string original = Manifest(plain);
    EXPECT_EQ("requireAdministrator false\n", ParsedLevel(t.dir, original));
    ASSERT_EQ(0, RunShell(Sfxpack() + " info " + Quote(plain), &out));
    EXPECT_NE(std::string::npos, out.find("execution:    requireAdministrator")) << out;

    for (const char* level : {"asInvoker", "highestAvailable", "requireAdministrator"}) {
        SCOPED_TRACE(level);
        std::string pkg = t.dir / (std::string(level) + ".exe");
        out = t.Build(pkg, std::string("--execution-level ") + level, &rc);
        ASSERT_EQ(0, rc) << out;
        std::string m = Manifest(pkg);
        ASSERT_EQ(original.size(), m.size());
        EXPECT_EQ(std::string(level) + " false\n", ParsedLevel(t.dir, m));
        size_t at = original.find("level=\"requireAdministrator\"");
        ASSERT_NE(std::string::npos, at);
        size_t span = std::string("level=\"requireAdministrator\" ").size();
        EXPECT_EQ(original.substr(0, at), m.substr(0, at));
        EXPECT_EQ(original.substr(at + span), m.substr(at + span));
        EXPECT_EQ(0, RunShell(Sfxpack() + " verify " + Quote(pkg), &out)) << out;
    }

    std::vector<unsigned char> image;
    {
        std::string bytes = ReadBytes(t.dir / "asInvoker.exe");
        image.assign(bytes.begin(), bytes.end());
    }
    std::string level, why;
    ASSERT_TRUE(sfxpack::SetExecutionLevel(&image, "requireAdministrator", &why)) << why;
    ASSERT_TRUE(sfxpack::ReadExecutionLevel(image, &level, &why)) << why;
    EXPECT_EQ("requireAdministrator", level);
    EXPECT_EQ(1, RunShell(Sfxpack() + " build " + Quote(t.src) + " -o " + Quote(t.dir / "x.exe") +
                              " --execution-level admin", &out));
}

// One help text per command, printed by "help COMMAND" and "COMMAND --help"
// alike, and the man page made from the same table renders without a
// warning and names every command.
TEST(SfxpackHelp, HelpAndManPageShareOneText) {
    std::string a, b, out;
    for (const char* command : {"build", "info", "list", "verify", "extract"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(0, RunShell(Sfxpack() + " help " + command, &a));
        ASSERT_EQ(0, RunShell(Sfxpack() + " " + command + " --help", &b));
        EXPECT_EQ(a, b);
        EXPECT_EQ(0u, a.find(std::string("usage: sfxpack ") + command)) << a;
    }
    ASSERT_EQ(0, RunShell(Sfxpack() + " help extract", &a));
    EXPECT_NE(std::string::npos, a.find("not encrypted")) << a;
    EXPECT_EQ(1, RunShell(Sfxpack() + " help frobnicate", &out));

    ASSERT_EQ(0, RunShell(Sfxpack() + " --man | groff -man -Tutf8 -ww -z", &out));
    EXPECT_EQ("", out);
    // Wide lines and no hyphenation, so that every text stays whole.
    ASSERT_EQ(0, RunShell(Sfxpack() + " --man | groff -man -rLL=300n -rHY=0 -Tascii -P-cbou", &out));
    for (const char* text : {"sfxpack build", "sfxpack extract", "--execution-level", "--sign-cert",
                             "requireAdministrator", "SFXPACK_PASSWORD", "--run \"PROGRAM ARGS\""})
        EXPECT_NE(std::string::npos, out.find(text)) << text;
}
