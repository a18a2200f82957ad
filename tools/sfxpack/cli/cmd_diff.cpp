// SPDX-License-Identifier: Zlib
// sfxpack diff: two packages side by side, with diff(1)'s exit codes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/cli/cli_values.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/base/json.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/read/package_diff.h"
#include "sfxpack/read/package_source.h"

namespace sfxpack {
namespace {

// diff(1)'s convention: 0 the same, 1 different, 2 trouble (a usage error
// included).
enum { DIFF_SAME = 0, DIFF_DIFFERENT = 1, DIFF_TROUBLE = 2 };

// The option and operand setters fill in the paths, the scan options and the flag; Load then adds
// to each DiffInput its open source, scan, image and signature, and DiffPackages takes both only
// after that. There is one ScanOptions, so a code page or key given on the command line applies to
// A and B alike.
struct DiffArgs {
    DiffInput a, b;
    int operands = 0;
    ScanOptions scan;
    bool json = false;
};

const OptionRow kDiffOptions[] = {
    {0, "--json", nullptr, ValueKind::FLAG, "the same as a JSON document", SFX_SETTER(DiffArgs, a.json = true; return true;)},
    SFX_READ_CODE_PAGE_ROW(DiffArgs, scan.codePage),
    SFX_SCRAMBLE_KEY_ROW(DiffArgs, scan.key),
};

// In these setters the leading a is the DiffArgs and what follows is its member, so a.a.path is
// the first package and a.b.path the second.
const OperandRow kDiffOperands[] = {
    {"A", "first package", ValueKind::FILE, true, false, SFX_OPERAND(DiffArgs, a.a.path = v; return true;)},
    {"B", "second package", ValueKind::FILE, true, false, SFX_OPERAND(DiffArgs, a.b.path = v; return true;)},
};

// Prepares one side for DiffPackages: opens it, scans it, keeps the bytes before its records and
// reads what follows them. The steps build on each other, because the descriptor found by the scan
// says how much to read. On failure one message has been printed, and RunDiff only has to return
// DIFF_TROUBLE.
bool Load(DiffInput* in, const ScanOptions& scan) {
    // The source belongs to the DiffInput and not to this call, so it is still there when
    // DiffPackages runs.
    in->source = std::make_shared<PackageSource>();
    PackageSource& source = *in->source;
    std::string error;
    if (!source.Open(in->path, &error)) {
        Err(error);
        return false;
    }
    ScanPackage(source, scan, &in->scan);
    const PackageScan& s = in->scan;
    // Both are needed: with a walk that broke off, the records past the break would be missing
    // from the list and would show as added or removed. Other problems do not stop the comparison
    // as long as the walk reached the end.
    if (!s.descriptorFound || !s.walkComplete) {
        // Only the first problem is quoted, and the test for an empty list has to come before
        // problems[0].
        const std::string why = s.problems.empty() ? "" : ": " + s.problems[0].text;
        Err(in->path + ": not a package" + why);
        return false;
    }
    // The records begin at dataOffset, so this is the size of everything before them. It is read
    // from the descriptor and means something only after the check above.
    in->image.resize((size_t)s.descriptor.dataOffset);
    if (!source.ReadAt(0, in->image.data(), in->image.size())) {
        Err(in->path + ": " + std::strerror(errno));
        return false;
    }
    // No result is tested here: bytes after the records that are no signature do not make the load
    // fail, they are part of what is compared.
    ReadPackageSignature(source, s.image, s.recordsEnd, &in->signature);
    return true;
}

// A record with known false has no size or CRC-32 to show, but its date comes with the record
// itself and is printed either way: "120 bytes, crc32 3610A686, 2024-01-02 03:04:05" or "archive
// unread, 2024-01-02 03:04:05".
std::string FactsText(const RecordFacts& f) {
    return (f.known ? std::to_string(f.size) + " bytes, crc32 " + Hex32(f.crc32) : std::string("archive unread")) +
           ", " + f.dateTime;
}

// Size and crc32 turn null together when the archive was not read; the keys stay, so every record
// object has the same four.
Json FactsJson(const RecordFacts& f) {
    Json o = Json::object();
    o["name"] = f.name;
    o["size"] = f.known ? Json(f.size) : Json();
    o["dateTime"] = f.dateTime;
    o["crc32"] = f.known ? Json(Hex32(f.crc32)) : Json();
    return o;
}

void PrintText(const DiffArgs& a, const PackageDiff& d) {
    std::printf("--- %s\n+++ %s\n", a.a.path.c_str(), a.b.path.c_str());
    for (const SettingChange& s : d.settings) {
        // With no text for A there is nothing to put before an arrow, and the text in b stands
        // alone as the whole message.
        if (s.a.empty()) std::printf("  %s: %s\n", s.name.c_str(), s.b.c_str());
        else std::printf("  %s: %s -> %s\n", s.name.c_str(), s.a.c_str(), s.b.c_str());
    }
    for (const RecordFacts& f : d.removed) std::printf("- %s  (%s)\n", f.name.c_str(), FactsText(f).c_str());
    for (const RecordFacts& f : d.added) std::printf("+ %s  (%s)\n", f.name.c_str(), FactsText(f).c_str());
    // The two sides were matched by stored name, so the name of either would do. When otherBytes
    // is set, size, date and CRC-32 agree and both halves read the same; the suffix is then all
    // that explains why the line is there.
    for (const RecordChange& c : d.changed)
        std::printf("~ %s  (%s -> %s%s)\n", c.b.name.c_str(), FactsText(c.a).c_str(), FactsText(c.b).c_str(),
                    c.otherBytes ? ", other bytes" : "");
    // One settings change, one record added, one changed and three alike give "1 setting differs:
    // 1 added, 0 removed, 1 changed, 3 unchanged; different".
    std::printf("%s: %zu added, %zu removed, %zu changed, %u unchanged; %s\n",
                d.settings.empty() ? "settings the same" : (Count(d.settings.size(), "setting", "settings") + (d.settings.size() == 1 ? " differs" : " differ")).c_str(),
                d.added.size(), d.removed.size(), d.changed.size(), d.unchanged, d.Equal() ? "equal" : "different");
}

Json DiffJson(const DiffArgs& a, const PackageDiff& d) {
    Json doc = Json::object();
    doc["a"] = a.a.path;
    doc["b"] = a.b.path;
    // The same Equal() decides the exit code in RunDiff, so the document and the code cannot
    // disagree.
    doc["equal"] = d.Equal();
    Json settings = Json::array();
    for (const SettingChange& c : d.settings) {
        Json o = Json::object();
        // The key is the name that info --json uses, while the label is what PrintText shows;
        // jsonA and jsonB carry typed values (true, a number, null) where the text output has
        // strings.
        o["name"] = c.key;
        o["label"] = c.name;
        o["a"] = c.jsonA;
        o["b"] = c.jsonB;
        settings.push_back(o);
    }
    doc["settings"] = settings;
    Json added = Json::array(), removed = Json::array(), changed = Json::array();
    for (const RecordFacts& f : d.added) added.push_back(FactsJson(f));
    for (const RecordFacts& f : d.removed) removed.push_back(FactsJson(f));
    for (const RecordChange& c : d.changed) {
        Json o = Json::object();
        o["a"] = FactsJson(c.a);
        o["b"] = FactsJson(c.b);
        o["otherBytes"] = c.otherBytes;
        changed.push_back(o);
    }
    doc["added"] = added;
    doc["removed"] = removed;
    doc["changed"] = changed;
    doc["unchanged"] = d.unchanged;
    return doc;
}

int RunDiff(const CommandEntry& self, const std::vector<std::string>& words, const CliEnv& env) {
    DiffArgs a;
    CommonArgs common;
    int rc;
    // ParseOrExit also returns false after showing help, with EXIT_OK_CODE, which stays 0. Any
    // other code becomes 2, so that a usage error is not taken for "different" by a script that
    // tests for 1.
    if (!ParseOrExit(self, words, &a, &common, &rc)) return rc == EXIT_OK_CODE ? DIFF_SAME : DIFF_TROUBLE;
    // When A fails, B is not opened, so one message is printed and not two.
    if (!Load(&a.a, a.scan) || !Load(&a.b, a.scan)) return DIFF_TROUBLE;
    PackageDiff d = DiffPackages(a.a, a.b, std::vector<unsigned char>(env.stub, env.stub + env.stubSize));
    if (a.json) std::fputs(JsonDocument(DiffJson(a, d)).c_str(), stdout);
    else if (common.verbosity != Verbosity::QUIET) PrintText(a, d);
    return d.Equal() ? DIFF_SAME : DIFF_DIFFERENT;
}

}  // namespace

// The help describes the JSON by example, so a key changed in DiffJson or FactsJson has to be
// changed here too.
const CommandEntry kDiffCommand = {
    "diff",
    "diff A B [--json] [OPTIONS]",
    "compare two packages: settings and records",
    "Compare package A with package B: the settings (product name, program to\n"
    "run, path prefix, password, code page, execution level, icon, version\n"
    "information, and whether the stubs are the same with those set aside), then\n"
    "the records, matched by stored name: added (+), removed (-), changed (~:\n"
    "size, date or CRC-32), and a count of those unchanged. With -q nothing is\n"
    "printed; the exit code tells.\n",
    "Exit codes as diff(1)'s: 0 the packages are equal, 1 they differ, 2 trouble\n"
    "(a usage error, a file that cannot be read, or one that is not a package).\n"
    "\n"
    "With --json one object:\n"
    "\n"
    "  {\"a\": \"old.exe\", \"b\": \"new.exe\", \"equal\": false,\n"
    "   \"settings\": [{\"name\": \"productName\", \"label\": \"productName\", \"a\": null, \"b\": \"Demo\"},\n"
    "                {\"name\": \"password\", \"label\": \"password\", \"a\": false, \"b\": true}],\n"
    "   \"added\": [{\"name\": \"NUEVO.TXT\", \"size\": 5, \"dateTime\": \"2024-01-02 03:04:06\",\n"
    "              \"crc32\": \"0A1B2C3D\"}],\n"
    "   \"removed\": [],\n"
    "   \"changed\": [{\"a\": {\"name\": \"LEEME.TXT\", \"size\": 120, \"dateTime\": \"2024-01-02 03:04:05\",\n"
    "                      \"crc32\": \"3610A686\"},\n"
    "                \"b\": {\"name\": \"LEEME.TXT\", \"size\": 121, \"dateTime\": \"2024-01-02 03:04:06\",\n"
    "                      \"crc32\": \"0BADF00D\"},\n"
    "                \"otherBytes\": false}],\n"
    "   \"unchanged\": 3}\n"
    "\n"
    "Each setting is named and valued as info --json has it: true and false for\n"
    "the password, a number for the code page, names such as\n"
    "versionInfo.strings.CompanyName, the signature as an object (or as\n"
    "{\"problem\": \"...\"} for bytes after the records that are none), null for\n"
    "none; the label is the name the text shows. A change is an object with\n"
    "the record as it is in A and in B, and otherBytes true when their size,\n"
    "date and CRC-32 agree but the bytes the stub writes do not. A record whose\n"
    "archive is not one member has size and crc32 null.\n",
    kDiffOptions,
    sizeof kDiffOptions / sizeof kDiffOptions[0],
    kDiffOperands,
    sizeof kDiffOperands / sizeof kDiffOperands[0],
    RunDiff,
};

}  // namespace sfxpack
