// SPDX-License-Identifier: Zlib
// Option values more than one command takes, checked in one place: the
// code page, the scramble key, the thread count, the password, the icon and
// the version information, signing; and the rows of the option tables
// that several commands share.
#ifndef SFXPACK_CLI_VALUES_H
#define SFXPACK_CLI_VALUES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "package/descriptor.h"
#include "sfxpack/image/icon.h"
#include "sfxpack/image/languages.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/cli/option_table.h"

namespace sfxpack {

enum { MAX_JOBS = 1024 };

extern const char kCodePageHelp[];      // build's: the code page to write
extern const char kReadCodePageHelp[];  // the reading commands': the one to read in
extern const char kScrambleKeyHelp[];
extern const char kPasswordOnCommandLine[];

bool SetCodePage(const OptionRow& option, const std::string& value, int* out, std::string* error);
// --exit-code: one of the row's choices (kExitCodeModes), as the field's value.
bool SetExitCodeMode(const OptionRow& option, const std::string& value, int32_t* out, std::string* error);
bool SetScrambleKey(const OptionRow& option, const std::string& value, unsigned char key[SCRAMBLE_KEY_SIZE],
                    std::string* error);

// --password-file, --password and SFXPACK_PASSWORD: at most one of the
// options; the environment when neither is given.
struct PasswordArgs {
    std::string file, text;
    bool given = false, onCommandLine = false;
    bool SetFile(const OptionRow& option, const std::string& value, std::string* error);
    bool SetText(const OptionRow& option, const std::string& value, std::string* error);
    // The password into *out (and *have whether there is one). Returns an
    // ExitCode, with the message in *error.
    int Resolve(std::string* out, std::string* error, bool* have = nullptr) const;
    // Where a password found by Resolve came from, as the summary names it:
    // "--password-file FILE", "--password" or "SFXPACK_PASSWORD".
    std::string Source() const;
};

// A password given with --password: a warning, or with --strict an error
// (said here; false then).
bool AllowPasswordOnCommandLine(const PasswordArgs& password, bool strict, const CommonArgs& common);

// --icon and --version-info, as build and repack take them.
extern const char kIconHelp[];
extern const char kVersionInfoHelp[];
// What the completions offer for --codepage and --version-info: the
// supported code pages, and each version name with its "=".
extern const char* const kCodePageValues[];
extern const char* const kVersionInfoNames[];
// The notes of build and repack on them.
#define SFX_BRANDING_NOTES                                                                          \
    "With --version-info or --product the package carries version information,\n"            \
    "which Explorer shows in its Details tab: ProductName (default: --product),\n"            \
    "ProductVersion and FileVersion (any text, such as 1.2.3-beta or 10.0.19041.1\n"          \
    "(WinBuild.160101.0800); the binary fields take the 1 to 4 numbers below\n"              \
    "65536 the text starts with, or the other version's when it starts with none;\n"         \
    "one given alone sets both while they are the same), FileDescription (what\n"            \
    "Task Manager and the elevation prompt show; default: the product name),\n"              \
    "OriginalFilename (default: the package's file name, and after a repack the\n"           \
    "new one's unless it was set to another), CompanyName, LegalCopyright,\n"                \
    "InternalName, Comments, LegalTrademarks, PrivateBuild and SpecialBuild.\n"              \
    "Values are UTF-8 text, at most 1024 characters; an empty value leaves the\n"            \
    "name out. --icon replaces the stub's icon, the one Explorer shows and the\n"            \
    "progress window carries, by every image of the .ico.\n"
// --language, as build and repack take it.
extern const char kLanguageHelp[];
#define SFX_LANGUAGE_NOTES                                                                      \
    "--language LIST gives the stub's texts and dialogs in those languages, each\n"            \
    "with its own string table and dialogs, from:\n"                                          \
    SFX_LANGUAGE_CODES ".\n"                                                                  \
    "Windows shows each user the texts in their display language when the package\n"         \
    "has it, and in the first language of the list otherwise (the fallback); the\n"          \
    "silent log is written in the language shown. Windows tries English (United\n"           \
    "States) before the fallback, so English, when listed, goes first. The version\n"        \
    "information takes the fallback's language. Default: es, the stub's own texts,\n"        \
    "byte for byte.\n"
#define SFX_LANGUAGE_CODES "es, en, fr, de, pt-BR, pt-PT, it, ca, nl, pl"
bool SetLanguageList(const OptionRow& option, const std::string& value, std::vector<const Language*>* out,
                     std::string* error);
#define SFX_LANGUAGE_ROW(Args, member)                                \
    {0, "--language", "LIST", ValueKind::TEXT, kLanguageHelp,           \
     SFX_SETTER(Args, return SetLanguageList(opt, v, &a.member, e);)}
// "NAME=VALUE" checked and added; a usage error otherwise.
bool AddVersionInfo(const std::string& value, std::vector<std::pair<std::string, std::string>>* list,
                    std::string* error);
// The .ico that --icon names, read and checked into *icon (*have set);
// nothing when `path` is empty. Returns an ExitCode, the message in *error.
int LoadIconOption(const std::string& path, bool* have, IconFile* icon, std::string* error);

// Rows that several commands' tables share, for their argument struct
// `Args`, named by the member they set.
#define SFX_READ_CODE_PAGE_ROW(Args, member)                 \
    {0, "--codepage", "CP", ValueKind::TEXT, kReadCodePageHelp, \
     SFX_SETTER(Args, return SetCodePage(opt, v, &a.member, e);), nullptr, 0, kCodePageValues}
#define SFX_SCRAMBLE_KEY_ROW(Args, member)                     \
    {0, "--scramble-key", "HEX", ValueKind::TEXT, kScrambleKeyHelp, \
     SFX_SETTER(Args, return SetScrambleKey(opt, v, a.member, e);)}
// a.password, a PasswordArgs.
#define SFX_PASSWORD_TEXT_ROW(Args)                                                            \
    {0, "--password", "TEXT", ValueKind::TEXT, "the same on the command line (visible to others)", \
     SFX_SETTER(Args, return a.password.SetText(opt, v, e);)}
// a.iconPath and a.o.versionInfo.
#define SFX_BRANDING_ROWS(Args)                                                                     \
    {0, "--icon", "FILE.ico", ValueKind::FILE, kIconHelp,                                           \
     SFX_SETTER(Args, return SetNonEmpty(opt, v, &a.iconPath, e);)},                                \
    {0, "--version-info", "NAME=VALUE", ValueKind::TEXT, kVersionInfoHelp,                          \
     SFX_SETTER(Args, return AddVersionInfo(v, &a.o.versionInfo, e);), nullptr, OPT_REPEATABLE,     \
     kVersionInfoNames}
// a.o.sign, a SignOptions.
#define SFX_SIGNING_ROWS(Args)                                                                       \
    {0, "--sign-cert", "FILE", ValueKind::FILE,                                                      \
     "sign the package (Authenticode, with osslsigncode) with this certificate (PEM or DER, chain "   \
     "allowed)",                                                                                     \
     SFX_SETTER(Args, return SetNonEmpty(opt, v, &a.o.sign.cert, e);)},                              \
    {0, "--sign-key", "FILE", ValueKind::FILE,                                                       \
     "and this private key (with --sign-pkcs11-module: the key's PKCS#11 URI, pkcs11:token=...;object=...)", \
     SFX_SETTER(Args, return SetNonEmpty(opt, v, &a.o.sign.key, e);)},                               \
    {0, "--sign-pkcs11-module", "FILE", ValueKind::FILE,                                             \
     "sign with a key on a hardware token or in a key store: its PKCS#11 module (the vendor's .so)",  \
     SFX_SETTER(Args, return SetNonEmpty(opt, v, &a.o.sign.pkcs11Module, e);)},                      \
    {0, "--sign-pkcs11-cert", "URI", ValueKind::TEXT,                                                \
     "the certificate on the token (its PKCS#11 URI), in place of --sign-cert",                     \
     SFX_SETTER(Args, return SetNonEmpty(opt, v, &a.o.sign.pkcs11Cert, e);)},                        \
    {0, "--sign-pass-file", "FILE", ValueKind::FILE, "the key's password, or the token's PIN, in a file", \
     SFX_SETTER(Args, return SetNonEmpty(opt, v, &a.o.sign.passFile, e);)},                          \
    {0, "--timestamp-url", "URL", ValueKind::TEXT, "an RFC 3161 time-stamping service for the signature", \
     SFX_SETTER(Args, return SetNonEmpty(opt, v, &a.o.sign.timestampUrl, e);)},                      \
    {0, "--sign-store-cert", "THUMBPRINT", ValueKind::TEXT,                                          \
     "Windows tool: sign with signtool.exe and this certificate of the certificate store (the "       \
     "current user's \"My\"), named by its SHA-1 thumbprint, 40 hex digits; its key stays in the store", \
     SFX_SETTER(Args, return SetNonEmpty(opt, v, &a.o.sign.storeCert, e);)},                         \
    {0, "--sign-store", "NAME", ValueKind::TEXT, "the store that holds it, in place of My",           \
     SFX_SETTER(Args, return SetNonEmpty(opt, v, &a.o.sign.store, e);)},                             \
    {0, "--sign-machine-store", nullptr, ValueKind::FLAG,                                            \
     "the store is the local machine's, not the current user's",                                     \
     SFX_SETTER(Args, a.o.sign.machineStore = true; return true;)}

}  // namespace sfxpack

#endif
