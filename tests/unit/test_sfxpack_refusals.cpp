// SPDX-License-Identifier: Zlib
// The table of bad inputs: every command refused with its exit code and the
// exact first line of its message, nothing on stdout and nothing written.
// The rows hold what a new user runs into: usage slips, names Windows
// cannot hold or would merge, empty or missing files, dates out of range, a
// package that is none; and the order of the checks (a build's own mistakes
// are found before a source file is read).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <map>
#include <string>

#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/image/pe_image.h"
#include "support/package_test_support.h"
#include "support/pe_test_support.h"
#include "tests/support/ico_fixture.h"
#include "tests/support/zip_fixture.h"

using namespace package_test;
namespace fs = std::filesystem;

namespace {

// Every entry below `dir` with its size: what "nothing written" compares.
std::map<std::string, uintmax_t> Listing(const std::string& dir) {
    // Keyed by path, so comparing two listings finds an entry added, removed or resized, whatever
    // order the iterator visits them in.
    std::map<std::string, uintmax_t> all;
    // The iterator does not follow directory symlinks unless told to, so the walk stays below
    // `dir`. Folders get entries too: a command that leaves just an empty folder behind changes
    // the listing.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::error_code ec;
        // The symlink test comes first because is_regular_file follows links, and the link to
        // /proc/self/mem would pass for a file. Links, folders, FIFOs, sockets and devices are
        // listed with 0, and file_size is asked of regular files alone.
        uintmax_t size = it->is_symlink() || !it->is_regular_file(ec) ? 0 : it->file_size(ec);
        // fs::relative resolves symlinks, so the link to /proc/self/mem is listed under its
        // target's path. That key is the same in each listing because one process, the test
        // itself, makes them all.
        all[fs::relative(it->path(), dir).string()] = size;
    }
    return all;
}

// Two rows quote the whole list of commands. Joining it from Commands() in table order keeps their
// expected text right when a command is added or moved.
std::string CommandList() {
    std::string names;
    // The separator goes before each name but the first, so the list neither starts nor ends with
    // a comma.
    for (const sfxpack::CommandEntry* c : sfxpack::Commands()) names += std::string(names.empty() ? "" : ", ") + c->name;
    return names;
}

// All fixtures are made first, then one listing is taken, then each row runs in the same folder
// and is compared with that listing. A fixture added after the listing would make every row fail.
// Some rows need a name that does not exist (missing.exe, nosrc, nodir, nopw.txt, nolist.txt,
// nocert.pem), so no fixture may take one of these.
TEST(SfxpackRefusals, EveryCommandSaysWhyAndWritesNothing) {
    // The output of each run goes to a second folder: the redirected files would otherwise show up
    // in the listing of `dir` as something written.
    ScratchDir dir, capture;
    // Commands run from inside the folder, so the messages name files as the rows type them
    // ("g.exe: ...") and the expected texts need no scratch path.
    std::string cd = "cd " + Quote(dir.path()) + " && ";
    WriteBytes(dir / "src/a.txt", "a");
    // The password of pw.exe. It differs from the one in wrong.txt by the case of one letter, so
    // the "wrong password" row also shows that case counts.
    WriteBytes(dir / "pw.txt", "Secreto\n");
    WriteBytes(dir / "wrong.txt", "secreto\n");
    WriteBytes(dir / "empty.txt", "");
    WriteBytes(dir / "g.exe", "garbage");
    // In the way of the a.txt that p.exe holds. It is 3 bytes long and the packaged file 1 byte,
    // so an extraction that replaced it would change the listing as well as miss the expected
    // "exists".
    WriteBytes(dir / "out/a.txt", "old");
    // The byte 0xFF occurs in no UTF-8 text, so this name cannot be decoded at all; the name in
    // not-cp is good UTF-8 that code page 1252 has no characters for. The two must give different
    // messages.
    WriteBytes(dir / "bad-utf8/bad\xff", "x");
    WriteBytes(dir / "not-cp/日本.txt", "x");
    // Two files on Linux, one on Windows. The pairs in case and file-folder clash in the same way,
    // by letter case and by a file against a folder.
    WriteBytes(dir / "trail/trail", "x");
    WriteBytes(dir / "trail/trail.", "y");
    WriteBytes(dir / "case/A.TXT", "x");
    WriteBytes(dir / "case/a.txt", "y");
    WriteBytes(dir / "file-folder/a", "x");
    WriteBytes(dir / "file-folder/A/b", "y");
    // The message must show this character as \x0A: printed raw it would break the line, and the
    // rows compare the first line up to the newline.
    WriteBytes(dir / "newline/new\nline", "x");
    WriteBytes(dir / "unreadable/ok.txt", "fine");
    // The row "build unreadable -o new.exe" proves that this file does fail with an input/output
    // error. The rows just before it build the same folder with another mistake added, and their
    // different messages show that those checks ran first.
    ASSERT_EQ(0, symlink("/proc/self/mem", (dir / "unreadable/mem").c_str()));  // stats as a file, fails when read
    fs::create_directories(dir / "adir");
    // What -o must never replace: a FIFO, a socket, a device (mknod needs root).
    ASSERT_EQ(0, RunShell(cd + "mkfifo fifo && python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"sock\")'"));
    // Failing here is no test failure: without the device its rows are left out of the table.
    const bool haveDevice = RunShell(cd + "mknod full c 1 7") == 0;
    // A PNG renamed .ico; the bare stub; an ordinary Windows program (Wine's notepad).
    WriteBytes(dir / "image.ico", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    // A variable that is not set must stop the test here, before the null pointer is made into a
    // string for the copy below.
    ASSERT_NE(nullptr, std::getenv("SFX_STUB_EXE"));
    ASSERT_EQ(0, RunShell("cp " + Quote(std::getenv("SFX_STUB_EXE")) + " " + Quote(dir / "stub.exe")));
    // Wine may not be installed. The rows that need this program are added further down, if the
    // copy worked.
    const bool haveNotepad =
        RunShell("cp /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe " + Quote(dir / "notepad.exe")) == 0;
    // A folder with nothing in it, as opposed to nosrc, which does not exist: the first is bad
    // input (exit 2), the second an I/O error (exit 3).
    fs::create_directories(dir / "empty-src");
    // An .ico whose second entry names bytes inside the first's; one whose
    // entries add up to more than the file.
    IcoFixture ico;
    // The file is a 6-byte header, two 16-byte entries and the image data from byte 38 on. The
    // 32x32 image takes 40 + 4096 + 128 = 4264 bytes and the 16x16 one 40 + 1024 + 64 = 1128, in
    // all 5430, the file size one of the rows quotes.
    ico.Bitmap(32, 0x00FF00).Bitmap(16, 0xFF0000);
    std::string overlap = ico.File(), total = ico.File();
    // In an entry the size is at offset 8 and the data offset at 12. Entry 2 now claims 40 bytes
    // from byte 46, inside image 1, which runs from 38 to 4302. The sizes add up to 4304, below
    // 5430, so the check of the sum passes and the overlap is what gets reported.
    ZipPutLE32(overlap, 6 + 16 + 8, 40);
    ZipPutLE32(overlap, 6 + 16 + 12, 6 + 32 + 8);
    // Entry 2 now claims all 5392 bytes from byte 38 to the end, a range that lies within the file
    // by itself. With image 1 the sizes make 4264 + 5392 = 9656, the number in the row. The
    // entries overlap too, so the row also fixes that the sum is reported first.
    ZipPutLE32(total, 6 + 16 + 8, (uint32_t)total.size() - 38);
    ZipPutLE32(total, 6 + 16 + 12, 38);
    WriteBytes(dir / "overlap.ico", overlap);
    WriteBytes(dir / "total.ico", total);
    // Stubs the resource writer cannot keep valid: a section's raw data
    // moved after the resources'; the relocations put at the resource RVA.
    std::vector<unsigned char> stub = pe_test::BuiltStub();
    sfxpack::PeHeaders h;
    std::string why;
    ASSERT_TRUE(sfxpack::ReadPeHeaders(stub.data(), stub.size(), &h, &why)) << why;
    // Each copy gets one defect, so that each row meets the refusal it names and not the other.
    // Offsets and raw data are read from the unchanged `stub` throughout.
    std::vector<unsigned char> after = stub, twice = stub;
    // The sections are found by name. A stub without .tls or .reloc would leave its copy as good
    // as the original, and the matching row would fail because nothing is refused.
    for (const sfxpack::PeSection& s : h.sections) {
        if (s.name == ".tls") {
            // Offset 20 of a section header is the file position of its raw data. The size must be
            // taken before the insert: the old end of the file is where the copied data will
            // begin.
            pe_test::Put32(&after, s.headerOffset + 20, (uint32_t)after.size());
            after.insert(after.end(), stub.begin() + s.rawPointer, stub.begin() + s.rawPointer + s.rawSize);
        }
        if (s.name == ".reloc") {
            // Offset 12 is the section's virtual address and directory 2 the resources, so .reloc
            // now starts at the address where the resource directory lies, and that address
            // belongs to two sections.
            pe_test::Put32(&twice, s.headerOffset + 12, h.DirRva(2, stub));
            // Offset 16 is the size of the raw data. With 0 the moved section claims no bytes of
            // the file, and the clash is one of addresses alone.
            pe_test::Put32(&twice, s.headerOffset + 16, 0);
        }
    }
    WriteBytes(dir / "after.exe", std::string(after.begin(), after.end()));
    WriteBytes(dir / "twice.exe", std::string(twice.begin(), twice.end()));
    std::string out;
    // Good packages for the rows that need one: p.exe without a password, pw.exe with one. They
    // are built before the listing, so they belong to its fixtures.
    ASSERT_EQ(0, RunShell(cd + Sfxpack() + " build src -o p.exe -q && " + Sfxpack() +
                              " build src -o pw.exe -q --password-file pw.txt",
                          &out))
        << out;
    // The length is the number the row for junk.exe quotes; change both together.
    WriteBytes(dir / "junk.exe", ReadBytes(dir / "p.exe") + std::string(5000, 'j'));

    // One row is one run of the tool. `args` is shell text, not a list of arguments: a pattern
    // such as '*.[oa]' needs its own quotes, or the shell would expand it.
    struct Case {
        std::string args;
        int exitCode;
        std::string firstLine;  // after "sfxpack: "
        // Assignments put in front of the command, such as SOURCE_DATE_EPOCH=soon; they hold for
        // that run alone.
        std::string env = "";
    } cases[] = {
        // Usage: exit 1.
        {"", 1, "no command given"},
        {"frob x", 1, "unknown command frob (the commands: " + CommandList() + ")"},
        {"buidl src -o new.exe", 1, "unknown command buidl (did you mean build?)"},
        {"verfy p.exe", 1, "unknown command verfy (did you mean verify?)"},
        {"ext p.exe", 1, "unknown command ext (did you mean extract?)"},
        {"--frob", 1, "unknown option --frob (a command comes first: " + CommandList() + ")"},
        {"build src", 1, "no package named (-o PACKAGE.exe)"},
        {"build -o new.exe", 1, "no source directory named"},
        {"build src other -o new.exe", 1, "one source directory only: \"other\" is one too many"},
        {"build src -o new.exe --level 13", 1, "--level needs a number from 0 to 12, not \"13\""},
        {"build src -o new.exe --ouput x", 1, "unknown option --ouput (did you mean --output?)"},
        {"build src -o new.exe --execution-level admin", 1,
         "--execution-level needs asInvoker, highestAvailable or requireAdministrator, not \"admin\""},
        {"build src -o new.exe --password x --password-file pw.txt", 1,
         "one password only: --password-file or --password"},
        {"build src -o new.exe --sign-key pw.txt", 1, "signing needs both --sign-cert and --sign-key"},
        {"build src -o new.exe --dry-run=yes", 1, "--dry-run takes no value"},
        {"build src -o new.exe --icon image.ico", 2,
         "image.ico: not an icon file but a PNG image (renamed .ico?); an .ico holds it as one of its images: "
         "icotool -c -o app.ico image.png (icoutils) makes one"},
        {"build src -o new.exe --stub stub.exe --scramble-key 0011223344556677", 2,
         "stub.exe: its descriptor does not descramble with the key given with --scramble-key; that is not the key "
         "this stub was made with"},
        {"build src -o new.exe --codepage 936", 1,
         "--codepage needs a supported code page (1250 to 1258, 437, 850, 852, 866, 874 or 932), not \"936\""},
        {"extract p.exe -C", 1, "-C needs a value: -C, --directory DIR"},
        {"info", 1, "no package named"},
        {"help frob", 1, "no command frob"},
        {"--completion tcsh", 1, "--completion needs bash, zsh or fish, not \"tcsh\""},
        // Bad input: exit 2.
        {"build bad-utf8 -o new.exe", 2,
         "bad\\xFF: the name is not UTF-8 (the bytes shown as \\xNN); only names in UTF-8 can be converted to "
         "code page 1252"},
        {"build not-cp -o new.exe", 2, "日本.txt: the name cannot be written in code page 1252"},
        {"build trail -o new.exe", 2,
         "\"trail\" and \"trail.\": Windows drops trailing dots and blanks from names: they would be one file"},
        {"build case -o new.exe", 2,
         "\"A.TXT\" and \"a.txt\": the names differ only in case and would be one file on Windows"},
        {"build file-folder -o new.exe", 2, "\"a\" and \"A/b\": on Windows a file and a folder cannot have one name"},
        {"build newline -o new.exe", 2, "new\\x0Aline: the name holds a character Windows does not allow in file names"},
        {"build empty-src -o new.exe", 2, "empty-src: no files to package"},
        {"build src -o new.exe --password-file empty.txt", 2, "empty.txt: the password file is empty"},
        {"build src -o new.exe --icon overlap.ico", 2, "overlap.ico: image 2's data overlaps image 1's"},
        {"build src -o new.exe --icon total.ico", 2,
         "total.ico: the images' sizes add up to 9656 bytes, more than the file's 5430"},
        {"build src -o new.exe --stub after.exe", 2,
         "after.exe: the section .tls follows the resources in the file (the records would overwrite it); only the "
         "base relocations can be moved"},
        {"build src -o new.exe --stub twice.exe", 2,
         "twice.exe: the resource directory lies in 2 sections (.rsrc and .reloc); one section must hold it"},
        {"build src -o new.exe", 2,
         "SOURCE_DATE_EPOCH 0 is outside the dates a package holds: 315532800 (1980-01-01 00:00:00 UTC) to "
         "4354819198 (2107-12-31 23:59:58 UTC)",
         "SOURCE_DATE_EPOCH=0"},
        {"build src -o new.exe", 2, "SOURCE_DATE_EPOCH \"soon\" is not a number of seconds", "SOURCE_DATE_EPOCH=soon"},
        {"build src -o adir", 2,
         "adir: Is a directory; -o names the package file to write (--dry-run checks a build without writing one)"},
        {"build src -o fifo", 2,
         "fifo: a FIFO; -o names the package file to write (--dry-run checks a build without writing one)"},
        {"build src -o sock --dry-run", 2, "sock: a socket; -o names the package file to write"},
        {"repack p.exe -o fifo", 2, "fifo: a FIFO; -o names the package file to write"},
        {"repack p.exe -o adir", 2, "adir: Is a directory; -o names the package file to write"},
        {"repack g.exe -o sock", 2, "sock: a socket; -o names the package file to write"},
        {"build src -o new.exe --strict --password x", 2,
         "--password is visible in process lists and shell history; --password-file or SFXPACK_PASSWORD keeps it "
         "out of them (an error with --strict)"},
        {"info g.exe", 2, "g.exe: not a Windows program (no PE header)"},
        {"list g.exe", 2, "g.exe: not a Windows program (no PE header)"},
        {"verify g.exe", 2, "g.exe: not a Windows program (no PE header)"},
        {"extract g.exe -C x", 2, "g.exe: not a Windows program (no PE header)"},
        {"extract pw.exe -C x", 2,
         "pw.exe: the package has a password; give it with --password-file, SFXPACK_PASSWORD or --password"},
        {"extract pw.exe -C x --password-file wrong.txt", 2, "pw.exe: wrong password"},
        {"extract pw.exe -C x --password-file empty.txt", 2, "empty.txt: the password file is empty"},
        // I/O: exit 3.
        {"verify missing.exe", 3, "missing.exe: No such file or directory"},
        {"info adir", 3, "adir: Is a directory"},
        {"verify adir", 3, "adir: Is a directory"},
        {"extract adir -C x", 3, "adir: Is a directory"},
        {"build nosrc -o new.exe", 3, "nosrc: No such file or directory"},
        {"build src -o nodir/new.exe", 3, "nodir: No such file or directory (the folder of -o nodir/new.exe)"},
        {"build src -o new.exe --password-file nopw.txt", 3, "nopw.txt: No such file or directory"},
        {"build src -o new.exe --files-from nolist.txt", 3, "nolist.txt: No such file or directory"},
        {"extract p.exe -C out", 3, "out/a.txt: exists"},
        // The build's own mistakes before a source file is read (reading
        // "mem" fails): the signing files, -o.
        {"build unreadable -o new.exe --sign-cert nocert.pem --sign-key pw.txt", 3,
         "nocert.pem: No such file or directory (--sign-cert)"},
        {"build unreadable -o new.exe --sign-cert pw.txt --sign-key adir", 3, "adir: Is a directory (--sign-key)"},
        {"build unreadable -o adir", 2,
         "adir: Is a directory; -o names the package file to write (--dry-run checks a build without writing one)"},
        {"build unreadable -o fifo", 2,
         "fifo: a FIFO; -o names the package file to write (--dry-run checks a build without writing one)"},
        {"build unreadable -o new.exe", 3, "mem: Input/output error"},
        // Patterns, versions, signatures and signing options.
        {"build src -o new.exe --strict --exclude '*.[oa]'", 2,
         "--exclude \"*.[oa]\" matches nothing in src ([...] is one character of a set; \\[ or [[] is the character "
         "[ itself)"},
        {"build src -o new.exe --version-info ProductVersion=beta", 1,
         "--version-info ProductVersion: \"beta\" starts with no version number, and Windows' fixed version field "
         "needs one (1 to 4 numbers from 0 to 65535, dots between, as in \"1.2.3 beta\"): start the text with one, or "
         "give FileVersion as numbers"},
        {"verify -q junk.exe", 2,
         "junk.exe: 5000 bytes after the records, and the PE header names no certificate table: they are no "
         "signature (appended by another tool, or damage)"},
        {"verify -q --signature p.exe", 2, "p.exe: --signature: the package is not signed"},
        {"build src -o new.exe --dry-run --sign-cert pw.txt --sign-key pw.txt", 3,
         "the signing options do not work (tried on the bare stub, before compressing): osslsigncode could not sign "
         "the package:"},
        {"build src -o new.exe --sign-pkcs11-cert pkcs11:x --sign-key k", 1,
         "--sign-pkcs11-cert needs --sign-pkcs11-module, the token's PKCS#11 module"},
        // The certificate store: Windows' only, its own key, a thumbprint.
        {"build src -o new.exe --sign-store-cert 0123456789abcdef0123456789ABCDEF01234567", 1,
         "--sign-store-cert: the certificate store is Windows': use the Windows tool, or --sign-pkcs11-module with a "
         "PKCS#11 module"},
        {"repack p.exe -o new.exe --sign-store-cert 0123456789abcdef0123456789ABCDEF01234567 --sign-key k.pem", 1,
         "--sign-store-cert signs with the key the certificate store keeps: it takes no --sign-cert, --sign-key, "
         "--sign-pkcs11-module, --sign-pkcs11-cert or --sign-pass-file"},
        {"build src -o new.exe --sign-store-cert 0123456789abcdef0123456789abcdef0123456g", 1,
         "--sign-store-cert 0123456789abcdef0123456789abcdef0123456g: not a SHA-1 thumbprint, 40 hex digits (certutil "
         "-user -store My lists the certificates' \"Cert Hash(sha1)\")"},
        {"build src -o new.exe --sign-store Root", 1,
         "--sign-store and --sign-machine-store need --sign-store-cert, the certificate's thumbprint"},
        {"repack p.exe -o new.exe --no-icon --icon g.exe", 1, "--no-icon and --icon: one or the other"},
        {"repack p.exe -o new.exe --no-version-info --version-info CompanyName=x", 1,
         "--no-version-info and --version-info: one or the other"},
    };
    // The array has a fixed size; the copy can take the rows that depend on what this machine has.
    std::vector<Case> rows(std::begin(cases), std::end(cases));
    if (haveNotepad) {
        // The package name is appended last, which suits "extract -C x" as well: x is the value of
        // -C and notepad.exe the package.
        for (const char* command : {"info", "list", "verify", "extract -C x"})
            rows.push_back({std::string(command) + " notepad.exe", 2,
                            "notepad.exe: not a package made by sfxpack (no resource \"MYRESOURCE\" of type 1024)"});
    }
    if (haveDevice) {
        // A build is told about --dry-run in this message and a repack is not, hence two rows for
        // the same device.
        rows.push_back({"build src -o full", 2,
                        "full: a device; -o names the package file to write (--dry-run checks a build without "
                        "writing one)"});
        rows.push_back({"repack p.exe -o full", 2, "full: a device; -o names the package file to write"});
    }
    // Taken once, after the last fixture. Each row is compared with this state and not with the
    // one its predecessor left.
    const auto before = Listing(dir.path());
    for (const Case& c : rows) {
        // A failure names the row by its command line, which can be pasted into a shell to repeat
        // it.
        SCOPED_TRACE(c.env + " sfxpack " + c.args);
        std::string stdoutFile = capture / "out", stderrFile = capture / "err";
        // The assignments stand after the cd and directly before the tool, where the shell passes
        // them to the tool.
        int rc = RunShell(cd + c.env + " " + Sfxpack() + " " + c.args + " >" + Quote(stdoutFile) + " 2>" +
                          Quote(stderrFile));
        EXPECT_EQ(c.exitCode, rc);
        std::string err = ReadBytes(stderrFile);
        // The lines after the first are not compared: the row about osslsigncode ends in a colon
        // and leaves what follows open. If there is no newline, find gives npos and the whole text
        // is compared.
        EXPECT_EQ("sfxpack: " + c.firstLine, err.substr(0, err.find('\n')));
        EXPECT_EQ("", ReadBytes(stdoutFile));
        // Checked after each run, so the first row to fail here is the one that left something.
        // The checks are EXPECTs: the rest of the table still runs.
        EXPECT_EQ(before, Listing(dir.path()));
    }
}

}  // namespace
