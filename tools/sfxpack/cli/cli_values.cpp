// SPDX-License-Identifier: Zlib
// Option values more than one command takes.
#include "sfxpack/cli/cli_values.h"

#include <cstdlib>
#include <vector>

#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/base/default_key.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/read/package_reader.h"
#include "sfxpack/image/stub_image.h"
#include "sfxpack/image/version_info.h"

namespace sfxpack {

// Checks the text of option values and turns it into typed values for the option tables of several
// commands. A setter runs during parsing and returns false, with a message in *error, to refuse a
// value. Values that live in files are only noted then; PasswordArgs::Resolve and LoadIconOption
// read them later and return exit codes, so that an I/O failure stays distinct from bad input.
// AllowPasswordOnCommandLine judges how the password was given, not what it is, and so needs no
// Resolve before it.
const char kCodePageHelp[] =
    "the package's ANSI code page (default 1252): 1250 to 1258, 437, 850, 852, 866, 874 or 932";
const char kReadCodePageHelp[] =
    "read the names in this code page (default: the one the package records, else 1252): 1250 to 1258, 437, "
    "850, 852, 866, 874 or 932";
// The default is pasted in from the macro when compiling, so the help follows a change of the key.
const char kScrambleKeyHelp[] = "16 hex digits: the stub's scramble table (default " SFXPACK_DEFAULT_KEY_HEX ")";
// Has no closing full stop because AllowPasswordOnCommandLine appends to it under --strict.
const char kPasswordOnCommandLine[] =
    "--password is visible in process lists and shell history; --password-file or SFXPACK_PASSWORD keeps it "
    "out of them";

// SetChoice checks the name against the row's choices, then ExitCodeModeValue maps it to the
// number. A mode added to the choices needs a value there too.
bool SetExitCodeMode(const OptionRow& option, const std::string& value, int32_t* out, std::string* error) {
    std::string name;
    if (!SetChoice(option, value, &name, error)) return false;
    *out = ExitCodeModeValue(name);
    return true;
}

bool SetCodePage(const OptionRow& o, const std::string& v, int* out, std::string* error) {
    int cp = 0;
    // Text that is no number, a number out of range and an unsupported page all get the one
    // message below, which replaces whatever SetNumber wrote. The order matters: cp is meaningful
    // only once SetNumber has succeeded.
    if (!SetNumber(o, v, 1, 65535, &cp, error) || !CodePageSupported(cp)) {
        *error = std::string(o.longName) + " needs a supported code page (1250 to 1258, 437, 850, 852, 866, "
                                           "874 or 932), not \"" + v + "\"";
        return false;
    }
    *out = cp;
    return true;
}

// Digits go into a local array and are copied at the end, so a bad digit halfway leaves the
// caller's key as it was.
bool SetScrambleKey(const OptionRow& o, const std::string& v, unsigned char key[SCRAMBLE_KEY_SIZE],
                    std::string* error) {
    unsigned char parsed[SCRAMBLE_KEY_SIZE];
    // The exact length is settled first and both loops test ok before indexing, so a short value
    // is not read past its end.
    bool ok = v.size() == 2 * SCRAMBLE_KEY_SIZE;
    for (size_t i = 0; ok && i < SCRAMBLE_KEY_SIZE; ++i) {
        unsigned byte = 0;
        for (size_t k = 0; ok && k < 2; ++k) {
            char c = v[2 * i + k];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            ok = d >= 0;
            // The high digit comes first: "3f" gives 3, then 3 * 16 + 15 = 63. After a bad digit d
            // is -1 and the byte is meaningless, but ok is already false and the result is
            // dropped.
            byte = byte * 16 + (unsigned)d;
        }
        parsed[i] = (unsigned char)byte;
    }
    if (!ok) {
        *error = std::string(o.longName) + " needs 16 hex digits, not \"" + v + "\"";
        return false;
    }
    for (size_t i = 0; i < SCRAMBLE_KEY_SIZE; ++i) key[i] = parsed[i];
    return true;
}

bool PasswordArgs::SetFile(const OptionRow& o, const std::string& v, std::string* error) {
    // The flag is shared by both password options, so this also refuses the same option given
    // twice.
    if (given) {
        *error = "one password only: --password-file or --password";
        return false;
    }
    if (!SetNonEmpty(o, v, &file, error)) return false;
    given = true;
    return true;
}

// An empty text is accepted here. The flags record that the option was used, so Resolve takes that
// empty text and does not turn to the environment.
bool PasswordArgs::SetText(const OptionRow&, const std::string& v, std::string* error) {
    if (given) {
        *error = "one password only: --password-file or --password";
        return false;
    }
    text = v;
    given = onCommandLine = true;
    return true;
}

// Looks at the file first, then the command line, then the environment. When none gives a password
// it still returns success, with *out untouched.
int PasswordArgs::Resolve(std::string* out, std::string* error, bool* have) const {
    bool found = true;
    if (!file.empty()) {
        std::vector<unsigned char> bytes;
        if (!os::LoadFile(file, &bytes, error)) return EXIT_IO;
        std::string s(bytes.begin(), bytes.end());
        // Cuts at the first CR or LF, so files with either line ending work: "secret\r\nnote" is
        // cut at 6 and leaves "secret".
        size_t eol = s.find_first_of("\r\n");
        if (eol != std::string::npos) s.erase(eol);
        // An empty file is a mistake, not "no password".
        if (s.empty()) {
            *error = Shown(file) + (bytes.empty() ? ": the password file is empty"
                                                  : ": the password file's first line is empty");
            return EXIT_BAD_INPUT;
        }
        *out = s;
    } else if (onCommandLine) {
        *out = text;
    } else if (const char* env = std::getenv("SFXPACK_PASSWORD")) {
        *out = env;
    } else {
        found = false;
    }
    // The pointer is optional; build leaves it out and goes by whether the password is empty.
    if (have) *have = found;
    return EXIT_OK_CODE;
}

// Tests the sources in Resolve's order, so it names the one that was used. Call it only when a
// password was found: the last case is returned without looking at the environment.
std::string PasswordArgs::Source() const {
    return !file.empty() ? "--password-file " + Shown(file) : onCommandLine ? "--password" : "SFXPACK_PASSWORD";
}

// --quiet silences the warning but not the --strict error, since Err does not look at the
// verbosity.
bool AllowPasswordOnCommandLine(const PasswordArgs& password, bool strict, const CommonArgs& common) {
    if (!password.onCommandLine) return true;
    if (strict) {
        Err(std::string(kPasswordOnCommandLine) + " (an error with --strict)");
        return false;
    }
    Warn(common, kPasswordOnCommandLine);
    return true;
}

const char kLanguageHelp[] =
    "the stub's texts in these languages, comma-separated, the one for users of any other language first "
    "(" SFX_LANGUAGE_CODES "; default es)";

bool SetLanguageList(const OptionRow& o, const std::string& v, std::vector<const Language*>* out,
                     std::string* error) {
    (void)o;
    return ParseLanguageList(v, out, error);
}

const char kIconHelp[] =
    "the package's icon (an .ico: every image of it, PNG ones included); default: the stub's own";
const char kVersionInfoHelp[] =
    "version information: ProductName, ProductVersion, FileVersion, CompanyName, FileDescription, "
    "LegalCopyright, OriginalFilename, InternalName, Comments, LegalTrademarks, PrivateBuild or "
    "SpecialBuild; repeatable";

// These are only the offers for completion; CodePageSupported decides what is accepted. A new page
// therefore belongs in both, and in the help and error texts above.
const char* const kCodePageValues[] = {"1250", "1251", "1252", "1253", "1254", "1255", "1256", "1257", "1258",
                                       "437",  "850",  "852",  "866",  "874",  "932",  nullptr};

// kVersionNames with "=" after each.
const char* const kVersionInfoNames[] = {
    "ProductName=",   "ProductVersion=", "FileVersion=",     "CompanyName=", "FileDescription=", "LegalCopyright=",
    "OriginalFilename=", "InternalName=", "Comments=",     "LegalTrademarks=", "PrivateBuild=",  "SpecialBuild=",
    nullptr};
// The extra one is the closing null. Only the number of names is compared, so a renamed one has to
// be changed here by hand.
static_assert(sizeof kVersionInfoNames / sizeof kVersionInfoNames[0] == VERSION_NAME_COUNT + 1,
              "every version name is offered");

// Checks one assignment by itself and appends it, keeping the order given. Rules that join several
// assignments are left to ApplyVersionAssignments after the parse.
bool AddVersionInfo(const std::string& value, std::vector<std::pair<std::string, std::string>>* list,
                    std::string* error) {
    std::string name, text;
    if (!CheckVersionAssignment(value, &name, &text, error)) return false;
    list->push_back({name, text});
    return true;
}

int LoadIconOption(const std::string& path, bool* have, IconFile* icon, std::string* error) {
    if (path.empty()) return EXIT_OK_CODE;
    int rc = LoadIconFile(path, icon, error);
    // Set only on success and never cleared here, so the caller has to start with false.
    if (rc == EXIT_OK_CODE) *have = true;
    return rc;
}

}  // namespace sfxpack
