// SPDX-License-Identifier: Zlib
// The PE resource writer, checked against readers that are not ours:
// every resource kept through a rewrite (grown, shrunk, added to), the code
// and data sections and the relocations unchanged, the headers and the
// checksum consistent for pefile, objdump and wrestool; and the images it
// refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sfxpack/image/pe_image.h"
#include "sfxpack/image/pe_resources.h"
#include "sfxpack/image/pe_writer.h"
#include "support/package_test_support.h"
#include "support/pe_test_support.h"
#include "tests/support/zip_fixture.h"

using namespace package_test;
using namespace pe_test;
using sfxpack::Resource;
using sfxpack::ResourceKey;

namespace {

std::string AsString(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

const sfxpack::PeSection* Section(const sfxpack::PeHeaders& h, const std::string& name) {
    for (const sfxpack::PeSection& s : h.sections)
        if (s.name == name) return &s;
    return nullptr;
}

// The order of the types, and of the names within each, as pefile meets them
// in the directory: "TYPE:NAME NAME ..." per type.
std::vector<std::string> DirectoryOrder(const std::string& dump) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& line : Lines(dump, "resource ")) {
        size_t a = line.find(' ', 9), b = line.find(' ', a + 1);
        std::pair<std::string, std::string> p(line.substr(9, a - 9), line.substr(a + 1, b - a - 1));
        if (pairs.empty() || pairs.back() != p) pairs.push_back(p);  // languages of one name: once
    }
    std::vector<std::string> order;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i == 0 || pairs[i].first != pairs[i - 1].first) order.push_back(pairs[i].first + ":");
        order.back() += " " + pairs[i].second;
    }
    return order;
}

std::string RawBytes(const std::vector<unsigned char>& image, const sfxpack::PeSection& s) {
    return std::string(image.begin() + s.rawPointer, image.begin() + s.rawPointer + s.rawSize);
}

}  // namespace

// The stub's own resources written anew, as they are, grown, shrunk and with
// new ones: every resource reads back the same through our reader and
// pefile; every section but the two that move is byte for byte where it
// was; the relocations are the same blocks at their new place; the checksum
// verifies; objdump and wrestool read the result.
TEST(PeWriter, RewriteKeepsEveryResourceAndTheRest) {
    std::vector<unsigned char> stub = BuiltStub();
    ASSERT_FALSE(stub.empty()) << "SFX_STUB_EXE";
    std::vector<Resource> original;
    std::string why;
    ASSERT_TRUE(sfxpack::ReadResources(stub.data(), stub.size(), &original, &why)) << why;
    ASSERT_EQ(7u, original.size());  // strings, 2 dialogs, icon + group, manifest, descriptor
    sfxpack::PeHeaders before;
    ASSERT_TRUE(sfxpack::ReadPeHeaders(stub.data(), stub.size(), &before, &why)) << why;
    ScratchDir dir;
    WriteBytes(dir / "stub.exe", AsString(stub));
    std::vector<std::string> relocs = Lines(PefileDump(dir / "stub.exe"), "reloc ");
    ASSERT_FALSE(relocs.empty());

    struct Case {
        const char* name;
        std::function<void(std::vector<Resource>&)> edit;
        // The loader finds entries by binary search: names first, ASCII
        // case ignored, then ids ascending.
        std::vector<std::string> order;
    } cases[] = {
        {"as they are", [](std::vector<Resource>&) {}, {}},
        {"one grown by 100 KB past a page",
         [](std::vector<Resource>& r) {
             r.push_back(MakeResource(ResourceKey::Id(10), ResourceKey::Name("BIG"), 0x040A, ZipNoise(100000, 5)));
         },
         {}},
        {"shrunk: the icon and its group gone",
         [](std::vector<Resource>& r) {
             std::vector<Resource> kept;
             for (Resource& x : r)
                 if (x.type.named || (x.type.id != 3 && x.type.id != 14)) kept.push_back(x);
             r = kept;
         },
         {}},
        {"named types and names, two languages, sorted among the rest",
         [](std::vector<Resource>& r) {
             r.push_back(MakeResource(ResourceKey::Name("ZETA"), ResourceKey::Name("b"), 0x0409, "one"));
             r.push_back(MakeResource(ResourceKey::Name("ZETA"), ResourceKey::Name("A"), 0x0409, "two"));
             r.push_back(MakeResource(ResourceKey::Name("alpha"), ResourceKey::Id(7), 0x0409, "three"));
             r.push_back(MakeResource(ResourceKey::Name("alpha"), ResourceKey::Id(7), 0x040A, "four"));
             r.push_back(MakeResource(ResourceKey::Id(1024), ResourceKey::Name("AAA"), 0x040A, ""));
             // An empty one, sorting last.
             r.push_back(MakeResource(ResourceKey::Id(30000), ResourceKey::Id(1), 0, ""));
         },
         {"alpha: #7", "ZETA: A b", "#3: #1", "#5: #101 #102", "#6: #1", "#14: #103", "#24: #1",
          "#1024: AAA MYRESOURCE", "#30000: #1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Resource> want = original;
        c.edit(want);
        sfxpack::RewrittenImage out;
        ASSERT_TRUE(sfxpack::RewriteResources(stub, want, &out, &why)) << why;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(AsString(want[i].data), std::string(out.image.begin() + out.dataFileOffsets[i],
                                                          out.image.begin() + out.dataFileOffsets[i] +
                                                              want[i].data.size()));
        std::vector<Resource> back;
        ASSERT_TRUE(sfxpack::ReadResources(out.image.data(), out.image.size(), &back, &why)) << why;
        EXPECT_EQ(OurResources(want), OurResources(back));
        // SizeOfInitializedData follows the resource section's raw size.
        const sfxpack::PeSection *was = Section(before, ".rsrc"), *now = Section(out.headers, ".rsrc");
        EXPECT_EQ((int64_t)Get32(stub, before.optionalOffset + 8) + now->rawSize - was->rawSize,
                  (int64_t)Get32(out.image, out.headers.optionalOffset + 8));
        // What the loader looks up by name still resolves, in any ASCII case.
        for (const char* name : {"MYRESOURCE", "myResource"}) {
            sfxpack::ResourceLocation loc;
            ASSERT_TRUE(sfxpack::FindNamedResource(out.image.data(), out.image.size(), 1024, name, &loc, &why))
                << name << ": " << why;
            EXPECT_EQ(404u, loc.size);
        }
        sfxpack::ResourceLocation none;
        EXPECT_FALSE(sfxpack::FindNamedResource(out.image.data(), out.image.size(), 1024, "MYRESOURC", &none, &why));

        std::string file = dir / "out.exe";
        WriteBytes(file, AsString(out.image));
        std::string dump = PefileDump(file);
        EXPECT_EQ(1u, Lines(dump, "checksum ok").size()) << dump;
        EXPECT_TRUE(Lines(dump, "warning").empty()) << dump;
        EXPECT_EQ(OurResources(want), PefileResources(dump));
        if (!c.order.empty()) {
            EXPECT_EQ(c.order, DirectoryOrder(dump));
        }
        EXPECT_EQ(relocs, Lines(dump, "reloc ")) << "the relocations, found again through their directory";
        for (const sfxpack::PeSection& s : before.sections) {
            const sfxpack::PeSection* now = Section(out.headers, s.name);
            ASSERT_NE(nullptr, now) << s.name;
            if (s.name == ".rsrc") continue;
            EXPECT_EQ(RawBytes(stub, s), RawBytes(out.image, *now)) << s.name;
            if (s.name != ".reloc") {
                EXPECT_EQ(s.virtualAddress, now->virtualAddress) << s.name;
                EXPECT_EQ(s.rawPointer, now->rawPointer) << s.name;
            }
        }
        std::string text;
        EXPECT_EQ(0, RunShell("objdump -p " + Quote(file), &text)) << text;
        EXPECT_NE(std::string::npos, text.find("Resource Directory [.rsrc]")) << text;
        EXPECT_EQ(0, RunShell("wrestool -l " + Quote(file), &text)) << text;
        EXPECT_NE(std::string::npos, text.find("--type=24 --name=1")) << text;
        EXPECT_NE(std::string::npos, text.find("--type=1024 --name='MYRESOURCE'")) << text;
    }
}

// Images the writer cannot rewrite safely, and damaged resource trees, are
// refused with the reason; a certificate table is dropped, not kept stale.
TEST(PeWriter, RefusesWhatItCannotRewrite) {
    std::vector<unsigned char> stub = BuiltStub();
    ASSERT_FALSE(stub.empty());
    sfxpack::PeHeaders h;
    std::string why;
    ASSERT_TRUE(sfxpack::ReadPeHeaders(stub.data(), stub.size(), &h, &why)) << why;
    std::vector<Resource> resources;
    ASSERT_TRUE(sfxpack::ReadResources(stub.data(), stub.size(), &resources, &why)) << why;
    const sfxpack::PeSection* rsrc = Section(h, ".rsrc");
    ASSERT_NE(nullptr, rsrc);
    size_t dirs = (size_t)h.dirsOffset;
    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&, std::vector<Resource>&)> damage;
        const char* says;
    } cases[] = {
        {"not a program", [](std::vector<unsigned char>& b, std::vector<Resource>&) { b[0] = 'X'; }, "no PE header"},
        {"cut short", [](std::vector<unsigned char>& b, std::vector<Resource>&) { b.resize(b.size() - 100); },
         "cut short"},
        {"a section after the resources that is not the relocations",
         [&](std::vector<unsigned char>& b, std::vector<Resource>&) { Put32(&b, dirs + 8 * 5, 0); },
         "follows the resources"},
        {"bytes after the last section that are no certificate table",
         [](std::vector<unsigned char>& b, std::vector<Resource>&) { b.insert(b.end(), 16, 'x'); },
         "after the program's last section"},
        {"data after a certificate table",
         [&](std::vector<unsigned char>& b, std::vector<Resource>&) {
             uint32_t at = (uint32_t)b.size();
             b.insert(b.end(), 64, 'c');  // a certificate table of 64 bytes...
             Put32(&b, dirs + 8 * 4, at);
             Put32(&b, dirs + 8 * 4 + 4, 64);
             b.insert(b.end(), 16, 'x');  // ...and 16 bytes after it
         },
         "80 bytes after the program's last section"},
        {"another directory pointing into the resources",
         [&](std::vector<unsigned char>& b, std::vector<Resource>&) {
             Put32(&b, dirs + 8 * 6, rsrc->virtualAddress + 16);
             Put32(&b, dirs + 8 * 6 + 4, 28);
         },
         "points into the section .rsrc"},
        // Stubs made by hand to break a layout rule the writer keeps.
        {"a raw pointer past the file's end, with a raw size of 0, at the resource RVA",
         [&](std::vector<unsigned char>& b, std::vector<Resource>&) {
             const sfxpack::PeSection* reloc = Section(h, ".reloc");
             Put32(&b, reloc->headerOffset + 12, rsrc->virtualAddress);
             Put32(&b, reloc->headerOffset + 16, 0);
             Put32(&b, reloc->headerOffset + 20, 0x10000000);
         },
         "the section .reloc's raw data (0 bytes at 268435456) lies outside the file's"},
        {"two sections at the resource RVA",
         [&](std::vector<unsigned char>& b, std::vector<Resource>&) {
             const sfxpack::PeSection* reloc = Section(h, ".reloc");
             Put32(&b, reloc->headerOffset + 12, rsrc->virtualAddress);
             Put32(&b, reloc->headerOffset + 16, 0);
         },
         "the resource directory lies in 2 sections (.rsrc and .reloc); one section must hold it"},
        {"a section's raw data moved after the resources'",
         [&](std::vector<unsigned char>& b, std::vector<Resource>&) {
             const sfxpack::PeSection* tls = Section(h, ".tls");
             uint32_t end = (uint32_t)b.size();
             b.insert(b.end(), b.begin() + tls->rawPointer, b.begin() + tls->rawPointer + tls->rawSize);
             Put32(&b, tls->headerOffset + 20, end);
         },
         "the section .tls follows the resources in the file (the records would overwrite it)"},
        {"two sections overlapping in memory",
         [&](std::vector<unsigned char>& b, std::vector<Resource>&) {
             Put32(&b, Section(h, ".data")->headerOffset + 12, Section(h, ".rdata")->virtualAddress + 0x100);
         },
         "the sections .rdata and .data overlap in memory"},
        {"two sections overlapping in the file",
         [&](std::vector<unsigned char>& b, std::vector<Resource>&) {
             Put32(&b, Section(h, ".data")->headerOffset + 20, Section(h, ".rdata")->rawPointer);
         },
         "the sections .rdata and .data overlap in the file"},
        {"two resources of one type, name and language",
         [](std::vector<unsigned char>&, std::vector<Resource>& r) { r.push_back(r.back()); }, "two resources"},
        {"more names of one type than a directory counts (65535)",
         [](std::vector<unsigned char>&, std::vector<Resource>& r) {
             for (int i = 0; i < 65536; ++i)
                 r.push_back(MakeResource(ResourceKey::Id(10), ResourceKey::Name(("N" + std::to_string(i)).c_str()), 0, ""));
         },
         "too many resources of type #10"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> image = stub;
        std::vector<Resource> list = resources;
        c.damage(image, list);
        sfxpack::RewrittenImage out;
        why.clear();
        EXPECT_FALSE(sfxpack::RewriteResources(image, list, &out, &why)) << c.name;
        EXPECT_NE(std::string::npos, why.find(c.says)) << c.name << ": " << why;
    }

    // A name directory entry that leads back to the root would make the walk
    // go round: the reader refuses a directory reached twice.
    std::vector<unsigned char> loop = stub;
    size_t root = rsrc->rawPointer;
    size_t firstType = root + 16;
    size_t typeDir = root + (Get32(loop, firstType + 4) & 0x7FFFFFFF);
    Put32(&loop, typeDir + 16 + 4, 0x80000000u);
    std::vector<Resource> list;
    EXPECT_FALSE(sfxpack::ReadResources(loop.data(), loop.size(), &list, &why));
    EXPECT_NE(std::string::npos, why.find("reached twice")) << why;

    // A signed stub: the table goes, and with it directory 4.
    ScratchDir dir;
    WriteBytes(dir / "stub.exe", AsString(stub));
    std::string out;
    ASSERT_EQ(0, RunShell("cd " + Quote(dir.path()) +
                              " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=t -keyout k.pem "
                              "-out c.pem 2>/dev/null && osslsigncode sign -certs c.pem -key k.pem -in stub.exe "
                              "-out signed.exe",
                          &out))
        << out;
    std::string signedBytes = ReadBytes(dir / "signed.exe");
    std::vector<unsigned char> signedStub(signedBytes.begin(), signedBytes.end());
    ASSERT_NE(0u, Get32(signedStub, dirs + 8 * 4));
    sfxpack::RewrittenImage rewritten;
    ASSERT_TRUE(sfxpack::RewriteResources(signedStub, resources, &rewritten, &why)) << why;
    EXPECT_EQ(0u, Get32(rewritten.image, dirs + 8 * 4));
    EXPECT_EQ(0u, Get32(rewritten.image, dirs + 8 * 4 + 4));
    sfxpack::RewrittenImage plain;
    ASSERT_TRUE(sfxpack::RewriteResources(stub, resources, &plain, &why)) << why;
    EXPECT_EQ(plain.image.size(), rewritten.image.size());
}

// The checksum taken in pieces (odd lengths, odd starts) is the checksum of
// the whole, and both are what pefile computes, also for a file of odd
// length with bytes after the image.
TEST(PeChecksum, InPiecesAsPefileComputesIt) {
    std::vector<unsigned char> stub = BuiltStub();
    ASSERT_FALSE(stub.empty());
    sfxpack::PeHeaders h;
    std::string why;
    ASSERT_TRUE(sfxpack::ReadPeHeaders(stub.data(), stub.size(), &h, &why)) << why;
    std::string tail = ZipNoise(12345, 9);
    std::vector<unsigned char> file = stub;
    file.insert(file.end(), tail.begin(), tail.end());
    uint32_t whole = sfxpack::ComputePeChecksum(file.data(), file.size(), h.checksumOffset);

    std::vector<unsigned char> zeroed = stub;
    Put32(&zeroed, (size_t)h.checksumOffset, 0);
    sfxpack::PeChecksum image;
    image.Add(zeroed.data(), zeroed.size());
    sfxpack::PeChecksum records(zeroed.size());
    for (size_t at = 0, step = 1; at < tail.size(); at += step, step = step * 3 % 1000 + 1)
        records.Add((const unsigned char*)tail.data() + at, std::min(step, tail.size() - at));
    image.Merge(records);
    EXPECT_EQ(whole, image.Value(file.size()));

    Put32(&file, (size_t)h.checksumOffset, whole);
    ScratchDir dir;
    WriteBytes(dir / "odd.exe", AsString(file));
    std::string dump = PefileDump(dir / "odd.exe");
    EXPECT_EQ(1u, Lines(dump, "checksum ok").size()) << dump;
}

// An empty resource sorting last has its data at the section's very end;
// when the section ends on the file alignment that RVA is the section's end,
// which still reads (an empty resource needs no bytes). Found by fuzzing.
TEST(PeWriter, EmptyResourceAtTheSectionsEnd) {
    std::vector<unsigned char> stub = BuiltStub();
    ASSERT_FALSE(stub.empty());
    std::vector<Resource> base;
    std::string why;
    ASSERT_TRUE(sfxpack::ReadResources(stub.data(), stub.size(), &base, &why)) << why;
    base.push_back(MakeResource(ResourceKey::Id(30000), ResourceKey::Id(1), 0, ""));
    bool tried = false;
    for (size_t pad = 0; pad < 512 && !tried; ++pad) {
        std::vector<Resource> list = base;
        list.push_back(MakeResource(ResourceKey::Id(10), ResourceKey::Id(1), 0, std::string(pad, 'p')));
        sfxpack::ResourceSection section;
        ASSERT_TRUE(sfxpack::BuildResourceSection(list, 0x15000, &section, &why)) << why;
        if (section.bytes.size() % 512 != 0) continue;
        tried = true;
        sfxpack::RewrittenImage out;
        ASSERT_TRUE(sfxpack::RewriteResources(stub, list, &out, &why)) << why;
        std::vector<Resource> back;
        EXPECT_TRUE(sfxpack::ReadResources(out.image.data(), out.image.size(), &back, &why)) << why;
        EXPECT_EQ(OurResources(list), OurResources(back));
    }
    EXPECT_TRUE(tried) << "no padding made the section end on the file alignment";
}
