// SPDX-License-Identifier: Zlib
// Choosing what a build packages: the patterns of --include and --exclude
// on their own, then the real binary's --dry-run over a tree with the cases
// that matter (names at depth, folders, a listed folder, standard input),
// and what the walk leaves out with a warning.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sfxpack/os/path_glob.h"
#include "support/package_test_support.h"

using namespace package_test;
namespace fs = std::filesystem;

namespace {

TEST(PathPattern, MatchesAsDocumented) {
    struct Case {
        const char* pattern;
        const char* path;
        bool isFolder;
        bool covers;
    } cases[] = {
        // No slash inside: any name on the way.
        {"*.pdb", "x.pdb", false, true},
        {"*.pdb", "bin/debug/x.pdb", false, true},
        {"*.pdb", "x.pdb.txt", false, false},
        {"?.txt", "a.txt", false, true},
        {"?.txt", "ab.txt", false, false},
        {"?.txt", "\xC3\xB1.txt", false, true},   // one character of two bytes
        {"*??", "\xC3\xB1", false, false},
        {"*", "a/b/c", false, true},
        {"build/", "build", true, true},
        {"build/", "build", false, false},          // a file named build
        {"build/", "src/build/out.o", false, true},  // below a folder of that name
        {".git/", ".git/objects/ab/cd", false, true},
        // A slash inside or in front: the whole path from the source folder.
        {"docs/*.txt", "docs/a.txt", false, true},
        {"docs/*.txt", "docs/old/a.txt", false, false},
        {"docs/*.txt", "a/docs/a.txt", false, false},
        {"docs/**/*.txt", "docs/a.txt", false, true},
        {"docs/**/*.txt", "docs/old/older/a.txt", false, true},
        {"docs/**", "docs/a/b", false, true},
        {"**/test_*", "test_a", false, true},
        {"**/test_*", "src/x/test_a", false, true},
        {"/setup.exe", "setup.exe", false, true},
        {"/setup.exe", "bin/setup.exe", false, false},
        {"docs", "docs/a.txt", false, true},  // a folder covers what is below it
        {"bin\\a.dll", "bin/a.dll", false, true},  // a backslash that escapes nothing is a slash
        // Sets, ranges, negation and escapes, one character each.
        {"*.[oa]", "x.o", false, true},
        {"*.[oa]", "x.oa", false, false},
        {"[a-c]*", "b1", false, true},
        {"[a-c]*", "d1", false, false},
        {"[!a]*", "a1", false, false},
        {"[^a]*", "b1", false, true},
        {"[!a]", "\xC3\xB1", false, true},        // one character of two bytes
        {"[\xC3\xB1]x", "\xC3\xB1x", false, true},
        {"[]]", "]", false, true},                  // ']' first is itself
        {"[a-]", "-", false, true},                 // '-' last is itself
        {"[x", "[x", false, true},                  // no ']': an ordinary '['
        {"\\[x\\]", "[x]", false, true},
        {"\\[x\\]", "x", false, false},
        {"[[]x]", "[x]", false, true},
        {"a\\*", "a*", false, true},
        {"a\\*", "ab", false, false},
        {"[\\]]x", "]x", false, true},
        {"*[0-9].log", "app12.log", false, true},
        {"d[0-9]/*.txt", "d7/a.txt", false, true},
        {"./bin/*.dll", "bin/a.dll", false, true},
        {"a*b*c", "aXbYc", false, true},
        {"a*b*c", "aXbY", false, false},
        {"**/**/x", "x", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        sfxpack::PathPattern p;
        std::string why;
        ASSERT_TRUE(sfxpack::ParsePathPattern(c.pattern, &p, &why)) << why;
        EXPECT_EQ(c.covers, sfxpack::PatternCovers(p, c.path, c.isFolder));
    }
    for (const char* empty : {"", "/", "./", "//"}) {
        sfxpack::PathPattern p;
        std::string why;
        EXPECT_FALSE(sfxpack::ParsePathPattern(empty, &p, &why)) << empty;
        EXPECT_EQ(std::string("the pattern \"") + empty + "\" names no file or folder", why);
    }
}

// A tree with names at several depths, a folder to drop wholesale, and the
// entries a walk leaves out with a word each.
struct Tree {
    ScratchDir dir;
    std::string src = dir / "src";
    Tree() {
        for (const char* f : {"SETUP.EXE", "readme.txt", "docs/a.txt", "docs/old/b.txt", "bin/app.exe",
                              "bin/app.pdb", "bin/test_app.exe", ".git/config", "lib/.git/HEAD"})
            WriteBytes(src + "/" + f, f);
    }
    // The stored names --dry-run lists (its stdout), or the message.
    std::string DryRun(const std::string& options, int* rc, const std::string& input = "") {
        std::string out = dir / "out.txt", err = dir / "err.txt";
        std::string cmd = "cd " + Quote(dir.path()) + " && " + (input.empty() ? "" : "printf " + Quote(input) + " | ") +
                          Sfxpack() + " build src -o p.exe --dry-run -q " + options + " >" + Quote(out) + " 2>" +
                          Quote(err);
        *rc = RunShell(cmd);
        std::string names, listing = ReadBytes(out);
        for (size_t at = 0; at < listing.size();) {
            size_t eol = listing.find('\n', at);
            std::string line = listing.substr(at, eol - at);
            at = eol + 1;
            names += (names.empty() ? "" : " ") + line.substr(line.rfind("  ") + 2);
        }
        EXPECT_FALSE(Exists(dir / "p.exe"));
        std::remove(out.c_str());
        std::string e = ReadBytes(err);
        std::remove(err.c_str());
        return *rc == 0 ? names : e;
    }
};

TEST(SfxpackSelect, IncludeExcludeAndFilesFrom) {
    Tree t;
    struct Case {
        const char* options;
        const char* input;  // standard input
        int exitCode;
        const char* expect;  // the stored names, or the message
    } cases[] = {
        {"", "", 0,
         ".git\\config SETUP.EXE bin\\app.exe bin\\app.pdb bin\\test_app.exe docs\\a.txt docs\\old\\b.txt "
         "lib\\.git\\HEAD readme.txt"},
        {"--exclude .git/ --exclude '*.pdb'", "", 0,
         "SETUP.EXE bin\\app.exe bin\\test_app.exe docs\\a.txt docs\\old\\b.txt readme.txt"},
        {"--exclude /.git/", "", 0,
         "SETUP.EXE bin\\app.exe bin\\app.pdb bin\\test_app.exe docs\\a.txt docs\\old\\b.txt lib\\.git\\HEAD "
         "readme.txt"},
        {"--include '*.txt'", "", 0, "docs\\a.txt docs\\old\\b.txt readme.txt"},
        {"--include 'docs/*.txt'", "", 0, "docs\\a.txt"},
        {"--include 'bin/**' --include SETUP.EXE --exclude 'bin/**/test_*'", "", 0,
         "SETUP.EXE bin\\app.exe bin\\app.pdb"},
        {"--include bin/ --exclude bin/", "", 2,
         "sfxpack: src: no files to package (every file is left out by --include or --exclude)\n"},
        // A list: comments, blank lines, a CR, a folder for what is below it,
        // the same file twice, and the patterns still apply.
        {"--files-from -", "# release files\n\nSETUP.EXE\r\ndocs\n./SETUP.EXE\n", 0,
         "SETUP.EXE docs\\a.txt docs\\old\\b.txt"},
        {"--files-from - --exclude old/", "docs\n", 0, "docs\\a.txt"},
        {"--files-from -", "SETUP.EXE\nmissing.txt\n../outside\n/etc/passwd\n", 2,
         "sfxpack: standard input:2: missing.txt: No such file or directory\n"
         "sfxpack: standard input:3: ../outside: not a path inside src\n"
         "sfxpack: standard input:4: /etc/passwd: not a path inside src\n"
         "sfxpack: 3 problems with names; nothing was written\n"},
        {"--files-from nolist.txt", "", 3, "sfxpack: nolist.txt: No such file or directory\n"},
        {"--exclude ''", "", 1, "sfxpack: --exclude: the pattern \"\" names no file or folder\n"
                                "try 'sfxpack build --help'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        int rc;
        std::string got = t.DryRun(c.options, &rc, c.input);
        EXPECT_EQ(c.exitCode, rc);
        EXPECT_EQ(c.expect, got);
    }
    // The list from a file, as a build writes it.
    WriteBytes(t.dir / "list.txt", "docs/a.txt\n");
    std::string out;
    ASSERT_EQ(0, RunShell("cd " + Quote(t.dir.path()) + " && " + Sfxpack() +
                              " build src -o p.exe -q --files-from list.txt && " + Sfxpack() + " list -q p.exe",
                          &out))
        << out;
    EXPECT_NE(std::string::npos, out.find("docs\\a.txt -> docs\\ | a.txt")) << out;
    EXPECT_EQ(std::string::npos, out.find("SETUP.EXE")) << out;
}

// The pattern language against the tools whose patterns release engineers
// already write: each --exclude keeps in sfxpack exactly the files that
// zip -x, bsdtar --exclude and rsync --exclude keep of the same tree. Where
// the peers disagree among themselves (a ']' first in a set, a '-' last)
// the row names those sfxpack agrees with: rsync's reading is POSIX
// fnmatch's. ('?' takes one character where the peers take one byte, so
// the tree's one name in two-byte characters meets no '?'.)
TEST(SfxpackSelect, PatternsAgreeWithZipBsdtarAndRsync) {
    ScratchDir dir;
    const std::string src = dir / "src";
    const std::vector<std::string> top = {"a.o", "a.a", "a.c", "b.o", "x.oa", "[x]", "c]",  "a-b",
                                          "!x",  "^x",  "B.txt", "z",  "\xC3\xB1.o", "sub"};
    for (const std::string& f : top)
        if (f != "sub") WriteBytes(src + "/" + f, f);
    WriteBytes(src + "/sub/d.o", "d");
    WriteBytes(src + "/sub/e.c", "e");
    std::string topArgs;
    for (const std::string& f : top) topArgs += " " + Quote(f);

    // The files kept, sorted, '/'-separated, one line each.
    auto lines = [](const std::string& cmd, bool dryRun) {
        std::string out;
        EXPECT_EQ(0, RunShell(cmd, &out)) << cmd << "\n" << out;
        std::vector<std::string> v;
        for (size_t at = 0; at < out.size();) {
            size_t eol = out.find('\n', at);
            std::string line = out.substr(at, eol - at);
            at = eol == std::string::npos ? out.size() : eol + 1;
            if (dryRun) line = line.substr(line.rfind("  ") + 2);
            std::replace(line.begin(), line.end(), '\\', '/');
            if (line.compare(0, 2, "./") == 0) line.erase(0, 2);
            if (!line.empty() && line.back() != '/') v.push_back(line);
        }
        std::sort(v.begin(), v.end());
        std::string joined;
        for (const std::string& l : v) joined += l + "\n";
        return joined;
    };
    enum { ZIP = 1, BSDTAR = 2, RSYNC = 4, ALL = 7 };
    struct Row {
        const char* pattern;
        int agree;  // the peers sfxpack keeps the same files as
    } rows[] = {
        {"*.[oa]", ALL},   {"[a-b]*", ALL},  {"[!a]*", ALL},         {"[^a]*", ALL},
        {"*.[!o]", ALL},   {"[a-c].?", ALL}, {"\\[x\\]", ALL},       {"[[]*", ALL},
        {"[\xC3\xB1]*", ALL}, {"sub/[d-e].[co]", ALL}, {"sub/*.[!c]", ALL},
        {"[a-]*", BSDTAR | RSYNC}, {"*[]]", RSYNC}, {"*[!]]", RSYNC},
    };
    const std::string cd = "cd " + Quote(src) + " && ";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pattern);
        const std::string pat = Quote(r.pattern);
        std::string ours = lines(cd + Sfxpack() + " build . -o ../p.exe --dry-run -q --exclude " + pat, true);
        EXPECT_NE("", ours);
        if (r.agree & ZIP) {
            (void)std::remove((dir / "z.zip").c_str());
            EXPECT_EQ(ours, lines(cd + "zip -qr ../z.zip . -x " + pat + " && unzip -Z1 ../z.zip", false)) << "zip";
        }
        if (r.agree & BSDTAR) {
            EXPECT_EQ(ours, lines(cd + "bsdtar -cf ../t.tar --exclude " + pat + topArgs + " && bsdtar -tf ../t.tar",
                                  false))
                << "bsdtar";
        }
        if (r.agree & RSYNC) {
            fs::remove_all(dir / "r");
            EXPECT_EQ(ours, lines(cd + "rsync -r --exclude " + pat + " ./ ../r/ && cd ../r && find . -type f", false))
                << "rsync";
        }
    }
}

// A pattern that matches nothing is most likely a slip (a name mistyped,
// or a '[' meant as itself): a warning that names it, an error under
// --strict.
TEST(SfxpackSelect, APatternThatMatchesNothingIsNamed) {
    Tree t;
    int rc;
    std::string cd = "cd " + Quote(t.dir.path()) + " && " + Sfxpack() + " build src -o p.exe --dry-run ";
    std::string out;
    EXPECT_EQ(0, RunShell(cd + "--exclude '*.obj' --exclude '*.pdb' --include '*' 2>&1 >/dev/null", &out));
    EXPECT_EQ("sfxpack: warning: --exclude \"*.obj\" matches nothing in src\n"
              "sfxpack: p.exe: 8 files, " ,
              out.substr(0, out.find("files, ") + 7));
    EXPECT_EQ(2, RunShell(cd + "--strict --include '[x].txt' --include '*.exe' --exclude '*.pdb' 2>&1 >/dev/null", &out));
    EXPECT_EQ("sfxpack: --include \"[x].txt\" matches no file in src ([...] is one character of a set; \\[ or [[] "
              "is the character [ itself)\n"
              "sfxpack: 1 warning; --strict makes them errors, nothing was written\n",
              out);
    (void)rc;
}

// What the walk cannot package is left out with a warning that names it;
// --dry-run shows the same warnings and records, exits as the build, and
// writes nothing; --strict refuses them before anything is written.
TEST(SfxpackSelect, SkippedEntriesAreNamedAndStrictRefusesThem) {
    ScratchDir dir;
    std::string src = dir / "src";
    WriteBytes(src + "/a.txt", "a");
    WriteBytes(dir / "outside/b.txt", "b");
    fs::create_directories(src + "/empty");
    ASSERT_EQ(0, symlink("../outside", (src + "/folder-link").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (src + "/dangling").c_str()));
    ASSERT_EQ(0, symlink("a.txt", (src + "/file-link").c_str()));
    ASSERT_EQ(0, mkfifo((src + "/fifo").c_str(), 0600));
    const std::vector<std::string> warnings = {
        "sfxpack: warning: dangling: a link to nothing; left out",
        "sfxpack: warning: empty/: an empty folder; left out (a package holds files only)",
        "sfxpack: warning: fifo: a FIFO, not a regular file; left out",
        "sfxpack: warning: folder-link: a link to a folder; left out (links to folders are not followed)",
    };
    auto lines = [](const std::string& text) {
        std::vector<std::string> v;
        for (size_t at = 0; at < text.size();) {
            size_t eol = text.find('\n', at);
            v.push_back(text.substr(at, eol - at));
            at = eol + 1;
        }
        std::sort(v.begin(), v.end());
        return v;
    };
    std::string cd = "cd " + Quote(dir.path()) + " && SOURCE_DATE_EPOCH=1000000000 " + Sfxpack() + " build src -o p.exe ";
    std::string out;
    ASSERT_EQ(0, RunShell(cd + "--dry-run 2>err.txt", &out));
    EXPECT_EQ("         1  2001-09-09 01:46:40  a.txt\n         1  2001-09-09 01:46:40  file-link\n", out);
    std::vector<std::string> err = lines(ReadBytes(dir / "err.txt"));
    std::vector<std::string> expected = warnings;
    expected.push_back("sfxpack: p.exe: 2 files, 2 bytes; nothing was written (--dry-run)");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, err);
    EXPECT_FALSE(Exists(dir / "p.exe"));

    ASSERT_EQ(2, RunShell(cd + "--strict 2>err.txt", &out));
    EXPECT_EQ("", out);
    err = lines(ReadBytes(dir / "err.txt"));
    expected.clear();
    for (const std::string& w : warnings) expected.push_back("sfxpack: " + w.substr(std::string("sfxpack: warning: ").size()));
    expected.push_back("sfxpack: 4 warnings; --strict makes them errors, nothing was written");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, err);
    EXPECT_FALSE(Exists(dir / "p.exe"));

    ASSERT_EQ(0, RunShell(cd + "2>err.txt", &out));
    err = lines(ReadBytes(dir / "err.txt"));
    for (const std::string& w : warnings) EXPECT_EQ(1, std::count(err.begin(), err.end(), w)) << w;
}

}  // namespace
