// SPDX-License-Identifier: Zlib
// A package's Authenticode signature as it lies in the file: the
// certificate table that the PE header's security directory names, after
// the records, and who signed it, with which digest and when (the time
// stamp), read from the PKCS#7 SignedData in it. Reading says nothing of
// whether the signature holds: that takes the file's Authenticode digest
// and the certificate chain, which verify --signature leaves to
// osslsigncode (signature_check.h).
#ifndef SFXPACK_SIGNATURE_READER_H
#define SFXPACK_SIGNATURE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sfxpack/base/json.h"

namespace sfxpack {

class PackageSource;

struct SignerFacts {
    std::string subject, issuer;  // the signer's certificate: "CN=Zandrel Code Signing, O=Zandrel S.A."
    std::string digestAlgorithm;  // "SHA-256", or the algorithm's OID when it is none of the known ones
    std::string timestamp;        // "2023-11-14 22:13:20 UTC", empty when there is none
    std::string timestampKind;    // "RFC 3161" or "Authenticode"
};

struct PackageSignature {
    uint64_t trailingBytes = 0;  // after the records: the file's length less where the records end
    bool tableFound = false;     // the security directory names a certificate table
    uint64_t tableOffset = 0, tableSize = 0;
    // Why the bytes after the records are not exactly one certificate table
    // (padding to 8 bytes aside), or why the table does not read. Empty
    // when they are, or when there are none and no table.
    std::string problem;
    // The table's signatures: the primary one first, nested ones after it.
    std::vector<SignerFacts> signatures;
    bool Signed() const { return !signatures.empty(); }
};

// Reads the security directory from `image` (the program image's headers)
// and the table from `source`. `recordsEnd` is where the records end.
void ReadPackageSignature(const PackageSource& source, const std::vector<unsigned char>& image, uint64_t recordsEnd,
                          PackageSignature* out);

// The signatures of one PKCS#7 SignedData (DER), the nested ones after the
// first; false with the reason when it does not read.
bool ReadSignedData(const unsigned char* der, size_t size, std::vector<SignerFacts>* out, std::string* error);

// "CN=..., issued by CN=..., SHA-256, time stamp 2023-11-14 22:13:20 UTC
// (RFC 3161)"; "(none)" for an unsigned package.
std::string SignerText(const SignerFacts& s);
std::string SignatureText(const PackageSignature& s);

// As JSON: null, or {"subject": ..., "issuer": ..., "digestAlgorithm":
// ..., "timestamp": ... or null, "timestampKind": ... or null, "nested":
// [...]}, each nested signature such an object without "nested".
Json SignatureJson(const PackageSignature& s);

}  // namespace sfxpack

#endif
