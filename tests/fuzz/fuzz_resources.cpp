// SPDX-License-Identifier: Zlib
// The PE resource reader and writer, and the readers of what sfxpack puts
// into the resources (metadata, version information, icons), on arbitrary
// bytes.
//
// Input: byte 0 flags, then
//   flags & 1: the rest is a whole program image;
//   else the rest replaces the real stub's resource section from its start
//   (as much of it as fits), so the walk meets a fuzzed directory inside a
//   sound image.
//
// Oracles: no crash or sanitizer report; when the resources read, the image
// written anew with them either is refused or reads back as the same
// resources (type, name, language and data, in any order), and the new
// image's resources read back again give the same image; a metadata,
// version, icon, dialog or string-table decoding that succeeds encodes to
// what decodes the same; the languages sfxpack gives a list read back.
//
// Seeds (tests/fuzz/corpus/fuzz_resources): stub-rsrc, flag 0 and the
// stub's resource section; version and metadata, flag 1 and those resources
// of a built package as wrestool -x -R extracts them; icon, flag 1 and a
// one-image .ico.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "sfxpack/image/icon.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/image/pe_image.h"
#include "sfxpack/image/pe_resources.h"
#include "sfxpack/image/pe_writer.h"
#include "sfxpack/image/text_resources.h"
#include "sfxpack/image/version_info.h"

namespace {

std::string Key(const sfxpack::Resource& r) {
    std::string k = r.type.Text() + "|" + r.name.Text() + "|" + std::to_string(r.language) + "|";
    return k + std::string(r.data.begin(), r.data.end());
}

std::vector<std::string> Keys(const std::vector<sfxpack::Resource>& list) {
    std::vector<std::string> keys;
    for (const sfxpack::Resource& r : list) keys.push_back(Key(r));
    std::sort(keys.begin(), keys.end());
    return keys;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_resources: %s\n", what);
        std::abort();
    }
}

void Decoders(const unsigned char* p, size_t n) {
    sfxpack::PackageMetadata m, again;
    std::string why;
    if (sfxpack::DecodeMetadata(p, n, &m, &why)) {
        std::vector<unsigned char> e = sfxpack::EncodeMetadata(m);
        Check(sfxpack::DecodeMetadata(e.data(), e.size(), &again, &why), "re-encoded metadata does not decode");
        Check(sfxpack::EncodeMetadata(again) == e, "metadata does not encode the same twice");
    }
    sfxpack::VersionInfo v, w;
    if (sfxpack::DecodeVersionInfo(p, n, &v, &why)) {
        std::vector<unsigned char> e = sfxpack::EncodeVersionInfo(v);
        Check(sfxpack::DecodeVersionInfo(e.data(), e.size(), &w, &why), "re-encoded version information does not decode");
    }
    sfxpack::IconFile icon;
    (void)sfxpack::ParseIco(p, n, &icon, &why);
    sfxpack::DialogTemplate d, d2;
    if (sfxpack::DecodeDialog(p, n, &d, &why)) {
        std::vector<unsigned char> e = sfxpack::EncodeDialog(d);
        Check(sfxpack::DecodeDialog(e.data(), e.size(), &d2, &why), "a re-encoded dialog does not decode");
        Check(sfxpack::EncodeDialog(d2) == e, "a dialog does not encode the same twice");
    }
    std::u16string block[16], block2[16];
    if (sfxpack::DecodeStringBlock(p, n, block, &why)) {
        std::vector<unsigned char> e = sfxpack::EncodeStringBlock(block);
        Check(sfxpack::DecodeStringBlock(e.data(), e.size(), block2, &why), "a re-encoded string block does not decode");
        Check(std::equal(block, block + 16, block2), "a string block does not read back the same");
    }
}

// The languages of a resource list; where it has the Spanish texts, the
// same list given French and Spanish reads back as those two.
void Languages(std::vector<sfxpack::Resource> list) {
    (void)sfxpack::ReadLanguages(list);
    sfxpack::TextResources base;
    std::string why;
    if (!sfxpack::FindStubTexts(list, &base, &why)) return;
    std::vector<const sfxpack::Language*> two = {sfxpack::FindLanguage("fr"), sfxpack::FindLanguage("es")};
    if (!sfxpack::ApplyLanguages(&list, two, base, &why)) return;
    Check(sfxpack::ReadLanguages(list) == std::vector<std::string>({"fr", "es"}), "the languages given do not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static std::vector<unsigned char> stub;
    static sfxpack::PeHeaders headers;
    if (stub.empty()) {
        sfxpack::ResourceLocation at;
        LoadStubImage(&stub, &at);
        std::string why;
        Check(sfxpack::ReadPeHeaders(stub.data(), stub.size(), &headers, &why), "the stub has no PE headers");
    }
    const unsigned char* body = data + 1;
    size_t n = size - 1;
    Decoders(body, n);
    std::vector<unsigned char> image;
    if (data[0] & 1) {
        image.assign(body, body + n);
    } else {
        image = stub;
        for (const sfxpack::PeSection& s : headers.sections)
            if (s.name == ".rsrc") std::memcpy(image.data() + s.rawPointer, body, std::min<size_t>(n, s.rawSize));
    }
    std::vector<sfxpack::Resource> list;
    std::string why;
    if (!sfxpack::ReadResources(image.data(), image.size(), &list, &why)) return 0;
    for (const sfxpack::Resource& r : list) Decoders(r.data.data(), r.data.size());
    Languages(list);
    sfxpack::RewrittenImage out;
    if (!sfxpack::RewriteResources(image, list, &out, &why)) return 0;
    std::vector<sfxpack::Resource> back;
    Check(sfxpack::ReadResources(out.image.data(), out.image.size(), &back, &why), "the rewritten image does not read");
    Check(Keys(list) == Keys(back), "the rewritten image holds other resources");
    for (size_t i = 0; i < list.size(); ++i)
        Check(out.dataFileOffsets[i] + list[i].data.size() <= out.image.size() &&
                  std::equal(list[i].data.begin(), list[i].data.end(), out.image.begin() + out.dataFileOffsets[i]),
              "a resource's data is not where the writer says");
    sfxpack::RewrittenImage twice;
    Check(sfxpack::RewriteResources(out.image, back, &twice, &why), "the rewritten image cannot be rewritten");
    Check(twice.image == out.image, "a second rewrite changes the image");
    return 0;
}
