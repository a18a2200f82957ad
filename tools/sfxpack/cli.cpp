// Argument parsing and the commands' output; the help texts and the man page.
#include "sfxpack/cli.h"

#ifdef _WIN32
#include <io.h>
// The call below is written ::isatty(2); as a plain text replacement this turns it into
// ::_isatty(2), which io.h declares.
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sfxpack/codepage.h"
#include "sfxpack/manifest_level.h"
#include "sfxpack/package_extract.h"
#include "sfxpack/package_reader.h"
#include "sfxpack/package_writer.h"

namespace sfxpack {
namespace {

// The help of every command, kept once: --help, "help COMMAND" and the man
// page (--man) are all printed from this table. A body is plain text:
// paragraphs separated by blank lines, option lines indented by two blanks
// with the description after a run of blanks, continuation lines indented
// further.
struct CommandHelp {
    // The word typed after sfxpack; FindCommand compares it byte for byte, so case counts.
    const char* name;
    const char* synopsis;  // after "sfxpack "
    const char* summary;   // one line for the command list
    // Two printers share it: PrintCommandHelp writes it as it stands, PrintRoffBody reads its
    // layout. An indent of exactly two blanks makes a line a tag in the man page, so indentation
    // here carries meaning.
    const char* body;
};

// The order here is the order of the command list and of the man page. Each name has to agree with
// the dispatch in RunCli and with the literal its parser gives FindCommand, because the parsers
// dereference that result without a test.
const CommandHelp COMMANDS[] = {
    {"build", "build SOURCE_DIR -o PACKAGE.exe [OPTIONS]", "package every file below SOURCE_DIR",
     "One record per regular file below SOURCE_DIR, in the order of the stored\n"
     "names' bytes. Stored name = prefix + relative path with backslashes, in the\n"
     "package's code page.\n"
     "\n"
     "  -o, --output FILE       the package to write (replaced only when complete)\n"
     "  --product NAME          product name for the stub's confirmation prompt\n"
     "                          (at most 79 bytes)\n"
     "  --password-file FILE    the package password: the file's first line\n"
     "                          (at most 39 bytes); SFXPACK_PASSWORD in the\n"
     "                          environment does the same\n"
     "  --password TEXT         the same on the command line (visible to others)\n"
     "  --run \"PROGRAM ARGS\"    program to start after extraction, relative to the\n"
     "                          work directory, with its arguments (at most 127 bytes)\n"
     "  --prefix TEXT           leading directory of every stored name, ending in a\n"
     "                          backslash (at most 127 bytes)\n"
     "  --level 0..12           libdeflate level (default 12)\n"
     "  --jobs N                compression threads (default: all cores); the\n"
     "                          output is the same for every N\n"
     "  --codepage CP           the package's ANSI code page (default 1252)\n"
     "  --scramble-key HEX      16 hex digits: the stub's scramble table\n"
     "                          (default 5A3C96E12B7DC408)\n"
     "  --stub FILE             the stub to use instead of the built-in one\n"
     "  --execution-level LVL   asInvoker, highestAvailable or requireAdministrator\n"
     "                          (default requireAdministrator): what the stub's\n"
     "                          manifest asks Windows for\n"
     "  --sign-cert FILE        sign the package (Authenticode, with osslsigncode)\n"
     "                          with this certificate (PEM or DER, chain allowed)\n"
     "  --sign-key FILE         and this private key\n"
     "  --sign-pass-file FILE   the key's password, in a file\n"
     "  --timestamp-url URL     an RFC 3161 time-stamping service for the signature\n"
     "  --quiet                 no warnings, no progress bar\n"
     "\n"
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
     "  sfxpack build SRC -o unsigned.exe\n"
     "  osslsigncode sign -certs CERT -key KEY -h sha256 -in unsigned.exe -out PACKAGE.exe\n"
     "The signature lies after the records, where the stub does not read.\n"
     "\n"
     "File times are the modification times in local time (TZ); with\n"
     "SOURCE_DATE_EPOCH set, that time (in UTC) for every file, so that two builds\n"
     "of the same input give the same bytes.\n"},
    {"info", "info PACKAGE [--codepage CP] [--scramble-key HEX]", "show the package's descriptor",
     "Show the descriptor (the password only as set or none), the stub size, the\n"
     "stub's execution level, the record count and sizes, and whether the file's\n"
     "length matches.\n"},
    {"list", "list PACKAGE [--json] [--codepage CP] [--scramble-key HEX]", "list the package's records",
     "One line per record: size, compressed size, method, date and time, CRC-32,\n"
     "stored name, and the relative directory and file name the stub derives.\n"
     "\n"
     "  --json   the same as a JSON document\n"},
    {"verify", "verify PACKAGE [--codepage CP] [--scramble-key HEX]", "check the package as the stub reads it",
     "Every check the stub makes, in its order, and per record the archive's\n"
     "structure, its one member, the method, the CRC-32 of the inflated data and\n"
     "the name's safety; then packageSize and totalBlocks against the records.\n"
     "Exit 0 only when the stub would extract every record; 2 otherwise.\n"},
    {"extract",
     "extract PACKAGE [-C DIR] [--password TEXT | --password-file FILE] [--force] [OPTIONS]",
     "extract every file, running nothing",
     "Extract every record into DIR (default: the current directory), each file\n"
     "under its relative directory and file name as the stub derives them, the\n"
     "names converted from the package's code page to UTF-8, dated with the\n"
     "record's date and time (local time, TZ). The program the package would run\n"
     "is not run. The stub's own readers read the records and their archives;\n"
     "a CRC-32 mismatch is an error that names the record.\n"
     "\n"
     "  -C, --directory DIR     extract into DIR (made when missing)\n"
     "  --password-file FILE    the package's password: the file's first line;\n"
     "                          SFXPACK_PASSWORD in the environment does the same\n"
     "  --password TEXT         the same on the command line (visible to others)\n"
     "  --force                 replace files that exist\n"
     "  --jobs N                extraction threads (default: all cores)\n"
     "  --codepage CP           the package's ANSI code page (default 1252)\n"
     "  --scramble-key HEX      16 hex digits: the stub's scramble table\n"
     "  --quiet                 no warnings, no summary\n"
     "\n"
     "Nothing is written unless every record reads, every name is safe (no\n"
     "\"..\", drive, colon, device name or absolute path; no directory that is a\n"
     "symbolic link is followed) and, without --force, no target file exists.\n"
     "A package with a password needs it; the password only gates access (the\n"
     "files are not encrypted in the package).\n"},
};

// A walk through the table, null for a name it lacks. Only "help COMMAND" passes a name typed by
// the user, and RunCli tests for null there; the other callers pass names that are in the table.
const CommandHelp* FindCommand(const std::string& name) {
    for (const CommandHelp& c : COMMANDS)
        if (name == c.name) return &c;
    return nullptr;
}

// Printed at the end of the main help. PrintMan words the same four codes in its own text, so a
// change to them has to be made in both places.
const char EXIT_CODES[] = "exit codes: 0 ok, 1 usage error, 2 bad input or bad package, 3 I/O failure\n";

void PrintMainHelp() {
    std::printf("usage: sfxpack COMMAND [OPTIONS]\n\nBuild and inspect self-extracting packages for Windows.\n\n"
                "commands:\n");
    // The name column is nine wide, enough for the longest name in the table, "extract"; a name of
    // more than nine letters would push its summary out of line.
    for (const CommandHelp& c : COMMANDS) std::printf("  %-9s %s\n", c.name, c.summary);
    std::printf("\n'sfxpack help COMMAND' or 'sfxpack COMMAND --help' describes each command;\n"
                "'sfxpack --man' prints the manual page.\n\n%s", EXIT_CODES);
}

// The texts are arguments of %s, never the format itself, so a percent sign in a help body prints
// as it is.
void PrintCommandHelp(const CommandHelp& c) { std::printf("usage: sfxpack %s\n\n%s", c.synopsis, c.body); }

// roff for one line of text: backslashes escaped, a leading dot or quote
// kept from being a request.
std::string Roff(const std::string& s) {
    std::string out;
    // One pass over the input, so the backslashes that the replacements bring in are not escaped
    // again. --run "X" becomes \-\-run \(dqX\(dq: the minus signs stay plain ones, and a quote
    // cannot end a quoted macro argument such as the one of .SS in PrintMan.
    for (char ch : s) {
        if (ch == '\\') out += "\\e";
        else if (ch == '-') out += "\\-";
        else if (ch == '"') out += "\\(dq";
        else out += ch;
    }
    // Done after the loop, on the finished text: put in front earlier, the backslash of \& would
    // itself have been escaped. \& takes no width on the page.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Turns a help body into roff, line by line. An empty line starts a paragraph, a line indented by
// two blanks starts a tagged item, and anything else is text of whichever of the two is open. No
// body line may consist of blanks alone: lead would be npos, and substr throws on that inside a
// tagged item.
void PrintRoffBody(const char* body) {
    std::string text(body);
    // True from a tag line to the next empty line. While it holds, the indent of continuation
    // lines is cut off, because roff breaks the line at a leading blank and the description would
    // not flow as one paragraph.
    bool inTagged = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        // A last line without a newline ends at the end of the text; at then becomes size + 1,
        // which ends the loop.
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(at, eol - at);
        at = eol + 1;
        if (line.empty()) {
            std::printf(".PP\n");
            inTagged = false;
            continue;
        }
        size_t lead = line.find_first_not_of(' ');
        if (lead == 2) {
            // An option (or an example) line: a tag, then its description.
            size_t gap = line.find("  ", 2);
            // A tag may hold single blanks, so two in a row mark its end. For "  --quiet    no
            // warnings" the gap is found at 9, and the tag is the 7 characters from 2 on, --quiet.
            // Without a gap, as in the two example commands of the signing text, the whole rest of
            // the line is the tag.
            std::string tag = line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
            std::printf(".TP\n.B %s\n", Roff(tag).c_str());
            if (gap != std::string::npos) {
                size_t desc = line.find_first_not_of(' ', gap);
                // The description's start is sought past the whole run of blanks; npos here means
                // that nothing but blanks followed the tag, and then no text line is printed.
                if (desc != std::string::npos) std::printf("%s\n", Roff(line.substr(desc)).c_str());
            }
            inTagged = true;
        } else {
            // Lines outside an item keep their leading blanks.
            std::printf("%s\n", Roff(inTagged ? line.substr(lead) : line).c_str());
        }
    }
}

// Writes the manual page to standard output. Only the synopses and bodies from COMMANDS pass
// through Roff; the fixed texts here already carry their roff escapes, so a hyphen or quote added
// to them has to be escaped by hand.
void PrintMan() {
    std::printf(".TH SFXPACK 1 \"\" \"sfxpack\" \"User Commands\"\n"
                ".SH NAME\nsfxpack \\- build, inspect and extract self\\-extracting packages for Windows\n"
                ".SH SYNOPSIS\n");
    // The synopsis stands on a line of its own below .B, so that only the program's name is bold;
    // .br keeps the next command from being joined to the same line.
    for (const CommandHelp& c : COMMANDS) std::printf(".B sfxpack\n%s\n.br\n", Roff(c.synopsis).c_str());
    std::printf(".SH DESCRIPTION\n"
                "A package is one Windows program: a small stub that extracts the files appended to it\n"
                "into a temporary folder, runs the package's setup program and removes the files again.\n"
                "sfxpack carries the stub inside it.\n"
                ".SH COMMANDS\n");
    for (const CommandHelp& c : COMMANDS) {
        std::printf(".SS \"sfxpack %s\"\n", Roff(c.synopsis).c_str());
        PrintRoffBody(c.body);
    }
    std::printf(".SH \"EXIT STATUS\"\n0 ok, 1 usage error, 2 bad input or bad package, 3 I/O failure.\n"
                ".SH ENVIRONMENT\n"
                ".TP\n.B SFXPACK_PASSWORD\nthe package password for build and extract\n"
                ".TP\n.B SOURCE_DATE_EPOCH\none time for every file of a build\n"
                ".TP\n.B SFXPACK_OSSLSIGNCODE\nthe osslsigncode program used for signing\n"
                ".TP\n.B TZ\nthe time zone of the files' dates, in build and extract\n"
                ".SH \"SEE ALSO\"\n.BR osslsigncode (1)\n");
}

// One message, one line: the newline is added here, so texts come without one. CmdExtract splits a
// longer error first, to give every line the prefix.
void Err(const std::string& s) { std::fprintf(stderr, "sfxpack: %s\n", s.c_str()); }

// Returns the exit code, so that a parser can write "return Usage(...)". With "build" the hint
// reads try 'sfxpack build --help'; with null, for errors before a command is known, try 'sfxpack
// --help'. The joined string is a temporary that lives until fprintf has returned.
int Usage(const std::string& s, const char* command) {
    Err(s);
    std::fprintf(stderr, "try 'sfxpack %s--help'\n", command ? (std::string(command) + " ").c_str() : "");
    return EXIT_USAGE;
}

// Accepts a decimal number from lo to hi that takes up the whole string, so "12x" fails at the x.
// As strtol does, it lets leading blanks and a plus sign pass. *out is written on success only,
// which is why callers test the result before they use the number.
bool ParseInt(const std::string& s, long lo, long hi, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success; a value left by an earlier
    // call would otherwise be taken for an overflow.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Reads two digits per byte, the first pair into key[0], in either case of letters. The key is
// filled as the digits are read, so a bad digit in a later pair leaves the earlier bytes changed;
// the callers end the command then and do not use it.
bool ParseKey(const std::string& s, unsigned char key[SCRAMBLE_KEY_SIZE]) {
    if (s.size() != 16) return false;
    for (int i = 0; i < 8; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = s[2 * i + k];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            // The first digit of a pair is the high half: "1f" gives 1, then 1 * 16 + 15 = 31.
            v = v * 16 + (unsigned)d;
        }
        key[i] = (unsigned char)v;
    }
    return true;
}

// An option's value: "--opt VALUE" or "--opt=VALUE".
struct Args {
    // The whole command line, the program's name at 0 and the command at 1, so the parsers start
    // at 2.
    std::vector<std::string> v;
    // The place of the argument being parsed. It is shared with the parsers' loops: Value moves it
    // onto a separate value, and the loop's own ++ then steps past that value.
    size_t i = 0;
    // True means that arg is this option, not that a value was found: callers have to look at
    // *missing before *out. Missing is set only when the option is the last argument. Otherwise
    // the next argument is taken whatever it looks like, so "--product --quiet" names a product
    // "--quiet".
    bool Value(const std::string& arg, const char* name, std::string* out, bool* missing) {
        std::string n(name);
        if (arg == n) {
            if (i + 1 >= v.size()) {
                *missing = true;
                return true;
            }
            *out = v[++i];
            return true;
        }
        // The "=" is part of the comparison, so --password-file=F is not mistaken for --password.
        // "--opt=" gives an empty value, which does not count as missing.
        if (arg.compare(0, n.size() + 1, n + "=") == 0) {
            *out = arg.substr(n.size() + 1);
            return true;
        }
        return false;
    }
};

// Everything from the first CR or LF on is dropped, so files with Unix and Windows line ends give
// the same password: "abc\r\nnote" gives "abc". Blanks are kept, a file without a line end counts
// whole, and an empty file gives an empty password without an error.
bool ReadPasswordFile(const std::string& path, std::string* out, std::string* error) {
    std::vector<unsigned char> bytes;
    if (!LoadFile(path, &bytes, error)) return false;
    std::string s(bytes.begin(), bytes.end());
    size_t eol = s.find_first_of("\r\n");
    if (eol != std::string::npos) s.erase(eol);
    *out = s;
    return true;
}

// Options every reading command shares.
struct ReadArgs {
    std::string package;
    // Code page and scramble key are written straight into it by the parser; ParseAndScan adds
    // checkArchives to a copy.
    ScanOptions scan;
    bool json = false;
};

// Parses the arguments of info, list and verify. Help also returns EXIT_OK_CODE, so *helped tells
// the caller to stop rather than go on without a package. Arguments are taken from left to right
// and the first bad one ends the run, so --help is obeyed only if nothing before it was wrong.
int ParseReadArgs(const char* command, Args& a, bool allowJson, ReadArgs* r, bool* helped) {
    for (a.i = 2; a.i < a.v.size(); ++a.i) {
        std::string arg = a.v[a.i], value;
        bool missing = false;
        if (arg == "--help" || arg == "-h") {
            PrintCommandHelp(*FindCommand(command));
            *helped = true;
            return EXIT_OK_CODE;
        } else if (allowJson && arg == "--json") {
            r->json = true;
        } else if (a.Value(arg, "--codepage", &value, &missing)) {
            long cp;
            // The order of the tests matters: cp has a value only once ParseInt has succeeded, and
            // only then may CodePageSupported be asked.
            if (missing || !ParseInt(value, 1, 65535, &cp) || !CodePageSupported((int)cp))
                return Usage("--codepage needs a supported code page", command);
            r->scan.codePage = (int)cp;
        } else if (a.Value(arg, "--scramble-key", &value, &missing)) {
            if (missing || !ParseKey(value, r->scan.key))
                return Usage("--scramble-key needs 16 hex digits", command);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // Reached after the known options, and also by --json where allowJson is false. A lone
            // "-" is let through and becomes the package's name.
            return Usage("unknown option " + arg, command);
        } else if (r->package.empty()) {
            r->package = arg;
        } else {
            return Usage("one package only", command);
        }
    }
    // Tested after the loop, because the package may stand before, between or after the options.
    // An empty argument leaves the name empty and ends here as well.
    if (r->package.empty()) return Usage("no package named", command);
    return EXIT_OK_CODE;
}

// Gathers a BuildOptions from the command line, then the environment, then fixed rules, and hands
// it to BuildPackage. Checks that involve more than one option wait until the loop is over, as
// options may come in any order. The stub passed in is used only when --stub names no other.
int CmdBuild(Args& a, const unsigned char* stub, size_t stubSize) {
    BuildOptions o;
    bool havePassword = false, passwordOnCommandLine = false, quiet = false;
    std::string stubPath;
    for (a.i = 2; a.i < a.v.size(); ++a.i) {
        std::string arg = a.v[a.i], value;
        bool missing = false;
        long n;
        if (arg == "--help" || arg == "-h") {
            PrintCommandHelp(*FindCommand("build"));
            return EXIT_OK_CODE;
        } else if (a.Value(arg, "-o", &value, &missing) || a.Value(arg, "--output", &value, &missing)) {
            // arg is the spelling the user typed, -o or --output: missing can be set only where
            // arg equals the option's name exactly.
            if (missing) return Usage(arg + " needs a file", "build");
            o.output = value;
        } else if (a.Value(arg, "--product", &value, &missing)) {
            if (missing) return Usage("--product needs a name", "build");
            o.product = value;
        } else if (a.Value(arg, "--password-file", &value, &missing)) {
            if (missing) return Usage("--password-file needs a file", "build");
            // The flag is tested, not the text, so a second password is refused even if the first
            // was empty. The same flag later keeps SFXPACK_PASSWORD from replacing one given here.
            if (havePassword) return Usage("one password only", "build");
            std::string error;
            // The file is read during parsing, so one that cannot be read ends the run with the
            // I/O code, even when a later argument is a usage error.
            if (!ReadPasswordFile(value, &o.password, &error)) {
                Err(error);
                return EXIT_IO;
            }
            havePassword = true;
        } else if (a.Value(arg, "--password", &value, &missing)) {
            if (missing) return Usage("--password needs a text", "build");
            if (havePassword) return Usage("one password only", "build");
            o.password = value;
            // Both flags are set: the first for the rule of one password, the second for the
            // warning printed before the build.
            havePassword = passwordOnCommandLine = true;
        } else if (a.Value(arg, "--run", &value, &missing)) {
            if (missing) return Usage("--run needs a command", "build");
            o.command = value;
        } else if (a.Value(arg, "--prefix", &value, &missing)) {
            if (missing) return Usage("--prefix needs a text", "build");
            o.prefix = value;
        } else if (a.Value(arg, "--level", &value, &missing)) {
            // n is set only when ParseInt succeeds; the || chain returns before any use of it
            // otherwise. The 12 in the message is fixed text, while the bound is MAX_LEVEL, so the
            // two have to be kept in step.
            if (missing || !ParseInt(value, 0, MAX_LEVEL, &n)) return Usage("--level needs 0..12", "build");
            o.level = (int)n;
        } else if (a.Value(arg, "--jobs", &value, &missing)) {
            if (missing || !ParseInt(value, 1, 1024, &n)) return Usage("--jobs needs 1..1024", "build");
            o.jobs = (int)n;
        } else if (a.Value(arg, "--codepage", &value, &missing)) {
            if (missing || !ParseInt(value, 1, 65535, &n) || !CodePageSupported((int)n))
                return Usage("--codepage needs a supported code page (1252, 1250, 1251, 437, 850, 932, ...)",
                             "build");
            o.codePage = (int)n;
        } else if (a.Value(arg, "--scramble-key", &value, &missing)) {
            if (missing || !ParseKey(value, o.key)) return Usage("--scramble-key needs 16 hex digits", "build");
        } else if (a.Value(arg, "--stub", &value, &missing)) {
            if (missing) return Usage("--stub needs a file", "build");
            stubPath = value;
        } else if (a.Value(arg, "--execution-level", &value, &missing)) {
            // The name is checked here, so a misspelt level is a usage error before anything is
            // built; the text itself is passed on.
            if (missing || !ExecutionLevelKnown(value))
                return Usage("--execution-level needs asInvoker, highestAvailable or requireAdministrator", "build");
            o.executionLevel = value;
        } else if (a.Value(arg, "--sign-cert", &value, &missing)) {
            if (missing) return Usage("--sign-cert needs a file", "build");
            o.sign.cert = value;
        } else if (a.Value(arg, "--sign-key", &value, &missing)) {
            if (missing) return Usage("--sign-key needs a file", "build");
            o.sign.key = value;
        } else if (a.Value(arg, "--sign-pass-file", &value, &missing)) {
            if (missing) return Usage("--sign-pass-file needs a file", "build");
            o.sign.passFile = value;
        } else if (a.Value(arg, "--timestamp-url", &value, &missing)) {
            if (missing) return Usage("--timestamp-url needs a URL", "build");
            o.sign.timestampUrl = value;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // Unlike the reading commands, build has no exception for a lone "-", which is refused
            // here as an unknown option.
            return Usage("unknown option " + arg, "build");
        } else if (o.sourceDir.empty()) {
            o.sourceDir = arg;
        } else {
            return Usage("one source directory only", "build");
        }
    }
    if (o.sourceDir.empty()) return Usage("no source directory named", "build");
    if (o.output.empty()) return Usage("no package named (-o PACKAGE.exe)", "build");
    // The pair is judged only now, since --sign-key may well come before --sign-cert.
    if (o.sign.Wanted() && (o.sign.cert.empty() || o.sign.key.empty()))
        return Usage("signing needs both --sign-cert and --sign-key", "build");
    if (!o.sign.Wanted() && (!o.sign.passFile.empty() || !o.sign.timestampUrl.empty()))
        return Usage("--sign-pass-file and --timestamp-url need --sign-cert and --sign-key", "build");
    // Set after the loop for the same reason: --product may follow the signing options. Without
    // --product the description is whatever o.product starts as.
    o.sign.description = o.product;
    // The command line wins: even an empty --password= keeps the environment from being asked.
    if (!havePassword) {
        const char* env = std::getenv("SFXPACK_PASSWORD");
        if (env != nullptr) o.password = env;
    }
    if (!stubPath.empty()) {
        std::string error;
        if (!LoadFile(stubPath, &o.stub, &error)) {
            Err(error);
            return EXIT_IO;
        }
        // Set only for a stub from a file; for the built-in one stubName keeps its initial value.
        o.stubName = stubPath;
    } else {
        // A copy, so o.stub owns its bytes in both cases and the caller's array stays as it was.
        o.stub.assign(stub, stub + stubSize);
    }
    // A variable that is set has to hold a whole number of seconds, zero or more. Empty, "12x",
    // negative and overflowing values stop the build instead of being ignored, as the files would
    // otherwise get their own times without notice. The code is EXIT_BAD_INPUT, since the command
    // line itself was in order.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        errno = 0;
        long long t = std::strtoll(epoch, &end, 10);
        if (*epoch == '\0' || *end != '\0' || errno != 0 || t < 0) {
            Err(std::string("SOURCE_DATE_EPOCH \"") + epoch + "\" is not a number of seconds");
            return EXIT_BAD_INPUT;
        }
        o.haveEpoch = true;
        o.sourceDateEpoch = t;
    }
    // Null stands for silence; errors are not affected, since they come back in the string and are
    // printed by Err.
    o.diag = quiet ? nullptr : stderr;
    // Descriptor 2 is standard error: with it redirected to a file, the bar is left out while
    // warnings still appear.
    o.progress = !quiet && ::isatty(2);
    // Printed before the build starts, so it is seen even if the build fails.
    if (passwordOnCommandLine && !quiet)
        Err("warning: --password is visible in process lists and shell history; "
            "--password-file or SFXPACK_PASSWORD keeps it out of them");
    BuildReport report;
    std::string error;
    // Its result is one of the exit codes and is returned unchanged; error is printed only when it
    // is not EXIT_OK_CODE.
    int rc = BuildPackage(o, &report, &error);
    if (rc != EXIT_OK_CODE) {
        Err(error);
        return rc;
    }
    if (!quiet)
        std::fprintf(stderr, "sfxpack: %s: %u files, %llu bytes in, %llu bytes written\n", o.output.c_str(),
                     report.records, (unsigned long long)report.inputBytes,
                     (unsigned long long)report.packageSize);
    return EXIT_OK_CODE;
}

// Prints to standard error, so the problems do not mix with a listing or a JSON document on
// standard output. Record 0 marks a problem of the package as a whole, which has no record name to
// show.
void PrintProblems(const PackageScan& s, const std::string& package) {
    for (const Problem& p : s.problems) {
        if (p.record == 0)
            std::fprintf(stderr, "%s: %s\n", package.c_str(), p.text.c_str());
        else
            std::fprintf(stderr, "%s: record %d (%s): %s\n", package.c_str(), p.record, p.name.c_str(),
                         p.text.c_str());
    }
}

// The start of info, list and verify: the command's arguments, then the
// package read and scanned. False when the command ends there (help shown,
// bad arguments, a file that cannot be read), with its exit code in *rc.
bool ParseAndScan(const char* command, Args& a, bool allowJson, bool checkArchives, ReadArgs* r,
                  PackageScan* s, int* rc, std::vector<unsigned char>* keep = nullptr) {
    // Needed because help and a good parse give the same exit code: with help shown, *rc is
    // already EXIT_OK_CODE and the command returns it at once.
    bool helped = false;
    *rc = ParseReadArgs(command, a, allowJson, r, &helped);
    if (*rc != EXIT_OK_CODE || helped) return false;
    std::vector<unsigned char> own;
    // With keep, the file's bytes outlive this call, which info needs to look up the execution
    // level; otherwise they go into own and are freed on return.
    std::vector<unsigned char>& bytes = keep ? *keep : own;
    std::string error;
    if (!LoadFile(r->package, &bytes, &error)) {
        Err(error);
        *rc = EXIT_IO;
        return false;
    }
    ScanOptions o = r->scan;
    o.checkArchives = checkArchives;
    // Problems found by the scan do not make this function fail. They stay in *s, and each command
    // decides: verify fails on any, list only on an incomplete walk, and info prints what it has
    // before it reports them.
    ScanPackage(bytes, o, s);
    return true;
}

// Shows the descriptor's fields even when the scan found problems, as these are what one looks at
// in a damaged package; the problems follow, and the exit code is then EXIT_BAD_INPUT. The
// archives are not checked here.
int CmdInfo(Args& a) {
    ReadArgs r;
    PackageScan s;
    std::vector<unsigned char> bytes;
    int rc;
    if (!ParseAndScan("info", a, false, false, &r, &s, &rc, &bytes)) return rc;
    // Without a descriptor, or with another magic number, the fields below would mean nothing, so
    // only the problems are printed.
    if (!s.descriptorFound || s.descriptor.magic != DESCRIPTOR_MAGIC) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    const PackageDescriptor& d = s.descriptor;
    int cp = r.scan.codePage;
    // 64 bits, because files that compress well can unpack to far more than the package's own
    // size.
    uint64_t data = 0, unpacked = 0;
    for (const RecordView& v : s.records) {
        data += (uint64_t)v.rec.dataSize;
        // Sums every member of a record's archive, also where a record has more or fewer than the
        // one expected.
        for (const ZipEntry& e : v.zip.entries) unpacked += e.uncompressedSize;
    }
    std::printf("package:      %s\n", r.package.c_str());
    // Compared as signed 64-bit numbers: packageSize is signed, and beside an unsigned length a
    // negative one would turn into a huge value. A length of 1200 against a packageSize of 1000
    // reads "longer", 900 reads "SHORTER".
    std::printf("file length:  %llu bytes (%s)\n", (unsigned long long)s.fileLength,
                (int64_t)s.fileLength == d.packageSize ? "matches packageSize"
                : (int64_t)s.fileLength > d.packageSize ? "longer than packageSize: bytes after the records"
                                                         : "SHORTER than packageSize");
    std::printf("stub size:    %d bytes (dataOffset)\n", d.dataOffset);
    {
        std::string level, why;
        // The call is the condition of the ?: and so is finished before level or why is read. When
        // no level can be read, the reason takes its place and the command goes on.
        std::printf("execution:    %s\n", ReadExecutionLevel(bytes, &level, &why) ? level.c_str() : why.c_str());
    }
    std::printf("descriptor:   at file offset %llu, magic %d, version %d, reserved %d\n",
                (unsigned long long)s.location.fileOffset, d.magic, d.version, d.reserved);
    std::printf("recordCount:  %d\n", d.recordCount);
    std::printf("packageSize:  %d\n", d.packageSize);
    std::printf("totalBlocks:  %d\n", d.totalBlocks);
    // Only the first byte is tested and the text is not printed, so the output can be passed on
    // without giving the password away. The fields below use the same first-byte test for an empty
    // text.
    std::printf("password:     %s\n", d.password[0] ? "set (gates access; the files are not encrypted)" : "none");
    std::printf("command:      %s\n", d.command[0] ? DisplayName(d.command, cp).c_str() : "(none)");
    std::printf("productName:  %s\n", d.productName[0] ? DisplayName(d.productName, cp).c_str() : "(none)");
    std::printf("pathPrefix:   %s\n", d.pathPrefix[0] ? DisplayName(d.pathPrefix, cp).c_str() : "(none)");
    std::printf("records read: %zu, %llu bytes of archives, %llu bytes unpacked\n", s.records.size(),
                (unsigned long long)data, (unsigned long long)unpacked);
    // Standard output is complete by now; the problems go to standard error and decide the exit
    // code.
    if (!s.problems.empty()) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK_CODE;
}

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    // Unsigned, so that the bytes of a multi-byte character are not negative and caught by the
    // test for codes below 0x20.
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// The low 16 bits hold the date (7 bits of years since 1980, 4 of month, 5 of day), the high 16
// the time (5 bits of hour, 6 of minute, 5 of half seconds). 0x6DAF586F splits into 0x586F = 44,
// 3, 15 and 0x6DAF = 13, 45, 15, and gives 2024-03-15 13:45:30. Nothing is checked: 0 gives
// 1980-00-00 00:00:00.
std::string DosText(uint32_t dosDateTime) {
    unsigned date = dosDateTime & 0xFFFF, time = dosDateTime >> 16;
    char b[32];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
                  date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return b;
}

std::string Hex32(uint32_t v) {
    // Eight digits and the terminating zero; %08X pads a small value, so 0x1F gives 0000001F.
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Prints each record the scan reached, as a table or as a JSON array, and fails only afterwards if
// the walk broke off. A damaged package thus still shows its readable records, and the exit code
// tells that the list is not whole.
int CmdList(Args& a) {
    ReadArgs r;
    PackageScan s;
    int rc;
    if (!ParseAndScan("list", a, true, false, &r, &s, &rc)) return rc;
    int cp = r.scan.codePage;
    if (r.json) std::printf("[");
    else
        std::printf("%10s %10s %-7s %-19s %-8s  %s\n", "size", "packed", "method", "date", "crc32",
                    "stored name -> directory | file");
    bool first = true;
    for (const RecordView& v : s.records) {
        // Sizes, method and CRC-32 belong to the archive's member and not to the record. Unless
        // there is exactly one, e is null, and the columns show "?" or, in JSON, null.
        const ZipEntry* e = v.oneMember ? &v.zip.entries[0] : nullptr;
        std::string method = !e ? "?" : e->method == 8 ? "deflate" : e->method == 0 ? "stored"
                                                                          : std::to_string(e->method);
        std::string name = DisplayName(v.rec.name, cp), dir = DisplayName(v.rec.relativeDir, cp),
                    file = DisplayName(v.rec.fileName, cp);
        if (r.json) {
            // The separator is written before a record and not after it, so no comma follows the
            // last. Each c_str() here belongs to a temporary string that lives until printf has
            // returned. The names go through JsonString; the date and the CRC-32 need no escaping.
            std::printf("%s\n  {\"index\": %d, \"name\": %s, \"directory\": %s, \"file\": %s, "
                        "\"dataSize\": %d, \"size\": %s, \"compressedSize\": %s, \"method\": %s, "
                        "\"dateTime\": \"%s\", \"crc32\": %s}",
                        first ? "" : ",", v.index, JsonString(name).c_str(), JsonString(dir).c_str(),
                        JsonString(file).c_str(), v.rec.dataSize,
                        e ? std::to_string(e->uncompressedSize).c_str() : "null",
                        e ? std::to_string(e->compressedSize).c_str() : "null",
                        e ? JsonString(method).c_str() : "null", DosText(v.rec.dosDateTime).c_str(),
                        e ? ("\"" + Hex32(e->crc32) + "\"").c_str() : "null");
        } else {
            // An empty directory is shown as "." in the table only; the JSON form keeps the empty
            // string.
            std::printf("%10s %10s %-7s %-19s %-8s  %s -> %s | %s\n",
                        e ? std::to_string(e->uncompressedSize).c_str() : "?",
                        e ? std::to_string(e->compressedSize).c_str() : "?", method.c_str(),
                        DosText(v.rec.dosDateTime).c_str(), e ? Hex32(e->crc32).c_str() : "?", name.c_str(), dir.empty() ? "." : dir.c_str(),
                        file.c_str());
        }
        first = false;
    }
    // The array is closed before a failed walk is reported, so the output parses even then.
    // Without records it is just [], on one line.
    if (r.json) std::printf("%s]\n", first ? "" : "\n");
    // Other problems the scan may have noted are not printed by this command; verify is the one
    // that reports them all.
    if (!s.walkComplete) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK_CODE;
}

// The one command that has the archives checked, through the last true below. Any problem at all
// gives EXIT_BAD_INPUT; the OK line goes to standard output, the problems and their count to
// standard error.
int CmdVerify(Args& a) {
    ReadArgs r;
    PackageScan s;
    int rc;
    if (!ParseAndScan("verify", a, false, true, &r, &s, &rc)) return rc;
    if (!s.problems.empty()) {
        PrintProblems(s, r.package);
        std::fprintf(stderr, "%s: %zu problem%s; the stub would not extract every record\n", r.package.c_str(),
                     s.problems.size(), s.problems.size() == 1 ? "" : "s");
        return EXIT_BAD_INPUT;
    }
    std::printf("%s: OK, %zu records\n", r.package.c_str(), s.records.size());
    return EXIT_OK_CODE;
}

// Parses like CmdBuild, but into ExtractOptions, whose havePassword goes along to ExtractPackage:
// a password that was given and is empty can be told from none.
int CmdExtract(Args& a) {
    ExtractOptions o;
    bool quiet = false, passwordOnCommandLine = false;
    for (a.i = 2; a.i < a.v.size(); ++a.i) {
        std::string arg = a.v[a.i], value;
        bool missing = false;
        long n;
        if (arg == "--help" || arg == "-h") {
            PrintCommandHelp(*FindCommand("extract"));
            return EXIT_OK_CODE;
        } else if (a.Value(arg, "-C", &value, &missing) || a.Value(arg, "--directory", &value, &missing)) {
            // An empty directory is refused as well, which catches a script's unset variable in -C
            // "$DIR" before it reaches targetDir.
            if (missing || value.empty()) return Usage(arg + " needs a directory", "extract");
            o.targetDir = value;
        } else if (a.Value(arg, "--password-file", &value, &missing)) {
            if (missing) return Usage("--password-file needs a file", "extract");
            if (o.havePassword) return Usage("one password only", "extract");
            std::string error;
            if (!ReadPasswordFile(value, &o.password, &error)) {
                Err(error);
                return EXIT_IO;
            }
            o.havePassword = true;
        } else if (a.Value(arg, "--password", &value, &missing)) {
            if (missing) return Usage("--password needs a text", "extract");
            if (o.havePassword) return Usage("one password only", "extract");
            o.password = value;
            o.havePassword = passwordOnCommandLine = true;
        } else if (arg == "--force" || arg == "-f") {
            o.force = true;
        } else if (a.Value(arg, "--jobs", &value, &missing)) {
            if (missing || !ParseInt(value, 1, 1024, &n)) return Usage("--jobs needs 1..1024", "extract");
            o.jobs = (int)n;
        } else if (a.Value(arg, "--codepage", &value, &missing)) {
            if (missing || !ParseInt(value, 1, 65535, &n) || !CodePageSupported((int)n))
                return Usage("--codepage needs a supported code page", "extract");
            o.scan.codePage = (int)n;
        } else if (a.Value(arg, "--scramble-key", &value, &missing)) {
            // Key and code page go into o.scan, the same kind of options the other reading
            // commands use.
            if (missing || !ParseKey(value, o.scan.key)) return Usage("--scramble-key needs 16 hex digits", "extract");
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Usage("unknown option " + arg, "extract");
        } else if (o.package.empty()) {
            o.package = arg;
        } else {
            return Usage("one package only", "extract");
        }
    }
    if (o.package.empty()) return Usage("no package named", "extract");
    // Asked only if no password option was given. A variable that is set counts as a password,
    // even when it is empty.
    if (!o.havePassword) {
        const char* env = std::getenv("SFXPACK_PASSWORD");
        if (env != nullptr) {
            o.password = env;
            o.havePassword = true;
        }
    }
    if (passwordOnCommandLine && !quiet)
        Err("warning: --password is visible in process lists and shell history; "
            "--password-file or SFXPACK_PASSWORD keeps it out of them");
    o.diag = quiet ? nullptr : stderr;
    ExtractReport report;
    std::string error;
    int rc = ExtractPackage(o, &report, &error);
    if (rc != EXIT_OK_CODE) {
        size_t at = 0;
        // The error may hold several lines, and each gets its own prefix: "a\nb" is printed as "a"
        // from 0 and "b" from 2, then at is 4 and the loop ends. Because of the <=, an empty text
        // still prints one line.
        while (at <= error.size()) {
            size_t eol = error.find('\n', at);
            if (eol == std::string::npos) eol = error.size();
            Err(error.substr(at, eol - at));
            at = eol + 1;
        }
        return rc;
    }
    if (!quiet)
        std::fprintf(stderr, "sfxpack: %s: %u files, %llu bytes extracted into %s\n", o.package.c_str(), report.files,
                     (unsigned long long)report.bytes, o.targetDir.c_str());
    return EXIT_OK_CODE;
}

}  // namespace

// Picks the command by its first word and returns the process's exit code. --help after a command
// is left to that command's parser, since it may stand anywhere among its arguments. Only build is
// given the stub.
int RunCli(int argc, char** argv, const unsigned char* stub, size_t stubSize) {
    Args a;
    for (int i = 0; i < argc; ++i) a.v.push_back(argv[i]);
    // Has to come before a.v[1] is read; with no arguments there is at most the program's name.
    if (argc < 2) return Usage("no command given", nullptr);
    std::string cmd = a.v[1];
    if (cmd == "--help" || cmd == "-h") {
        PrintMainHelp();
        return EXIT_OK_CODE;
    }
    if (cmd == "help") {
        if (argc < 3) {
            PrintMainHelp();
            return EXIT_OK_CODE;
        }
        const CommandHelp* c = FindCommand(a.v[2]);
        // The name comes from the user here, so an unknown one is a usage error, with the hint for
        // the main help.
        if (c == nullptr) return Usage("no command " + a.v[2], nullptr);
        PrintCommandHelp(*c);
        return EXIT_OK_CODE;
    }
    if (cmd == "--man") {
        PrintMan();
        return EXIT_OK_CODE;
    }
    if (cmd == "extract") return CmdExtract(a);
    if (cmd == "build") return CmdBuild(a, stub, stubSize);
    if (cmd == "info") return CmdInfo(a);
    if (cmd == "list") return CmdList(a);
    if (cmd == "verify") return CmdVerify(a);
    // Options put before the command land here too, as the first argument has to be the command
    // itself, apart from --help, -h and --man.
    return Usage("unknown command " + cmd, nullptr);
}

}  // namespace sfxpack
