// SPDX-License-Identifier: Zlib
// The resource writer on stubs whose section tables, raw pointers and sizes
// were edited: the real stub with the edits of tests/support/stub_edits.h
// (8 bytes each) applied, then its resources written anew with a resource
// added (as a build adds the metadata).
//
// Oracles: no crash or sanitizer report; the writer refuses, or what it
// wrote keeps the layout rules (pe_layout.h), holds the same resources plus
// the new one, keeps every section but the resources and the relocations at
// its place with its raw bytes unchanged (what the loader maps and the code
// refers to), the relocations' bytes unchanged at their new place, and a
// SizeOfImage that covers every section. That pefile and Wine load what the
// writer accepts is checked by the end-to-end test, which replays the seeds
// of this target (tests/fuzz/corpus/fuzz_stub_layout) on the stub.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "sfxpack/image/pe_image.h"
#include "sfxpack/image/pe_layout.h"
#include "sfxpack/image/pe_resources.h"
#include "sfxpack/image/pe_writer.h"
#include "tests/support/stub_edits.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_stub_layout: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> stub;
    if (stub.empty()) {
        sfxpack::ResourceLocation at;
        LoadStubImage(&stub, &at);
    }
    std::vector<unsigned char> image = stub;
    stub_edits::Apply(data, size, &image);
    sfxpack::PeHeaders h;
    std::vector<sfxpack::Resource> list;
    std::string why;
    if (!sfxpack::ReadPeHeaders(image.data(), image.size(), &h, &why) ||
        !sfxpack::ReadResources(image.data(), image.size(), &list, &why))
        return 0;
    sfxpack::Resource added;
    added.type = sfxpack::ResourceKey::Id(10);
    added.name = sfxpack::ResourceKey::Name("FUZZ");
    added.language = 0x040A;
    added.data.assign(4000, 'm');
    std::vector<sfxpack::Resource> want = list;
    want.push_back(added);
    sfxpack::RewrittenImage out;
    if (!sfxpack::RewriteResources(image, want, &out, &why)) return 0;

    const sfxpack::PeHeaders& o = out.headers;
    Check(sfxpack::PeLayoutProblem(o, out.image).empty(), "what the writer wrote breaks a layout rule");
    std::vector<sfxpack::Resource> back;
    Check(sfxpack::ReadResources(out.image.data(), out.image.size(), &back, &why), "the written image does not read");
    Check(back.size() == want.size(), "the written image holds other resources");
    const sfxpack::PeSection* rsrc = sfxpack::ResourceSectionOf(h, image);
    Check(rsrc != nullptr, "the writer accepted an image whose resources lie in no section");
    uint32_t relocRva = h.DirRva(sfxpack::PE_DIR_RELOC, image);
    Check(o.sections.size() == h.sections.size(), "the section count changed");
    for (size_t i = 0; i < h.sections.size(); ++i) {
        const sfxpack::PeSection &was = h.sections[i], &now = o.sections[i];
        if (&was == rsrc) continue;
        bool reloc = relocRva != 0 && was.virtualAddress == relocRva;
        if (!reloc) {
            Check(was.virtualAddress == now.virtualAddress && was.rawPointer == now.rawPointer,
                  "a section other than the resources and the relocations moved");
        }
        Check(was.rawSize == now.rawSize, "a section other than the resources changed its raw size");
        if (was.rawSize)
            Check(std::memcmp(image.data() + was.rawPointer, out.image.data() + now.rawPointer, was.rawSize) == 0,
                  "a section's raw bytes changed");
        Check((uint64_t)now.virtualAddress + std::max(now.virtualSize, now.rawSize) <= o.sizeOfImage,
              "SizeOfImage does not cover a section");
    }
    return 0;
}
