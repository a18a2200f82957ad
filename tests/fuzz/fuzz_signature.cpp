// SPDX-License-Identifier: Zlib
// The signature reader (the DER of a PKCS#7 SignedData as a package's
// certificate table holds it) on arbitrary bytes.
//
// Oracles: no crash or sanitizer report; a reading that succeeds names at
// least one signer, each with a digest algorithm, and reads the same a
// second time; one that fails says why.
//
// Seed (tests/fuzz/corpus/fuzz_signature): signed-data, the DER of the one
// entry of an sfxpack package signed by osslsigncode with a self-signed
// test certificate and an RFC 3161 time stamp of its offline TSA options
// (the entry's bytes after its 8-byte header).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sfxpack/read/signature_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> der(data, data + size);  // its own buffer: overreads show
    std::vector<sfxpack::SignerFacts> first, second;
    std::string why, why2;
    bool ok = sfxpack::ReadSignedData(der.data(), der.size(), &first, &why);
    if (ok != sfxpack::ReadSignedData(der.data(), der.size(), &second, &why2)) std::abort();
    if (!ok) {
        if (why.empty()) std::abort();
        return 0;
    }
    if (first.empty() || first.size() != second.size()) std::abort();
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i].digestAlgorithm.empty()) std::abort();
        if (sfxpack::SignerText(first[i]) != sfxpack::SignerText(second[i])) std::abort();
    }
    return 0;
}
