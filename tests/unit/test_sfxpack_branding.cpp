// SPDX-License-Identifier: Zlib
// The package's icon and version information: .ico files read and refused,
// the icon group and the VS_VERSIONINFO written into the stub's resources,
// read back by our readers and by pefile and wrestool.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sfxpack/image/icon.h"
#include "sfxpack/image/stub_image.h"
#include "sfxpack/image/version_info.h"
#include "support/package_test_support.h"
#include "support/pe_test_support.h"
#include "tests/support/ico_fixture.h"

using namespace package_test;
using namespace pe_test;

namespace {

sfxpack::IconFile Parse(const std::string& ico) {
    sfxpack::IconFile icon;
    std::string why;
    EXPECT_TRUE(sfxpack::ParseIco((const unsigned char*)ico.data(), ico.size(), &icon, &why)) << why;
    return icon;
}

std::string AsString(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

// Every image of the file, with its size and depth from its own header:
// bitmaps of several sizes and a PNG-compressed 256x256 entry.
TEST(Icon, ReadsEveryImage) {
    IcoFixture f;
    f.Bitmap(16, 0xFF0000).Bitmap(32, 0x00FF00).Bitmap(48, 0x0000FF).Png(256, 0x123456);
    sfxpack::IconFile icon = Parse(f.File());
    ASSERT_EQ(4u, icon.images.size());
    EXPECT_EQ("16x16 32-bit, 32x32 32-bit, 48x48 32-bit, 256x256 PNG", sfxpack::DescribeIcon(icon));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(f.images[i].data, AsString(icon.images[i].data)) << i;
    EXPECT_EQ(32, icon.images[3].bitCount);
}

// What is not an icon, or is cut short, is refused with the reason.
TEST(Icon, RefusesWhatIsNotOne) {
    std::string good = IcoFixture().Bitmap(16, 0xFF0000).Bitmap(32, 0xFF).File();
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"empty file", "", "shorter than its header"},
        {"a PNG file", IcoFixture().Png(16, 0).images[0].data,
         "not an icon file but a PNG image (renamed .ico?); an .ico holds it as one of its images: icotool -c"},
        {"a BMP file", "BM" + std::string(60, '\0'), "not an icon file but a BMP image (renamed .ico?)"},
        {"a text", "just text", "not an icon file (no .ico header)"},
        {"a cursor", std::string("\0\0\2\0\1\0", 6) + good.substr(6), "a cursor"},
        {"no images", std::string("\0\0\1\0\0\0", 6), "no images"},
        {"directory cut short", good.substr(0, 6 + 16 + 8), "cut short: the directory of 2 images"},
        {"last image cut short", good.substr(0, good.size() - 1), "cut short: image 2 ends at byte"},
        {"image overlapping the directory",
         [&] {
             std::string b = good;
             b[6 + 12] = 6;  // image 1 at offset 6
             b[6 + 13] = b[6 + 14] = b[6 + 15] = 0;
             return b;
         }(),
         "overlaps the directory"},
        {"image neither PNG nor bitmap",
         [&] {
             std::string b = good;
             b[38] = 12;  // the first image's header: a core header, no icon's
             return b;
         }(),
         "image 1 is neither a PNG nor a bitmap"},
        {"bitmap of 300 pixels",
         [&] {
             std::string b = good;
             b[38 + 4] = (char)(300 & 0xFF);  // the first image's width
             b[38 + 5] = (char)(300 >> 8);
             return b;
         }(),
         "300x16 pixels"},
    };
    for (const Case& c : cases) {
        sfxpack::IconFile icon;
        std::string why;
        EXPECT_FALSE(sfxpack::ParseIco((const unsigned char*)c.bytes.data(), c.bytes.size(), &icon, &why)) << c.name;
        EXPECT_NE(std::string::npos, why.find(c.says)) << c.name << ": " << why;
    }
}

// Dotted versions: 1 to 4 numbers below 65536, missing ones 0.
TEST(VersionInfo, DottedVersions) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t v[4];
    } cases[] = {
        {"1", true, {1, 0, 0, 0}},          {"1.2", true, {1, 2, 0, 0}},   {"1.2.3.4", true, {1, 2, 3, 4}},
        {"65535.0.0.65535", true, {65535, 0, 0, 65535}},                   {"007.1", true, {7, 1, 0, 0}},
        {"", false, {}},                    {"1.", false, {}},             {".1", false, {}},
        {"1..2", false, {}},                {"1.2.3.4.5", false, {}},      {"65536", false, {}},
        {"1.a", false, {}},                 {"-1", false, {}},             {" 1", false, {}},
        {"1.2 ", false, {}},                {"1.000000", false, {}},
    };
    for (const Case& c : cases) {
        uint16_t v[4] = {9, 9, 9, 9};
        std::string why;
        EXPECT_EQ(c.ok, sfxpack::ParseDottedVersion(c.text, v, &why)) << '"' << c.text << '"';
        if (c.ok) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(c.v[i], v[i]) << c.text << " part " << i;
        } else {
            EXPECT_NE(std::string::npos, why.find("1 to 4 numbers from 0 to 65535")) << why;
        }
    }
}

// NAME=VALUE: the seven names in any case; anything else is refused with
// the list; a value that is not UTF-8 or too long, or a bad version, too.
TEST(VersionInfo, AssignmentsAndTheirErrors) {
    std::string name, value, why;
    ASSERT_TRUE(sfxpack::ParseVersionAssignment("companyname=Zandrel S.A.=ok", &name, &value, &why)) << why;
    EXPECT_EQ("CompanyName", name);
    EXPECT_EQ("Zandrel S.A.=ok", value);
    for (const char* bad : {"Remarks=x", "ProductName", "=x"}) {
        EXPECT_FALSE(sfxpack::ParseVersionAssignment(bad, &name, &value, &why)) << bad;
    }
    EXPECT_NE(std::string::npos, why.find("NAME=VALUE")) << why;
    EXPECT_FALSE(sfxpack::ParseVersionAssignment("Remarks=x", &name, &value, &why));
    EXPECT_NE(std::string::npos, why.find("unknown name \"Remarks\" (known: ProductName, ProductVersion")) << why;
    // Every standard name Windows defines is known.
    for (const char* known : {"Comments", "CompanyName", "FileDescription", "FileVersion", "InternalName",
                              "LegalCopyright", "LegalTrademarks", "OriginalFilename", "PrivateBuild", "ProductName",
                              "ProductVersion", "SpecialBuild"}) {
        EXPECT_TRUE(sfxpack::ParseVersionAssignment(std::string(known) + "=x", &name, &value, &why)) << why;
        EXPECT_EQ(known, name);
    }

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> set;
        const char* says;
    } cases[] = {
        {"bad version", {{"FileVersion", "70000"}}, "FileVersion: \"70000\" starts with 70000, above 65535"},
        {"not UTF-8", {{"CompanyName", "Zandrel \xF1"}}, "not UTF-8"},
        {"too long", {{"FileDescription", std::string(1025, 'x')}}, "1025 characters; at most 1024"},
    };
    for (const Case& c : cases) {
        sfxpack::VersionInfo v;
        EXPECT_FALSE(sfxpack::ApplyVersionAssignments(c.set, &v, &why)) << c.name;
        EXPECT_NE(std::string::npos, why.find(c.says)) << c.name << ": " << why;
    }
}

// One version given stands for both while the two are one (absent, or the
// same text); a product whose file version went its own way keeps it.
TEST(VersionInfo, OneVersionStandsForBothWhileTheyAreOne) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> before, given;
        const char *file, *product;
    } cases[] = {
        {"none before", {}, {{"ProductVersion", "2"}}, "2", "2"},
        {"the same before", {{"ProductVersion", "1.2"}, {"FileVersion", "1.2"}}, {{"ProductVersion", "1.3"}}, "1.3", "1.3"},
        {"the file version its own", {{"ProductVersion", "1.2"}, {"FileVersion", "5.0.1"}}, {{"ProductVersion", "1.3"}},
         "5.0.1", "1.3"},
        {"both given", {}, {{"FileVersion", "7.1"}, {"ProductVersion", "7"}}, "7.1", "7"},
    };
    for (const Case& c : cases) {
        sfxpack::VersionInfo v;
        std::string why;
        ASSERT_TRUE(sfxpack::ApplyVersionAssignments(c.before, &v, &why)) << why;
        ASSERT_TRUE(sfxpack::ApplyVersionAssignments(c.given, &v, &why)) << why;
        ASSERT_NE(nullptr, v.Get("FileVersion")) << c.name;
        EXPECT_EQ(c.file, *v.Get("FileVersion")) << c.name;
        EXPECT_EQ(c.product, *v.Get("ProductVersion")) << c.name;
        uint16_t fixed[4];
        ASSERT_TRUE(sfxpack::ParseDottedVersion(c.file, fixed, &why));
        EXPECT_EQ(fixed[0], v.fileVersion[0]) << c.name;
        EXPECT_EQ(fixed[1], v.fileVersion[1]) << c.name;
    }
}

// Version texts are free, as Windows has them; the fixed fields take the
// numbers a text starts with, or the other version's, and a clear error
// when neither has any.
TEST(VersionInfo, FreeTextVersionsAndTheirFixedFields) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> given;
        uint16_t file[4], product[4];
        const char* error;  // part of the message, or "" when accepted
    } cases[] = {
        {{{"ProductVersion", "1.2.3-beta"}}, {1, 2, 3, 0}, {1, 2, 3, 0}, ""},
        {{{"ProductVersion", "1.2.3+build.7"}}, {1, 2, 3, 0}, {1, 2, 3, 0}, ""},
        {{{"FileVersion", "10.0.19041.1 (WinBuild.160101.0800)"}}, {10, 0, 19041, 1}, {10, 0, 19041, 1}, ""},
        {{{"FileVersion", "1.2.3.4.5"}}, {1, 2, 3, 4}, {1, 2, 3, 4}, ""},
        {{{"FileVersion", "2."}}, {2, 0, 0, 0}, {2, 0, 0, 0}, ""},
        {{{"ProductVersion", "Release seven"}, {"FileVersion", "7.0"}}, {7, 0, 0, 0}, {7, 0, 0, 0}, ""},
        {{{"ProductVersion", "2024 edition"}, {"FileVersion", "3.1"}}, {3, 1, 0, 0}, {2024, 0, 0, 0}, ""},
        {{{"ProductVersion", "beta"}}, {}, {},
         "--version-info ProductVersion: \"beta\" starts with no version number, and Windows' fixed version field "
         "needs one"},
        {{{"ProductVersion", "Release"}, {"FileVersion", "v7"}}, {}, {}, "--version-info FileVersion: \"v7\""},
        {{{"FileVersion", "70000.1"}}, {}, {},
         "--version-info FileVersion: \"70000.1\" starts with 70000, above 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given[0].second);
        sfxpack::VersionInfo v;
        std::string why;
        bool ok = sfxpack::ApplyVersionAssignments(c.given, &v, &why);
        if (*c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(0u, why.find(c.error)) << why;
            continue;
        }
        ASSERT_TRUE(ok) << why;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c.file[i], v.fileVersion[i]) << "file " << i;
            EXPECT_EQ(c.product[i], v.productVersion[i]) << "product " << i;
        }
        for (const auto& [name, text] : c.given) EXPECT_EQ(text, *v.Get(name));  // the text as given
    }
}

// The version information round trip: UTF-8 in, UTF-16 in the resource,
// UTF-8 out; one version given stands for both; names keep their order.
TEST(VersionInfo, RoundTrip) {
    sfxpack::VersionInfo v;
    std::string why;
    ASSERT_TRUE(sfxpack::ApplyVersionAssignments({{"OriginalFilename", "setup.exe"},
                                                  {"ProductName", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89"},
                                                  {"ProductVersion", "2.5.1"},
                                                  {"LegalCopyright", "\xC2\xA9 2024"}},
                                                 &v, &why))
        << why;
    std::vector<unsigned char> bytes = sfxpack::EncodeVersionInfo(v);
    sfxpack::VersionInfo back;
    ASSERT_TRUE(sfxpack::DecodeVersionInfo(bytes.data(), bytes.size(), &back, &why)) << why;
    std::vector<std::pair<std::string, std::string>> want = {
        {"ProductName", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89"},
        {"ProductVersion", "2.5.1"},
        {"FileVersion", "2.5.1"},
        {"LegalCopyright", "\xC2\xA9 2024"},
        {"OriginalFilename", "setup.exe"}};
    EXPECT_EQ(want, back.strings);
    for (const uint16_t* f : {back.fileVersion, back.productVersion}) {
        EXPECT_EQ(2, f[0]);
        EXPECT_EQ(5, f[1]);
        EXPECT_EQ(1, f[2]);
        EXPECT_EQ(0, f[3]);
    }
    for (size_t n = 0; n < bytes.size(); n += 7)
        EXPECT_FALSE(sfxpack::DecodeVersionInfo(bytes.data(), n, &back, &why) && back.strings == want) << n;
}

// The stub prepared with an icon and version information: every other
// resource as it was, the old icon image gone, the new group naming one
// RT_ICON per image; pefile reads the version strings, the fixed versions
// and the translation as we wrote them; wrestool extracts the group as an
// .ico with the images we gave.
TEST(StubImage, IconAndVersionThroughReadersNotOurs) {
    std::vector<unsigned char> stub = BuiltStub();
    ASSERT_FALSE(stub.empty());
    IcoFixture f;
    f.Bitmap(16, 0xFF0000).Bitmap(32, 0x00FF00).Png(256, 0x0000FF);
    sfxpack::StubSettings s;
    s.haveIcon = true;
    s.icon = Parse(f.File());
    s.haveVersionInfo = true;
    std::string why;
    ASSERT_TRUE(sfxpack::ApplyVersionAssignments({{"ProductName", "Demo \xC3\xB1"},
                                                  {"FileVersion", "1.2.3.4"},
                                                  {"ProductVersion", "1.2"},
                                                  {"CompanyName", "Zandrel"}},
                                                 &s.versionInfo, &why))
        << why;
    sfxpack::PackageMetadata meta;
    sfxpack::PreparedStub out;
    ASSERT_TRUE(sfxpack::PrepareStubImage(stub, s, meta, &out, &why)) << why;

    std::vector<sfxpack::Resource> before, after;
    ASSERT_TRUE(sfxpack::ReadResources(stub.data(), stub.size(), &before, &why)) << why;
    ASSERT_TRUE(sfxpack::ReadResources(out.image.data(), out.image.size(), &after, &why)) << why;
    auto without = [](const std::vector<sfxpack::Resource>& list, std::vector<int> types) {
        std::vector<sfxpack::Resource> kept;
        for (const sfxpack::Resource& r : list) {
            bool drop = false;
            for (int t : types) drop = drop || (!r.type.named && r.type.id == t);
            if (!drop) kept.push_back(r);
        }
        return kept;
    };
    // Strings, dialogs, manifest and descriptor unchanged; the metadata added.
    EXPECT_EQ(OurResources(without(before, {3, 14})), OurResources(without(after, {3, 14, 16, 10})));
    sfxpack::IconFile group;
    ASSERT_TRUE(sfxpack::ReadIconGroup(after, sfxpack::STUB_ICON_GROUP, &group, &why)) << why;
    ASSERT_EQ(3u, group.images.size());
    size_t icons = 0;
    for (const sfxpack::Resource& r : after) icons += !r.type.named && r.type.id == 3;
    EXPECT_EQ(3u, icons) << "the stub's own icon image went with its group";

    ScratchDir dir;
    std::string exe = dir / "stub.exe";
    WriteBytes(exe, AsString(out.image));
    std::string dump = PefileDump(exe);
    EXPECT_EQ(1u, Lines(dump, "checksum ok").size()) << dump;
    EXPECT_EQ((std::vector<std::string>{"fixed 1.2.3.4 1.2.0.0"}), Lines(dump, "fixed ")) << dump;
    EXPECT_EQ((std::vector<std::string>{"version 040A04B0 ProductName=Demo \xC3\xB1", "version 040A04B0 ProductVersion=1.2",
                                        "version 040A04B0 FileVersion=1.2.3.4", "version 040A04B0 CompanyName=Zandrel"}),
              Lines(dump, "version "))
        << dump;
    EXPECT_EQ((std::vector<std::string>{"translation 0x040a 0x04b0"}), Lines(dump, "translation ")) << dump;
    std::string text;
    ASSERT_EQ(0, RunShell("cd " + Quote(dir.path()) + " && wrestool -x --type=14 --name=103 -o back.ico stub.exe", &text))
        << text;
    // wrestool 0.32 writes 48 bytes more after a PNG image, for a program
    // linked with windres's resources as well: the .ico we gave comes first.
    std::string back = ReadBytes(dir / "back.ico"), given = f.File();
    EXPECT_TRUE(back.compare(0, given.size(), given) == 0) << "wrestool's .ico differs from the one given";
}
