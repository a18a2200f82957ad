// SPDX-License-Identifier: Zlib
// The table of behaviours a release engineer meets in a day with sfxpack:
// one row per thing that cut, each a command line run by the shell in a
// folder of fixtures, its exit code, what it must say and what it must not.
// Patterns as zip, bsdtar and rsync read them; repack's OriginalFilename;
// signatures seen and checked; version texts as Windows has them; signing
// options checked before compression; completions; diff's JSON; repack
// taking an icon or the version information away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/package_test_support.h"
#include "tests/support/ico_fixture.h"

using namespace package_test;

// The fixtures are made by one shell chain, then the rows run in order in the same folder, which
// is not cleaned between them. Several rows write v.exe or demo-1.2.exe again, so a row must build
// what it reads unless the fixtures hold it; then it does not depend on the rows before it.
TEST(SfxpackRelease, ADayOfReleases) {
    ScratchDir dir;
    // Ends in a slash, so that a fixture's path is made by adding its name.
    const std::string d = dir.path() + "/";
    // The name is in capitals for the range [R-T], which takes its S. The file is also the one
    // outside lib, so its expected name has no folder in front.
    WriteBytes(d + "src/SETUP.EXE", "MZ setup");
    // Three names that differ in the last letter, for the sets: '*.[oa]' excludes core.o and
    // core.a and leaves core.c, while 'core.[!c]' includes the first two and not core.c.
    WriteBytes(d + "src/lib/core.o", "object");
    WriteBytes(d + "src/lib/core.a", "archive");
    WriteBytes(d + "src/lib/core.c", "source");
    WriteBytes(d + "app.ico", IcoFixture().Bitmap(16, 0xFF0000).Bitmap(32, 0xFF00).File());
    WriteBytes(d + "pw", "secreto\n");
    const std::string sfx = Sfxpack();
    std::string out;
    // Joined by &&, so the first step that fails ends the chain and the assertion prints its
    // output. The order matters: the certificate comes before the signing, and plain.exe before
    // signed.exe and junk.exe, which are made from it. changed.exe is made last from signed.exe by
    // flipping one bit of byte 3000, so its length and its signature stay in place and its
    // contents no longer match what was signed.
    ASSERT_EQ(0, RunShell("cd " + Quote(d) + " && openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes "
                              "-subj '/CN=release test' -addext extendedKeyUsage=codeSigning -keyout key.pem -out "
                              "cert.pem && " + sfx + " build src -o plain.exe -q && " + sfx +
                              " build src -o pw.exe -q --password-file pw && " + sfx +
                              " build src -o branded.exe -q --icon app.ico --product Demo && "
                              "osslsigncode sign -certs cert.pem -key key.pem -h sha256 -in plain.exe -out signed.exe "
                              ">/dev/null && cp plain.exe junk.exe && head -c 5000 /dev/urandom >> junk.exe && "
                              "python3 -c 'import sys; b=bytearray(open(\"signed.exe\",\"rb\").read()); b[3000]^=1; "
                              "open(\"changed.exe\",\"wb\").write(b)'",
                          &out))
        << out;

    // A row passes when the exit code is `rc`, every text in `says` is in the output and `never`
    // is not.
    struct Row {
        // Names the row in a failure; it is not compared with anything.
        const char* finding;
        std::string command;  // "sfxpack" stands for the binary under test
        // The code of the whole line. In a chain joined by && that is the code of the last command
        // that ran: the row that takes the icon away expects 1 because its final diff finds a
        // difference.
        int rc;
        // Pieces of the output, looked for one by one, so their order and the text between them
        // are free. A piece may hold a newline to fix where a line ends, as in "version info:
        // (none)\n".
        std::vector<std::string> says;
        // Guards against a result that is right in part: with '*.[oa]' excluded, lib\core.c must
        // be listed and core.o must not. Rows that leave it out skip the check.
        std::string never = "";
    } rows[] = {
        // Patterns.
        {"a set of characters", "sfxpack build src -o p.exe --dry-run --exclude '*.[oa]'", 0, {"lib\\core.c"},
         "core.o"},
        {"a range and a negated set", "sfxpack build src -o p.exe --dry-run --include 'core.[!c]' --include '[R-T]*'",
         0, {"lib\\core.a", "lib\\core.o", "SETUP.EXE"}, "core.c"},
        {"a pattern that matches nothing", "sfxpack build src -o p.exe --dry-run --exclude '*.tmp'", 0,
         {"warning: --exclude \"*.tmp\" matches nothing in src"}},
        {"and under --strict", "sfxpack build src -o p.exe --dry-run --strict --exclude '*.tmp'", 2,
         {"--exclude \"*.tmp\" matches nothing in src", "1 warning; --strict makes them errors"}},
        // repack's OriginalFilename.
        {"OriginalFilename follows the new name",
         "sfxpack build src -o demo-1.2.exe -q --product Demo --version-info ProductVersion=1.2 && "
         "sfxpack repack demo-1.2.exe -o demo-1.3.exe -q --version-info ProductVersion=1.3 && sfxpack info demo-1.3.exe",
         0, {"OriginalFilename demo-1.3.exe", "ProductVersion   1.3"}, "demo-1.2.exe"},
        {"one set on purpose stays",
         "sfxpack build src -o demo-1.2.exe -q --version-info OriginalFilename=setup.exe && "
         "sfxpack repack demo-1.2.exe -o demo-1.3.exe -q && sfxpack info demo-1.3.exe",
         0, {"OriginalFilename setup.exe"}},
        // Signatures.
        {"info shows the signer", "sfxpack info signed.exe", 0,
         {"signature:    CN=release test, issued by CN=release test, SHA-256, no time stamp"}},
        {"5000 appended bytes are no signature", "sfxpack verify junk.exe", 2,
         {"5000 bytes after the records, and the PE header names no certificate table"}},
        {"diff sees them", "sfxpack diff plain.exe junk.exe", 1, {"  signature: (none) -> (none: 5000 bytes"}},
        {"diff sees a signature", "sfxpack diff plain.exe signed.exe", 1, {"  signature: (none) -> CN=release test"}},
        {"--signature checks it", "sfxpack verify --signature-ca cert.pem signed.exe", 0, {"; signature verified"}},
        {"a file changed after signing", "sfxpack verify --signature-ca cert.pem changed.exe", 2,
         {"signature: the file is not the one that was signed"}},
        // Version information.
        {"a pre-release version", "sfxpack build src -o v.exe -q --version-info ProductVersion=1.2.3-beta && "
                                  "sfxpack info v.exe",
         0, {"version info: file 1.2.3.0, product 1.2.3.0", "ProductVersion   1.2.3-beta"}},
        {"a build suffix", "sfxpack build src -o v.exe -q --version-info ProductVersion=1.2.3+build.7 && "
                           "sfxpack info v.exe",
         0, {"ProductVersion   1.2.3+build.7"}},
        {"Windows' own style", "sfxpack build src -o v.exe -q --version-info "
                               "'FileVersion=10.0.19041.1 (WinBuild.160101.0800)' && sfxpack info v.exe",
         0, {"version info: file 10.0.19041.1, product 10.0.19041.1"}},
        {"every standard name",
         "sfxpack build src -o v.exe -q --version-info InternalName=demo --version-info Comments=hi "
         "--version-info LegalTrademarks=TM --version-info PrivateBuild=pb --version-info SpecialBuild=sb && "
         "sfxpack info v.exe",
         0, {"InternalName     demo", "Comments         hi", "LegalTrademarks  TM", "PrivateBuild     pb",
             "SpecialBuild     sb"}},
        {"FileDescription defaults to the product", "sfxpack build src -o v.exe -q --product 'Demo Pro' && "
                                                    "sfxpack info v.exe",
         0, {"FileDescription  Demo Pro"}},
        {"no number anywhere", "sfxpack build src -o v.exe --version-info ProductVersion=beta", 1,
         {"--version-info ProductVersion: \"beta\" starts with no version number"}},
        // Signing options, checked before anything is compressed.
        {"a certificate given as the key", "sfxpack build src -o s.exe --dry-run --sign-cert cert.pem --sign-key cert.pem",
         3, {"the signing options do not work (tried on the bare stub, before compressing)"},
         "nothing was written (--dry-run)"},
        // Completions, diff's JSON, repack taking things away.
        {"zsh sources its completion",
         "zsh -f -c 'autoload -Uz compinit; compinit -u -D; source <(sfxpack --completion zsh); "
         "print -r -- \"$_comps[sfxpack]\"'",
         0, {"_sfxpack\n"}},
        {"bash completes the code pages",
         "bash -c 'source /usr/share/bash-completion/bash_completion; source <(sfxpack --completion bash); "
         "COMP_WORDS=(sfxpack build --codepage \"\"); COMP_CWORD=3; COMP_LINE=\"sfxpack build --codepage \"; "
         "COMP_POINT=${#COMP_LINE}; _sfxpack; echo \"${COMPREPLY[*]}\"'",
         0, {"1250 1251", "874 932"}},
        {"diff's JSON as info's", "sfxpack diff --json plain.exe pw.exe", 1,
         {"{\"name\": \"password\", \"label\": \"password\", \"a\": false, \"b\": true}"}, "\"set\""},
        {"repack takes the icon away", "sfxpack repack branded.exe -o nb.exe -q --no-icon && sfxpack diff plain.exe nb.exe",
         1, {"productName: (none) -> Demo"}, "icon:"},
        {"and all version information",
         "sfxpack repack branded.exe -o nv.exe -q --no-version-info && sfxpack info nv.exe", 0,
         {"version info: (none)\n", "productName:  Demo"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.finding);
        std::string command = r.command;
        // The blank is part of the search, so "$_comps[sfxpack]" and a call of "_sfxpack;" do not
        // match. What remains is sorted out by the character in front.
        for (size_t at = 0; (at = command.find("sfxpack ", at)) != std::string::npos;) {
            // Only the word itself: not "sfxpack" inside "_sfxpack" or "$_comps[sfxpack]".
            if (at > 0 && command[at - 1] != ' ' && command[at - 1] != '(' && command[at - 1] != '<') {
                // Steps over the 7 letters and the blank; without it the search would find the
                // same place for ever.
                at += 8;
                continue;
            }
            // Replaces the 7 letters and keeps the blank that separates the first argument.
            command.replace(at, 7, sfx);
            // Goes on behind the inserted text, so a path that holds the word itself is not
            // replaced again.
            at += sfx.size();
        }
        // `out` is used again for each row. A wrong exit code does not end the row: the texts are
        // still checked, and each failure prints the output.
        EXPECT_EQ(r.rc, RunShell("cd " + Quote(d) + " && " + command, &out)) << command << "\n" << out;
        for (const std::string& s : r.says) EXPECT_NE(std::string::npos, out.find(s)) << s << "\n" << out;
        // An empty text is found at position 0 of any output, so a row that names nothing must not
        // reach this check.
        if (!r.never.empty()) {
            EXPECT_EQ(std::string::npos, out.find(r.never)) << r.never << "\n" << out;
        }
    }
}
