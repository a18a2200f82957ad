// SPDX-License-Identifier: Zlib
// Signed packages as info, verify and diff see them: packages signed by
// osslsigncode (with a time stamp made offline by its own TSA options, and
// a nested SHA-1 signature), and the bytes after the records that are no
// signature: appended junk, a table that the file no longer ends with, a
// file changed after it was signed. Signing with the certificate store:
// signtool's command line and the thumbprints taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sfxpack/read/signature_reader.h"
#include "sfxpack/write/signing.h"
#include "support/package_test_support.h"

using namespace package_test;

namespace {

struct Signed {
    ScratchDir dir;
    std::string cert = dir / "cert.pem", key = dir / "key.pem", tsaCert = dir / "tsa.pem", tsaKey = dir / "tsakey.pem";
    std::string plain = dir / "plain.exe";
    Signed() {
        WriteBytes(dir / "src/SETUP.EXE", "MZ setup");
        WriteBytes(dir / "src/docs/a.txt", "a text");
        std::string out;
        EXPECT_EQ(0, RunShell("openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes "
                              "-subj '/CN=sfxpack test/O=Zandrel S.A.' -addext extendedKeyUsage=codeSigning -keyout " +
                                  Quote(key) + " -out " + Quote(cert) + " && openssl req -x509 -newkey rsa:2048 "
                                  "-sha256 -days 2 -nodes -subj '/CN=test TSA' "
                                  "-addext extendedKeyUsage=critical,timeStamping -keyout " +
                                  Quote(tsaKey) + " -out " + Quote(tsaCert),
                              &out))
            << out;
        EXPECT_EQ(0, RunShell(Sfxpack() + " build " + Quote(dir / "src") + " -o " + Quote(plain) + " -q", &out)) << out;
    }
    // osslsigncode sign of `in` into `out` with these extra options.
    void Sign(const std::string& in, const std::string& out, const std::string& extra) {
        std::string log;
        EXPECT_EQ(0, RunShell("osslsigncode sign -certs " + Quote(cert) + " -key " + Quote(key) + " " + extra +
                                  " -in " + Quote(in) + " -out " + Quote(out),
                              &log))
            << log;
    }
};

}  // namespace

// Each package with what info says of its signature and how verify and
// verify --signature judge it.
TEST(SfxpackSignature, InfoVerifyAndDiffSeeTheSignature) {
    Signed t;
    const std::string d = t.dir.path() + "/";
    t.Sign(t.plain, d + "signed.exe", "-h sha256");
    t.Sign(t.plain, d + "stamped.exe",
           "-h sha256 -TSA-certs " + Quote(t.tsaCert) + " -TSA-key " + Quote(t.tsaKey) + " -TSA-time 1700000000");
    t.Sign(d + "signed.exe", d + "nested.exe", "-h sha1 -nest");
    std::string s = ReadBytes(d + "signed.exe"), junk = ReadBytes(t.plain);
    for (int i = 0; i < 5000; ++i) junk += (char)(i * 7919 % 251);
    WriteBytes(d + "junk.exe", junk);
    WriteBytes(d + "appended.exe", s + std::string(100, 'x'));
    WriteBytes(d + "cut.exe", s.substr(0, s.size() - 16));
    std::string changed = s;
    changed[3000] ^= 1;  // in the stub's code: the records still read
    WriteBytes(d + "changed.exe", changed);

    const std::string signer = "CN=sfxpack test, O=Zandrel S.A., issued by CN=sfxpack test, O=Zandrel S.A., ";
    const std::string ca = " --signature-ca " + Quote(t.cert);
    struct Row {
        const char* file;
        std::string info;       // the signature line of info
        std::string verify;     // options
        int rc;
        std::string says;       // in verify's output
    } rows[] = {
        {"plain.exe", "signature:    (none)", "", 0, "OK, 2 records; stub: built-in, sfxpack"},
        {"plain.exe", "", "--signature", 2, "--signature: the package is not signed"},
        {"signed.exe", "signature:    " + signer + "SHA-256, no time stamp", "", 0, "signed (--signature checks it)"},
        {"signed.exe", "", ca, 0, "; signature verified"},
        {"signed.exe", "", "--signature", 2,
         "signature: the signature's certificate chain does not verify against the system's trusted roots"},
        {"stamped.exe", "signature:    " + signer + "SHA-256, time stamp 2023-11-14 22:13:20 UTC (RFC 3161)", ca, 0,
         "signature verified"},
        {"nested.exe",
         "signature:    " + signer + "SHA-256, no time stamp; nested: " + signer + "SHA-1, no time stamp", ca, 0,
         "signature verified"},
        {"junk.exe",
         "signature:    (none): 5000 bytes after the records, and the PE header names no certificate table: they are "
         "no signature (appended by another tool, or damage)",
         "", 2, "1 problem; the bytes after the records are no sound signature"},
        {"appended.exe", "", "", 2, ") is not what follows the records (they end at "},
        {"cut.exe", "", "", 2, ") is not what follows the records (they end at "},
        {"changed.exe", "", "", 0, "signed (--signature checks it)"},
        {"changed.exe", "", ca, 2, "signature: the file is not the one that was signed: its Authenticode digest is "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " " + r.verify);
        std::string out;
        if (!r.info.empty()) {
            ASSERT_EQ(0, RunShell(Sfxpack() + " info " + Quote(d + r.file), &out)) << out;
            EXPECT_NE(std::string::npos, out.find(r.info + "\n")) << out;
        }
        EXPECT_EQ(r.rc, RunShell(Sfxpack() + " verify " + r.verify + " " + Quote(d + r.file), &out)) << out;
        EXPECT_NE(std::string::npos, out.find(r.says)) << out;
    }

    // The JSON of info, read by python.
    std::string out;
    ASSERT_EQ(0, RunShell(Sfxpack() + " info --json " + Quote(d + "stamped.exe") +
                              " | python3 -c 'import json,sys; s=json.load(sys.stdin)[\"signature\"]; "
                              "print(s[\"subject\"], s[\"digestAlgorithm\"], s[\"timestamp\"], s[\"timestampKind\"], "
                              "len(s[\"nested\"]))'",
                          &out))
        << out;
    EXPECT_EQ("CN=sfxpack test, O=Zandrel S.A. SHA-256 2023-11-14 22:13:20 UTC RFC 3161 0\n", out);
    ASSERT_EQ(0, RunShell(Sfxpack() + " info --json " + Quote(d + "plain.exe") +
                              " | python3 -c 'import json,sys; d=json.load(sys.stdin); "
                              "print(d[\"signature\"], d[\"signatureProblem\"])'",
                          &out))
        << out;
    EXPECT_EQ("None None\n", out);

    // diff: what was the same to it is not any more.
    struct Pair {
        const char *a, *b;
        int rc;
        std::string says;
    } pairs[] = {
        {"plain.exe", "junk.exe", 1, "  signature: (none) -> (none: 5000 bytes after the records"},
        {"plain.exe", "signed.exe", 1, "  signature: (none) -> " + signer + "SHA-256, no time stamp\n"},
        {"signed.exe", "stamped.exe", 1, "no time stamp -> " + signer + "SHA-256, time stamp 2023-11-14"},
        {"signed.exe", "signed.exe", 0, "; equal"},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " " + p.b);
        EXPECT_EQ(p.rc, RunShell(Sfxpack() + " diff " + Quote(d + p.a) + " " + Quote(d + p.b), &out)) << out;
        EXPECT_NE(std::string::npos, out.find(p.says)) << out;
    }
    ASSERT_EQ(1, RunShell(Sfxpack() + " diff --json " + Quote(d + "plain.exe") + " " + Quote(d + "signed.exe") +
                              " | python3 -c 'import json,sys; s=json.load(sys.stdin)[\"settings\"][0]; "
                              "print(s[\"name\"], s[\"a\"], s[\"b\"][\"subject\"]); sys.exit(1)'",
                          &out))
        << out;
    EXPECT_EQ("signature None CN=sfxpack test, O=Zandrel S.A.\n", out);
}

// The DER reader on a real signature cut at every length: each shorter
// piece is refused with a reason, never read past (the sanitizer build
// runs this too), and the whole one reads.
TEST(SfxpackSignature, ACutSignatureIsRefusedAtEveryLength) {
    Signed t;
    t.Sign(t.plain, t.dir / "signed.exe", "-h sha256");
    std::string bytes = ReadBytes(t.dir / "signed.exe");
    // The table, where the security directory says (PE32: the directories
    // start 96 bytes into the optional header, 24 bytes after "PE\0\0"):
    // its one entry's DER follows the 8-byte header and ends where the
    // entry's length says.
    auto u32 = [&](size_t i) {
        return (uint32_t)(unsigned char)bytes[i] | (uint32_t)(unsigned char)bytes[i + 1] << 8 |
               (uint32_t)(unsigned char)bytes[i + 2] << 16 | (uint32_t)(unsigned char)bytes[i + 3] << 24;
    };
    const size_t at = u32(u32(0x3C) + 24 + 96 + 4 * 8);
    ASSERT_LT(at, bytes.size());
    const uint32_t length = u32(at);
    ASSERT_GT(length, 12u);
    // The DER ends where its outer length says; osslsigncode may count the
    // table's padding into the entry's length, and those bytes are no DER.
    const size_t start = at + 8;
    size_t derLength = length - 8;
    const unsigned char l0 = (unsigned char)bytes[start + 1];
    if (l0 < 0x80) {
        derLength = 2 + l0;
    } else if (l0 == 0x82) {
        derLength = 4 + ((size_t)(unsigned char)bytes[start + 2] << 8 | (unsigned char)bytes[start + 3]);
    } else if (l0 == 0x83) {
        derLength = 5 + ((size_t)(unsigned char)bytes[start + 2] << 16 | (size_t)(unsigned char)bytes[start + 3] << 8 |
                         (unsigned char)bytes[start + 4]);
    }
    ASSERT_LE(derLength, (size_t)length - 8);
    const std::vector<unsigned char> der(bytes.begin() + start, bytes.begin() + start + derLength);
    std::vector<sfxpack::SignerFacts> facts;
    std::string why;
    ASSERT_TRUE(sfxpack::ReadSignedData(der.data(), der.size(), &facts, &why)) << why;
    ASSERT_EQ(1u, facts.size());
    EXPECT_EQ("CN=sfxpack test, O=Zandrel S.A.", facts[0].subject);
    size_t refused = 0;
    for (size_t n = 0; n < der.size(); ++n) {
        std::vector<unsigned char> cut(der.begin(), der.begin() + n);  // its own buffer: overreads show
        facts.clear();
        if (!sfxpack::ReadSignedData(cut.data(), cut.size(), &facts, &why)) ++refused;
    }
    EXPECT_EQ(der.size(), refused);
}

// Signing with a key on a token, SoftHSM standing in for the hardware:
// the key (and in the second build the certificate too) lives on the
// token, osslsigncode reaches it through the PKCS#11 module and the PIN
// comes from a file. --dry-run tries the signing options on the bare stub
// before anything is compressed: a wrong PIN, a certificate given as the
// key, a key that is not the certificate's, no osslsigncode; each fails
// there with exit 3 and leaves nothing.
TEST(SfxpackSign, TokenSigningThroughPkcs11AndDryRunChecksTheOptions) {
    Signed t;
    const std::string d = t.dir.path() + "/", module = "/usr/lib/softhsm/libsofthsm2.so";
    WriteBytes(d + "softhsm2.conf", "directories.tokendir = " + d + "tokens\nobjectstore.backend = file\n");
    WriteBytes(d + "pin", "1234\n");
    WriteBytes(d + "badpin", "9999\n");
    std::filesystem::create_directories(d + "tokens");
    const std::string env = "SOFTHSM2_CONF=" + Quote(d + "softhsm2.conf") + " ";
    std::string out;
    ASSERT_EQ(0, RunShell(env + "softhsm2-util --init-token --free --label sfxtest --pin 1234 --so-pin 5678 && " +
                              "openssl pkcs8 -topk8 -nocrypt -in " + Quote(t.key) + " -out " + Quote(d + "key8.pem") +
                              " && " + env + "softhsm2-util --import " + Quote(d + "key8.pem") +
                              " --token sfxtest --label signkey --id 01 --pin 1234 && openssl x509 -in " +
                              Quote(t.cert) + " -outform der -out " + Quote(d + "cert.der") + " && " + env +
                              "pkcs11-tool --module " + module + " --token-label sfxtest --login --pin 1234 " +
                              "--write-object " + Quote(d + "cert.der") + " --type cert --id 01 --label signcert",
                          &out))
        << out;
    const std::string key = " --sign-pkcs11-module " + module + " --sign-key 'pkcs11:token=sfxtest;object=signkey'";
    const std::string build = env + Sfxpack() + " build " + Quote(d + "src") + " -q ";
    struct Row {
        const char* name;
        std::string options;
    } signs[] = {
        {"certificate in a file", key + " --sign-cert " + Quote(t.cert)},
        {"certificate on the token", key + " --sign-pkcs11-cert 'pkcs11:token=sfxtest;object=signcert'"},
    };
    for (const Row& r : signs) {
        SCOPED_TRACE(r.name);
        std::string pkg = d + "token.exe";
        ASSERT_EQ(0, RunShell(build + "-o " + Quote(pkg) + r.options + " --sign-pass-file " + Quote(d + "pin"), &out))
            << out;
        EXPECT_EQ(0, RunShell("osslsigncode verify -CAfile " + Quote(t.cert) + " -in " + Quote(pkg), &out)) << out;
        ASSERT_EQ(0, RunShell(Sfxpack() + " verify --signature-ca " + Quote(t.cert) + " " + Quote(pkg), &out)) << out;
        EXPECT_NE(std::string::npos, out.find("signature verified")) << out;
        std::remove(pkg.c_str());
    }

    ScratchDir other;
    std::string otherCert = other / "cert.pem", otherKey = other / "key.pem";
    ASSERT_EQ(0, RunShell("openssl req -x509 -newkey rsa:2048 -days 2 -nodes -subj /CN=other -keyout " +
                              Quote(otherKey) + " -out " + Quote(otherCert),
                          &out))
        << out;
    struct Refusal {
        const char* name;
        std::string options, env;
        int rc;
        std::string says;
    } refusals[] = {
        {"wrong PIN", key + " --sign-cert " + Quote(t.cert) + " --sign-pass-file " + Quote(d + "badpin"), "", 3,
         "Login failed"},
        {"a certificate given as the key", " --sign-cert " + Quote(t.cert) + " --sign-key " + Quote(t.cert), "", 3,
         "Failed to decode private key file"},
        {"a key that is not the certificate's", " --sign-cert " + Quote(otherCert) + " --sign-key " + Quote(t.key),
         "", 3, "consistency of a private key"},
        {"no osslsigncode", " --sign-cert " + Quote(t.cert) + " --sign-key " + Quote(t.key),
         "SFXPACK_OSSLSIGNCODE=/nonexistent ", 3, "cannot run /nonexistent"},
        {"a token's certificate without the token", " --sign-pkcs11-cert pkcs11:x --sign-key k", "", 1,
         "--sign-pkcs11-cert needs --sign-pkcs11-module"},
        {"a token without its key", " --sign-pkcs11-module " + module + " --sign-cert " + Quote(t.cert), "", 1,
         "--sign-pkcs11-module needs --sign-key with the key's PKCS#11 URI"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> before = ListDir(t.dir.path());
        EXPECT_EQ(r.rc, RunShell(r.env + build + "--dry-run -o " + Quote(d + "new.exe") + r.options, &out)) << out;
        EXPECT_NE(std::string::npos, out.find(r.says)) << out;
        if (r.rc == 3) {
            EXPECT_NE(std::string::npos, out.find("the signing options do not work (tried on the bare stub, before "
                                                  "compressing)"))
                << out;
        }
        EXPECT_EQ(std::string::npos, out.find("nothing was written (--dry-run)")) << out;
        EXPECT_EQ(before, ListDir(t.dir.path()));
    }
}

// signtool's command line, word for word, as the Windows tool runs it on
// the copy it signs; and which thumbprints are one (40 hex digits, either
// case: accepted, and then refused here only because this system has no
// certificate store).
TEST(SfxpackSign, SigntoolCommandLineAndThumbprints) {
    const std::string thumb = "0123456789abcdef0123456789ABCDEF01234567";
    sfxpack::SignOptions bare;
    bare.storeCert = thumb;
    sfxpack::SignOptions full = bare;
    full.store = "Release Keys";
    full.machineStore = true;
    full.timestampUrl = "http://timestamp.example/rfc3161";
    full.description = "Demo \"App\"";
    typedef std::vector<std::string> Words;
    EXPECT_EQ((Words{"signtool.exe", "sign", "/fd", "sha256", "/sha1", thumb, "C:\\out\\p.exe.signed"}),
              sfxpack::SigntoolArguments(bare, "signtool.exe", "C:\\out\\p.exe.signed"));
    EXPECT_EQ((Words{"C:\\SDK\\signtool.exe", "sign", "/fd", "sha256", "/sha1", thumb, "/sm", "/s", "Release Keys",
                     "/tr", "http://timestamp.example/rfc3161", "/td", "sha256", "/d", "Demo \"App\"", "p.exe"}),
              sfxpack::SigntoolArguments(full, "C:\\SDK\\signtool.exe", "p.exe"));

    const std::string noStore = "--sign-store-cert: the certificate store is Windows'";
    struct Row {
        std::string thumbprint;
        bool isOne;
    } rows[] = {
        {thumb, true},
        {"ABCDEFABCDEFABCDEFABCDEFABCDEFABCDEFABCD", true},
        {thumb.substr(1), false},
        {thumb + "8", false},
        {"0123456789abcdef0123456789abcdef0123456g", false},
        {"01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.thumbprint);
        sfxpack::SignOptions o;
        o.storeCert = r.thumbprint;
        std::string error;
        EXPECT_FALSE(sfxpack::CheckSignOptions(o, &error));
        EXPECT_EQ(r.isOne, error.rfind(noStore, 0) == 0) << error;
    }
}
