// SPDX-License-Identifier: Zlib
// Authenticode signing of a finished package: with osslsigncode (a key
// file, or a PKCS#11 token), or in the Windows tool with signtool.exe and a
// certificate of the Windows certificate store. The signature goes into the
// certificate table at the end of the file, after the records (beyond
// packageSize, which the stub accepts); the PE header's checksum and
// security directory are the only other bytes that change.
#ifndef SFXPACK_SIGNING_H
#define SFXPACK_SIGNING_H

#include <string>
#include <vector>

namespace sfxpack {

struct SignOptions {
    std::string cert;          // PEM or DER certificate (chain), -certs
    std::string key;           // private key, -key: a file, or with a PKCS#11 module the key's URI
    std::string pkcs11Module;  // a token's PKCS#11 module, -pkcs11module
    std::string pkcs11Cert;    // the certificate on the token, -pkcs11cert (in place of cert)
    std::string passFile;      // the key's password (the token's PIN) in a file, -readpass
    std::string timestampUrl;  // an RFC 3161 time-stamping service, -ts
    std::string description;   // shown by Windows' consent prompt, -n (signtool: /d)
    // signtool.exe and the certificate store, in place of the above but the
    // time-stamping service and the description:
    std::string storeCert;     // the certificate's SHA-1 thumbprint, /sha1
    std::string store;         // the store's name, /s (default: My)
    bool machineStore = false; // the local machine's stores, not the user's, /sm
    bool Wanted() const {
        return !cert.empty() || !key.empty() || !pkcs11Module.empty() || !pkcs11Cert.empty() || UsesStore();
    }
    bool UsesToken() const { return !pkcs11Module.empty(); }
    bool UsesStore() const { return !storeCert.empty(); }
    // Each signature may ask its user (to touch a token, for a PIN) or cost
    // (a cloud HSM behind the store): a build tries it in a dry run only.
    bool AsksPerSignature() const { return UsesToken() || UsesStore(); }
};

// The options given make sense together: a certificate (a file, or on the
// token) and the key, or a thumbprint of the certificate store (on a
// system that has one), or no signing option at all. False with the usage
// message.
bool CheckSignOptions(const SignOptions& options, std::string* error);

// Sign the bare stub `stub` as the package will be signed, into temporary
// files beside `output` that are removed again: osslsigncode (signtool) is
// there, it takes the key (its password, the token and its PIN; the store's
// certificate) and the key matches the certificate, all before anything is
// compressed. The time-stamping
// service is not asked (a dry run stays off the network). False with
// osslsigncode's own message.
bool TrySigning(const SignOptions& options, const std::vector<unsigned char>& stub, const std::string& output,
                std::string* error);

// The osslsigncode to run: SFXPACK_OSSLSIGNCODE, else "osslsigncode" in PATH.
std::string OsslsigncodeProgram();
// The signtool to run: SFXPACK_SIGNTOOL, else "signtool.exe" in PATH.
std::string SigntoolProgram();

// signtool's command line (`program` first) that signs `file` in place with
// the store's certificate: sign /fd sha256 /sha1 THUMBPRINT [/sm] [/s STORE]
// [/tr URL /td sha256] [/d DESCRIPTION] FILE.
std::vector<std::string> SigntoolArguments(const SignOptions& options, const std::string& program,
                                           const std::string& file);

// Sign `in` into `out` (which must not be `in`; signtool signs a copy of
// `in` made there). False with the signing program's own message in
// `error` when it is missing or refuses; `out` is then removed.
bool SignPackageFile(const SignOptions& options, const std::string& in, const std::string& out,
                     std::string* error);

}  // namespace sfxpack

#endif
