// Option values more than one command takes, checked in one place: the
// code page, the scramble key, the thread count and the password.
#ifndef SFXPACK_CLI_VALUES_H
#define SFXPACK_CLI_VALUES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "package/descriptor.h"
#include "sfxpack/messages.h"
#include "sfxpack/option_table.h"

namespace sfxpack {

enum { MAX_JOBS = 1024 };

extern const char kCodePageHelp[];
extern const char kPasswordOnCommandLine[];

bool SetCodePage(const OptionSpec& option, const std::string& value, int* out, std::string* error);
bool SetScrambleKey(const OptionSpec& option, const std::string& value, unsigned char key[SCRAMBLE_KEY_SIZE],
                    std::string* error);

// --password-file, --password and SFXPACK_PASSWORD: at most one of the
// options; the environment when neither is given.
struct PasswordArgs {
    std::string file, text;
    bool given = false, onCommandLine = false;
    bool SetFile(const OptionSpec& option, const std::string& value, std::string* error);
    bool SetText(const OptionSpec& option, const std::string& value, std::string* error);
    // The password into *out (and *have whether there is one). Returns an
    // ExitCode, with the message in *error.
    int Resolve(std::string* out, std::string* error, bool* have = nullptr) const;
};

// --icon and --version-info, as build and repack take them.
extern const char kIconHelp[];
extern const char kVersionInfoHelp[];
// The notes of build and repack on them.
#define SFX_BRANDING_NOTES                                                                          \
    "With --version-info or --product the package carries version information,\n"            \
    "which Explorer shows in its Details tab: ProductName (default: --product),\n"            \
    "ProductVersion and FileVersion (1 to 4 numbers below 65536 separated by\n"               \
    "dots, also written into the binary fields; one given alone sets both while\n"            \
    "they are the same),\n"                                                                   \
    "CompanyName, FileDescription, LegalCopyright and OriginalFilename (default:\n"           \
    "the package's file name). Values are UTF-8 text, at most 1024 characters; an\n"          \
    "empty value leaves the name out. --icon replaces the stub's icon, the one\n"            \
    "Explorer shows and the progress window carries, by every image of the .ico.\n"
// "NAME=VALUE" checked and added; a usage error otherwise.
bool AddVersionInfo(const std::string& value, std::vector<std::pair<std::string, std::string>>* list,
                    std::string* error);

// A JSON string of UTF-8 text: quotes, backslashes and control characters
// escaped; a text that is not UTF-8 (a path given so) as Shown() shows it.
std::string JsonString(const std::string& utf8);

}  // namespace sfxpack

#endif
