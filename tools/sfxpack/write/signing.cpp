// SPDX-License-Identifier: Zlib
// Running osslsigncode or signtool: no shell, its output kept for the
// message.
#include "sfxpack/write/signing.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "sfxpack/os/interrupt_cleanup.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/write/temp_output.h"

namespace sfxpack {

// A variable that is set but empty counts as unset, so the default name is used.
std::string OsslsigncodeProgram() {
    const char* p = std::getenv("SFXPACK_OSSLSIGNCODE");
    return p && *p ? p : "osslsigncode";
}

std::string SigntoolProgram() {
    const char* p = std::getenv("SFXPACK_SIGNTOOL");
    return p && *p ? p : "signtool.exe";
}

namespace {

// Both cases of hex letters pass. Blanks or colons between the digits do not: twenty pairs joined
// by colons make 59 characters and fail on the length.
bool IsThumbprint(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The store's certificate brings its own key: nothing else names one.
bool CheckStoreOptions(const SignOptions& o, std::string* error) {
    // Without a thumbprint the store is not in use, and true only means that no store option was
    // left dangling; CheckSignOptions goes on to check the other ways to sign.
    if (!o.UsesStore()) {
        if (o.store.empty() && !o.machineStore) return true;
        *error = "--sign-store and --sign-machine-store need --sign-store-cert, the certificate's thumbprint";
        return false;
    }
    // The time-stamping URL and the description are not refused here, since SigntoolArguments
    // passes both on.
    if (!o.cert.empty() || !o.key.empty() || o.UsesToken() || !o.pkcs11Cert.empty() || !o.passFile.empty()) {
        *error = "--sign-store-cert signs with the key the certificate store keeps: it takes no --sign-cert, "
                 "--sign-key, --sign-pkcs11-module, --sign-pkcs11-cert or --sign-pass-file";
        return false;
    }
    if (!IsThumbprint(o.storeCert)) {
        *error = "--sign-store-cert " + o.storeCert +
                 ": not a SHA-1 thumbprint, 40 hex digits (certutil -user -store My lists the certificates' "
                 "\"Cert Hash(sha1)\")";
        return false;
    }
    // Asked last, so that a mistake in the options themselves is reported the same way on every
    // system.
    if (!os::HasCertificateStore()) {
        *error = "--sign-store-cert: the certificate store is Windows': use the Windows tool, or "
                 "--sign-pkcs11-module with a PKCS#11 module";
        return false;
    }
    return true;
}

}  // namespace

// The checks build on each other: past the store's, a certificate and key come from files or a
// token, and past the token's, only the file case and the case of no signing remain.
bool CheckSignOptions(const SignOptions& o, std::string* error) {
    if (!CheckStoreOptions(o, error)) return false;
    if (o.UsesStore()) return true;
    if (!o.pkcs11Cert.empty() && !o.UsesToken()) {
        *error = "--sign-pkcs11-cert needs --sign-pkcs11-module, the token's PKCS#11 module";
        return false;
    }
    if (o.UsesToken() && o.key.empty()) {
        *error = "--sign-pkcs11-module needs --sign-key with the key's PKCS#11 URI (pkcs11:token=...;object=...)";
        return false;
    }
    // The two sides are equal when both certificates are missing or both are given, so this one
    // comparison refuses either mistake.
    if (o.UsesToken() && o.cert.empty() == o.pkcs11Cert.empty()) {
        *error = "signing with a token needs one certificate: --sign-cert FILE or --sign-pkcs11-cert URI";
        return false;
    }
    // Wanted() is true as soon as one of the two is given, so a certificate without its key ends
    // here, and so does a key without its certificate.
    if (o.Wanted() && !o.UsesToken() && (o.cert.empty() || o.key.empty())) {
        *error = "signing needs both --sign-cert and --sign-key";
        return false;
    }
    // Wanted() looks at neither of these two options, so given alone they would otherwise pass
    // unnoticed and the package would stay unsigned.
    if (!o.Wanted() && (!o.passFile.empty() || !o.timestampUrl.empty())) {
        *error = "--sign-pass-file and --timestamp-url need --sign-cert and --sign-key";
        return false;
    }
    return true;
}

namespace {

// Relies on CheckSignOptions having passed: exactly one certificate source is set, so the `-certs`
// branch has a file to name, and `o.key` is not empty. Each value is an argument of its own, so
// paths with blanks need no quoting.
std::vector<std::string> Arguments(const SignOptions& o, const std::string& program, const std::string& in,
                                   const std::string& out) {
    std::vector<std::string> args = {program, "sign"};
    if (o.UsesToken()) args.insert(args.end(), {"-pkcs11module", o.pkcs11Module});
    if (!o.pkcs11Cert.empty()) args.insert(args.end(), {"-pkcs11cert", o.pkcs11Cert});
    else args.insert(args.end(), {"-certs", o.cert});
    args.insert(args.end(), {"-key", o.key, "-h", "sha256"});
    if (!o.passFile.empty()) args.insert(args.end(), {"-readpass", o.passFile});
    if (!o.timestampUrl.empty()) args.insert(args.end(), {"-ts", o.timestampUrl});
    if (!o.description.empty()) args.insert(args.end(), {"-n", o.description});
    args.insert(args.end(), {"-in", in, "-out", out});
    return args;
}

// Its first lines say what went wrong; OpenSSL's error stack after them
// repeats it.
std::string FirstLines(std::string output) {
    // Erasing one character at the match drops the carriage return and keeps the newline; each
    // pass removes one pair, so the loop ends.
    for (size_t cr; (cr = output.find("\r\n")) != std::string::npos;) output.erase(cr, 1);
    size_t pos = 0;
    // Cutting at the sixth newline keeps six lines. The step past each newline found keeps the
    // search from finding it again.
    for (int lines = 0; (pos = output.find('\n', pos)) != std::string::npos; ++pos)
        if (++lines == 6) {
            output.erase(pos);
            break;
        }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// `args` run; false with its first lines, or the reason it did not start
// and `install`, the way to get it.
bool RunSigner(const std::vector<std::string>& args, const std::string& install, const std::string& out,
               std::string* error) {
    const std::string& program = args[0];
    int exitCode = -1;
    std::string output, why;
    // Until it is reaped, an interruption ends the program before removing
    // the file it writes.
    if (!os::RunProgram(args, TrackChildForInterrupt, &exitCode, &output, &why)) {
        (void)os::Remove(out);
        *error = "cannot run " + program + ": " + why + " (" + install + ")";
        return false;
    }
    // Success leaves `out` in place for the caller. Any other exit code removes it, so a partly
    // written file is never taken for a signed package.
    if (exitCode == 0) return true;
    (void)os::Remove(out);
    // When the program printed nothing, a positive exit code stands in for its words; otherwise
    // the message ends without a reason.
    output = FirstLines(output);
    *error = program + " could not sign the package" +
             (!output.empty() ? ":\n" + output
              : exitCode > 0  ? " (exit code " + std::to_string(exitCode) + ")"
                              : std::string());
    return false;
}

}  // namespace

// Expects options that CheckSignOptions accepted with a thumbprint set. `/td` goes only with
// `/tr`, as it names the digest of the time stamp, and the file comes last, after all the options.
std::vector<std::string> SigntoolArguments(const SignOptions& o, const std::string& program,
                                           const std::string& file) {
    std::vector<std::string> args = {program, "sign", "/fd", "sha256", "/sha1", o.storeCert};
    if (o.machineStore) args.push_back("/sm");
    if (!o.store.empty()) args.insert(args.end(), {"/s", o.store});
    if (!o.timestampUrl.empty()) args.insert(args.end(), {"/tr", o.timestampUrl, "/td", "sha256"});
    if (!o.description.empty()) args.insert(args.end(), {"/d", o.description});
    args.push_back(file);
    return args;
}

// Both ways end in RunSigner, which removes `out` on failure. They differ in that osslsigncode
// reads `in` and writes `out` itself, while signtool changes a file in place.
bool SignPackageFile(const SignOptions& o, const std::string& in, const std::string& out, std::string* error) {
    if (!o.UsesStore())
        return RunSigner(Arguments(o, OsslsigncodeProgram(), in, out),
                         "install osslsigncode, or name it in SFXPACK_OSSLSIGNCODE", out, error);
    // signtool signs the file it is given: a copy, so that `in` stays the
    // unsigned package.
    std::error_code ec;
    // Without an overwrite option copy_file reports an existing `out` as an error, so the name
    // must still be free when the store's certificate is used.
    if (!std::filesystem::copy_file(os::Path(in), os::Path(out), ec)) {
        (void)os::Remove(out);
        *error = "cannot copy the package to sign it: " + ec.message();
        return false;
    }
    return RunSigner(SigntoolArguments(o, SigntoolProgram(), out),
                     "install the Windows SDK's signing tools, or name signtool.exe in SFXPACK_SIGNTOOL", out, error);
}

// Exercises the same Sign step on a small file, so a wrong password or an absent token shows up
// early. The signed result is thrown away; only the outcome and the message matter.
bool TrySigning(const SignOptions& options, const std::vector<unsigned char>& stub, const std::string& output,
                std::string* error) {
    // The URL is cleared in a copy, so the caller's options keep it for the real signature.
    SignOptions trial = options;
    trial.timestampUrl.clear();
    TempOutput out;  // removed when it goes out of scope, or by an interruption
    // A failure to create or write the temporary file returns with its own message; the prefix
    // below is kept for failures of the signing itself.
    if (!out.Open(output, error) || !out.Write(stub.data(), stub.size(), error, output)) return false;
    if (out.Sign(trial, output, error)) return true;
    *error = "the signing options do not work (tried on the bare stub, before compressing): " + *error;
    return false;
}

}  // namespace sfxpack
