// SPDX-License-Identifier: Zlib
// sfxpack extract: the command line of an extraction, turned into
// ExtractOptions.
#include <cstdio>

#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/cli/cli_values.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/read/package_extract.h"

namespace sfxpack {
namespace {

// The setters write straight into the ExtractOptions that ExtractPackage takes. The other members
// hold what can be judged only once the whole command line is read: the password source, and the
// two flags that exclude each other.
struct ExtractArgs {
    ExtractOptions o;
    PasswordArgs password;
    bool toStdout = false;
    // Kept apart from the directory's value, so that RunExtract finds the clash with --stdout
    // whatever directory was named.
    bool directoryGiven = false;
};

// Setters that only record something return true; those that check a value return the helper's
// verdict, with e for the message. The lower bound of 1 for --jobs means "all cores" is had by
// leaving the option out, not by giving 0.
const OptionRow kExtractOptions[] = {
    {'C', "--directory", "DIR", ValueKind::DIRECTORY, "extract into DIR (made when missing)",
     SFX_SETTER(ExtractArgs, a.directoryGiven = true; return SetNonEmpty(opt, v, &a.o.targetDir, e);)},
    {0, "--stdout", nullptr, ValueKind::FLAG,
     "write the files' bytes to standard output, one after the other in record order, instead of files",
     SFX_SETTER(ExtractArgs, a.toStdout = true; return true;)},
    {0, "--password-file", "FILE", ValueKind::FILE,
     "the package's password: the file's first line; SFXPACK_PASSWORD in the environment does the same",
     SFX_SETTER(ExtractArgs, return a.password.SetFile(opt, v, e);)},
    SFX_PASSWORD_TEXT_ROW(ExtractArgs),
    {'f', "--force", nullptr, ValueKind::FLAG, "replace files that exist",
     SFX_SETTER(ExtractArgs, a.o.force = true; return true;)},
    {0, "--jobs", "N", ValueKind::TEXT, "extraction threads (default: all cores)",
     SFX_SETTER(ExtractArgs, return SetNumber(opt, v, 1, MAX_JOBS, &a.o.jobs, e);)},
    SFX_READ_CODE_PAGE_ROW(ExtractArgs, o.scan.codePage),
    SFX_SCRAMBLE_KEY_ROW(ExtractArgs, o.scan.key),
    {0, "--strict", nullptr, ValueKind::FLAG, "every warning is an error (exit 2), found before anything is written",
     SFX_SETTER(ExtractArgs, a.o.strict = true; return true;)},
};

// The last two flags of a row say whether the operand is required and whether it may repeat: one
// PACKAGE must be there, PATTERN may come any number of times. With no pattern every record is
// extracted.
const OperandRow kExtractOperands[] = {
    {"PACKAGE", "package", ValueKind::FILE, true, false, SFX_OPERAND(ExtractArgs, a.o.package = v; return true;)},
    {"PATTERN", "pattern", ValueKind::TEXT, false, true,
     SFX_OPERAND(ExtractArgs, a.o.patterns.push_back(v); return true;)},
};

// What a failure midway left: the files that are there, complete, and
// those that are not (the first few by name; all with --verbose).
void PrintSummaryAfterFailure(const ExtractOptions& o, const ExtractReport& r, bool verbose) {
    // RunExtract sets outputFd only for --stdout, so a descriptor of 0 or more is the sign that no
    // directory was written to.
    const std::string into = o.outputFd >= 0 ? "to standard output" : "into " + o.targetDir;
    // The two lists together are the files the run set out to write: 3 written and 22 not give "3
    // of 25 files".
    size_t all = r.written.size() + r.notWritten.size();
    std::fprintf(stderr, "sfxpack: %s: stopped: %llu of %s (%llu bytes) written %s, complete\n", o.package.c_str(),
                 (unsigned long long)r.written.size(), Count(all, "file", "files").c_str(),
                 (unsigned long long)r.bytes, into.c_str());
    // The limit may exceed the list, which is why the loop also tests the list's own size. Of 22
    // files not written, 10 are named and the line after the loop counts 12 more; with --verbose
    // the limit is the list's size and that line does not appear.
    const size_t shown = verbose ? r.notWritten.size() : 10;
    for (size_t i = 0; i < r.notWritten.size() && i < shown; ++i)
        std::fprintf(stderr, "sfxpack: not written: %s\n", r.notWritten[i].c_str());
    // Comparing first keeps the unsigned subtraction below from wrapping round when fewer than 10
    // files are missing.
    if (r.notWritten.size() > shown)
        std::fprintf(stderr, "sfxpack: ... and %llu more not written (--verbose lists them)\n",
                     (unsigned long long)(r.notWritten.size() - shown));
    if (verbose)
        for (const std::string& path : r.written) std::fprintf(stderr, "sfxpack: written: %s\n", path.c_str());
}

// Runs in a fixed order: parse, refuse options that clash, settle the password, extract, report.
// Messages and summaries go to stderr throughout, because with --stdout the standard output
// carries the files' bytes and nothing else may mix with them.
int RunExtract(const CommandEntry& self, const std::vector<std::string>& words, const CliEnv&) {
    ExtractArgs a;
    CommonArgs common;
    int rc;
    if (!ParseOrExit(self, words, &a, &common, &rc)) return rc;
    ExtractOptions& o = a.o;
    // Tested after parsing and not in the setters, since the two options may come in either order.
    if (a.toStdout && a.directoryGiven) return Usage("--stdout writes no files: leave out -C", &self);
    // 1 is the file descriptor of standard output.
    if (a.toStdout) o.outputFd = 1;
    // Also has to wait for the end of parsing: the answer depends on --strict and the common
    // options, which may stand after the password. A refusal ends the command before the package
    // is opened.
    if (!AllowPasswordOnCommandLine(a.password, o.strict, common)) return EXIT_BAD_INPUT;
    std::string error;
    // havePassword travels beside the text, so that ExtractPackage is told whether a password was
    // given at all. A failure keeps its own exit code.
    rc = a.password.Resolve(&o.password, &error, &o.havePassword);
    if (rc != EXIT_OK_CODE) {
        Err(error);
        return rc;
    }
    bool quiet = common.verbosity == Verbosity::QUIET;
    // Under -q the extraction gets no stream for its diagnostics; an error still comes back in the
    // string and is printed below.
    o.diag = quiet ? nullptr : stderr;
    ExtractReport report;
    rc = ExtractPackage(o, &report, &error);
    bool verbose = common.verbosity == Verbosity::VERBOSE;
    if (rc != EXIT_OK_CODE) {
        Err(error);
        // Past the checks, some files may be written and others not.
        if (!report.written.empty() || !report.notWritten.empty()) PrintSummaryAfterFailure(o, report, verbose);
        return rc;
    }
    if (verbose)
        for (const std::string& path : report.written) std::fprintf(stderr, "%s\n", Shown(path).c_str());
    // The string built for the directory is a temporary that lives until the end of this full
    // expression, so its c_str() holds during the call. Moved into a pointer variable beforehand,
    // it would dangle.
    if (!quiet)
        std::fprintf(stderr, "sfxpack: %s: %s, %llu bytes %s\n", Shown(o.package).c_str(),
                     Count(report.files, "file", "files").c_str(), (unsigned long long)report.bytes,
                     a.toStdout ? "written to standard output" : ("extracted into " + Shown(o.targetDir)).c_str());
    return EXIT_OK_CODE;
}

}  // namespace

// The option and operand counts are taken from the arrays, so a new row needs no number changed
// here.
const CommandEntry kExtractCommand = {
    "extract",
    "extract PACKAGE [PATTERN...] [-C DIR | --stdout] [--force] [OPTIONS]",
    "extract the files, running nothing",
    "Extract every record, or those whose relative path a PATTERN matches, into\n"
    "DIR (default: the current directory), each file under its relative\n"
    "directory and file name as the stub derives them, the names converted from\n"
    "the package's code page to UTF-8, dated with the record's date and time\n"
    "(local time, TZ). The program the package would run is not run. The stub's\n"
    "own readers read the records and their archives; a member that the build\n"
    "wrote in chunks is inflated on all cores, to the same bytes. A CRC-32\n"
    "mismatch is an error that names the record.\n",
    "A PATTERN is a glob on the relative path as extracted, with / between\n"
    "folders (a backslash that escapes nothing counts as one): *, ?, and sets\n"
    "such as [a-z] or [!a] match within a name as in build, ** as a\n"
    "whole part any number of folders, and a pattern that names a folder\n"
    "selects everything below it. Case counts. Every PATTERN must match a file.\n"
    "For example:\n"
    "\n"
    "  sfxpack extract setup.exe 'docs/**/*.txt' SETUP.EXE -C out\n"
    "  sfxpack extract setup.exe config/app.ini --stdout | less\n"
    "\n"
    "Nothing is written unless every record reads, every name is safe (no\n"
    "\"..\", drive, colon, device name or absolute path; no directory that is a\n"
    "symbolic link is followed) and, without --force, no target file exists.\n"
    "A file appears under its name only once it is complete. Should the\n"
    "extraction stop midway (a full disk, a damaged record), the files finished\n"
    "before stay, no temporary file is left, and a summary says how many were\n"
    "written and names those that were not.\n"
    "A package with a password needs it; the password only gates access (the\n"
    "files are not encrypted in the package).\n",
    kExtractOptions,
    sizeof kExtractOptions / sizeof kExtractOptions[0],
    kExtractOperands,
    sizeof kExtractOperands / sizeof kExtractOperands[0],
    RunExtract,
};

}  // namespace sfxpack
