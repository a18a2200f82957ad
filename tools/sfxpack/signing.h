// SPDX-License-Identifier: Zlib
// Authenticode signing of a finished package with osslsigncode. The
// signature goes into the certificate table at the end of the file, after
// the records (beyond packageSize, which the stub accepts); the PE header's
// checksum and security directory are the only other bytes that change.
#ifndef SFXPACK_SIGNING_H
#define SFXPACK_SIGNING_H

#include <string>

namespace sfxpack {

struct SignOptions {
    std::string cert;          // PEM or DER certificate (chain), -certs
    std::string key;           // private key, -key
    std::string passFile;      // the key's password in a file, -readpass
    std::string timestampUrl;  // an RFC 3161 time-stamping service, -ts
    std::string description;   // shown by Windows' consent prompt, -n
    bool Wanted() const { return !cert.empty() || !key.empty(); }
};

// The options given make sense together: both the certificate and the key,
// or neither and no other signing option. False with the usage message.
bool CheckSignOptions(const SignOptions& options, std::string* error);

// The osslsigncode to run: SFXPACK_OSSLSIGNCODE, else "osslsigncode" in PATH.
std::string OsslsigncodeProgram();

// Sign `in` into `out` (which must not be `in`). False with osslsigncode's
// own message in `error` when it is missing or refuses; `out` is then
// removed.
bool SignPackageFile(const SignOptions& options, const std::string& in, const std::string& out,
                     std::string* error);

}  // namespace sfxpack

#endif
