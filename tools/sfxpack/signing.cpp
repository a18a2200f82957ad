// SPDX-License-Identifier: Zlib
// Running osslsigncode: no shell, its output kept for the message.
#include "sfxpack/signing.h"

#include <cstdlib>
#include <vector>

#include "sfxpack/interrupt_cleanup.h"
#include "sfxpack/os_files.h"

namespace sfxpack {

std::string OsslsigncodeProgram() {
    const char* p = std::getenv("SFXPACK_OSSLSIGNCODE");
    return p && *p ? p : "osslsigncode";
}

bool CheckSignOptions(const SignOptions& o, std::string* error) {
    if (o.Wanted() && (o.cert.empty() || o.key.empty())) {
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

std::vector<std::string> Arguments(const SignOptions& o, const std::string& program, const std::string& in,
                                   const std::string& out) {
    std::vector<std::string> args = {program, "sign", "-certs", o.cert, "-key", o.key, "-h", "sha256"};
    if (!o.passFile.empty()) args.insert(args.end(), {"-readpass", o.passFile});
    if (!o.timestampUrl.empty()) args.insert(args.end(), {"-ts", o.timestampUrl});
    if (!o.description.empty()) args.insert(args.end(), {"-n", o.description});
    args.insert(args.end(), {"-in", in, "-out", out});
    return args;
}

// Its first lines say what went wrong; OpenSSL's error stack after them
// repeats it.
std::string FirstLines(std::string output) {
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
    if (exitCode == 0) return true;
    (void)os::Remove(out);
    output = FirstLines(output);
    *error = program + " could not sign the package" +
             (!output.empty() ? ":\n" + output
              : exitCode > 0  ? " (exit code " + std::to_string(exitCode) + ")"
                              : std::string());
    return false;
}

}  // namespace sfxpack
