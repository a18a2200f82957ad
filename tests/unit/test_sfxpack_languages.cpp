// SPDX-License-Identifier: Zlib
// Packages in several languages: the table of translations (every text
// there, in its code page, within the stub's buffers, with the Spanish
// placeholders), the string-block and dialog codecs on the stub's own
// resources, and what build, repack, info and diff make of --language.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "sfxpack/cli/cli_values.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/image/languages.h"
#include "sfxpack/image/pe_resources.h"
#include "sfxpack/image/pe_writer.h"
#include "sfxpack/image/text_resources.h"
#include "sfxpack/base/utf8.h"
#include "sfxpack/image/version_info.h"
#include "support/package_test_support.h"
#include "support/pe_test_support.h"

using namespace package_test;
using namespace pe_test;
using sfxpack::Language;
using sfxpack::Resource;

namespace {

// The printf conversions of a text, in order ("%s%d"); "%%" counts as text.
std::string Placeholders(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '%') {
            if (i + 1 < s.size() && s[i + 1] == '%') {
                ++i;
                continue;
            }
            out += s.substr(i, 2);
            ++i;
        }
    return out;
}

std::vector<Resource> ResourcesOf(const std::vector<unsigned char>& image) {
    std::vector<Resource> list;
    std::string why;
    EXPECT_TRUE(sfxpack::ReadResources(image.data(), image.size(), &list, &why)) << why;
    return list;
}

std::vector<Resource> ResourcesOf(const std::string& path) {
    std::string b = ReadBytes(path);
    return ResourcesOf(std::vector<unsigned char>(b.begin(), b.end()));
}

const Resource* Find(const std::vector<Resource>& list, uint16_t type, uint16_t id, uint16_t language) {
    for (const Resource& r : list)
        if (!r.type.named && r.type.id == type && !r.name.named && r.name.id == id && r.language == language) return &r;
    return nullptr;
}

sfxpack::DialogTemplate Dialog(const Resource& r) {
    sfxpack::DialogTemplate d;
    std::string why;
    EXPECT_TRUE(sfxpack::DecodeDialog(r.data.data(), r.data.size(), &d, &why)) << why;
    return d;
}

struct Tree {
    ScratchDir dir;
    std::string src = dir / "src";
    Tree() { WriteBytes(src + "/SETUP.EXE", "MZ setup"); }
    int Run(const std::string& args, std::string* out) {
        return RunShell("SOURCE_DATE_EPOCH=1700000000 " + Sfxpack() + " " + args, out);
    }
    std::string Build(const std::string& name, const std::string& extra) {
        std::string out, pkg = dir / name;
        EXPECT_EQ(0, Run("build " + Quote(src) + " -o " + Quote(pkg) + " -q " + extra, &out)) << out;
        return pkg;
    }
};

}  // namespace

// Every language of the table: each text UTF-8, representable in the code
// page of its users' Windows, within the 127 bytes the stub loads a text
// into (strings 3 and 4 also formatted with the longest number, into their
// 128-byte buffers), with the Spanish text's placeholders in their order;
// the title and the progress text keep the brand. The help lists the codes
// the table has.
TEST(LanguageTable, EveryTextFitsItsBuffersAndKeepsThePlaceholders) {
    const Language& es = sfxpack::StubLanguage();
    EXPECT_STREQ("es", es.code);
    EXPECT_EQ(sfxpack::LanguageCodesText(), SFX_LANGUAGE_CODES);
    for (const Language& l : sfxpack::Languages()) {
        SCOPED_TRACE(l.code);
        EXPECT_EQ(&l, sfxpack::FindLanguage(l.code));
        std::vector<std::pair<std::string, std::string>> texts;  // (what, text)
        for (int i = 0; i < sfxpack::STUB_STRING_COUNT; ++i)
            texts.push_back({"string " + std::to_string(i + 1), l.strings[i]});
        texts.push_back({"progress text", l.progressText});
        texts.push_back({"password text", l.passwordText});
        texts.push_back({"OK button", l.okText});
        for (size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i].first);
            const std::string& t = texts[i].second;
            ASSERT_TRUE(sfxpack::IsUtf8(t));
            std::string ansi;
            ASSERT_TRUE(sfxpack::Utf8ToCodePage(t, l.codePage, &ansi)) << "not in code page " << l.codePage;
            EXPECT_LE(ansi.size(), 127u) << t;
            EXPECT_FALSE(t.empty());
        }
        for (int i = 0; i < sfxpack::STUB_STRING_COUNT; ++i)
            EXPECT_EQ(Placeholders(es.strings[i]), Placeholders(l.strings[i])) << "string " << i + 1;
        EXPECT_EQ("", Placeholders(l.progressText));
        EXPECT_EQ("", Placeholders(l.passwordText));
        for (int id : {3, 4}) {
            std::string ansi;
            sfxpack::Utf8ToCodePage(l.strings[id - 1], l.codePage, &ansi);
            char formatted[512];
            int n = std::snprintf(formatted, sizeof formatted, ansi.c_str(), INT_MIN);
            EXPECT_LE(n, 127) << "string " << id << " formatted";
        }
        EXPECT_NE(std::string::npos, std::string(l.strings[0]).find("Zandrel"));
        EXPECT_NE(std::string::npos, std::string(l.progressText).find("Zandrel"));
        EXPECT_EQ(0, l.progressGrow < 0 || l.passwordGrow < 0);  // never smaller than the Spanish ones
    }
}

// The table's Spanish is the stub's: its string block and its dialogs'
// texts, as the resource compiler wrote them from res/sfxstub.rc.
TEST(LanguageTable, SpanishIsTheStubsOwn) {
    std::vector<Resource> list = ResourcesOf(BuiltStub());
    sfxpack::TextResources stub;
    std::string why;
    ASSERT_TRUE(sfxpack::FindStubTexts(list, &stub, &why)) << why;
    std::u16string block[16];
    ASSERT_TRUE(sfxpack::DecodeStringBlock(stub.strings.data.data(), stub.strings.data.size(), block, &why)) << why;
    const Language& es = sfxpack::StubLanguage();
    EXPECT_EQ(u"", block[0]);
    for (int i = 0; i < sfxpack::STUB_STRING_COUNT; ++i) EXPECT_EQ(es.strings[i], sfxpack::Utf8Of(block[i + 1])) << i + 1;
    for (int i = 12; i < 16; ++i) EXPECT_EQ(u"", block[i]);
    sfxpack::DialogTemplate progress = Dialog(stub.progress), password = Dialog(stub.password);
    EXPECT_EQ(es.progressText, sfxpack::Utf8Of(progress.Control(sfxpack::DIALOG_TEXT_ID)->title.text));
    EXPECT_EQ(es.passwordText, sfxpack::Utf8Of(password.Control(sfxpack::DIALOG_TEXT_ID)->title.text));
    EXPECT_EQ(es.okText, sfxpack::Utf8Of(password.Control(1)->title.text));
    EXPECT_EQ(std::vector<std::string>{"es"}, sfxpack::ReadLanguages(list));
}

// The codecs give the stub's bytes back, and refuse what they cannot read.
TEST(TextResources, CodecsRoundTripAndRefuse) {
    std::vector<Resource> list = ResourcesOf(BuiltStub());
    sfxpack::TextResources stub;
    std::string why;
    ASSERT_TRUE(sfxpack::FindStubTexts(list, &stub, &why)) << why;
    for (const Resource* r : {&stub.progress, &stub.password}) {
        SCOPED_TRACE(r->name.Text());
        EXPECT_EQ(r->data, sfxpack::EncodeDialog(Dialog(*r)));
    }
    std::u16string block[16];
    ASSERT_TRUE(sfxpack::DecodeStringBlock(stub.strings.data.data(), stub.strings.data.size(), block, &why));
    EXPECT_EQ(stub.strings.data, sfxpack::EncodeStringBlock(block));

    const std::vector<unsigned char>& d = stub.password.data;
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* says;
    } cases[] = {
        {"cut in the header", std::vector<unsigned char>(d.begin(), d.begin() + 10), "ends early"},
        {"cut in the last control", std::vector<unsigned char>(d.begin(), d.end() - 8), "ends early"},
        {"bytes after the last control",
         [&] {
             auto v = d;
             v.push_back(0);
             v.push_back(0);
             v.push_back(7);
             return v;
         }(),
         "after its last control"},
        {"extended template", {1, 0, 0xFF, 0xFF, 0, 0, 0, 0}, "DLGTEMPLATEEX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sfxpack::DialogTemplate t;
        std::string e;
        EXPECT_FALSE(sfxpack::DecodeDialog(c.bytes.data(), c.bytes.size(), &t, &e));
        EXPECT_NE(std::string::npos, e.find(c.says)) << e;
    }
    std::vector<unsigned char> shortBlock(stub.strings.data.begin(), stub.strings.data.begin() + 20);
    EXPECT_FALSE(sfxpack::DecodeStringBlock(shortBlock.data(), shortBlock.size(), block, &why));
}

// Resources filed under several languages share one copy of their data.
TEST(TextResources, SharedDataIsWrittenOnce) {
    Resource a, b, c;
    a.type = b.type = c.type = sfxpack::ResourceKey::Id(sfxpack::RT_STRING_TYPE);
    a.name = b.name = c.name = sfxpack::ResourceKey::Id(1);
    a.language = 0x000C, b.language = 0x0C0C, c.language = 0x0407;
    a.data = b.data = std::vector<unsigned char>(100, 'f');
    c.data = std::vector<unsigned char>(100, 'd');
    b.sharesDataWith = 0;
    sfxpack::ResourceSection one, shared;
    std::string why;
    ASSERT_TRUE(sfxpack::BuildResourceSection({a, c}, 0x1000, &one, &why)) << why;
    ASSERT_TRUE(sfxpack::BuildResourceSection({a, b, c}, 0x1000, &shared, &why)) << why;
    EXPECT_EQ(shared.dataOffsets[0], shared.dataOffsets[1]);
    EXPECT_NE(shared.dataOffsets[0], shared.dataOffsets[2]);
    // One more directory entry and data entry, no more data.
    EXPECT_EQ(one.bytes.size() + 8 + 16, shared.bytes.size());
    b.data[0] = 'x';  // not the same bytes: refused
    EXPECT_FALSE(sfxpack::BuildResourceSection({a, b, c}, 0x1000, &shared, &why));
    b.data = a.data;
    b.sharesDataWith = 2;  // not an earlier one
    EXPECT_FALSE(sfxpack::BuildResourceSection({a, b, c}, 0x1000, &shared, &why));
}

// No option and --language es give the same bytes, with the stub's text
// resources untouched; every language alone and all of them together give
// each language's texts and dialogs, filed as Windows looks for them, and
// the version information in the fallback's language.
TEST(Language, BuildWritesEachLanguage) {
    Tree t;
    std::string plain = t.Build("p.exe", "--product Demo");
    std::string plainBytes = ReadBytes(plain);
    EXPECT_TRUE(plainBytes == ReadBytes(t.Build("p.exe", "--product Demo --language es")));
    std::vector<Resource> stub = ResourcesOf(BuiltStub()), got = ResourcesOf(plain);
    for (uint16_t type : {sfxpack::RT_STRING_TYPE, sfxpack::RT_DIALOG_TYPE})
        for (const Resource& r : stub)
            if (r.type.id == type) {
                const Resource* same = Find(got, type, r.name.id, r.language);
                ASSERT_NE(nullptr, same) << r.name.Text();
                EXPECT_EQ(r.data, same->data);
            }

    std::string all;
    for (const Language& l : sfxpack::Languages()) all += std::string(all.empty() ? "" : ",") + l.code;
    struct Case {
        std::string list;
        size_t count;
    } cases[] = {{"fr", 1}, {"de", 1}, {"pl", 1}, {"pt-PT", 1}, {"de,fr,es", 3}, {all, sfxpack::Languages().size()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<const Language*> langs;
        std::string why;
        ASSERT_TRUE(sfxpack::ParseLanguageList(c.list, &langs, &why)) << why;
        ASSERT_EQ(c.count, langs.size());
        std::vector<Resource> res = ResourcesOf(t.Build("p.exe", "--product Demo --language " + c.list));
        std::vector<std::string> codes = sfxpack::ReadLanguages(res);
        ASSERT_EQ(c.count, codes.size());
        EXPECT_EQ(langs[0]->code, codes[0]);  // the fallback sorts first
        for (size_t i = 0; i < langs.size(); ++i) {
            const Language& l = *langs[i];
            SCOPED_TRACE(l.code);
            uint16_t id = c.count == 1 ? l.langId : sfxpack::FiledLanguageId(l, i == 0);
            if (c.count > 1 && i == 0) {
                EXPECT_EQ(l.langId & 0x3FF, id);
            }
            const Resource* s = Find(res, sfxpack::RT_STRING_TYPE, sfxpack::STRING_BLOCK_ID, id);
            const Resource* p = Find(res, sfxpack::RT_DIALOG_TYPE, sfxpack::PROGRESS_DIALOG_ID, id);
            const Resource* w = Find(res, sfxpack::RT_DIALOG_TYPE, sfxpack::PASSWORD_DIALOG_ID, id);
            ASSERT_TRUE(s && p && w);
            std::u16string block[16];
            ASSERT_TRUE(sfxpack::DecodeStringBlock(s->data.data(), s->data.size(), block, &why));
            for (int k = 0; k < sfxpack::STUB_STRING_COUNT; ++k) EXPECT_EQ(l.strings[k], sfxpack::Utf8Of(block[k + 1]));
            sfxpack::DialogTemplate pd = Dialog(*p), wd = Dialog(*w);
            EXPECT_EQ(l.progressText, sfxpack::Utf8Of(pd.Control(sfxpack::DIALOG_TEXT_ID)->title.text));
            EXPECT_EQ(l.passwordText, sfxpack::Utf8Of(wd.Control(sfxpack::DIALOG_TEXT_ID)->title.text));
            EXPECT_EQ(l.okText, sfxpack::Utf8Of(wd.Control(1)->title.text));
            // Filed under its other countries too, with the same bytes.
            bool aliased = c.count > 1 && i > 0;
            for (uint16_t country : sfxpack::OtherCountries(l)) {
                if (country == id) continue;
                const Resource* a = Find(res, sfxpack::RT_STRING_TYPE, sfxpack::STRING_BLOCK_ID, country);
                const Resource* ad = Find(res, sfxpack::RT_DIALOG_TYPE, sfxpack::PASSWORD_DIALOG_ID, country);
                if (!aliased) {
                    EXPECT_EQ(nullptr, a) << country;
                    continue;
                }
                ASSERT_TRUE(a && ad) << country;
                EXPECT_EQ(s->data, a->data);
                EXPECT_EQ(w->data, ad->data);
            }
            // Taller where the language needs it, never smaller than Spanish.
            EXPECT_EQ(65 + l.progressGrow, pd.cy);
            EXPECT_EQ(72 + l.passwordGrow, wd.cy);
            EXPECT_EQ(199, pd.cx);
            EXPECT_EQ(225, wd.cx);
        }
        const Resource* v = nullptr;
        for (const Resource& r : res)
            if (r.type.id == sfxpack::RT_VERSION_TYPE) v = &r;
        ASSERT_NE(nullptr, v);
        EXPECT_EQ(langs[0]->langId, v->language);
        sfxpack::VersionInfo info;
        ASSERT_TRUE(sfxpack::DecodeVersionInfo(v->data.data(), v->data.size(), &info, &why)) << why;
        EXPECT_EQ(langs[0]->langId, info.language);
    }
}

// What --language refuses, and what it warns about.
TEST(Language, RefusalsAndWarnings) {
    Tree t;
    struct Case {
        const char* args;
        int rc;
        const char* says;
    } cases[] = {
        {"--language xx", 1, "unknown language \"xx\" (known: es, en, fr"},
        {"--language fr,,de", 1, "an empty language code"},
        {"--language fr,de,FR", 1, "\"fr\" is given twice"},
        {"--language ''", 1, "an empty language code"},
        {"--language fr,en", 0, "Windows shows English, not fr, to users of languages the package lacks"},
        {"--language fr,en --strict", 2, "Windows shows English"},
        {"--language pl --product 'Café 1.0'", 0, "users of pl (code page 1250) see its characters beyond ASCII"},
        {"--language PT-br,En", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(c.rc, t.Run("build " + Quote(t.src) + " -o " + Quote(t.dir / "w.exe") + " " + c.args, &out)) << out;
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
    }
}

// repack: --language replaces the languages (back to the stub's own
// Spanish, byte for byte, with es); without it they stay; with another
// stub they are made again on it. info lists them, its JSON too, and diff
// compares them.
TEST(Language, RepackInfoAndDiff) {
    Tree t;
    // An OriginalFilename of its own, which a repack keeps (the build's
    // default follows the output's name, and would differ by that alone).
    std::string plain = t.Build("plain.exe", "--product Demo --version-info OriginalFilename=demo.exe");
    std::string out;
    std::string multi = t.dir / "multi.exe", back = t.dir / "back.exe", kept = t.dir / "kept.exe",
                moved = t.dir / "moved.exe";
    ASSERT_EQ(0, t.Run("repack " + Quote(plain) + " -o " + Quote(multi) + " --language de,fr,es -q", &out)) << out;
    ASSERT_EQ(0, t.Run("repack " + Quote(multi) + " -o " + Quote(back) + " --language es -q", &out)) << out;
    EXPECT_TRUE(ReadBytes(plain) == ReadBytes(back));
    // From a package without Spanish, the Spanish texts come from the stub.
    std::string frOnly = t.dir / "fr.exe", esAgain = t.dir / "es-again.exe";
    ASSERT_EQ(0, t.Run("repack " + Quote(plain) + " -o " + Quote(frOnly) + " --language fr -q", &out)) << out;
    EXPECT_EQ(std::vector<std::string>{"fr"}, sfxpack::ReadLanguages(ResourcesOf(frOnly)));
    ASSERT_EQ(0, t.Run("repack " + Quote(frOnly) + " -o " + Quote(esAgain) + " --language es -q", &out)) << out;
    EXPECT_TRUE(ReadBytes(plain) == ReadBytes(esAgain));
    ASSERT_EQ(0, t.Run("repack " + Quote(multi) + " -o " + Quote(kept) + " --product Other -q", &out)) << out;
    EXPECT_EQ((std::vector<std::string>{"de", "es", "fr"}), sfxpack::ReadLanguages(ResourcesOf(kept)));
    std::vector<unsigned char> stub = BuiltStub();
    WriteBytes(t.dir / "stub.exe", std::string(stub.begin(), stub.end()));
    ASSERT_EQ(0, t.Run("repack " + Quote(multi) + " -o " + Quote(moved) + " --stub " + Quote(t.dir / "stub.exe") + " -q",
                       &out))
        << out;
    EXPECT_TRUE(ReadBytes(multi) == ReadBytes(moved));

    // Version information made by a repack speaks the package's fallback.
    std::string bare = t.Build("bare.exe", "--language fr,de"), named = t.dir / "named.exe";
    ASSERT_EQ(0, t.Run("repack " + Quote(bare) + " -o " + Quote(named) + " --product X -q", &out)) << out;
    for (const std::string& pkg : {kept, named}) {
        SCOPED_TRACE(pkg);
        sfxpack::VersionInfo info;
        std::string why;
        bool found = false;
        for (const Resource& r : ResourcesOf(pkg))
            if (r.type.id == sfxpack::RT_VERSION_TYPE) {
                found = true;
                ASSERT_TRUE(sfxpack::DecodeVersionInfo(r.data.data(), r.data.size(), &info, &why)) << why;
                EXPECT_EQ(pkg == kept ? 0x0407 : 0x040C, info.language);
                EXPECT_EQ(info.language, r.language);
            }
        EXPECT_TRUE(found);
    }

    // The stub under the texts is still the built-in one.
    ASSERT_EQ(0, t.Run("verify " + Quote(multi), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("stub: built-in")) << out;
    // Texts that are not what sfxpack writes (one letter of the French
    // dialog changed) tell another stub.
    std::string bytes = ReadBytes(multi);
    std::u16string veuillez = u"Veuillez";
    size_t at = bytes.find(std::string((const char*)veuillez.data(), veuillez.size() * 2));
    ASSERT_NE(std::string::npos, at);
    bytes[at] = 'W';
    WriteBytes(t.dir / "changed.exe", bytes);
    ASSERT_EQ(0, t.Run("verify " + Quote(t.dir / "changed.exe"), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("stub: unknown")) << out;
    ASSERT_EQ(0, t.Run("info " + Quote(multi), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("languages:    de (fallback), es, fr\n")) << out;
    ASSERT_EQ(0, t.Run("info " + Quote(plain), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("languages:    es\n")) << out;
    ASSERT_EQ(0, t.Run("info --json " + Quote(multi), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("\"languages\": [\"de\", \"es\", \"fr\"],")) << out;
    EXPECT_EQ(1, t.Run("diff " + Quote(plain) + " " + Quote(multi), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("  languages: es -> de (fallback), es, fr\n")) << out;
    EXPECT_NE(std::string::npos, out.find("  version info language: 040A -> 0407\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("stub:")) << "the same stub under other texts: " << out;
}
