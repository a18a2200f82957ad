// SPDX-License-Identifier: Zlib
// Running osslsigncode: no shell, its output kept for the message.
#include "sfxpack/signing.h"

#include <cstdlib>
#include <vector>

#include "sfxpack/interrupt_cleanup.h"
#include "sfxpack/os_files.h"
#include "sfxpack/temp_output.h"

namespace sfxpack {

// An empty variable counts as unset: `*p` is tested as well as `p`, so SFXPACK_OSSLSIGNCODE=""
// still gives the default name rather than an empty program name.
std::string OsslsigncodeProgram() {
    const char* p = std::getenv("SFXPACK_OSSLSIGNCODE");
    return p && *p ? p : "osslsigncode";
}

// The rules run in order and the first one broken sets the message; on success `*error` is left
// alone. Arguments relies on these combinations and does not test them again.
bool CheckSignOptions(const SignOptions& o, std::string* error) {
    if (!o.pkcs11Cert.empty() && !o.UsesToken()) {
        *error = "--sign-pkcs11-cert needs --sign-pkcs11-module, the token's PKCS#11 module";
        return false;
    }
    if (o.UsesToken() && o.key.empty()) {
        *error = "--sign-pkcs11-module needs --sign-key with the key's PKCS#11 URI (pkcs11:token=...;object=...)";
        return false;
    }
    // The two empty() results are equal when both certificates are given or neither is, so this
    // one comparison refuses both cases.
    if (o.UsesToken() && o.cert.empty() == o.pkcs11Cert.empty()) {
        *error = "signing with a token needs one certificate: --sign-cert FILE or --sign-pkcs11-cert URI";
        return false;
    }
    if (o.Wanted() && !o.UsesToken() && (o.cert.empty() || o.key.empty())) {
        *error = "signing needs both --sign-cert and --sign-key";
        return false;
    }
    if (!o.Wanted() && (!o.passFile.empty() || !o.timestampUrl.empty())) {
        *error = "--sign-pass-file and --timestamp-url need --sign-cert and --sign-key";
        return false;
    }
    return true;
}

namespace {

// Each option and its value is a separate element, and no shell splits them, so paths or
// descriptions with blanks need no quoting.
std::vector<std::string> Arguments(const SignOptions& o, const std::string& program, const std::string& in,
                                   const std::string& out) {
    std::vector<std::string> args = {program, "sign"};
    if (o.UsesToken()) args.insert(args.end(), {"-pkcs11module", o.pkcs11Module});
    // Exactly one certificate source is passed. Without a PKCS#11 certificate `cert` is taken as
    // filled, which CheckSignOptions ensures once signing is wanted.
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
    // Cuts at the sixth newline, so at most six lines stay; shorter output only loses its trailing
    // line ends. The `++pos` steps past the newline just found, or find would return it for ever.
    size_t pos = 0;
    for (int lines = 0; (pos = output.find('\n', pos)) != std::string::npos; ++pos)
        if (++lines == 6) {
            output.erase(pos);
            break;
        }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

}  // namespace

bool SignPackageFile(const SignOptions& o, const std::string& in, const std::string& out, std::string* error) {
    std::string program = OsslsigncodeProgram();
    int exitCode = -1;
    std::string output, why;
    // Until it is reaped, an interruption ends the program before removing
    // the file it writes.
    if (!os::RunProgram(Arguments(o, program, in, out), TrackChildForInterrupt, &exitCode, &output, &why)) {
        *error = "cannot run " + program + ": " + why + " (install osslsigncode, or name it in SFXPACK_OSSLSIGNCODE)";
        return false;
    }
    // Success leaves `*error` untouched.
    if (exitCode == 0) return true;
    (void)os::Remove(out);
    // The message prefers the program's own words, then a positive exit code; a silent end with
    // any other code gets the bare sentence.
    output = FirstLines(output);
    *error = program + " could not sign the package" +
             (!output.empty() ? ":\n" + output
              : exitCode > 0  ? " (exit code " + std::to_string(exitCode) + ")"
                              : std::string());
    return false;
}

bool TrySigning(const SignOptions& options, const std::vector<unsigned char>& stub, const std::string& output,
                std::string* error) {
    // A copy, so that the caller's time-stamping address survives for the real signing. The trial
    // runs without it, so a bad address is not found here.
    SignOptions trial = options;
    trial.timestampUrl.clear();
    TempOutput out;  // removed when it goes out of scope, or by an interruption
    if (!out.Open(output, error) || !out.Write(stub.data(), stub.size(), error, output)) return false;
    // The signed stub is only a proof that key, certificate and password work together; it goes
    // away with `out`.
    if (out.Sign(trial, output, error)) return true;
    *error = "the signing options do not work (tried on the bare stub, before compressing): " + *error;
    return false;
}

}  // namespace sfxpack
