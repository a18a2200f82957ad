// SPDX-License-Identifier: Zlib
// Stub comparison and branding of a package.
#include "sfxpack/image/package_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/texts.h"
#include "sfxpack/image/manifest_level.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/image/pe_writer.h"
#include "sfxpack/image/text_resources.h"

namespace sfxpack {
namespace {

// Compares the stub parts of packages and reads back a package's icon, languages and version
// information. For a comparison, Reference first collects from the built-in stub the resources
// that sfxpack writes, the manifest level and the texts. Normalize then puts these into a copy of
// each image in place of the image's own, and Compare counts the bytes that still differ. Both
// sides pass through the same resource writer, so its layout does not count as a difference.
// ReadBranding works apart from this, on the resource list as it stands.
bool IsType(const Resource& r, uint16_t type) { return !r.type.named && r.type.id == type; }

// The resources that sfxpack writes, as one stub has them.
struct StubOwn {
    std::vector<Resource> own;  // descriptor, the icon group and its images, version information
    std::string level;
    bool haveTexts = false;     // the stub's Spanish texts, to make the other languages from
    TextResources texts;
};

// Type, name, language and the raw data in one string, so that two sets of resources can be sorted
// and compared whatever order they were read in.
std::string TextKey(const Resource& r) {
    return r.type.Text() + "|" + r.name.Text() + "|" + std::to_string(r.language) + "|" +
           std::string(r.data.begin(), r.data.end());
}

// The image's texts when they are exactly what sfxpack writes for their
// languages from the reference's Spanish ones: then they are sfxpack's
// setting, not the stub's, and give way to the reference's own. Texts of
// any other kind stay, and tell another stub.
void NormalizeTexts(std::vector<Resource>* list, const StubOwn& reference) {
    if (!reference.haveTexts) return;
    std::vector<const Language*> languages;
    for (const std::string& code : ReadLanguages(*list)) {
        const Language* l = FindLanguage(code);
        // Texts that are not sfxpack's come as a code like "0x0419", which is no known language:
        // the list is left untouched and the comparison sees them.
        if (l == nullptr) return;
        languages.push_back(l);
    }
    if (languages.empty()) return;
    std::vector<Resource> expected;
    std::string why;
    if (!ApplyLanguages(&expected, languages, reference.texts, &why)) return;
    std::vector<std::string> want, have;
    for (const Resource& r : expected) want.push_back(TextKey(r));
    std::vector<Resource> kept;
    for (Resource& r : *list) {
        if (IsTextResource(r))
            have.push_back(TextKey(r));
        else
            kept.push_back(std::move(r));
    }
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    if (want != have) return;
    // The reference's three text resources stand in for the whole set, whether the package had one
    // language or several.
    for (const Resource* r : {&reference.texts.strings, &reference.texts.progress, &reference.texts.password})
        kept.push_back(*r);
    *list = std::move(kept);
}

// Separates what Normalize takes from the reference from what it compares. An icon image has
// nothing of its own to tell it by, so it is recognised by its id: groupIcons must come from the
// icon group of the same list, and an image that this group does not name counts as the stub's.
bool IsSfxpackWritten(const Resource& r, const std::vector<uint16_t>& groupIcons) {
    if (r.type.Matches(ResourceKey::Id(SFX_DESCRIPTOR_TYPE)) && r.name.Matches(ResourceKey::Name(SFX_DESCRIPTOR_NAME)))
        return true;
    if (r.type.Matches(ResourceKey::Id(METADATA_RESOURCE_TYPE)) && r.name.Matches(ResourceKey::Name(kMetadataResourceName)))
        return true;
    if (IsType(r, RT_VERSION_TYPE) && r.name.Matches(ResourceKey::Id(VERSION_RESOURCE_ID))) return true;
    if (IsType(r, RT_GROUP_ICON_TYPE) && r.name.Matches(ResourceKey::Id(STUB_ICON_GROUP))) return true;
    if (IsType(r, RT_ICON_TYPE) && !r.name.named)
        for (uint16_t id : groupIcons)
            if (id == r.name.id) return true;
    return false;
}

std::vector<uint16_t> IconIds(const std::vector<Resource>& list) {
    std::vector<uint16_t> ids;
    // A group is a 6-byte header and 14-byte entries, each with its image's id in the last two
    // bytes, low byte first. The first id is at 6 + 12 = 18 and the next at 32, so a group of 34
    // bytes gives two ids; an entry cut short gives none.
    for (const Resource& r : list)
        if (IsType(r, RT_GROUP_ICON_TYPE) && r.name.Matches(ResourceKey::Id(STUB_ICON_GROUP)))
            for (size_t at = 6 + 12; at + 2 <= r.data.size(); at += 14)
                ids.push_back((uint16_t)(r.data[at] | (r.data[at + 1] << 8)));
    return ids;
}

// The image as a bare stub: what sfxpack writes replaced by `reference`'s.
bool Normalize(const std::vector<unsigned char>& image, const StubOwn& reference, std::vector<unsigned char>* out,
               std::string* error) {
    std::vector<unsigned char> copy = image;
    std::string level, why;
    // An image whose level does not read is left as it is, and so is every image when the
    // reference has no level. A level that has no room in the manifest ends the comparison, with
    // the reason in error.
    if (!reference.level.empty() && ReadExecutionLevel(copy, &level, &why) && level != reference.level &&
        !SetExecutionLevel(&copy, reference.level, error))
        return false;
    std::vector<Resource> list, kept;
    // Read only after the level is set, so that the manifest in the list already carries the
    // reference's level.
    if (!ReadResources(copy.data(), copy.size(), &list, error)) return false;
    // Taken before the loop below moves the resources, the icon group among them, out of the list.
    std::vector<uint16_t> icons = IconIds(list);
    NormalizeTexts(&list, reference);
    for (Resource& r : list)
        if (!IsSfxpackWritten(r, icons)) kept.push_back(std::move(r));
    kept.insert(kept.end(), reference.own.begin(), reference.own.end());
    RewrittenImage rewritten;
    if (!RewriteResources(copy, kept, &rewritten, error)) return false;
    // The checksum follows from the rest: not counted as a difference.
    std::memset(rewritten.image.data() + rewritten.headers.checksumOffset, 0, 4);
    *out = std::move(rewritten.image);
    return true;
}

}  // namespace



namespace {

// Only resources that do not read are a failure here. Without texts NormalizeTexts does nothing,
// and without a level Normalize leaves each image its own, so the reasons for these two are
// dropped.
bool Reference(const std::vector<unsigned char>& stub, StubOwn* reference, std::string* error) {
    std::vector<Resource> stubResources;
    std::string why;
    if (!ReadResources(stub.data(), stub.size(), &stubResources, &why)) {
        *error = "the built-in stub's resources do not read: " + why;
        return false;
    }
    std::vector<uint16_t> icons = IconIds(stubResources);
    for (const Resource& r : stubResources)
        if (IsSfxpackWritten(r, icons)) reference->own.push_back(r);
    reference->haveTexts = FindStubTexts(stubResources, &reference->texts, &why);
    (void)ReadExecutionLevel(stub, &reference->level, &why);
    return true;
}

StubComparison Compare(const std::vector<unsigned char>& x, const std::vector<unsigned char>& y,
                       const StubOwn& reference) {
    StubComparison c;
    std::vector<unsigned char> nx, ny;
    // On failure compared stays false and problem says why; identical is false then too, so
    // callers must look at compared first.
    if (!Normalize(x, reference, &nx, &c.problem) || !Normalize(y, reference, &ny, &c.problem)) return c;
    c.compared = true;
    size_t common = nx.size() < ny.size() ? nx.size() : ny.size();
    for (size_t i = 0; i < common; ++i) c.differingBytes += nx[i] != ny[i];
    // Bytes beyond the shorter image count as differing: 1000 and 1010 bytes with 3 unequal among
    // the first 1000 give 13.
    c.differingBytes += (nx.size() > ny.size() ? nx.size() - ny.size() : ny.size() - nx.size());
    c.identical = c.differingBytes == 0;
    return c;
}

}  // namespace

// The stub serves twice, as the reference and as the left side. It is normalized as well, because
// its resources must be laid out by the same writer as the package's.
StubComparison CompareStub(const unsigned char* image, size_t size, const std::vector<unsigned char>& stub) {
    StubComparison c;
    StubOwn reference;
    if (!Reference(stub, &reference, &c.problem)) return c;
    return Compare(stub, std::vector<unsigned char>(image, image + size), reference);
}

// The stub gives only the reference values; the images are compared with each other. Two packages
// can thus be identical here and both differ from this stub.
StubComparison CompareStubs(const unsigned char* a, size_t aSize, const unsigned char* b, size_t bSize,
                            const std::vector<unsigned char>& stub) {
    StubComparison c;
    StubOwn reference;
    if (!Reference(stub, &reference, &c.problem)) return c;
    return Compare(std::vector<unsigned char>(a, a + aSize), std::vector<unsigned char>(b, b + bSize), reference);
}

// Only resources that do not read end this early. A missing icon just leaves haveIcon false,
// without a reason in problem.
Branding ReadBranding(const unsigned char* image, size_t size) {
    Branding b;
    std::vector<Resource> list;
    if (!ReadResources(image, size, &list, &b.problem)) return b;
    std::string why;
    b.haveIcon = ReadIconGroup(list, STUB_ICON_GROUP, &b.icon, &why);
    b.languages = ReadLanguages(list);
    // With several version resources, in different languages, the first that decodes is taken and
    // the later ones are not looked at.
    for (const Resource& r : list)
        if (IsType(r, RT_VERSION_TYPE) && r.name.Matches(ResourceKey::Id(VERSION_RESOURCE_ID)) && !b.haveVersionInfo) {
            b.haveVersionInfo = DecodeVersionInfo(r.data.data(), r.data.size(), &b.versionInfo, &why);
            if (!b.haveVersionInfo) b.problem = why;
        }
    return b;
}

std::string LanguagesText(const std::vector<std::string>& languages) {
    if (languages.empty()) return "(none)";
    std::string s = languages[0];
    // The mark appears from two languages on. The first of the list must be the fallback, as
    // nothing here checks it.
    if (languages.size() > 1) s += " (fallback)";
    for (size_t i = 1; i < languages.size(); ++i) s += ", " + languages[i];
    return s;
}

std::string DottedVersion(const uint16_t v[4]) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

std::string VersionLanguageText(uint16_t language) {
    // Four hex digits and the terminator take 5 bytes, the most a 16-bit language can need: 0x40A
    // gives "040A".
    char text[8];
    std::snprintf(text, sizeof text, "%04X", (unsigned)language);
    return text;
}

}  // namespace sfxpack
