// Option values more than one command takes, checked in one place: the
// code page, the scramble key, the thread count and the password.
#ifndef SFXPACK_CLI_VALUES_H
#define SFXPACK_CLI_VALUES_H

#include <cstdint>
#include <string>

#include "package/descriptor.h"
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

// "1 file", "2 files".
std::string Count(uint64_t n, const char* singular, const char* plural);

}  // namespace sfxpack

#endif
