// SPDX-License-Identifier: Zlib
// sfxpack repack: the command line of a repack, turned into RepackOptions.
#include <cstdio>
#include <cstdlib>

#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/cli/cli_values.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/image/manifest_level.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/image/stub_image.h"
#include "sfxpack/write/repack.h"

namespace sfxpack {
namespace {

// Turns the words of a repack command line into a RepackOptions, has RepackPackage do the work,
// and reports the outcome. The option rows write into one RepackArgs: most values go straight into
// its options member, while the password source, the stub path and the icon path wait beside it
// until they are resolved or loaded. RunRepack rejects contradictory options before it reads any
// password, stub or icon, then runs the steps in order and stops at the first that fails.
// PrintResult compares the arguments with the RepackReport to tell the user what changed and what
// was lost.
struct RepackArgs {
    RepackOptions o;
    PasswordArgs password;
    bool noPassword = false;
    std::string stubPath, iconPath;
};

// An empty text is a real value for --product and --run, so their setters also raise a set flag.
// With --product "" the product is empty and setProduct is true, which asks for no name; without
// the option setProduct stays false and the old name is kept. --output and --stub go through
// SetNonEmpty instead, because here an empty path means the option was not given.
const OptionRow kRepackOptions[] = {
    {'o', "--output", "FILE", ValueKind::FILE, "the package to write (may be PACKAGE), a new file renamed into place when complete, as build's -o",
     SFX_SETTER(RepackArgs, return SetNonEmpty(opt, v, &a.o.output, e);)},
    {0, "--product", "NAME", ValueKind::TEXT, "a new product name for the confirmation prompt (empty: none)",
     SFX_SETTER(RepackArgs, a.o.product = v; a.o.setProduct = true; return true;)},
    {0, "--run", "\"PROGRAM ARGS\"", ValueKind::TEXT, "a new program to start after extraction (empty: none)",
     SFX_SETTER(RepackArgs, a.o.command = v; a.o.setCommand = true; return true;)},
    {0, "--exit-code", "MODE", ValueKind::CHOICE,
     "what the package exits with from now on: zero (every run exits 0) or report (its outcome; see RUNNING A "
     "PACKAGE)",
     SFX_SETTER(RepackArgs, a.o.setExitCodes = true; return SetExitCodeMode(opt, v, &a.o.exitCodes, e);),
     kExitCodeModes},
    {0, "--password-file", "FILE", ValueKind::FILE, "a new password: the file's first line",
     SFX_SETTER(RepackArgs, return a.password.SetFile(opt, v, e);)},
    SFX_PASSWORD_TEXT_ROW(RepackArgs),
    {0, "--no-password", nullptr, ValueKind::FLAG, "no password any more",
     SFX_SETTER(RepackArgs, a.noPassword = true; return true;)},
    {0, "--execution-level", "LEVEL", ValueKind::CHOICE, "what the stub's manifest asks Windows for",
     SFX_SETTER(RepackArgs, return SetChoice(opt, v, &a.o.executionLevel, e);), kExecutionLevels},
    SFX_LANGUAGE_ROW(RepackArgs, o.languages),
    SFX_BRANDING_ROWS(RepackArgs),
    {0, "--no-icon", nullptr, ValueKind::FLAG, "the built-in stub's own icon again, in place of the package's",
     SFX_SETTER(RepackArgs, a.o.stockIcon = true; return true;)},
    {0, "--no-version-info", nullptr, ValueKind::FLAG, "no version information at all",
     SFX_SETTER(RepackArgs, a.o.noVersionInfo = true; return true;)},
    {0, "--stub", "FILE", ValueKind::FILE, "a new bare stub in place of the package's own",
     SFX_SETTER(RepackArgs, return SetNonEmpty(opt, v, &a.stubPath, e);)},
    SFX_READ_CODE_PAGE_ROW(RepackArgs, o.scan.codePage),
    SFX_SCRAMBLE_KEY_ROW(RepackArgs, o.scan.key),
    SFX_SIGNING_ROWS(RepackArgs),
};

// The path is stored as typed, and the file is not opened during parsing.
const OperandRow kRepackOperands[] = {
    {"PACKAGE", "package", ValueKind::FILE, true, false, SFX_OPERAND(RepackArgs, a.o.package = v; return true;)},
};

// The new password, when one is asked for: SFXPACK_PASSWORD alone does not
// change it.
int ReadPassword(RepackArgs* a, std::string* error) {
    // Two fields together carry the request: setPassword false keeps the package's password, true
    // with a text sets a new one, and true with an empty text removes it.
    RepackOptions& o = a->o;
    if (a->password.given) {
        // On failure setPassword stays false and the code from Resolve becomes the exit code of
        // the command.
        int rc = a->password.Resolve(&o.password, error);
        if (rc != EXIT_OK_CODE) return rc;
        o.setPassword = true;
    }
    // RunRepack has already refused --no-password together with a given password, so this cannot
    // discard one that was just resolved.
    if (a->noPassword) {
        o.password.clear();
        o.setPassword = true;
    }
    return EXIT_OK_CODE;
}

// The new stub and the icon, read; the built-in stub, to tell a package's
// own icon from the stub's.
int ReadStubAndIcon(RepackArgs* a, const CliEnv& env, std::string* error) {
    RepackOptions& o = a->o;
    if (!a->stubPath.empty()) {
        // Any failure to load the stub ends as EXIT_IO, before the icon is looked at. haveStub is
        // raised only once the bytes are in o.stub.
        if (!os::LoadFile(a->stubPath, &o.stub, error)) return EXIT_IO;
        o.haveStub = true;
        o.stubName = a->stubPath;
    }
    // Copied on every run, with or without --stub, as a range of stubSize bytes starting at
    // env.stub.
    o.builtInStub.assign(env.stub, env.stub + env.stubSize);
    return LoadIconOption(a->iconPath, &o.haveIcon, &o.icon, error);
}

// The password of the new package and why: repack keeps the package's own
// unless an option changes it; SFXPACK_PASSWORD, which build takes, is set
// aside, and said so, since a repack changes only what it is told to.
std::string PasswordText(const RepackArgs& a, const RepackReport& report) {
    // With neither option given, passwordSet describes the password carried over from the package,
    // which is why only the last text calls it the package's own.
    if (a.noPassword) return "password: none (--no-password)";
    if (a.password.given) return "password: set, from " + a.password.Source();
    return std::string("password: ") + (report.passwordSet ? "set" : "none") + ", the package's own";
}

void PrintResult(const CommonArgs& common, const RepackArgs& a, const RepackReport& report) {
    const RepackOptions& o = a.o;
    // One warning for each dropped entry; d supplies the middle of the sentence, between the
    // package path and the consequence.
    for (const std::string& d : report.chunkIndexDropped)
        Warn(common, o.package + ": " + d + "; its chunk index entry is left out, and extract reads the member in one stream");
    if (report.signatureDropped)
        Warn(common, o.package + " was signed; " + o.output +
                         " is not (its image changed): sign it again (--sign-cert and --sign-key, --sign-pkcs11-module, --sign-store-cert in the Windows tool, or osslsigncode)");
    // getenv returns null only when the variable is absent, so one that is set but empty still
    // brings the warning. Either password option silences it, since the user has then made the
    // choice explicitly.
    if (!a.password.given && !a.noPassword && std::getenv("SFXPACK_PASSWORD") != nullptr)
        Warn(common, "SFXPACK_PASSWORD is not read by repack: the package keeps its own password (" +
                         std::string(report.passwordSet ? "set" : "none") +
                         "); --password-file, --password or --no-password changes it");
    // The summary goes to stderr, leaving stdout untouched. The cast makes the size match %llu
    // whatever integer type packageSize has.
    if (common.verbosity != Verbosity::QUIET)
        std::fprintf(stderr, "sfxpack: %s: %s copied, %llu bytes written; %s\n", o.output.c_str(),
                     Count(report.records, "record", "records").c_str(), (unsigned long long)report.packageSize,
                     PasswordText(a, report).c_str());
}

// Returns the exit code of the process: a usage error, the code of the first failed step, or
// EXIT_OK_CODE.
int RunRepack(const CommandEntry& self, const std::vector<std::string>& words, const CliEnv& env) {
    RepackArgs a;
    CommonArgs common;
    int rc;
    // When this returns false, rc already holds the code to exit with; it has no value before the
    // call.
    if (!ParseOrExit(self, words, &a, &common, &rc)) return rc;
    RepackOptions& o = a.o;
    // The output has no default, not even PACKAGE itself: overwriting the input must be asked for
    // by naming it with -o.
    if (o.output.empty()) return Usage("no package to write named (-o NEW.exe)", &self);
    if (a.noPassword && a.password.given) return Usage("--no-password and a password: one or the other", &self);
    if (o.stockIcon && !a.iconPath.empty()) return Usage("--no-icon and --icon: one or the other", &self);
    if (o.noVersionInfo && !o.versionInfo.empty())
        return Usage("--no-version-info and --version-info: one or the other", &self);
    std::string error;
    if (!CheckSignOptions(o.sign, &error)) return Usage(error, &self);
    // From here each step runs only while rc is EXIT_OK_CODE, so error still holds the message of
    // the first failure when it is printed below.
    rc = ReadPassword(&a, &error);
    if (rc == EXIT_OK_CODE) {
        (void)AllowPasswordOnCommandLine(a.password, false, common);  // a warning: repack has no --strict
        // Language findings are only warned about; they leave rc alone and the repack goes on.
        std::vector<std::string> warnings;
        CheckLanguages(o.languages, std::string(), 0, &warnings);
        for (const std::string& w : warnings) Warn(common, w);
        rc = ReadStubAndIcon(&a, env, &error);
    }
    // Must come before RepackPackage, which receives the signing options inside o. The text is the
    // one from --product, so it is empty when that option is absent, even if the package has a
    // product name of its own.
    o.sign.description = o.product;
    RepackReport report;
    if (rc == EXIT_OK_CODE) rc = RepackPackage(o, &report, &error);
    // The report is used only after success; on failure just the error text is shown.
    if (rc != EXIT_OK_CODE) {
        Err(error);
        return rc;
    }
    PrintResult(common, a, report);
    return EXIT_OK_CODE;
}

}  // namespace

// The row counts are computed with sizeof, so a row added to either table needs no change here.
// That works only while both tables are true arrays visible in this file, not pointers.
const CommandEntry kRepackCommand = {
    "repack",
    "repack PACKAGE -o NEW.exe [OPTIONS]",
    "change a package's settings or stub, keeping its records",
    "Write PACKAGE again as NEW.exe with the settings given changed and every\n"
    "other kept: the product name, the program to run, the password, the\n"
    "execution level, the icon (--no-icon: the stub's own again), the version\n"
    "information (--no-version-info: none), the languages, or the stub itself\n"
    "(--stub). The records are copied byte for byte, nothing is recompressed,\n"
    "so a repack takes about as long as copying the file. The texts are written\n"
    "in the code page the package records.\n",
    "With --stub the package's execution level, its own icon, its version\n"
    "information and its languages move to the new stub, which must be a bare stub (a placeholder\n"
    "descriptor for the scramble key, no records). A signature does not survive\n"
    "a repack (the image changes): the output is unsigned unless signing options\n"
    "are given, and repack says so. The password changes only with\n"
    "--password-file, --password or --no-password: SFXPACK_PASSWORD, which build\n"
    "takes, is not read (repack says so when it is set), and the summary says\n"
    "which password the new package has.\n"
    "\n"
    SFX_BRANDING_NOTES
    "\n"
    SFX_LANGUAGE_NOTES,
    kRepackOptions,
    sizeof kRepackOptions / sizeof kRepackOptions[0],
    kRepackOperands,
    sizeof kRepackOperands / sizeof kRepackOperands[0],
    RunRepack,
};

}  // namespace sfxpack
