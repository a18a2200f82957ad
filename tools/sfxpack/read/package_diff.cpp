// SPDX-License-Identifier: Zlib
// Comparing two packages.
#include "sfxpack/read/package_diff.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "archive/zip_format.h"
#include "sfxpack/image/manifest_level.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/image/package_identity.h"
#include "sfxpack/base/sha256.h"
#include "sfxpack/image/stub_image.h"

namespace sfxpack {
namespace {

const char kNone[] = "(none)";

std::string Text(const char* s, int codePage) { return s[0] ? DisplayName(s, codePage) : kNone; }

// A text as shown, as JSON: null for none.
Json ValueOf(const std::string& shown) { return shown == kNone ? Json() : Json(shown); }

// A setting that differs, as shown and as JSON.
void Compare(PackageDiff* d, const std::string& name, const std::string& key, const std::string& a,
             const std::string& b, const Json& jsonA, const Json& jsonB) {
    if (a != b) d->settings.push_back({name, a, b, key, jsonA, jsonB});
}
// One whose JSON is its text, or null for none.
void Compare(PackageDiff* d, const std::string& name, const std::string& key, const std::string& a,
             const std::string& b) {
    Compare(d, name, key, a, b, ValueOf(a), ValueOf(b));
}

std::string IconText(const Branding& b) { return b.haveIcon ? DescribeIcon(b.icon) : kNone; }

RecordFacts Facts(const RecordView& v, int codePage) {
    RecordFacts f;
    f.name = DisplayName(v.rec.name, codePage);
    f.dateTime = DosDateTimeText(v.rec.dosDateTime);
    if (v.oneMember) {
        f.known = true;
        f.size = v.zip.entries[0].uncompressedSize;
        f.crc32 = v.zip.entries[0].crc32;
    }
    return f;
}

// The descriptors' texts and the names' code pages.
void CompareDescriptors(const PackageScan& a, const PackageScan& b, PackageDiff* d) {
    const PackageDescriptor &da = a.descriptor, &db = b.descriptor;
    int ca = a.identity.codePage, cb = b.identity.codePage;
    Compare(d, "productName", "productName", Text(da.productName, ca), Text(db.productName, cb));
    Compare(d, "command", "command", Text(da.command, ca), Text(db.command, cb));
    Compare(d, "pathPrefix", "pathPrefix", Text(da.pathPrefix, ca), Text(db.pathPrefix, cb));
    // The password as info shows it, and whether two set ones differ (in
    // JSON both are true then, and the text says it).
    std::string pa = da.password[0] ? "set" : "none", pb = db.password[0] ? "set" : "none";
    if (da.password[0] && db.password[0] && std::string(da.password) != db.password) pb = "set, another one";
    Compare(d, "password", "password", pa, pb, Json(da.password[0] != 0), Json(db.password[0] != 0));
    Compare(d, "exit codes", "exitCodes", ExitCodeModeText(da.reserved), ExitCodeModeText(db.reserved));
    Compare(d, "code page", "codePage", std::to_string(ca), std::to_string(cb), Json(ca), Json(cb));
}

// What the images carry: the execution level, the icon, the version
// information, and whether the stubs under them are the same.
void CompareImages(const std::vector<unsigned char>& ia, const std::vector<unsigned char>& ib,
                   const std::vector<unsigned char>& stub, PackageDiff* d) {
    std::string la, lb, why;
    if (!ReadExecutionLevel(ia, &la, &why)) la = kNone;
    if (!ReadExecutionLevel(ib, &lb, &why)) lb = kNone;
    Compare(d, "execution level", "executionLevel", la, lb);
    Branding ba = ReadBranding(ia.data(), ia.size()), bb = ReadBranding(ib.data(), ib.size());
    std::string icA = IconText(ba), icB = IconText(bb);
    if (icA == icB && ba.haveIcon && bb.haveIcon && !SameIconImages(ba.icon, bb.icon)) icB += " (other images)";
    Compare(d, "icon", "icon", icA, icB);
    Compare(d, "languages", "languages", LanguagesText(ba.languages), LanguagesText(bb.languages),
            Json(ba.languages), Json(bb.languages));
    if (ba.haveVersionInfo || bb.haveVersionInfo) {
        std::map<std::string, std::pair<std::string, std::string>> names;
        for (const auto& kv : ba.versionInfo.strings) names[kv.first].first = kv.second;
        for (const auto& kv : bb.versionInfo.strings) names[kv.first].second = kv.second;
        for (const auto& kv : names)
            Compare(d, "version info " + kv.first, "versionInfo.strings." + kv.first,
                    kv.second.first.empty() ? kNone : kv.second.first, kv.second.second.empty() ? kNone : kv.second.second,
                    TextOrNull(kv.second.first), TextOrNull(kv.second.second));
        // A package without version information has no versions (not 0.0.0.0).
        auto file = [](const Branding& b) { return b.haveVersionInfo ? DottedVersion(b.versionInfo.fileVersion) : kNone; };
        auto product = [](const Branding& b) {
            return b.haveVersionInfo ? DottedVersion(b.versionInfo.productVersion) : kNone;
        };
        Compare(d, "file version", "versionInfo.fileVersion", file(ba), file(bb));
        Compare(d, "product version", "versionInfo.productVersion", product(ba), product(bb));
        if (ba.haveVersionInfo && bb.haveVersionInfo)
            Compare(d, "version info language", "versionInfo.language", VersionLanguageText(ba.versionInfo.language),
                    VersionLanguageText(bb.versionInfo.language), Json(ba.versionInfo.language),
                    Json(bb.versionInfo.language));
    }
    StubComparison sc = CompareStubs(ia.data(), ia.size(), ib.data(), ib.size(), stub);
    if (!sc.compared) {
        std::string b = "cannot be compared: " + sc.problem;
        d->settings.push_back({"stub", "?", b, "stub", nullptr, b});
    } else if (!sc.identical) {
        std::string b = "another stub (" + std::to_string(sc.differingBytes) +
                        (sc.differingBytes == 1 ? " byte differs)" : " bytes differ)");
        d->settings.push_back({"stub", "", b, "stub", nullptr, b});
    }
}

enum { PIECE = 1 << 18 };

// The SHA-256 and length of the bytes the stub's reader writes for the
// member: the stored bytes, or the deflate stream inflated to its first
// final block; false when it does not read.
bool MemberDigest(const ZipSpan& zip, const ZipEntry& e, unsigned char digest[SHA256_SIZE], uint64_t* size) {
    uint64_t start;
    if (!ZipEntrySupported(e) || !ZipDataStart(zip, e, &start) || start > zip.size) return false;
    Sha256 h;
    ZipMemberCheck c = ReadZipMember(zip, e, [&](const unsigned char* p, size_t n) { h.Update(p, n); });
    h.Final(digest);
    *size = c.size;
    return c.problem.empty();
}

// Whether the two records' archives are the same bytes; read in pieces.
bool SameArchiveBytes(const DiffInput& a, const RecordView& va, const DiffInput& b, const RecordView& vb) {
    if (va.rec.dataSize != vb.rec.dataSize) return false;
    std::vector<unsigned char> pa(PIECE), pb(PIECE);
    for (uint64_t done = 0; done < (uint64_t)va.rec.dataSize;) {
        size_t n = (size_t)std::min<uint64_t>(PIECE, (uint64_t)va.rec.dataSize - done);
        if (!a.source->ReadAt(va.dataOffset + done, pa.data(), n) ||
            !b.source->ReadAt(vb.dataOffset + done, pb.data(), n) || std::memcmp(pa.data(), pb.data(), n) != 0)
            return false;
        done += n;
    }
    return true;
}

// Whether the stub writes the same bytes for the two records, whose facts
// (size, date, CRC-32) agree: the same archive bytes, else the same
// inflated bytes (two builds of one tree on Linux and Windows deflate
// differently). A CRC-32 can be forced; a SHA-256 cannot.
bool SameContent(const DiffInput& a, const RecordView& va, const DiffInput& b, const RecordView& vb) {
    if (!a.source || !b.source || !va.oneMember || !vb.oneMember) return true;
    if (SameArchiveBytes(a, va, b, vb)) return true;
    unsigned char da[SHA256_SIZE], db[SHA256_SIZE];
    uint64_t sa = 0, sb = 0;
    bool ra = MemberDigest(ZipSpan{a.source.get(), va.dataOffset, (uint64_t)va.rec.dataSize}, va.zip.entries[0], da, &sa);
    bool rb = MemberDigest(ZipSpan{b.source.get(), vb.dataOffset, (uint64_t)vb.rec.dataSize}, vb.zip.entries[0], db, &sb);
    return ra && rb && sa == sb && std::memcmp(da, db, SHA256_SIZE) == 0;
}

// The signatures, and bytes after the records that are none: in JSON
// info's "signature" object, null, or {"problem": "..."} for such bytes.
std::string SignatureShown(const PackageSignature& s) {
    return s.problem.empty() ? SignatureText(s) : "(none: " + s.problem + ")";
}
Json SignatureValue(const PackageSignature& s) {
    if (s.problem.empty()) return SignatureJson(s);
    Json o = Json::object();
    o["problem"] = s.problem;
    return o;
}
void CompareSignatures(const PackageSignature& a, const PackageSignature& b, PackageDiff* d) {
    Compare(d, "signature", "signature", SignatureShown(a), SignatureShown(b), SignatureValue(a), SignatureValue(b));
}

// The records matched by stored name: added, removed, changed, unchanged.
void CompareRecords(const DiffInput& ia, const DiffInput& ib, PackageDiff* d) {
    const PackageScan &a = ia.scan, &b = ib.scan;
    int ca = a.identity.codePage, cb = b.identity.codePage;
    std::map<std::string, const RecordView*> inA;
    for (const RecordView& v : a.records) inA[DisplayName(v.rec.name, ca)] = &v;
    std::map<std::string, bool> seen;
    for (const RecordView& v : b.records) {
        RecordFacts fb = Facts(v, cb);
        auto it = inA.find(fb.name);
        if (it == inA.end()) {
            d->added.push_back(fb);
            continue;
        }
        seen[fb.name] = true;
        RecordFacts fa = Facts(*it->second, ca);
        if (fa.size != fb.size || fa.dateTime != fb.dateTime || fa.crc32 != fb.crc32 || fa.known != fb.known)
            d->changed.push_back({fa, fb});
        else if (!SameContent(ia, *it->second, ib, v))
            d->changed.push_back({fa, fb, true});
        else
            ++d->unchanged;
    }
    for (const RecordView& v : a.records) {
        RecordFacts fa = Facts(v, ca);
        if (!seen.count(fa.name)) d->removed.push_back(fa);
    }
}

}  // namespace

PackageDiff DiffPackages(const DiffInput& a, const DiffInput& b, const std::vector<unsigned char>& stub) {
    PackageDiff d;
    CompareDescriptors(a.scan, b.scan, &d);
    CompareImages(a.image, b.image, stub, &d);
    CompareSignatures(a.signature, b.signature, &d);
    CompareRecords(a, b, &d);
    return d;
}

}  // namespace sfxpack
