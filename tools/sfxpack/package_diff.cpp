// Comparing two packages.
#include "sfxpack/package_diff.h"

#include <cstdio>
#include <map>

#include "sfxpack/cli_values.h"
#include "sfxpack/manifest_level.h"
#include "sfxpack/package_identity.h"
#include "sfxpack/source_tree.h"

namespace sfxpack {
namespace {

const char kNone[] = "(none)";

std::string Text(const char* s, int codePage) { return s[0] ? DisplayName(s, codePage) : kNone; }

// A text as shown, as JSON: null for none.
std::string Json(const std::string& shown) { return shown == kNone ? "null" : JsonString(shown); }

// A setting that differs, as shown and as JSON.
void Compare(PackageDiff* d, const std::string& name, const std::string& key, const std::string& a,
             const std::string& b, const std::string& jsonA, const std::string& jsonB) {
    if (a != b) d->settings.push_back({name, a, b, key, jsonA, jsonB});
}
// One whose JSON is its text, or null for none.
void Compare(PackageDiff* d, const std::string& name, const std::string& key, const std::string& a,
             const std::string& b) {
    Compare(d, name, key, a, b, Json(a), Json(b));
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
    Compare(d, "password", "password", pa, pb, da.password[0] ? "true" : "false", db.password[0] ? "true" : "false");
    Compare(d, "code page", "codePage", std::to_string(ca), std::to_string(cb), std::to_string(ca), std::to_string(cb));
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
    if (ba.haveVersionInfo || bb.haveVersionInfo) {
        std::map<std::string, std::pair<std::string, std::string>> names;
        for (const auto& kv : ba.versionInfo.strings) names[kv.first].first = kv.second;
        for (const auto& kv : bb.versionInfo.strings) names[kv.first].second = kv.second;
        for (const auto& kv : names)
            Compare(d, "version info " + kv.first, "versionInfo.strings." + kv.first,
                    kv.second.first.empty() ? kNone : kv.second.first, kv.second.second.empty() ? kNone : kv.second.second,
                    kv.second.first.empty() ? "null" : JsonString(kv.second.first),
                    kv.second.second.empty() ? "null" : JsonString(kv.second.second));
        Compare(d, "file version", "versionInfo.fileVersion", DottedVersion(ba.versionInfo.fileVersion),
                DottedVersion(bb.versionInfo.fileVersion));
        Compare(d, "product version", "versionInfo.productVersion", DottedVersion(ba.versionInfo.productVersion),
                DottedVersion(bb.versionInfo.productVersion));
    }
    StubComparison sc = CompareStubs(ia.data(), ia.size(), ib.data(), ib.size(), stub);
    if (!sc.compared) {
        std::string b = "cannot be compared: " + sc.problem;
        d->settings.push_back({"stub", "?", b, "stub", "null", JsonString(b)});
    } else if (!sc.identical) {
        std::string b = "another stub (" + std::to_string(sc.differingBytes) +
                        (sc.differingBytes == 1 ? " byte differs)" : " bytes differ)");
        d->settings.push_back({"stub", "", b, "stub", "null", JsonString(b)});
    }
}

// The signatures, and bytes after the records that are none: in JSON
// info's "signature" object, null, or {"problem": "..."} for such bytes.
std::string SignatureShown(const PackageSignature& s) {
    return s.problem.empty() ? SignatureText(s) : "(none: " + s.problem + ")";
}
std::string SignatureValue(const PackageSignature& s) {
    return s.problem.empty() ? SignatureJson(s) : "{\"problem\": " + JsonString(s.problem) + "}";
}
void CompareSignatures(const PackageSignature& a, const PackageSignature& b, PackageDiff* d) {
    Compare(d, "signature", "signature", SignatureShown(a), SignatureShown(b), SignatureValue(a), SignatureValue(b));
}

// The records matched by stored name: added, removed, changed, unchanged.
void CompareRecords(const PackageScan& a, const PackageScan& b, PackageDiff* d) {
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
    CompareRecords(a.scan, b.scan, &d);
    return d;
}

}  // namespace sfxpack
