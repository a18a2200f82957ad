// sfxpack extract: the command line of an extraction, turned into
// ExtractOptions.
#include <cstdio>

#include "sfxpack/cli_commands.h"
#include "sfxpack/cli_values.h"
#include "sfxpack/exit_codes.h"
#include "sfxpack/package_extract.h"

namespace sfxpack {
namespace {

// Turns the words of an extract command into an ExtractOptions and hands it to ExtractPackage,
// which reads the package and writes the files. The setters in the option and operand tables fill
// one ExtractArgs during ParseOrExit; RunExtract then resolves the password, runs the extraction
// and reports on stderr. A step that fails ends the command with its own exit code, so the
// extraction starts only with options that were parsed and resolved in full.
struct ExtractArgs {
    ExtractOptions o;
    // Kept apart from o until every word is parsed; Resolve then fills o.password and
    // o.havePassword from it.
    PasswordArgs password;
};

// Each setter writes straight into ExtractArgs and returns whether the value was accepted, with e
// handed on for the message. --force takes no value, so its setter just returns true.
const OptionSpec kExtractOptions[] = {
    {'C', "--directory", "DIR", ValueKind::DIRECTORY, "extract into DIR (made when missing)",
     SFX_SETTER(ExtractArgs, return SetNonEmpty(opt, v, &a.o.targetDir, e);)},
    {0, "--password-file", "FILE", ValueKind::FILE,
     "the package's password: the file's first line; SFXPACK_PASSWORD in the environment does the same",
     SFX_SETTER(ExtractArgs, return a.password.SetFile(opt, v, e);)},
    {0, "--password", "TEXT", ValueKind::TEXT, "the same on the command line (visible to others)",
     SFX_SETTER(ExtractArgs, return a.password.SetText(opt, v, e);)},
    {'f', "--force", nullptr, ValueKind::FLAG, "replace files that exist",
     SFX_SETTER(ExtractArgs, a.o.force = true; return true;)},
    {0, "--jobs", "N", ValueKind::TEXT, "extraction threads (default: all cores)",
     SFX_SETTER(ExtractArgs, return SetNumber(opt, v, 1, MAX_JOBS, &a.o.jobs, e);)},
    {0, "--codepage", "CP", ValueKind::TEXT, kCodePageHelp,
     SFX_SETTER(ExtractArgs, return SetCodePage(opt, v, &a.o.scan.codePage, e);)},
    {0, "--scramble-key", "HEX", ValueKind::TEXT, "16 hex digits: the stub's scramble table",
     SFX_SETTER(ExtractArgs, return SetScrambleKey(opt, v, a.o.scan.key, e);)},
};

const OperandSpec kExtractOperands[] = {
    {"PACKAGE", "package", ValueKind::FILE, true, false, SFX_OPERAND(ExtractArgs, a.o.package = v; return true;)},
};

int RunExtract(const CommandSpec& self, const std::vector<std::string>& words, const CliEnv&) {
    ExtractArgs a;
    CommonArgs common;
    int rc;
    // rc is uninitialized until here; ParseOrExit sets it when it returns false.
    if (!ParseOrExit(self, words, &a, &common, &rc)) return rc;
    ExtractOptions& o = a.o;
    std::string error;
    // Comes before ExtractPackage so that a password that cannot be resolved ends the command
    // before the package is touched.
    rc = a.password.Resolve(&o.password, &error, &o.havePassword);
    if (rc != EXIT_OK_CODE) {
        Err(error);
        return rc;
    }
    if (a.password.onCommandLine) Warn(common, kPasswordOnCommandLine);
    bool quiet = common.verbosity == Verbosity::QUIET;
    // With -q the extraction gets no stream to write diagnostics to; a failure is still reported
    // through Err below.
    o.diag = quiet ? nullptr : stderr;
    ExtractReport report;
    rc = ExtractPackage(o, &report, &error);
    if (rc != EXIT_OK_CODE) {
        Err(error);
        return rc;
    }
    // Paths and summary both go to stderr, so this function leaves stdout empty.
    if (common.verbosity == Verbosity::VERBOSE)
        for (const std::string& path : report.written) std::fprintf(stderr, "%s\n", path.c_str());
    if (!quiet)
        std::fprintf(stderr, "sfxpack: %s: %s, %llu bytes extracted into %s\n", o.package.c_str(),
                     Count(report.files, "file", "files").c_str(), (unsigned long long)report.bytes,
                     o.targetDir.c_str());
    return EXIT_OK_CODE;
}

}  // namespace

const CommandSpec kExtractCommand = {
    "extract",
    "extract PACKAGE [-C DIR] [--password-file FILE | --password TEXT] [--force] [OPTIONS]",
    "extract every file, running nothing",
    "Extract every record into DIR (default: the current directory), each file\n"
    "under its relative directory and file name as the stub derives them, the\n"
    "names converted from the package's code page to UTF-8, dated with the\n"
    "record's date and time (local time, TZ). The program the package would run\n"
    "is not run. The stub's own readers read the records and their archives;\n"
    "a CRC-32 mismatch is an error that names the record.\n",
    "Nothing is written unless every record reads, every name is safe (no\n"
    "\"..\", drive, colon, device name or absolute path; no directory that is a\n"
    "symbolic link is followed) and, without --force, no target file exists.\n"
    "A package with a password needs it; the password only gates access (the\n"
    "files are not encrypted in the package).\n",
    kExtractOptions,
    sizeof kExtractOptions / sizeof kExtractOptions[0],
    kExtractOperands,
    sizeof kExtractOperands / sizeof kExtractOperands[0],
    RunExtract,
};

}  // namespace sfxpack
