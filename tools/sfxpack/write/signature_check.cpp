// SPDX-License-Identifier: Zlib
// Running osslsigncode verify and reading its verdict.
#include "sfxpack/write/signature_check.h"

#include <vector>

#include "sfxpack/os/interrupt_cleanup.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/write/signing.h"

namespace sfxpack {
namespace {

// The value after "label:" on the first line that has it, trimmed.
std::string Field(const std::string& output, const std::string& label) {
    // The label is matched anywhere in the output, not just at the start of a line, and only its
    // first occurrence counts.
    size_t at = output.find(label);
    if (at == std::string::npos) return "";
    // The colon is sought after the label, so padding between them does no harm: "Label   : AB12"
    // gives "AB12" once the blanks are trimmed.
    at = output.find(':', at + label.size());
    if (at == std::string::npos) return "";
    size_t end = output.find('\n', at);
    // A last line without a newline leaves `end` at npos, and the value then runs to the end of
    // the output.
    std::string v = output.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.erase(0, 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r' || v.back() == '\t')) v.pop_back();
    return v;
}

}  // namespace

// The verdict combines the exit code with the digest lines in the program's output. `ran` stays
// false only when the program could not be run; a refused signature has `ran` true and `ok` false.
SignatureCheck CheckPackageSignature(const std::string& package, const std::string& trusted) {
    SignatureCheck c;
    const std::string program = OsslsigncodeProgram();
    std::vector<std::string> args = {program, "verify"};
    // One file of roots serves both the signer's chain and the time stamp's. With neither option
    // given, the program falls back on its own default.
    if (!trusted.empty()) args.insert(args.end(), {"-CAfile", trusted, "-TSA-CAfile", trusted});
    args.insert(args.end(), {"-in", package});
    int exitCode = -1;
    std::string output, why;
    if (!os::RunProgram(args, TrackChildForInterrupt, &exitCode, &output, &why)) {
        c.message = "cannot run " + program + ": " + why + " (install osslsigncode, or name it in SFXPACK_OSSLSIGNCODE)";
        return c;
    }
    c.ran = true;
    const std::string signedDigest = Field(output, "Current message digest");
    std::string computed = Field(output, "Calculated message digest");
    // What follows the digest on its line is cut off, so the message shows the digest alone.
    // `mismatch` is read from the whole output and does not depend on this cut.
    const size_t blank = computed.find(' ');
    const bool mismatch = output.find("MISMATCH") != std::string::npos;
    if (blank != std::string::npos) computed.erase(blank);
    // An unsigned file has no digest line and no mismatch either, so the digest must be present
    // before the missing mismatch counts as agreement.
    c.digestOk = !signedDigest.empty() && !mismatch;
    c.ok = exitCode == 0 && c.digestOk;
    const std::string roots = trusted.empty() ? "the system's trusted roots" : trusted;
    if (c.ok) {
        c.message = "the signature holds, its certificate chain verified against " + roots + " (osslsigncode)";
    } else if (mismatch) {
        // This case comes before the chain's, as a changed file is the more basic failure. The
        // last branch is reached only with a matching digest and a nonzero exit code.
        c.message = "the file is not the one that was signed: its Authenticode digest is " + computed +
                    ", the signature's " + signedDigest;
    } else if (signedDigest.empty()) {
        c.message = "osslsigncode finds no signature it can read";
    } else {
        std::string error = Field(output, "Error");
        c.message = "the signature's certificate chain does not verify against " + roots +
                    (error.empty() ? "" : ": " + error) + (trusted.empty() ? " (name the roots to trust with --signature-ca)" : "");
    }
    return c;
}

}  // namespace sfxpack
