// SPDX-License-Identifier: Zlib
// verify --signature: whether a package's Authenticode signature holds,
// asked of osslsigncode verify. It computes the file's Authenticode digest
// (the PE image without its checksum, its security directory and the
// certificate table), compares it with the one signed, checks the
// signature over it and the certificate chain (and a time stamp's own
// chain) against trusted roots. That is a second Authenticode
// implementation sfxpack need not carry: osslsigncode is the signing tool
// already, and the Windows build has no OpenSSL to link.
#ifndef SFXPACK_SIGNATURE_CHECK_H
#define SFXPACK_SIGNATURE_CHECK_H

#include <string>

namespace sfxpack {

struct SignatureCheck {
    bool ran = false;       // false: osslsigncode could not be run (`message` says why)
    bool digestOk = false;  // the file is the one signed
    bool ok = false;        // the digest, the signature and the chain all hold
    std::string message;    // what failed, from osslsigncode's own words; or what held
};

// `trusted`: a PEM file of trusted roots (osslsigncode's -CAfile), or empty
// for the system's (osslsigncode's default).
SignatureCheck CheckPackageSignature(const std::string& package, const std::string& trusted);

}  // namespace sfxpack

#endif
