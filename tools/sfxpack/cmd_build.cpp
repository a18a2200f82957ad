// sfxpack build: the command line of a build, turned into BuildOptions.
#ifdef _WIN32
#include <io.h>
// Turns the words of a build into BuildOptions and runs BuildPackage on them. The setters in the
// option table fill a BuildArgs one value at a time; RunBuild then checks what no single row can
// see, such as options that need each other. After that it settles the password, loads the stub
// and icon, reads SOURCE_DATE_EPOCH and sets the output switches from the verbosity. BuildPackage
// comes last, so a failure in any earlier step returns its exit code before packaging begins. The
// command entry at the end ties the tables, the help texts and RunBuild together.
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>

#include "sfxpack/cli_commands.h"
#include "sfxpack/cli_values.h"
#include "sfxpack/exit_codes.h"
#include "sfxpack/package_reader.h"
#include "sfxpack/package_writer.h"

namespace sfxpack {
namespace {

// Passed to the setters as a void pointer, so each SFX_SETTER and SFX_OPERAND in the tables below
// must name this very type.
struct BuildArgs {
    BuildOptions o;
    PasswordArgs password;
    // The stub and icon options only record a path; RunBuild opens the files once the whole
    // command line has been accepted. Empty means not given, which holds because SetNonEmpty
    // refuses empty values.
    std::string stubPath;
    std::string iconPath;
};

// The closing null is what ends the walks in SetChoice and ChoiceList; a new level goes before it.
const char* const kExecutionLevels[] = {"asInvoker", "highestAvailable", "requireAdministrator", nullptr};

// Rows that use SetNonEmpty refuse an empty value, while --product, --run and --prefix store one
// as it is, and given twice they keep the later value. The fields are filled by position, so
// --version-info has to pass nullptr for the choices to reach the flags after them.
const OptionSpec kBuildOptions[] = {
    {'o', "--output", "FILE", ValueKind::FILE, "the package to write (replaced only when complete)",
     SFX_SETTER(BuildArgs, return SetNonEmpty(opt, v, &a.o.output, e);)},
    {0, "--product", "NAME", ValueKind::TEXT, "product name for the stub's confirmation prompt (at most 79 bytes)",
     SFX_SETTER(BuildArgs, a.o.product = v; return true;)},
    {0, "--password-file", "FILE", ValueKind::FILE,
     "the package password: the file's first line (at most 39 bytes); SFXPACK_PASSWORD in the environment "
     "does the same",
     SFX_SETTER(BuildArgs, return a.password.SetFile(opt, v, e);)},
    {0, "--password", "TEXT", ValueKind::TEXT, "the same on the command line (visible to others)",
     SFX_SETTER(BuildArgs, return a.password.SetText(opt, v, e);)},
    {0, "--run", "\"PROGRAM ARGS\"", ValueKind::TEXT,
     "program to start after extraction, relative to the work directory, with its arguments (at most 127 bytes)",
     SFX_SETTER(BuildArgs, a.o.command = v; return true;)},
    {0, "--prefix", "TEXT", ValueKind::TEXT,
     "leading directory of every stored name, ending in a backslash (at most 127 bytes)",
     SFX_SETTER(BuildArgs, a.o.prefix = v; return true;)},
    {0, "--level", "0..12", ValueKind::TEXT, "libdeflate level (default 12)",
     SFX_SETTER(BuildArgs, return SetNumber(opt, v, 0, MAX_LEVEL, &a.o.level, e);)},
    {0, "--smallest", nullptr, ValueKind::FLAG,
     "deflate every file as one stream, however big: the smallest package (files above 1 MiB come out "
     "about 0.4 % smaller), but each big file is compressed on one core and held whole in memory",
     SFX_SETTER(BuildArgs, a.o.wholeFiles = true; return true;)},
    {0, "--jobs", "N", ValueKind::TEXT,
     "compression threads (default: all cores); the output is the same for every N",
     SFX_SETTER(BuildArgs, return SetNumber(opt, v, 1, MAX_JOBS, &a.o.jobs, e);)},
    {0, "--codepage", "CP", ValueKind::TEXT, kCodePageHelp,
     SFX_SETTER(BuildArgs, return SetCodePage(opt, v, &a.o.codePage, e);)},
    {0, "--scramble-key", "HEX", ValueKind::TEXT,
     "16 hex digits: the stub's scramble table (default " SFXPACK_DEFAULT_KEY_HEX ")",
     SFX_SETTER(BuildArgs, return SetScrambleKey(opt, v, a.o.key, e);)},
    {0, "--stub", "FILE", ValueKind::FILE, "the stub to use instead of the built-in one",
     SFX_SETTER(BuildArgs, return SetNonEmpty(opt, v, &a.stubPath, e);)},
    {0, "--execution-level", "LEVEL", ValueKind::CHOICE,
     "what the stub's manifest asks Windows for (default requireAdministrator)",
     SFX_SETTER(BuildArgs, return SetChoice(opt, v, &a.o.executionLevel, e);), kExecutionLevels},
    {0, "--icon", "FILE.ico", ValueKind::FILE, kIconHelp, SFX_SETTER(BuildArgs, return SetNonEmpty(opt, v, &a.iconPath, e);)},
    {0, "--version-info", "NAME=VALUE", ValueKind::TEXT, kVersionInfoHelp,
     SFX_SETTER(BuildArgs, return AddVersionInfo(v, &a.o.versionInfo, e);), nullptr, OPT_REPEATABLE},
    {0, "--sign-cert", "FILE", ValueKind::FILE,
     "sign the package (Authenticode, with osslsigncode) with this certificate (PEM or DER, chain allowed)",
     SFX_SETTER(BuildArgs, return SetNonEmpty(opt, v, &a.o.sign.cert, e);)},
    {0, "--sign-key", "FILE", ValueKind::FILE, "and this private key",
     SFX_SETTER(BuildArgs, return SetNonEmpty(opt, v, &a.o.sign.key, e);)},
    {0, "--sign-pass-file", "FILE", ValueKind::FILE, "the key's password, in a file",
     SFX_SETTER(BuildArgs, return SetNonEmpty(opt, v, &a.o.sign.passFile, e);)},
    {0, "--timestamp-url", "URL", ValueKind::TEXT, "an RFC 3161 time-stamping service for the signature",
     SFX_SETTER(BuildArgs, return SetNonEmpty(opt, v, &a.o.sign.timestampUrl, e);)},
};

// The two booleans are required and repeatable: exactly one source directory is taken, and a
// missing or a second one is a usage error.
const OperandSpec kBuildOperands[] = {
    {"SOURCE_DIR", "source directory", ValueKind::DIRECTORY, true, false,
     SFX_OPERAND(BuildArgs, a.o.sourceDir = v; return true;)},
};

// SOURCE_DATE_EPOCH into the options; false with the message when it is
// not a time.
bool ReadSourceDateEpoch(BuildOptions* o, std::string* error) {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    // An unset variable is no error; haveEpoch then stays as it was.
    if (epoch == nullptr) return true;
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success.
    errno = 0;
    long long t = std::strtoll(epoch, &end, 10);
    // A variable that is set but empty needs its own test: strtoll then stops at the terminator
    // and returns 0, which would pass as the start of 1970. "12x" fails on *end, "-1" on the sign.
    if (*epoch == '\0' || *end != '\0' || errno != 0 || t < 0) {
        *error = std::string("SOURCE_DATE_EPOCH \"") + epoch + "\" is not a number of seconds";
        return false;
    }
    // A flag of its own is needed because 0 is a valid time and cannot stand for "not set".
    o->haveEpoch = true;
    o->sourceDateEpoch = t;
    return true;
}

int RunBuild(const CommandSpec& self, const std::vector<std::string>& words, const CliEnv& env) {
    BuildArgs a;
    CommonArgs common;
    int rc;
    // On false rc already holds the exit code and the command is over; before that rc has no
    // value.
    if (!ParseOrExit(self, words, &a, &common, &rc)) return rc;
    BuildOptions& o = a.o;
    // The option table has no way to mark an option as required, so -o is checked here.
    if (o.output.empty()) return Usage("no package named (-o PACKAGE.exe)", &self);
    // These checks wait until all words are read because the signing options may come in any
    // order. The second one catches a password file or a time-stamping URL given without a
    // signature to use it for.
    if (o.sign.Wanted() && (o.sign.cert.empty() || o.sign.key.empty()))
        return Usage("signing needs both --sign-cert and --sign-key", &self);
    if (!o.sign.Wanted() && (!o.sign.passFile.empty() || !o.sign.timestampUrl.empty()))
        return Usage("--sign-pass-file and --timestamp-url need --sign-cert and --sign-key", &self);
    // The signature has no description option of its own and takes the product name. Copied after
    // parsing, it does not depend on where --product stood.
    o.sign.description = o.product;
    std::string error;
    // Resolve returns an exit code of its own, which is passed on unchanged.
    rc = a.password.Resolve(&o.password, &error);
    if (rc != EXIT_OK_CODE) {
        Err(error);
        return rc;
    }
    if (!a.stubPath.empty()) {
        // LoadFile only says yes or no, so the exit code is chosen here; LoadIconFile below brings
        // its own.
        if (!LoadFile(a.stubPath, &o.stub, &error)) {
            Err(error);
            return EXIT_IO;
        }
        o.stubName = a.stubPath;
    } else {
        // The built-in stub is copied into the options, so env's bytes stay untouched. stubName is
        // set only for a stub read from a file.
        o.stub.assign(env.stub, env.stub + env.stubSize);
    }
    if (!a.iconPath.empty()) {
        rc = LoadIconFile(a.iconPath, &o.icon, &error);
        if (rc != EXIT_OK_CODE) {
            Err(error);
            return rc;
        }
        // Set only after the icon has loaded, so the flag is not raised for an icon that could not
        // be read.
        o.haveIcon = true;
    }
    // The variable is not part of the command line, so a bad value gives EXIT_BAD_INPUT and a
    // plain message, not a usage error.
    if (!ReadSourceDateEpoch(&o, &error)) {
        Err(error);
        return EXIT_BAD_INPUT;
    }
    bool quiet = common.verbosity == Verbosity::QUIET;
    // A null stream stands for -q. Progress also needs descriptor 2, stderr, to be a terminal, so
    // output sent to a file or a pipe carries none.
    o.diag = quiet ? nullptr : stderr;
    o.progress = !quiet && ::isatty(2);
    o.listRecords = common.verbosity == Verbosity::VERBOSE;
    // Needs the final verbosity and so cannot be given by the setter, which may run before a later
    // -q or -v is read.
    if (a.password.onCommandLine) Warn(common, kPasswordOnCommandLine);
    BuildReport report;
    rc = BuildPackage(o, &report, &error);
    // The report is used only after this test, when the build has succeeded.
    if (rc != EXIT_OK_CODE) {
        Err(error);
        return rc;
    }
    // The summary goes to stderr like the other messages. The casts make the sizes match %llu
    // whatever their own types are.
    if (!quiet)
        std::fprintf(stderr, "sfxpack: %s: %s, %llu bytes in, %llu bytes written\n", o.output.c_str(),
                     Count(report.records, "file", "files").c_str(), (unsigned long long)report.inputBytes,
                     (unsigned long long)report.packageSize);
    return EXIT_OK_CODE;
}

}  // namespace

// The fields are filled by position: name, synopsis, summary, the text before the options, then
// the notes after them. The notes can take in SFX_BRANDING_NOTES because it is a macro for string
// literals, which the compiler joins with their neighbours; an array could not be joined so. Both
// counts are computed from the arrays, so a new row needs no change here.
const CommandSpec kBuildCommand = {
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
    "A file above 1 MiB is compressed in chunks of 1 MiB on all cores, joined into\n"
    "one ordinary deflate stream that any ZIP reader reads; the package lists\n"
    "where the chunks start, so that sfxpack extract inflates them on all cores\n"
    "too. --smallest makes one stream of each file instead. Memory stays a few\n"
    "megabytes per thread whatever the package's size (up to the format's limit\n"
    "of 2147483647 bytes).\n"
    "\n"
    SFX_BRANDING_NOTES
    "\n"
    "File times are the modification times in local time (TZ); with\n"
    "SOURCE_DATE_EPOCH set, that time (in UTC) for every file, so that two builds\n"
    "of the same input give the same bytes.\n",
    kBuildOptions,
    sizeof kBuildOptions / sizeof kBuildOptions[0],
    kBuildOperands,
    sizeof kBuildOperands / sizeof kBuildOperands[0],
    RunBuild,
};

}  // namespace sfxpack
