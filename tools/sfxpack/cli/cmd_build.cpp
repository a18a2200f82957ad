// SPDX-License-Identifier: Zlib
// sfxpack build: the command line of a build, turned into BuildOptions.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sfxpack/write/build_options.h"
#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/cli/cli_values.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/image/manifest_level.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/image/stub_image.h"
#include "sfxpack/write/package_writer.h"
#include "sfxpack/os/path_glob.h"
#include "sfxpack/image/version_info.h"

namespace sfxpack {
namespace {

// Turns the words after "build" into a BuildOptions, loads what they name and hands the whole to
// BuildPackage. The setters in kBuildOptions fill a BuildArgs: plain values go straight into its
// BuildOptions, while the password's source and the paths of the stub, the icon and the file list
// wait beside it. RunBuild first checks the options against one another, then ReadInputs loads the
// inputs one after the other, and only then does the build start. The first failure skips the
// steps after it, and RunBuild prints its message.
struct BuildArgs {
    BuildOptions o;
    PasswordArgs password;
    std::string stubPath;
    std::string iconPath;
    std::string filesFrom;
};

// The pattern is parsed only so that a malformed one is refused while the options are read. The
// parsed form is dropped and the text itself is stored.
bool AddPattern(const OptionRow& opt, const std::string& v, std::vector<std::string>* to, std::string* error) {
    PathPattern p;
    std::string why;
    if (!ParsePathPattern(v, &p, &why)) {
        *error = std::string(opt.longName) + ": " + why;
        return false;
    }
    to->push_back(v);
    return true;
}

// A setter sees one option at a time, in the order the user wrote them, so a rule that joins two
// options belongs in RunBuild after the parse. The rule of one password works from here only
// because PasswordArgs remembers that one was given. The sizes named in the help texts of
// --product, --run and --prefix are not checked by their setters, which store the text as it
// comes.
const OptionRow kBuildOptions[] = {
    {'o', "--output", "FILE", ValueKind::FILE, "the package to write, a new file renamed into place when complete (a symbolic link is followed; "
     "a package it replaces keeps its mode and owner; other hard links keep the old one)",
     SFX_SETTER(BuildArgs, return SetNonEmpty(opt, v, &a.o.output, e);)},
    {0, "--product", "NAME", ValueKind::TEXT, "product name for the stub's confirmation prompt (at most 79 bytes)",
     SFX_SETTER(BuildArgs, a.o.product = v; return true;)},
    {0, "--password-file", "FILE", ValueKind::FILE,
     "the package password: the file's first line (at most 39 bytes); SFXPACK_PASSWORD in the environment "
     "does the same",
     SFX_SETTER(BuildArgs, return a.password.SetFile(opt, v, e);)},
    SFX_PASSWORD_TEXT_ROW(BuildArgs),
    {0, "--run", "\"PROGRAM ARGS\"", ValueKind::TEXT,
     "program to start after extraction, relative to the work directory, with its arguments (at most 127 bytes)",
     SFX_SETTER(BuildArgs, a.o.command = v; return true;)},
    {0, "--exit-code", "MODE", ValueKind::CHOICE,
     "what the package exits with: zero (every run exits 0, the default, as packages always have) or report "
     "(the follow-on program's exit code, or a code of the stub's own for a failure; see RUNNING A PACKAGE)",
     SFX_SETTER(BuildArgs, return SetExitCodeMode(opt, v, &a.o.exitCodes, e);), kExitCodeModes},
    {0, "--prefix", "TEXT", ValueKind::TEXT,
     "leading directory of every stored name, ending in a backslash (at most 127 bytes)",
     SFX_SETTER(BuildArgs, a.o.prefix = v; return true;)},
    {0, "--level", "0..12", ValueKind::TEXT, "compression level (default 12); the Windows build's zlib takes 10 to 12 as 9",
     SFX_SETTER(BuildArgs, return SetNumber(opt, v, 0, MAX_LEVEL, &a.o.level, e);)},
    {0, "--smallest", nullptr, ValueKind::FLAG,
     "deflate every file as one stream, however big: the smallest package (files above 1 MiB come out "
     "about 0.4 % smaller), but each big file is compressed on one core and held whole in memory",
     SFX_SETTER(BuildArgs, a.o.wholeFiles = true; return true;)},
    {0, "--jobs", "N", ValueKind::TEXT,
     "compression threads (default: all cores); the output is the same for every N",
     SFX_SETTER(BuildArgs, return SetNumber(opt, v, 1, MAX_JOBS, &a.o.jobs, e);)},
    {0, "--codepage", "CP", ValueKind::TEXT, kCodePageHelp,
     SFX_SETTER(BuildArgs, return SetCodePage(opt, v, &a.o.codePage, e);), nullptr, 0, kCodePageValues},
    SFX_SCRAMBLE_KEY_ROW(BuildArgs, o.key),
    {0, "--stub", "FILE", ValueKind::FILE, "the stub to use instead of the built-in one",
     SFX_SETTER(BuildArgs, return SetNonEmpty(opt, v, &a.stubPath, e);)},
    {0, "--execution-level", "LEVEL", ValueKind::CHOICE,
     "what the stub's manifest asks Windows for (default requireAdministrator)",
     SFX_SETTER(BuildArgs, return SetChoice(opt, v, &a.o.executionLevel, e);), kExecutionLevels},
    SFX_LANGUAGE_ROW(BuildArgs, o.languages),
    SFX_BRANDING_ROWS(BuildArgs),
    SFX_SIGNING_ROWS(BuildArgs),
    {0, "--exclude", "PATTERN", ValueKind::TEXT,
     "leave out the files and folders the pattern matches (repeatable; see below)",
     SFX_SETTER(BuildArgs, return AddPattern(opt, v, &a.o.exclude, e);), nullptr, OPT_REPEATABLE},
    {0, "--include", "PATTERN", ValueKind::TEXT,
     "take only the files the pattern matches, less those excluded (repeatable; see below)",
     SFX_SETTER(BuildArgs, return AddPattern(opt, v, &a.o.include, e);), nullptr, OPT_REPEATABLE},
    {0, "--files-from", "FILE", ValueKind::FILE,
     "take the files listed in FILE (\"-\": standard input), one path relative to SOURCE_DIR per line, instead "
     "of every file below SOURCE_DIR",
     SFX_SETTER(BuildArgs, return SetNonEmpty(opt, v, &a.filesFrom, e);)},
    {0, "--dry-run", nullptr, ValueKind::FLAG,
     "every check and warning, the records that would be written on stdout (size, date and time, stored name); "
     "nothing is written",
     SFX_SETTER(BuildArgs, a.o.dryRun = true; return true;)},
    {0, "--strict", nullptr, ValueKind::FLAG, "every warning is an error (exit 2), found before anything is written",
     SFX_SETTER(BuildArgs, a.o.strict = true; return true;)},
};

// The path is stored as given; this setter does not look at whether the directory exists.
const OperandRow kBuildOperands[] = {
    {"SOURCE_DIR", "source directory", ValueKind::DIRECTORY, true, false,
     SFX_OPERAND(BuildArgs, a.o.sourceDir = v; return true;)},
};

// The dates a record can hold: DOS dates, 1980-01-01 00:00:00 to
// 2107-12-31 23:59:58 (seconds in steps of two); SOURCE_DATE_EPOCH is UTC.
const long long kFirstDosTime = 315532800LL, kLastDosTime = 4354819198LL;

// SOURCE_DATE_EPOCH into the options; false with the message when it is
// not a time a package can hold. Empty counts as unset, as reproducible
// builds' tools have it.
bool ReadSourceDateEpoch(BuildOptions* o, std::string* error) {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return true;
    char* end = nullptr;
    // strtoll reports an overflow only through errno and leaves it alone on success, so an older
    // error would be taken for one of this number.
    errno = 0;
    long long t = std::strtoll(epoch, &end, 10);
    // The first test refuses trailing text such as "12x", and also text without digits: for "abc"
    // end stays at the a. The second refuses numbers too large for a long long.
    if (*end != '\0' || errno != 0) {
        *error = std::string("SOURCE_DATE_EPOCH \"") + Shown(epoch) + "\" is not a number of seconds";
        return false;
    }
    // Both ends are included: 315532800 passes, and 315532799, one second before 1980, is refused.
    // Negative numbers fall out here too. The text has parsed as a number by now, so the message
    // can quote it without Shown.
    if (t < kFirstDosTime || t > kLastDosTime) {
        *error = std::string("SOURCE_DATE_EPOCH ") + epoch + " is outside the dates a package holds: " +
                 std::to_string(kFirstDosTime) + " (1980-01-01 00:00:00 UTC) to " + std::to_string(kLastDosTime) +
                 " (2107-12-31 23:59:58 UTC)";
        return false;
    }
    // The flag and the time are set together and only after all the checks, so a refused value
    // leaves the options as they were.
    o->haveEpoch = true;
    o->sourceDateEpoch = t;
    return true;
}

// The lines of --files-from: blank lines and # comments left out, a CR
// before the line end dropped (a list written on Windows).
int ReadFileList(const std::string& name, BuildOptions* o, std::string* error) {
    std::vector<unsigned char> bytes;
    // A name of "-" reads standard input to its end before a line is looked at, so a list piped in
    // is held whole in memory, just as one loaded from a file is.
    if (name == "-") {
        unsigned char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        // fread returns 0 at the end of the input and after an error alike. Without this test a
        // failed read would pass for a shorter list, and files would be missing from the package
        // without a word.
        if (std::ferror(stdin)) {
            *error = FileError("standard input", errno);
            return EXIT_IO;
        }
    } else if (!os::LoadFile(name, &bytes, error)) {
        return EXIT_IO;
    }
    std::string text(bytes.begin(), bytes.end());
    size_t line = 0;
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        // The last line may lack its newline; it then ends where the text does.
        if (eol == std::string::npos) eol = text.size();
        std::string l = text.substr(at, eol - at);
        // Steps over the newline. After a last line without one, at lies past the size and the
        // loop ends; after a final newline it equals the size, so no empty line follows.
        at = eol + 1;
        // Counted before blank and comment lines are skipped, so the number stored with a path is
        // its place in the file, starting at 1. In "# list\n\na.txt\n" the path a.txt gets 3.
        ++line;
        // Comes before the test for blank lines, so that a line holding nothing but a CR counts as
        // blank.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        size_t first = l.find_first_not_of(" \t");
        // Blanks before a # do not keep the line from being a comment. They are only looked past:
        // a path is stored with its leading and trailing blanks, since a file name may contain
        // them.
        if (first == std::string::npos || l[first] == '#') continue;
        o->listed.push_back(ListedPath{l, line});
    }
    // Set whatever the file held, so that a list without a single path stays distinct from no
    // --files-from at all, which means every file below the source directory.
    o->haveList = true;
    o->listName = name;
    return EXIT_OK_CODE;
}

// What the options name, read: the password, the list of files, the stub,
// SOURCE_DATE_EPOCH, the icon.
int ReadInputs(BuildArgs* a, const CliEnv& env, std::string* error) {
    BuildOptions& o = a->o;
    // rc carries the first failure through the function: each later step runs only while it is
    // still EXIT_OK_CODE, so the message in *error belongs to the step that failed. The third
    // argument of Resolve is left out because an empty password means none here.
    int rc = a->password.Resolve(&o.password, error);
    if (rc == EXIT_OK_CODE && !a->filesFrom.empty()) rc = ReadFileList(a->filesFrom, &o, error);
    if (rc == EXIT_OK_CODE && !a->stubPath.empty()) {
        // LoadFile tells only success or failure, so the exit code is chosen here: a stub that
        // cannot be read is an I/O failure.
        if (!os::LoadFile(a->stubPath, &o.stub, error)) rc = EXIT_IO;
        o.stubName = a->stubPath;
    } else if (rc == EXIT_OK_CODE) {
        // Copies the built-in image, so the options own their stub in both cases and the caller's
        // bytes stay unchanged.
        o.stub.assign(env.stub, env.stub + env.stubSize);
    }
    // A bad variable counts as bad input and not as a usage error, since it comes from the
    // environment and no word of the command line is wrong.
    if (rc == EXIT_OK_CODE && !ReadSourceDateEpoch(&o, error)) rc = EXIT_BAD_INPUT;
    // Needs no test of the path: without --icon it is empty, and LoadIconOption then returns
    // success and leaves haveIcon alone.
    if (rc == EXIT_OK_CODE) rc = LoadIconOption(a->iconPath, &o.haveIcon, &o.icon, error);
    return rc;
}

// Whether the package asks for a password, and where it came from: a
// variable left in the environment (a CI job's, for its extractions) makes
// a protected package that no line of the command shows.
std::string PasswordText(const BuildArgs& a) {
    // Source is asked only when the password is not empty, which means that Resolve found one and
    // the source named is the real one.
    return a.o.password.empty() ? "password: none" : "password: set, from " + a.password.Source();
}

void PrintSummary(const BuildArgs& a, const BuildReport& report) {
    const BuildOptions& o = a.o;
    // Starts with its own separator and is empty without a password, so both formats below can end
    // in it either way.
    std::string password = o.password.empty() ? "" : "; " + PasswordText(a);
    // Both forms go to stderr, because stdout carries the list of records in a dry run and may be
    // piped into another program. The dry run leaves out the package size, as no package exists.
    // The casts make the byte counts match %llu whatever integer type the report uses.
    if (o.dryRun)
        std::fprintf(stderr, "sfxpack: %s: %s, %llu bytes%s; nothing was written (--dry-run)\n",
                     Shown(o.output).c_str(), Count(report.records, "file", "files").c_str(),
                     (unsigned long long)report.inputBytes, password.c_str());
    else
        std::fprintf(stderr, "sfxpack: %s: %s, %llu bytes in, %llu bytes written%s\n", Shown(o.output).c_str(),
                     Count(report.records, "file", "files").c_str(), (unsigned long long)report.inputBytes,
                     (unsigned long long)report.packageSize, password.c_str());
}

// Usage errors are settled before ReadInputs, so a wrong combination of options is reported before
// a password file is opened or a list on standard input is consumed. After that point rc and error
// carry a failure down to one common exit.
int RunBuild(const CommandEntry& self, const std::vector<std::string>& words, const CliEnv& env) {
    BuildArgs a;
    CommonArgs common;
    int rc;
    if (!ParseOrExit(self, words, &a, &common, &rc)) return rc;
    BuildOptions& o = a.o;
    // The option table does not demand -o, so its absence is caught here. The row's SetNonEmpty
    // refuses an empty name, so an empty field means that the option was not given.
    if (o.output.empty()) return Usage("no package named (-o PACKAGE.exe)", &self);
    std::string error;
    // Has to wait for the whole parse, because the signing options depend on one another:
    // --sign-pkcs11-cert, for one, takes the place of --sign-cert.
    if (!CheckSignOptions(o.sign, &error)) return Usage(error, &self);
    VersionInfo versions;  // the assignments together: a version may take the other's numbers
    // AddVersionInfo has checked each assignment alone; this checks them as a set. The result is
    // not used further here: the call serves to report a bad set as a usage error, and
    // BuildPackage gets the list itself in the options.
    if (!ApplyVersionAssignments(o.versionInfo, &versions, &error)) return Usage(error, &self);
    // Copied after the parse because --product may stand before or after the signing options on
    // the command line.
    o.sign.description = o.product;
    // Returns without calling Err, as the function has already printed its message. The exit code
    // is that of the other --strict errors, 2, not that of a usage error.
    if (!AllowPasswordOnCommandLine(a.password, o.strict, common)) return EXIT_BAD_INPUT;
    // A failure is not returned at once: the steps below test rc, and the common exit prints the
    // message.
    rc = ReadInputs(&a, env, &error);
    bool quiet = common.verbosity == Verbosity::QUIET;
    o.diag = quiet ? nullptr : stderr;
    // 2 is the file descriptor of stderr. Progress needs a terminal there, so a run with stderr
    // sent to a log file does not fill it with progress output; a dry run and --quiet turn it off
    // too.
    o.progress = !quiet && !o.dryRun && os::IsTerminal(2);
    // A dry run comes first: its records are the result asked for, so they go to stdout, with
    // --quiet too. In a real build they are detail, shown on stderr with --verbose; otherwise
    // there is no stream and the pointer is null.
    o.recordList = o.dryRun ? stdout : common.verbosity == Verbosity::VERBOSE ? stderr : nullptr;
    BuildReport report;
    // Printed before the build starts, so that the password's source is known even when the build
    // fails. It also says "none", which the summary leaves out.
    if (rc == EXIT_OK_CODE && common.verbosity == Verbosity::VERBOSE) Err(PasswordText(a));
    if (rc == EXIT_OK_CODE) rc = BuildPackage(o, &report, &error);
    // Failures of ReadInputs and of BuildPackage both end here, so each is printed once. The
    // message may have several lines, and Err puts the program's name before each of them.
    if (rc != EXIT_OK_CODE) {
        Err(error);
        return rc;
    }
    if (!quiet) PrintSummary(a, report);
    return EXIT_OK_CODE;
}

}  // namespace

// Stands outside the unnamed namespace, as the command list in cli.cpp takes its address; the
// extern declaration in cli_commands.h gives this const object the external linkage that needs.
// The counts come from sizeof, so a new option or operand row needs no other change here. The long
// text states limits, exit codes and defaults that are set elsewhere, such as the level range in
// kBuildOptions or the dates in ReadSourceDateEpoch, so a change there has to be carried into it
// by hand.
const CommandEntry kBuildCommand = {
    "build",
    "build SOURCE_DIR -o PACKAGE.exe [OPTIONS]",
    "package every file below SOURCE_DIR",
    "One record per regular file below SOURCE_DIR, in the order of the stored\n"
    "names' bytes. Stored name = prefix + relative path with backslashes, in the\n"
    "package's code page.\n",
    "The password only gates access: the stub asks for it before extracting, but\n"
    "the files in the package are not encrypted, and anyone with the package can\n"
    "read them with other tools.\n"
    "\n"
    "The execution level defaults to requireAdministrator because Windows treats a\n"
    "program named like an installer as one and elevates it: the stub and the\n"
    "program it starts after extraction (a setup program, as a rule) then run\n"
    "with administrator rights, and a follow-on program that requires them can\n"
    "be started (a non-elevated stub cannot start it: error 740). Choose\n"
    "asInvoker for a package that installs for the current user only and needs\n"
    "no rights; highestAvailable for one that uses the rights the user has.\n"
    "\n"
    "Signing runs osslsigncode (SFXPACK_OSSLSIGNCODE names another) on the\n"
    "finished package before it is renamed into place, so a failed signing leaves\n"
    "no package. The same in two steps:\n"
    "\n"
    "  sfxpack build SRC -o unsigned.exe\n"
    "  osslsigncode sign -certs CERT -key KEY -h sha256 -in unsigned.exe -out PACKAGE.exe\n"
    "\n"
    "The signature lies after the records, where the stub does not read.\n"
    "\n"
    "A key on a hardware token or in a key store is reached through its PKCS#11\n"
    "module: --sign-pkcs11-module MODULE.so, --sign-key with the key's PKCS#11 URI,\n"
    "the certificate as a file (--sign-cert) or on the token (--sign-pkcs11-cert),\n"
    "the PIN in --sign-pass-file:\n"
    "\n"
    "  sfxpack build SRC -o PACKAGE.exe --sign-pkcs11-module /usr/lib/softhsm/libsofthsm2.so \\\n"
    "      --sign-key 'pkcs11:token=release;object=codesign' --sign-cert cert.pem --sign-pass-file pin\n"
    "\n"
    "The Windows tool also signs with a certificate of the Windows certificate\n"
    "store, whose key may live on a token or in a cloud HSM: --sign-store-cert\n"
    "with the certificate's SHA-1 thumbprint runs Microsoft's signtool.exe\n"
    "(SFXPACK_SIGNTOOL names another; else signtool.exe in PATH, from the Windows\n"
    "SDK) on a copy of the finished package:\n"
    "\n"
    "  signtool sign /fd sha256 /sha1 THUMBPRINT [/sm] [/s STORE] [/tr URL /td sha256]\n"
    "      [/d PRODUCT] PACKAGE.exe\n"
    "\n"
    "The signing options are tried on the bare stub before the source is read, so\n"
    "a key that is not the certificate's, a wrong password or PIN or a missing\n"
    "osslsigncode fails at once (exit 3); --dry-run tries them too (a token or the\n"
    "certificate store only in a dry run, as they may ask for a touch or a PIN\n"
    "for every signature). The time-stamping service is not asked then.\n"
    "\n"
    "A package exits with 0 whatever happens, as packages always have, unless it\n"
    "is built with --exit-code report: it then exits with its outcome, in the\n"
    "codes that deployment tools read (the same messages and log lines, the same\n"
    "clean-up):\n"
    "\n"
    "  success                     the follow-on program's own code (0 without one)\n"
    "  the program cannot start    the Win32 error of the start (2, 193, ...)\n"
    "  the user declines           1602\n"
    "  wrong or missing password   86\n"
    "  the package is damaged      1392\n"
    "  any other failure           1603\n"
    "\n"
    "A file above 1 MiB is compressed in chunks of 1 MiB on all cores, joined into\n"
    "one ordinary deflate stream that any ZIP reader reads; the package lists\n"
    "where the chunks start, so that sfxpack extract inflates them on all cores\n"
    "too. --smallest makes one stream of each file instead. Memory stays a few\n"
    "megabytes per thread whatever the package's size (up to the format's limit\n"
    "of 2147483647 bytes).\n"
    "\n"
    SFX_BRANDING_NOTES
    "\n"
    SFX_LANGUAGE_NOTES
    "\n"
    "Choosing the files: --exclude and --include take globs on each file's path\n"
    "relative to SOURCE_DIR, with / between folders: * stands for any characters\n"
    "within a name, ? for one character, [abc] for one of a, b or c, [a-z] for one\n"
    "in that range, [!a] or [^a] for one that is not a, ** (a part of its own) for\n"
    "any number of folders, and a trailing / makes a pattern match folders only,\n"
    "and so every file below them. \\ before * ? [ ] or \\ takes that character\n"
    "itself (in the Windows tool every \\ is a folder separator; [[] is a [ in\n"
    "both), as zip, bsdtar and rsync read patterns. A pattern that matches nothing\n"
    "is a warning. A pattern with no slash inside it is matched against every name\n"
    "on the way down (*.pdb is any .pdb file); one with a slash inside, or starting\n"
    "with one, against the whole path from SOURCE_DIR (docs/*.txt is a .txt file\n"
    "right in docs). A file goes in when no --exclude matches it and an --include\n"
    "does (or none is given). --files-from names the files instead of the walk\n"
    "through SOURCE_DIR: one path relative to SOURCE_DIR per line (a folder for\n"
    "every file below it), blank lines and lines starting with # left out; a listed\n"
    "file that is missing is an error. The patterns apply to the listed files too.\n"
    "Quote the patterns, so that the shell leaves them alone:\n"
    "\n"
    "  sfxpack build dist/ -o app.exe --exclude .git/ --exclude '*.pdb'\n"
    "  sfxpack build dist/ -o app.exe --include 'bin/**' --include '*.txt' --exclude 'bin/**/test_*'\n"
    "  git ls-files | sfxpack build . -o app.exe --files-from -\n"
    "  sfxpack build dist/ -o app.exe --dry-run --strict\n"
    "\n"
    "Left out with a warning: links to folders (never followed), links to\n"
    "nothing, empty folders (a package holds files only), FIFOs, sockets and\n"
    "devices. Refused, every one named: names that are not UTF-8, that cannot be\n"
    "written in the code page, that Windows does not allow, and names that\n"
    "Windows would take for one (differing only in case, or in trailing dots and\n"
    "blanks, which it drops). A link to a file counts as the file.\n"
    "\n"
    "File times are the modification times in local time (TZ); with\n"
    "SOURCE_DATE_EPOCH set (seconds since 1970, UTC, within 1980 to 2107; empty\n"
    "counts as unset), that time for every file, so that two builds of the same\n"
    "input give the same bytes.\n",
    kBuildOptions,
    sizeof kBuildOptions / sizeof kBuildOptions[0],
    kBuildOperands,
    sizeof kBuildOperands / sizeof kBuildOperands[0],
    RunBuild,
};

}  // namespace sfxpack
