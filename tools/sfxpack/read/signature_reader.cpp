// SPDX-License-Identifier: Zlib
// Reading the certificate table and the PKCS#7 signatures in it.
//
// Format notes. The security directory (data directory 4) holds a file
// offset and a size, not an RVA: the table lies outside the image, at the
// end of the file, 8-byte aligned (osslsigncode and signtool pad the file
// with zeros to get there). It is a run of WIN_CERTIFICATE entries: u32
// dwLength (the entry with its 8-byte header, without the padding to the
// next multiple of 8), u16 wRevision (0x0200), u16 wCertificateType (2:
// PKCS#7 SignedData), then the DER. The SignedData is
//   ContentInfo  SEQ { OID signedData, [0] SEQ {
//     version INT, digestAlgorithms SET, contentInfo SEQ (the Authenticode
//     digest), [0] certificates OPTIONAL, [1] crls OPTIONAL,
//     signerInfos SET OF SEQ {
//       version INT, issuerAndSerialNumber SEQ { issuer Name, serial INT },
//       digestAlgorithm SEQ { OID, ... }, [0] authenticated attributes
//       OPTIONAL, digestEncryptionAlgorithm SEQ, encryptedDigest OCTETS,
//       [1] unauthenticated attributes OPTIONAL } } }
// The unauthenticated attributes carry the time stamp, either RFC 3161
// (1.3.6.1.4.1.311.3.3.1: a SignedData whose content is a TSTInfo with its
// genTime) or Authenticode's older countersignature (1.2.840.113549.1.9.6:
// a SignerInfo with a signingTime attribute), and signatures nested in the
// primary one (1.3.6.1.4.1.311.2.4.1: SignedData each). The signer's
// certificate is the one whose issuer and serial number the SignerInfo names.
#include "sfxpack/read/signature_reader.h"

#include <cstdio>
#include <cstring>

#include "sfxpack/base/messages.h"
#include "sfxpack/read/package_source.h"
#include "sfxpack/image/pe_image.h"
#include "sfxpack/base/utf8.h"

namespace sfxpack {
namespace {

enum {
    WIN_CERT_HEADER = 8,
    WIN_CERT_REVISION_2 = 0x0200,
    WIN_CERT_REVISION_1 = 0x0100,
    WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2,
    // Far above any table of a few certificate chains; what is read into
    // memory stays bounded.
    TABLE_MAX = 16u << 20,
    // SignedData nests SignedData (time stamps, nested signatures): this
    // many levels, and no more, are followed.
    NESTING_MAX = 4,
};

// DER tags used here.
enum : uint8_t {
    TAG_INTEGER = 0x02,
    TAG_OCTETS = 0x04,
    TAG_OID = 0x06,
    TAG_UTF8 = 0x0C,
    TAG_PRINTABLE = 0x13,
    TAG_T61 = 0x14,
    TAG_IA5 = 0x16,
    TAG_UTC_TIME = 0x17,
    TAG_GENERALIZED_TIME = 0x18,
    TAG_UNIVERSAL = 0x1C,
    TAG_BMP = 0x1E,
    TAG_SEQUENCE = 0x30,
    TAG_SET = 0x31,
    TAG_CONTEXT_0 = 0xA0,
    TAG_CONTEXT_1 = 0xA1,
};

// A DER value: its tag and its contents, and the whole encoding (for
// comparing names byte for byte).
struct Der {
    uint8_t tag = 0;
    const unsigned char* data = nullptr;
    size_t size = 0;
    const unsigned char* whole = nullptr;
    size_t wholeSize = 0;
};

// A bounded run of DER values: Next fails at the end or on a length that
// passes it. Only DER's definite lengths are taken (Authenticode
// signatures are DER), and low tag numbers.
class DerReader {
public:
    DerReader(const unsigned char* data, size_t size) : p_(data), n_(size) {}
    explicit DerReader(const Der& d) : p_(d.data), n_(d.size) {}
    bool AtEnd() const { return n_ == 0; }
    bool Peek(uint8_t* tag) const {
        if (n_ == 0) return false;
        *tag = p_[0];
        return true;
    }
    bool Next(Der* out) {
        if (n_ < 2 || (p_[0] & 0x1F) == 0x1F) return false;
        size_t header = 2, length = p_[1];
        if (length & 0x80) {
            size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 4 || bytes > n_ - 2) return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | p_[2 + i];
            header += bytes;
        }
        if (length > n_ - header) return false;
        out->tag = p_[0];
        out->data = p_ + header;
        out->size = length;
        out->whole = p_;
        out->wholeSize = header + length;
        p_ += header + length;
        n_ -= header + length;
        return true;
    }
    // The next value, which must have `tag`.
    bool Expect(uint8_t tag, Der* out) { return Next(out) && out->tag == tag; }
    // The next value when it has `tag`; nothing read otherwise.
    bool Optional(uint8_t tag, Der* out) {
        uint8_t t;
        return Peek(&t) && t == tag && Next(out);
    }

private:
    const unsigned char* p_;
    size_t n_;
};

std::string OidText(const Der& d) {
    std::string out;
    uint64_t value = 0;
    bool first = true;
    for (size_t i = 0; i < d.size; ++i) {
        if (value > (UINT64_MAX >> 7)) return "?";
        value = (value << 7) | (d.data[i] & 0x7F);
        if (d.data[i] & 0x80) continue;
        if (first) {
            unsigned head = value < 40 ? 0 : value < 80 ? 1 : 2;
            out = std::to_string(head) + "." + std::to_string(value - 40 * head);
            first = false;
        } else {
            out += "." + std::to_string(value);
        }
        value = 0;
    }
    return out;
}

const char* DigestName(const std::string& oid) {
    static const struct {
        const char *oid, *name;
    } kDigests[] = {
        {"2.16.840.1.101.3.4.2.1", "SHA-256"}, {"2.16.840.1.101.3.4.2.2", "SHA-384"},
        {"2.16.840.1.101.3.4.2.3", "SHA-512"}, {"1.3.14.3.2.26", "SHA-1"},
        {"1.2.840.113549.2.5", "MD5"},
    };
    for (const auto& d : kDigests)
        if (oid == d.oid) return d.name;
    return nullptr;
}

const char* AttributeName(const std::string& oid) {
    static const struct {
        const char *oid, *name;
    } kNames[] = {
        {"2.5.4.3", "CN"}, {"2.5.4.6", "C"},   {"2.5.4.7", "L"},  {"2.5.4.8", "ST"},
        {"2.5.4.9", "STREET"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"}, {"2.5.4.5", "serialNumber"},
        {"1.2.840.113549.1.9.1", "emailAddress"}, {"2.5.4.97", "organizationIdentifier"},
    };
    for (const auto& n : kNames)
        if (oid == n.oid) return n.name;
    return nullptr;
}

// A directory string as UTF-8: BMP and Universal strings are big-endian
// UTF-16 and UTF-32; the others are taken as UTF-8 (Printable and IA5 are
// ASCII), bytes that are not shown as \xNN by the printers.
std::string StringValue(const Der& d) {
    std::string out;
    if (d.tag == TAG_BMP || d.tag == TAG_UNIVERSAL) {
        const size_t unit = d.tag == TAG_BMP ? 2 : 4;
        for (size_t i = 0; i + unit <= d.size; i += unit) {
            uint32_t cp = 0;
            for (size_t k = 0; k < unit; ++k) cp = (cp << 8) | d.data[i + k];
            if (unit == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 4 <= d.size) {
                uint32_t low = (uint32_t)(d.data[i + 2] << 8 | d.data[i + 3]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
            AppendUtf8(&out, cp);
        }
        return out;
    }
    return std::string((const char*)d.data, d.size);
}

// A Name: "CN=..., O=...", in the order the certificate holds them.
bool NameText(const Der& name, std::string* out) {
    out->clear();
    DerReader sets(name);
    Der set;
    while (!sets.AtEnd()) {
        if (!sets.Expect(TAG_SET, &set)) return false;
        DerReader pairs(set);
        Der pair;
        while (!pairs.AtEnd()) {
            if (!pairs.Expect(TAG_SEQUENCE, &pair)) return false;
            DerReader r(pair);
            Der oid, value;
            if (!r.Expect(TAG_OID, &oid) || !r.Next(&value)) return false;
            std::string type = OidText(oid);
            const char* known = AttributeName(type);
            *out += (out->empty() ? "" : ", ") + std::string(known ? known : type.c_str()) + "=" + StringValue(value);
        }
    }
    return true;
}

// "YYMMDDHHMMSSZ" or "YYYYMMDDHHMMSS[.f]Z" as "YYYY-MM-DD HH:MM:SS UTC".
bool TimeText(const Der& d, std::string* out) {
    std::string t((const char*)d.data, d.size);
    if (d.tag == TAG_UTC_TIME && t.size() >= 12) {
        int yy = (t[0] - '0') * 10 + (t[1] - '0');
        t = (yy < 50 ? "20" : "19") + t;  // RFC 5280's window for UTCTime
    } else if (d.tag != TAG_GENERALIZED_TIME) {
        return false;
    }
    if (t.size() < 14) return false;
    for (size_t i = 0; i < 14; ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    *out = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(8, 2) + ":" + t.substr(10, 2) +
           ":" + t.substr(12, 2) + " UTC";
    return true;
}

bool SameBytes(const Der& a, const Der& b) {
    return a.wholeSize == b.wholeSize && std::memcmp(a.whole, b.whole, a.wholeSize) == 0;
}

// The subject of the certificate with this issuer and serial number.
bool FindSubject(const Der& certificates, const Der& issuer, const Der& serial, std::string* subject,
                 std::string* issuerText) {
    DerReader certs(certificates);
    Der cert;
    while (certs.Next(&cert)) {
        if (cert.tag != TAG_SEQUENCE) continue;  // other certificate choices are skipped
        DerReader c(cert);
        Der tbs, version, certSerial, sigAlg, certIssuer, validity, certSubject;
        if (!c.Expect(TAG_SEQUENCE, &tbs)) continue;
        DerReader t(tbs);
        t.Optional(TAG_CONTEXT_0, &version);
        if (!t.Expect(TAG_INTEGER, &certSerial) || !t.Expect(TAG_SEQUENCE, &sigAlg) ||
            !t.Expect(TAG_SEQUENCE, &certIssuer) || !t.Expect(TAG_SEQUENCE, &validity) ||
            !t.Expect(TAG_SEQUENCE, &certSubject))
            continue;
        if (SameBytes(certSerial, serial) && SameBytes(certIssuer, issuer))
            return NameText(certSubject, subject) && NameText(certIssuer, issuerText);
    }
    return false;
}

// The attributes of a SignerInfo ([0] or [1]): each type with its SET of
// values, for `visit` to look into.
template <typename Visit>
bool ForEachAttribute(const Der& attributes, Visit visit) {
    DerReader r(attributes);
    Der attribute;
    while (!r.AtEnd()) {
        if (!r.Expect(TAG_SEQUENCE, &attribute)) return false;
        DerReader a(attribute);
        Der oid, values;
        if (!a.Expect(TAG_OID, &oid) || !a.Expect(TAG_SET, &values)) return false;
        if (!visit(OidText(oid), values)) return false;
    }
    return true;
}

bool ReadSignedDataAt(const unsigned char* der, size_t size, int depth, std::vector<SignerFacts>* out,
                      std::string* error);

// The genTime of an RFC 3161 time-stamp token (a ContentInfo).
bool Rfc3161Time(const Der& token, std::string* time) {
    DerReader top(token.data, token.size);
    Der oid, explicit0, signedData;
    if (!top.Expect(TAG_OID, &oid) || !top.Expect(TAG_CONTEXT_0, &explicit0)) return false;
    DerReader e(explicit0);
    if (!e.Expect(TAG_SEQUENCE, &signedData)) return false;
    DerReader sd(signedData);
    Der version, digests, content;
    if (!sd.Expect(TAG_INTEGER, &version) || !sd.Expect(TAG_SET, &digests) || !sd.Expect(TAG_SEQUENCE, &content))
        return false;
    DerReader c(content);
    Der type, wrapped, octets;
    if (!c.Expect(TAG_OID, &type) || !c.Expect(TAG_CONTEXT_0, &wrapped)) return false;
    DerReader w(wrapped);
    if (!w.Expect(TAG_OCTETS, &octets)) return false;
    DerReader tstOuter(octets);
    Der tst;
    if (!tstOuter.Expect(TAG_SEQUENCE, &tst)) return false;
    DerReader t(tst);
    Der tstVersion, policy, imprint, serial, genTime;
    return t.Expect(TAG_INTEGER, &tstVersion) && t.Expect(TAG_OID, &policy) && t.Expect(TAG_SEQUENCE, &imprint) &&
           t.Expect(TAG_INTEGER, &serial) && t.Expect(TAG_GENERALIZED_TIME, &genTime) && TimeText(genTime, time);
}

// The signingTime of an Authenticode countersignature (a SignerInfo).
bool CountersignatureTime(const Der& signerInfo, std::string* time) {
    DerReader r(signerInfo.data, signerInfo.size);
    Der v, sid, alg, attributes;
    if (!r.Expect(TAG_INTEGER, &v) || !r.Next(&sid) || !r.Expect(TAG_SEQUENCE, &alg) ||
        !r.Expect(TAG_CONTEXT_0, &attributes))
        return false;
    bool found = false;
    ForEachAttribute(attributes, [&](const std::string& oid, const Der& values) {
        Der t;
        DerReader vr(values);
        if (oid == "1.2.840.113549.1.9.5" && vr.Next(&t)) found = TimeText(t, time);
        return true;
    });
    return found;
}

bool ReadSignerInfo(const Der& info, const Der& certificates, int depth, SignerFacts* facts,
                    std::vector<SignerFacts>* nested, std::string* error) {
    DerReader r(info);
    Der version, sid, digestAlg, authenticated, encryptionAlg, encrypted, unauthenticated;
    if (!r.Expect(TAG_INTEGER, &version) || !r.Next(&sid) || !r.Expect(TAG_SEQUENCE, &digestAlg)) {
        *error = "the signer's information does not read";
        return false;
    }
    r.Optional(TAG_CONTEXT_0, &authenticated);
    if (!r.Expect(TAG_SEQUENCE, &encryptionAlg) || !r.Expect(TAG_OCTETS, &encrypted)) {
        *error = "the signer's information does not read";
        return false;
    }
    DerReader alg(digestAlg);
    Der algOid;
    if (alg.Expect(TAG_OID, &algOid)) {
        std::string oid = OidText(algOid);
        const char* name = DigestName(oid);
        facts->digestAlgorithm = name ? name : oid;
    }
    if (sid.tag == TAG_SEQUENCE) {
        DerReader s(sid);
        Der issuer, serial;
        if (s.Expect(TAG_SEQUENCE, &issuer) && s.Expect(TAG_INTEGER, &serial) &&
            !FindSubject(certificates, issuer, serial, &facts->subject, &facts->issuer)) {
            facts->subject = "(a certificate the signature does not carry)";
            NameText(issuer, &facts->issuer);
        }
    } else {
        facts->subject = "(named by its key identifier)";
    }
    if (facts->digestAlgorithm.empty()) facts->digestAlgorithm = "(unknown)";
    if (facts->subject.empty()) facts->subject = "(unknown)";
    if (!r.Optional(TAG_CONTEXT_1, &unauthenticated)) return true;
    error->clear();
    bool read = ForEachAttribute(unauthenticated, [&](const std::string& oid, const Der& values) {
        DerReader vr(values);
        Der value;
        while (vr.Next(&value)) {
            std::string time;
            if (oid == "1.3.6.1.4.1.311.3.3.1" && facts->timestamp.empty() && Rfc3161Time(value, &time)) {
                facts->timestamp = time;
                facts->timestampKind = "RFC 3161";
            } else if (oid == "1.2.840.113549.1.9.6" && facts->timestamp.empty() &&
                       CountersignatureTime(value, &time)) {
                facts->timestamp = time;
                facts->timestampKind = "Authenticode";
            } else if (oid == "1.3.6.1.4.1.311.2.4.1" &&
                       !ReadSignedDataAt(value.whole, value.wholeSize, depth + 1, nested, error)) {
                return false;
            }
        }
        return true;
    });
    if (!read && error->empty()) *error = "the signer's unsigned attributes do not read";
    return read;
}

bool ReadSignedDataAt(const unsigned char* der, size_t size, int depth, std::vector<SignerFacts>* out,
                      std::string* error) {
    if (depth > (int)NESTING_MAX) {
        *error = "signatures nested too deep";
        return false;
    }
    auto fail = [&]() {
        *error = "the signature is no PKCS#7 SignedData";
        return false;
    };
    DerReader top(der, size);
    Der contentInfo, oid, explicit0, signedData;
    if (!top.Expect(TAG_SEQUENCE, &contentInfo)) return fail();
    DerReader ci(contentInfo);
    if (!ci.Expect(TAG_OID, &oid) || OidText(oid) != "1.2.840.113549.1.7.2" || !ci.Expect(TAG_CONTEXT_0, &explicit0))
        return fail();
    DerReader e(explicit0);
    if (!e.Expect(TAG_SEQUENCE, &signedData)) return fail();
    DerReader sd(signedData);
    Der version, digests, content, certificates, crls, signerInfos;
    if (!sd.Expect(TAG_INTEGER, &version) || !sd.Expect(TAG_SET, &digests) || !sd.Expect(TAG_SEQUENCE, &content))
        return fail();
    sd.Optional(TAG_CONTEXT_0, &certificates);
    sd.Optional(TAG_CONTEXT_1, &crls);
    if (!sd.Expect(TAG_SET, &signerInfos)) return fail();
    DerReader infos(signerInfos);
    Der info;
    std::vector<SignerFacts> nested;
    bool any = false;
    while (!infos.AtEnd()) {
        if (!infos.Expect(TAG_SEQUENCE, &info)) return fail();
        SignerFacts facts;
        if (!ReadSignerInfo(info, certificates, depth, &facts, &nested, error)) return false;
        out->push_back(facts);
        any = true;
    }
    if (!any) {
        *error = "the signature names no signer";
        return false;
    }
    out->insert(out->end(), nested.begin(), nested.end());
    return true;
}

std::string Offset(uint64_t v) { return std::to_string((unsigned long long)v); }

// The entries of the table: each a PKCS#7 signature, 8-byte aligned, filling
// it to the end.
bool ReadTable(const std::vector<unsigned char>& table, std::vector<SignerFacts>* out, std::string* error) {
    size_t at = 0;
    while (at < table.size()) {
        if (WIN_CERT_HEADER > table.size() - at) {
            *error = "the certificate table ends inside an entry's header";
            return false;
        }
        uint32_t length = (uint32_t)table[at] | (uint32_t)table[at + 1] << 8 | (uint32_t)table[at + 2] << 16 |
                          (uint32_t)table[at + 3] << 24;
        uint16_t revision = (uint16_t)(table[at + 4] | table[at + 5] << 8);
        uint16_t type = (uint16_t)(table[at + 6] | table[at + 7] << 8);
        if (length < WIN_CERT_HEADER || length > table.size() - at) {
            *error = "a certificate table entry of " + std::to_string(length) + " bytes, where " +
                     std::to_string(table.size() - at) + " remain";
            return false;
        }
        if (revision != WIN_CERT_REVISION_2 && revision != WIN_CERT_REVISION_1) {
            *error = "a certificate table entry of revision " + std::to_string(revision) + ", which Windows does not know";
            return false;
        }
        if (type == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
            std::string why;
            if (!ReadSignedDataAt(table.data() + at + WIN_CERT_HEADER, length - WIN_CERT_HEADER, 0, out, &why)) {
                *error = "the certificate table's signature does not read: " + why;
                return false;
            }
        }
        size_t next = at + ((length + 7u) & ~7u);
        if (next > table.size()) next = table.size();  // the last entry's padding may be left out
        at = next;
    }
    return true;
}

}  // namespace

bool ReadSignedData(const unsigned char* der, size_t size, std::vector<SignerFacts>* out, std::string* error) {
    return ReadSignedDataAt(der, size, 0, out, error);
}

void ReadPackageSignature(const PackageSource& source, const std::vector<unsigned char>& image, uint64_t recordsEnd,
                          PackageSignature* out) {
    *out = PackageSignature();
    const uint64_t length = source.size();
    out->trailingBytes = length > recordsEnd ? length - recordsEnd : 0;
    PeHeaders h;
    std::string why;
    if (!ReadPeHeaders(image.data(), image.size(), &h, &why)) return;  // the package's own problem says why
    const uint64_t offset = h.DirRva(PE_DIR_SECURITY, image), size = h.DirSize(PE_DIR_SECURITY, image);
    if (offset == 0 && size == 0) {
        if (out->trailingBytes > 0)
            out->problem = Offset(out->trailingBytes) +
                           " bytes after the records, and the PE header names no certificate table: they are no "
                           "signature (appended by another tool, or damage)";
        return;
    }
    out->tableFound = true;
    out->tableOffset = offset;
    out->tableSize = size;
    // What lies between the records and the table may only be the zeros
    // that align it to 8 bytes; the table must end the file.
    const uint64_t aligned = (recordsEnd + 7) & ~(uint64_t)7;
    if (offset < recordsEnd || offset > aligned || size > length || offset > length - size ||
        offset + size != length) {
        out->problem = "the certificate table the PE header names (" + Offset(size) + " bytes at offset " +
                       Offset(offset) + ") is not what follows the records (they end at " + Offset(recordsEnd) +
                       ", the file at " + Offset(length) + ")";
        return;
    }
    if (size > TABLE_MAX) {
        out->problem = "a certificate table of " + Offset(size) + " bytes, more than a signature takes";
        return;
    }
    std::vector<unsigned char> gap((size_t)(offset - recordsEnd)), table((size_t)size);
    if (!source.ReadAt(recordsEnd, gap.data(), gap.size()) || !source.ReadAt(offset, table.data(), table.size())) {
        out->problem = "the certificate table cannot be read";
        return;
    }
    for (unsigned char b : gap)
        if (b != 0) {
            out->problem = "the bytes between the records and the certificate table are not the zeros that align it";
            return;
        }
    if (!ReadTable(table, &out->signatures, &out->problem)) return;
    if (out->signatures.empty()) out->problem = "the certificate table holds no Authenticode signature";
}

std::string SignerText(const SignerFacts& s) {
    std::string out = s.subject + ", issued by " + s.issuer + ", " + s.digestAlgorithm;
    out += s.timestamp.empty() ? ", no time stamp" : ", time stamp " + s.timestamp + " (" + s.timestampKind + ")";
    return out;
}

std::string SignatureText(const PackageSignature& s) {
    if (!s.Signed()) return "(none)";
    std::string out = SignerText(s.signatures[0]);
    for (size_t i = 1; i < s.signatures.size(); ++i) out += "; nested: " + SignerText(s.signatures[i]);
    return out;
}

namespace {

Json SignerJson(const SignerFacts& s) {
    Json o = Json::object();
    o["subject"] = s.subject;
    o["issuer"] = s.issuer;
    o["digestAlgorithm"] = s.digestAlgorithm;
    o["timestamp"] = TextOrNull(s.timestamp);
    o["timestampKind"] = TextOrNull(s.timestampKind);
    return o;
}

}  // namespace

Json SignatureJson(const PackageSignature& s) {
    if (!s.Signed()) return nullptr;
    Json nested = Json::array();
    for (size_t i = 1; i < s.signatures.size(); ++i) nested.push_back(SignerJson(s.signatures[i]));
    Json o = SignerJson(s.signatures[0]);
    o["nested"] = nested;
    return o;
}

}  // namespace sfxpack
