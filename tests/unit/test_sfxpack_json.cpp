// SPDX-License-Identifier: Zlib
// Every --json document of real packages (plain, branded and signed, cut
// short, no package at all), read back by the JSON library: one convention
// for every command (camelCase names, numbers as numbers, true and false,
// null for none: never "(none)" nor an empty text), every name shown in the
// command's help, the layout the writer gives it, and diff's settings named
// and valued as info has them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sfxpack/base/json.h"
#include "support/package_test_support.h"
#include "tests/support/ico_fixture.h"

using namespace package_test;
using namespace sfxpack;

namespace {

struct Fixture {
    ScratchDir dir;
    std::string cd = "cd " + Quote(dir.path()) + " && ";
    Fixture() {
        WriteBytes(dir / "src/a.txt", "alpha");
        WriteBytes(dir / "src/docs/Configuraci\xC3\xB3n.txt", "beta");
        WriteBytes(dir / "src2/a.txt", "gamma");  // the same size: changed by its CRC-32
        WriteBytes(dir / "src2/docs/Configuraci\xC3\xB3n.txt", "beta");
        WriteBytes(dir / "app.ico", IcoFixture().Bitmap(16, 0xFF0000).Bitmap(32, 0xFF).File());
        std::string out;
        const std::string s = cd + Sfxpack();
        EXPECT_EQ(0, RunShell(s + " build src -o plain.exe -q && " + s + " build src2 -o plain2.exe -q --codepage 1250 --version-info CompanyName=Zandrel && " + s +
                                  " build src -o full.exe -q --product 'Demo \"\xC3\xB1\" \\ 1' --password pw --run a.txt"
                                  " --prefix 'APP\\' --exit-code report --execution-level requireAdministrator"
                                  " --language de,es --icon app.ico --version-info CompanyName=Zandrel"
                                  " --version-info FileVersion=1.2.3",
                              &out))
            << out;
        EXPECT_EQ(0, RunShell(cd + "openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj '/CN=sfxpack test' "
                                   "-addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem && osslsigncode sign -certs cert.pem -key key.pem "
                                   "-h sha256 -in full.exe -out signed.exe",
                              &out))
            << out;
        std::string plain = ReadBytes(dir / "plain.exe");
        WriteBytes(dir / "short.exe", plain.substr(0, plain.size() - 3));
        WriteBytes(dir / "tail.exe", plain + "junk");
        WriteBytes(dir / "g.exe", "x");
    }
    // The command's stdout, with its exit code in *rc.
    std::string Run(const std::string& args, int* rc) {
        *rc = RunShell(cd + Sfxpack() + " " + args + " >out.json 2>/dev/null");
        return ReadBytes(dir / "out.json");
    }
    std::string Help(const std::string& command) {
        std::string out;
        EXPECT_EQ(0, RunShell(Sfxpack() + " help " + command, &out));
        return out;
    }
};

// The kind each field of these names has, wherever it is.
const std::map<std::string, std::string> kKinds = {
    {"ok", "boolean"},         {"equal", "boolean"},          {"password", "boolean"},
    {"otherBytes", "boolean"}, {"codePageRecorded", "boolean"}, {"fileLength", "number"},
    {"stubSize", "number"},    {"recordsRead", "number"},     {"archiveBytes", "number"},
    {"unpackedBytes", "number"}, {"recordsEnd", "number"},    {"blocks", "number"},
    {"codePage", "number"},    {"records", "number"},         {"unchanged", "number"},
    {"index", "number"},       {"dataSize", "number"},        {"fileOffset", "number"},
    {"magic", "number"},       {"version", "number"},         {"reserved", "number"},
    {"recordCount", "number"}, {"packageSize", "number"},     {"totalBlocks", "number"},
    {"size", "number or null"}, {"compressedSize", "number or null"}, {"record", "number or null"},
    {"sourceDateEpoch", "number or null"}, {"languages", "array"}, {"problems", "array"},
    {"settings", "array"},     {"added", "array"},            {"removed", "array"},
    {"changed", "array"},      {"nested", "array"},           {"language", "number"},
};

bool HasKind(const Json& v, const std::string& kind) {
    if (kind == "boolean") return v.is_boolean();
    if (kind == "number") return v.is_number_integer();
    if (kind == "number or null") return v.is_number_integer() || v.is_null();
    return v.is_array();
}

// The convention, over the whole document; `help` is where its names are
// documented (the help of the command, and info's for the signature).
void CheckConvention(const Json& v, const std::string& path, const std::string& help, const std::string& infoHelp) {
    static const std::regex camel("[a-z][A-Za-z0-9]*");
    static const std::set<std::string> words = {"(none)", "none", "true", "false", "null", "set", "yes", "no", "?"};
    SCOPED_TRACE(path);
    if (v.is_object()) {
        const bool data = path.size() >= 8 && path.compare(path.size() - 8, 8, ".strings") == 0;
        for (const auto& m : v.items()) {
            const std::string& key = m.key();
            if (data) {  // the version information's own names: texts each
                EXPECT_TRUE(m.value().is_string()) << key;
            } else {
                EXPECT_TRUE(std::regex_match(key, camel)) << "a name not in camelCase: \"" << key << "\"";
                // The signature's names are info's, and so are diff's values.
                const bool infoNames = path.find(".signature") != std::string::npos ||
                                       path.find(".settings[") != std::string::npos;
                EXPECT_NE(std::string::npos, (infoNames ? infoHelp + help : help).find("\"" + key + "\""))
                    << "\"" << key << "\" is not in the command's help";
                auto kind = kKinds.find(key);
                if (kind != kKinds.end()) {
                    EXPECT_TRUE(HasKind(m.value(), kind->second)) << key << ": " << m.value();
                }
            }
            CheckConvention(m.value(), path + "." + key, help, infoHelp);
        }
    } else if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i)
            CheckConvention(v[i], path + "[" + std::to_string(i) + "]", help, infoHelp);
    } else if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        const bool directory = path.size() >= 10 && path.compare(path.size() - 10, 10, ".directory") == 0;
        EXPECT_TRUE(!s.empty() || directory) << "an empty text where null says none";
        EXPECT_EQ(0u, words.count(s)) << "a word for a value: \"" << s << "\"";
        EXPECT_NE(0u, s.find("(none")) << s;
        const bool crc = path.size() >= 6 && path.compare(path.size() - 6, 6, ".crc32") == 0;
        EXPECT_FALSE(!crc && std::regex_match(s, std::regex("-?[0-9]+"))) << "a number as a text: \"" << s << "\"";
    } else {
        EXPECT_FALSE(v.is_number_float()) << v;
    }
}

// The value at a dotted name ("versionInfo.strings.CompanyName") of info's
// document, at its top or in its descriptor; null where it has none.
Json At(const Json& info, const std::string& name) {
    for (const Json* v : {&info, info.contains("descriptor") ? &info.at("descriptor") : nullptr}) {
        for (size_t at = 0; v && !v->is_null() && at <= name.size();) {
            size_t dot = name.find('.', at);
            if (dot == std::string::npos) dot = name.size();
            const std::string part = name.substr(at, dot - at);
            v = v->is_object() && v->contains(part) ? &v->at(part) : nullptr;
            at = dot + 1;
        }
        if (v) return *v;  // found, or a null on the way (versionInfo: none of its parts)
    }
    return Json();
}

}  // namespace

TEST(SfxpackJson, EveryDocumentReadsBackInOneConvention) {
    Fixture t;
    const std::string infoHelp = t.Help("info");
    std::map<std::string, std::string> help;
    for (const char* c : {"info", "list", "verify", "diff"}) help[c] = t.Help(c);
    const std::vector<std::string> packages = {"plain.exe", "plain2.exe", "full.exe", "signed.exe",
                                               "short.exe", "tail.exe",  "g.exe"};
    struct Run {
        std::string args;
        int rc;
    };
    std::vector<Run> runs;
    for (const std::string& p : packages) {
        const bool sound = p != "short.exe" && p != "g.exe";
        runs.push_back({"info --json " + p, sound ? 0 : 2});
        if (sound) runs.push_back({"list --json " + p, 0});
        runs.push_back({"verify --json " + p, sound && p != "tail.exe" ? 0 : 2});
    }
    runs.push_back({"verify --json --signature --signature-ca cert.pem signed.exe", 0});
    runs.push_back({"verify --json plain.exe missing.exe short.exe", 3});
    for (const char* pair : {"plain.exe full.exe", "full.exe plain.exe", "plain.exe plain2.exe", "plain2.exe full.exe",
                             "full.exe signed.exe", "signed.exe tail.exe", "plain.exe plain.exe"})
        runs.push_back({std::string("diff --json ") + pair, std::string(pair) == "plain.exe plain.exe" ? 0 : 1});

    std::map<std::string, Json> info;  // each package's info document
    std::set<std::string> seen;        // the names met, for the coverage of the fixture
    for (const Run& r : runs) {
        SCOPED_TRACE(r.args);
        int rc;
        const std::string text = t.Run(r.args, &rc);
        EXPECT_EQ(r.rc, rc) << text;
        Json doc;
        ASSERT_NO_THROW(doc = Json::parse(text)) << text;
        const std::string command = r.args.substr(0, r.args.find(' '));
        CheckConvention(doc, command, help[command], infoHelp);
        // Written once, in the writer's layout: its own text again.
        EXPECT_EQ(text, JsonDocument(doc));
        if (command == "info") info[r.args.substr(r.args.rfind(' ') + 1)] = doc;
        for (const Json& d : doc.is_array() ? doc : Json::array({doc}))
            for (const auto& m : d.items()) seen.insert(command + "." + m.key());
        if (r.args == "verify --json plain.exe missing.exe short.exe") {
            ASSERT_TRUE(doc.is_array() && doc.size() == 2) << text;  // none for the file that cannot be read
            EXPECT_EQ("plain.exe", doc[0]["package"]);
            EXPECT_EQ(false, doc[1]["ok"]);
        }
        if (command != "diff") continue;
        // Each setting named and valued as info has it, the stub aside.
        const std::string a = r.args.substr(12, r.args.rfind(' ') - 12), b = r.args.substr(r.args.rfind(' ') + 1);
        ASSERT_TRUE(info.count(a) && info.count(b));
        EXPECT_EQ(a == b, doc["equal"].get<bool>());
        for (const Json& s : doc["settings"]) {
            const std::string name = s["name"];
            seen.insert("diff setting " + name);
            if (name == "stub") continue;
            EXPECT_FALSE(s["a"] == s["b"] && name != "password") << s;
            if (name == "signature" && s["b"].contains("problem")) {
                EXPECT_EQ(info[b]["signatureProblem"], s["b"]["problem"]);
                continue;
            }
            EXPECT_EQ(At(info[a], name), s["a"]) << s;
            EXPECT_EQ(At(info[b], name), s["b"]) << s;
        }
        if (a == "plain.exe" && b == "plain2.exe") {
            ASSERT_EQ(1u, doc["changed"].size()) << text;
            EXPECT_EQ("a.txt", doc["changed"][0]["b"]["name"]);
            EXPECT_EQ(false, doc["changed"][0]["otherBytes"]);
        }
    }
    // The fixture reaches what the convention is about.
    for (const char* name : {"info.versionInfo", "info.signature", "info.builtBy", "verify.problems", "diff.changed",
                             "diff setting versionInfo.fileVersion", "diff setting versionInfo.language",
                             "diff setting signature", "diff setting password", "diff setting codePage"})
        EXPECT_TRUE(seen.count(name)) << name;
}
