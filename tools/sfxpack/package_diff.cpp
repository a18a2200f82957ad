// Comparing two packages.
#include "sfxpack/package_diff.h"

#include <cstdio>
#include <map>

#include "sfxpack/manifest_level.h"
#include "sfxpack/package_identity.h"
#include "sfxpack/source_tree.h"

namespace sfxpack {
namespace {

std::string Text(const char* s, int codePage) { return s[0] ? DisplayName(s, codePage) : "(none)"; }

void Compare(PackageDiff* d, const std::string& name, const std::string& a, const std::string& b) {
    if (a != b) d->settings.push_back({name, a, b});
}

std::string IconText(const Branding& b) { return b.haveIcon ? DescribeIcon(b.icon) : "(none)"; }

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
    Compare(d, "productName", Text(da.productName, ca), Text(db.productName, cb));
    Compare(d, "command", Text(da.command, ca), Text(db.command, cb));
    Compare(d, "pathPrefix", Text(da.pathPrefix, ca), Text(db.pathPrefix, cb));
    // The password as info shows it, and whether two set ones differ.
    std::string pa = da.password[0] ? "set" : "none", pb = db.password[0] ? "set" : "none";
    if (da.password[0] && db.password[0] && std::string(da.password) != db.password) pb = "set, another one";
    Compare(d, "password", pa, pb);
    Compare(d, "code page", std::to_string(ca), std::to_string(cb));
}

// What the images carry: the execution level, the icon, the version
// information, and whether the stubs under them are the same.
void CompareImages(const std::vector<unsigned char>& ia, const std::vector<unsigned char>& ib,
                   const std::vector<unsigned char>& stub, PackageDiff* d) {
    std::string la, lb, why;
    if (!ReadExecutionLevel(ia, &la, &why)) la = "(none)";
    if (!ReadExecutionLevel(ib, &lb, &why)) lb = "(none)";
    Compare(d, "execution level", la, lb);
    Branding ba = ReadBranding(ia.data(), ia.size()), bb = ReadBranding(ib.data(), ib.size());
    std::string icA = IconText(ba), icB = IconText(bb);
    if (icA == icB && ba.haveIcon && bb.haveIcon && !SameIconImages(ba.icon, bb.icon)) icB += " (other images)";
    Compare(d, "icon", icA, icB);
    Compare(d, "languages", LanguagesText(ba.languages), LanguagesText(bb.languages));
    if (ba.haveVersionInfo || bb.haveVersionInfo) {
        std::map<std::string, std::pair<std::string, std::string>> names;
        for (const auto& kv : ba.versionInfo.strings) names[kv.first].first = kv.second;
        for (const auto& kv : bb.versionInfo.strings) names[kv.first].second = kv.second;
        for (const auto& kv : names)
            Compare(d, "version info " + kv.first, kv.second.first.empty() ? "(none)" : kv.second.first,
                    kv.second.second.empty() ? "(none)" : kv.second.second);
        Compare(d, "file version", DottedVersion(ba.versionInfo.fileVersion), DottedVersion(bb.versionInfo.fileVersion));
        Compare(d, "product version", DottedVersion(ba.versionInfo.productVersion),
                DottedVersion(bb.versionInfo.productVersion));
        if (ba.haveVersionInfo && bb.haveVersionInfo) {
            char la[8], lb[8];
            std::snprintf(la, sizeof la, "%04X", (unsigned)ba.versionInfo.language);
            std::snprintf(lb, sizeof lb, "%04X", (unsigned)bb.versionInfo.language);
            Compare(d, "version info language", la, lb);
        }
    }
    StubComparison sc = CompareStubs(ia.data(), ia.size(), ib.data(), ib.size(), stub);
    if (!sc.compared) {
        d->settings.push_back({"stub", "?", "cannot be compared: " + sc.problem});
    } else if (!sc.identical) {
        d->settings.push_back({"stub", "", "another stub (" + std::to_string(sc.differingBytes) +
                                               (sc.differingBytes == 1 ? " byte differs)" : " bytes differ)")});
    }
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
    CompareRecords(a.scan, b.scan, &d);
    return d;
}

}  // namespace sfxpack
