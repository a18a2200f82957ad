// sfxpack info, list and verify: reading a package as the stub reads it and
// reporting what was found.
#include <cstdio>
#include <string>
#include <vector>

#include "sfxpack/cli_commands.h"
#include "sfxpack/cli_values.h"
#include "sfxpack/exit_codes.h"
#include "sfxpack/codepage.h"
#include "sfxpack/manifest_level.h"
#include "sfxpack/package_identity.h"
#include "sfxpack/package_reader.h"
#include "sfxpack/source_tree.h"

namespace sfxpack {
namespace {

// Reads a package without extracting it and reports on it in three ways: its descriptor, its list
// of records, or a verdict on the whole. Each command goes through ParseAndScan, which fills an
// InspectArgs from the command line and a PackageScan from the file; the printing code then works
// from that scan. Reports go to stdout and problems to stderr. A file that cannot be opened ends
// with EXIT_IO, while faults found in its content are collected in the scan's problems and lead to
// EXIT_BAD_INPUT, under conditions that differ by command.
struct InspectArgs {
    std::string package;
    ScanOptions scan;
    bool json = false;
};

// The rows are defined once and copied into the tables below, so an option reads and behaves the
// same in each command that offers it.
const OptionSpec kCodePageRow = {0, "--codepage", "CP", ValueKind::TEXT, kCodePageHelp,
                                 SFX_SETTER(InspectArgs, return SetCodePage(opt, v, &a.scan.codePage, e);)};
const OptionSpec kScrambleKeyRow = {0, "--scramble-key", "HEX", ValueKind::TEXT,
                                    "16 hex digits: the stub's scramble table",
                                    SFX_SETTER(InspectArgs, return SetScrambleKey(opt, v, a.scan.key, e);)};
const OptionSpec kListJsonRow = {0, "--json", nullptr, ValueKind::FLAG, "the same as a JSON document",
                                 SFX_SETTER(InspectArgs, a.json = true; return true;)};

// These tables copy the rows above, so the rows have to stay defined before them in this file.
const OptionSpec kInfoOptions[] = {kCodePageRow, kScrambleKeyRow};
// Only list offers --json; for the other two commands InspectArgs::json keeps its false.
const OptionSpec kListOptions[] = {kListJsonRow, kCodePageRow, kScrambleKeyRow};
const OptionSpec kVerifyOptions[] = {kCodePageRow, kScrambleKeyRow};

const OperandSpec kPackageOperand[] = {
    {"PACKAGE", "package", ValueKind::FILE, true, false, SFX_OPERAND(InspectArgs, a.package = v; return true;)},
};

// Prints in the order the scan recorded the problems, to stderr, so that a listing on stdout stays
// free of them. It decides nothing about the exit code; the callers do.
void PrintProblems(const PackageScan& s, const std::string& package) {
    for (const Problem& p : s.problems) {
        // Record 0 stands for the package as a whole, so there is no number or name to show.
        if (p.record == 0)
            std::fprintf(stderr, "%s: %s\n", package.c_str(), p.text.c_str());
        else
            std::fprintf(stderr, "%s: record %d (%s): %s\n", package.c_str(), p.record, p.name.c_str(),
                         p.text.c_str());
    }
}

// Where the names' code page came from, for info.
std::string CodePageText(const PackageIdentity& id) {
    // The number alone would not tell whether the names can be relied on, so the source goes with
    // it: 1252 given by option reads "1252 (--codepage)".
    std::string cp = std::to_string(id.codePage);
    switch (id.codePageSource) {
    case CODE_PAGE_GIVEN: return cp + " (--codepage)";
    case CODE_PAGE_STORED: return cp + " (recorded in the package)";
    default: return cp + " (the package records none; --codepage reads it in another)";
    }
}

// A package that records no code page is read as 1252; when its names do
// not read in it, say what to try.
void WarnUnreadableNames(const CommonArgs& common, const PackageScan& s, const std::string& package) {
    // A code page the user chose is taken as meant, so there is nothing to suggest.
    if (s.identity.codePageSource == CODE_PAGE_GIVEN) return;
    for (const RecordView& v : s.records) {
        std::string utf8;
        // Uses the exact conversion, which fails on a byte it cannot convert, where CodePageToUtf8
        // would show it as an escape such as \x81 and go on. The converted text is thrown away;
        // only success matters.
        if (!CodePageToUtf8Exact(v.rec.name, s.identity.codePage, &utf8)) {
            Warn(common, package + ": record " + std::to_string(v.index) + "'s name does not read in code page " +
                             std::to_string(s.identity.codePage) +
                             (s.identity.codePageSource == CODE_PAGE_DEFAULT
                                  ? ", and the package records none; try --codepage"
                                  : "; try --codepage"));
            // One warning is enough: the advice is for the whole package, so the first unreadable
            // name ends the search.
            return;
        }
    }
}

// The icon, the version information and the metadata, for info.
// `bytes`: the program image (or more) of the package.
void PrintIdentity(const std::vector<unsigned char>& bytes, const PackageScan& s) {
    const PackageIdentity& id = s.identity;
    // Limits the image to the bytes at hand. With 60000 bytes, a dataOffset of 90000 gives 60000;
    // a negative one turns into a huge size_t and gives 60000 as well, so ReadBranding is never
    // told of more bytes than exist.
    size_t image = (size_t)s.descriptor.dataOffset <= bytes.size() ? (size_t)s.descriptor.dataOffset : bytes.size();
    Branding b = ReadBranding(bytes.data(), image);
    std::printf("code page:    %s\n", CodePageText(id).c_str());
    std::printf("icon:         %s\n", b.haveIcon ? DescribeIcon(b.icon).c_str() : "(none)");
    if (!b.haveVersionInfo) {
        std::printf("version info: (none)%s%s\n", b.problem.empty() ? "" : ": ", b.problem.c_str());
    } else {
        std::printf("version info: file %s, product %s\n", DottedVersion(b.versionInfo.fileVersion).c_str(),
                    DottedVersion(b.versionInfo.productVersion).c_str());
        // The version strings are indented under the line above, names padded to 16 columns.
        for (const auto& [name, value] : b.versionInfo.strings)
            std::printf("  %-16s %s\n", name.c_str(), value.c_str());
    }
    // Without metadata the lines below have nothing to show. A problem text, if there is one,
    // takes the place of the general "(none...)" text.
    if (!id.metadataFound) {
        std::printf("metadata:     %s\n", id.metadataProblem.empty() ? "(none: built by another tool or an older sfxpack)"
                                                                     : id.metadataProblem.c_str());
        return;
    }
    const PackageMetadata& m = id.metadata;
    std::printf("built by:     sfxpack %s%s\n", m.toolVersion.c_str(),
                m.haveEpoch ? (", SOURCE_DATE_EPOCH " + std::to_string(m.sourceDateEpoch)).c_str() : "");
    // The digest as recorded at build time; it is only shown here, and comparing it with the
    // records is left to verify.
    std::printf("sha256:       %s (of the records)\n", HexOf(m.recordDigest, SHA256_SIZE).c_str());
    if (!m.chunks.empty()) std::printf("chunk index:  %zu records in chunks\n", m.chunks.size());
}

// The start of info, list and verify: the command's arguments, then the
// package scanned, read in bounded pieces. False when the command ends there
// (help shown, bad arguments, a file that cannot be read), with its exit
// code in *rc.
bool ParseAndScan(const CommandSpec& self, const std::vector<std::string>& words, bool checkArchives,
                  InspectArgs* a, CommonArgs* common, PackageScan* s, int* rc) {
    // ParseOrExit has already set *rc when it returns false.
    if (!ParseOrExit(self, words, a, common, rc)) return false;
    PackageSource source;
    std::string error;
    if (!source.Open(a->package, &error)) {
        Err(error);
        *rc = EXIT_IO;
        return false;
    }
    // Works on a copy, so the arguments stay as parsed; checkArchives is the command's choice and
    // no option sets it.
    ScanOptions o = a->scan;
    o.checkArchives = checkArchives;
    // ScanPackage returns no status. What it finds wrong is left in s->problems, so true from here
    // means only that the package was opened and scanned, and each caller has to look at the
    // problems itself.
    ScanPackage(source, o, s);
    return true;
}

int RunInfo(const CommandSpec& self, const std::vector<std::string>& words, const CliEnv&) {
    InspectArgs r;
    CommonArgs common;
    PackageScan s;
    int rc;
    // Archives are not checked for info; false keeps that to verify.
    if (!ParseAndScan(self, words, false, &r, &common, &s, &rc)) return rc;
    // Without a descriptor, or with the wrong magic, the fields below would be meaningless, so
    // only the problems are printed.
    if (!s.descriptorFound || s.descriptor.magic != DESCRIPTOR_MAGIC) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    const PackageDescriptor& d = s.descriptor;
    int cp = s.identity.codePage;
    uint64_t data = 0, unpacked = 0;
    // Summed in 64 bits, since dataSize is a per-record count and the total can outgrow it. The
    // unpacked size adds up what the archives' entries state; nothing is inflated here.
    for (const RecordView& v : s.records) {
        data += (uint64_t)v.rec.dataSize;
        for (const ZipEntry& e : v.zip.entries) unpacked += e.uncompressedSize;
    }
    std::printf("package:      %s\n", r.package.c_str());
    // Compared as signed 64-bit values because packageSize is signed: a file of 1000 bytes with
    // packageSize 900 is "longer", one of 800 bytes is "SHORTER".
    std::printf("file length:  %llu bytes (%s)\n", (unsigned long long)s.fileLength,
                (int64_t)s.fileLength == d.packageSize ? "matches packageSize"
                : (int64_t)s.fileLength > d.packageSize ? "longer than packageSize: bytes after the records"
                                                         : "SHORTER than packageSize");
    std::printf("stub size:    %d bytes (dataOffset)\n", d.dataOffset);
    {
        std::string level, why;
        // On failure the reason is printed in place of the level; it does not affect the exit
        // code.
        std::printf("execution:    %s\n", ReadExecutionLevel(s.image, &level, &why) ? level.c_str() : why.c_str());
    }
    std::printf("descriptor:   at file offset %llu, magic %d, version %d, reserved %d\n",
                (unsigned long long)s.location.fileOffset, d.magic, d.version, d.reserved);
    std::printf("recordCount:  %d\n", d.recordCount);
    std::printf("packageSize:  %d\n", d.packageSize);
    std::printf("totalBlocks:  %d\n", d.totalBlocks);
    // Only whether the first byte is set is looked at; the password itself is never printed.
    std::printf("password:     %s\n", d.password[0] ? "set (gates access; the files are not encrypted)" : "none");
    std::printf("command:      %s\n", d.command[0] ? DisplayName(d.command, cp).c_str() : "(none)");
    std::printf("productName:  %s\n", d.productName[0] ? DisplayName(d.productName, cp).c_str() : "(none)");
    std::printf("pathPrefix:   %s\n", d.pathPrefix[0] ? DisplayName(d.pathPrefix, cp).c_str() : "(none)");
    std::printf("records read: %zu, %llu bytes of archives, %llu bytes unpacked\n", s.records.size(),
                (unsigned long long)data, (unsigned long long)unpacked);
    PrintIdentity(s.image, s);
    if (common.verbosity == Verbosity::VERBOSE)
        std::printf("records end:  at file offset %llu; %lld blocks in the records\n",
                    (unsigned long long)s.recordsEnd, (long long)s.blocks);
    // Comes last so that the descriptor is still shown for a damaged package, with the problems
    // after it and the exit code reflecting them.
    if (!s.problems.empty()) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK_CODE;
}

// Eight digits and the terminating NUL fill the nine bytes exactly: 0x1A2B becomes "00001A2B".
std::string Hex32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

int RunList(const CommandSpec& self, const std::vector<std::string>& words, const CliEnv&) {
    InspectArgs r;
    CommonArgs common;
    PackageScan s;
    int rc;
    if (!ParseAndScan(self, words, false, &r, &common, &s, &rc)) return rc;
    int cp = s.identity.codePage;
    bool verbose = common.verbosity == Verbosity::VERBOSE;
    // JSON output ignores -q and -v; those two only shape the text table. The offset heading is 11
    // characters wide, matching the ten digits and a space printed per row.
    if (r.json) std::printf("[");
    else if (common.verbosity != Verbosity::QUIET)
        std::printf("%s%10s %10s %-7s %-19s %-8s  %s\n", verbose ? "    offset " : "", "size", "packed", "method",
                    "date", "crc32", "stored name -> directory | file");
    bool first = true;
    for (const RecordView& v : s.records) {
        // Null unless the record's archive has exactly one member as the scan judged it. The size,
        // method and CRC columns depend on it and show "?" in the table or null in JSON.
        const ZipEntry* e = v.oneMember ? &v.zip.entries[0] : nullptr;
        // ZIP method numbers: 8 is deflate, 0 is stored; another method is shown by its number, so
        // 12 prints as "12".
        std::string method = !e ? "?" : e->method == 8 ? "deflate" : e->method == 0 ? "stored"
                                                                          : std::to_string(e->method);
        std::string name = DisplayName(v.rec.name, cp), dir = DisplayName(v.rec.relativeDir, cp),
                    file = DisplayName(v.rec.fileName, cp);
        if (r.json) {
            // Each object writes its separator in front of itself, so no comma follows the last
            // one. Names go through JsonString for quoting and escaping, and a missing value is a
            // bare null without quotes. The temporary strings behind the c_str() calls live until
            // printf returns.
            std::printf("%s\n  {\"index\": %d, \"name\": %s, \"directory\": %s, \"file\": %s, "
                        "\"dataSize\": %d, \"size\": %s, \"compressedSize\": %s, \"method\": %s, "
                        "\"dateTime\": \"%s\", \"crc32\": %s}",
                        first ? "" : ",", v.index, JsonString(name).c_str(), JsonString(dir).c_str(),
                        JsonString(file).c_str(), v.rec.dataSize,
                        e ? std::to_string(e->uncompressedSize).c_str() : "null",
                        e ? std::to_string(e->compressedSize).c_str() : "null",
                        e ? JsonString(method).c_str() : "null", DosDateTimeText(v.rec.dosDateTime).c_str(),
                        e ? ("\"" + Hex32(e->crc32) + "\"").c_str() : "null");
        } else {
            if (verbose) std::printf("%10llu ", (unsigned long long)v.offset);
            // An empty relative directory is shown as "." so that the column is never blank.
            std::printf("%10s %10s %-7s %-19s %-8s  %s -> %s | %s\n",
                        e ? std::to_string(e->uncompressedSize).c_str() : "?",
                        e ? std::to_string(e->compressedSize).c_str() : "?", method.c_str(),
                        DosDateTimeText(v.rec.dosDateTime).c_str(), e ? Hex32(e->crc32).c_str() : "?", name.c_str(),
                        dir.empty() ? "." : dir.c_str(), file.c_str());
        }
        first = false;
    }
    // Closes the array even when the walk stopped early, so stdout stays a complete document. No
    // records gives "[]"; otherwise the bracket stands on a line of its own.
    if (r.json) std::printf("%s]\n", first ? "" : "\n");
    WarnUnreadableNames(common, s, r.package);
    // Only a walk that did not reach the end fails the listing, since records are then missing
    // from it. Other problems are neither printed nor counted here; verify reports them.
    if (!s.walkComplete) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK_CODE;
}

// Whether the stub part is the stub inside this sfxpack, set back to a
// bare stub (placeholder, no metadata, its own level, icon and version).
std::string StubText(const std::vector<unsigned char>& bytes, const PackageScan& s, const CliEnv& env) {
    // Returns an empty string when the stub's extent is unknown: no descriptor, or a dataOffset
    // that is not positive or lies past the bytes at hand. The callers then leave the stub out of
    // their output. The sign is tested first, which makes the cast to unsigned sound.
    if (!s.descriptorFound || s.descriptor.dataOffset <= 0 || (uint64_t)s.descriptor.dataOffset > bytes.size())
        return "";
    std::vector<unsigned char> stub(env.stub, env.stub + env.stubSize);
    StubComparison c = CompareStub(bytes.data(), (size_t)s.descriptor.dataOffset, stub);
    // Has to be tested before the result is used: a comparison that could not be made is reported
    // as unknown with its reason, not as a difference.
    if (!c.compared) return "stub: unknown (" + c.problem + ")";
    if (c.identical) return std::string("stub: built-in, sfxpack ") + SFXPACK_VERSION;
    return "stub: unknown, " + Count(c.differingBytes, "byte differs", "bytes differ") + " from the built-in stub";
}

int RunVerify(const CommandSpec& self, const std::vector<std::string>& words, const CliEnv& env) {
    InspectArgs r;
    CommonArgs common;
    PackageScan s;
    int rc;
    // Verify alone asks for the archives to be checked, which is what puts damaged contents among
    // the problems.
    if (!ParseAndScan(self, words, true, &r, &common, &s, &rc)) return rc;
    WarnUnreadableNames(common, s, r.package);
    // Informational only: a stub that differs from the built-in one is named in the output but
    // does not make verify fail.
    std::string stub = StubText(s.image, s, env);
    // Only for a package with no metadata and no problem text about it. This is a warning and
    // leaves the exit code alone.
    if (!s.identity.metadataFound && s.identity.metadataProblem.empty())
        Warn(common, r.package + ": no record digest (a package from another tool or an older sfxpack): "
                                 "a change that keeps every archive whole goes unnoticed");
    if (common.verbosity == Verbosity::VERBOSE) {
        for (const RecordView& v : s.records) {
            bool bad = false;
            // Goes through all problems for each record, as one record may have several and they
            // need not be grouped; one match is enough for FAILED.
            for (const Problem& p : s.problems) bad = bad || p.record == v.index;
            std::printf("record %d (%s): %s\n", v.index, DisplayName(v.rec.name, s.identity.codePage).c_str(),
                        bad ? "FAILED" : "ok");
        }
    }
    // The stub line goes to stdout and is dropped by -q; the problems and the closing count go to
    // stderr regardless.
    if (!s.problems.empty()) {
        if (!stub.empty() && common.verbosity != Verbosity::QUIET) std::printf("%s: %s\n", r.package.c_str(), stub.c_str());
        PrintProblems(s, r.package);
        // If every problem is a digest problem, the stub could still extract the records but they
        // are not the original ones. With 3 problems, 3 of them from the digest, the first text is
        // used; with 2 of 3, the second.
        std::fprintf(stderr, "%s: %s; %s\n", r.package.c_str(), Count(s.problems.size(), "problem", "problems").c_str(),
                     s.problems.size() == s.digestProblems ? "the records are not those the package was built with"
                                                           : "the stub would not extract every record");
        return EXIT_BAD_INPUT;
    }
    // Reached only with no problems, so -q leaves success to the exit code alone.
    if (common.verbosity != Verbosity::QUIET)
        std::printf("%s: OK, %s%s%s\n", r.package.c_str(), Count(s.records.size(), "record", "records").c_str(),
                    stub.empty() ? "" : "; ", stub.c_str());
    return EXIT_OK_CODE;
}

}  // namespace

// The option count follows the table by itself, but the operand count is a plain 1 here and in the
// two commands below, and has to be changed by hand if kPackageOperand grows.
const CommandSpec kInfoCommand = {
    "info",
    "info PACKAGE [OPTIONS]",
    "show the package's descriptor",
    "Show the descriptor (the password only as set or none), the stub size, the\n"
    "stub's execution level, the record count and sizes, whether the file's\n"
    "length matches, the names' code page, the icon, the version information and\n"
    "what the package recorded of its build (sfxpack's version,\n"
    "SOURCE_DATE_EPOCH, the records' SHA-256). With -v also where the records\n"
    "end and their blocks.\n",
    nullptr,
    kInfoOptions,
    sizeof kInfoOptions / sizeof kInfoOptions[0],
    kPackageOperand,
    1,
    RunInfo,
};

// Uses the one table that has --json; RunList reads the flag to choose between array and table.
const CommandSpec kListCommand = {
    "list",
    "list PACKAGE [--json] [OPTIONS]",
    "list the package's records",
    "One line per record: size, compressed size, method, date and time, CRC-32,\n"
    "stored name, and the relative directory and file name the stub derives.\n"
    "With -q without the header line; with -v each record's offset in front.\n",
    nullptr,
    kListOptions,
    sizeof kListOptions / sizeof kListOptions[0],
    kPackageOperand,
    1,
    RunList,
};

// Shares its options with info; what sets it apart is RunVerify, which has the archives checked
// and is the only one of the three to use the CliEnv, for the built-in stub.
const CommandSpec kVerifyCommand = {
    "verify",
    "verify PACKAGE [OPTIONS]",
    "check the package as the stub reads it",
    "Every check the stub makes, in its order, and per record the archive's\n"
    "structure, its one member, the method, the CRC-32 of the inflated data and\n"
    "the name's safety; then packageSize and totalBlocks against the records;\n"
    "then the records against the SHA-256 and the CRC-32s the package recorded\n"
    "when it was built (a record whose bytes changed is named). It says whether\n"
    "the stub part is this sfxpack's stub (\"stub: built-in\"), its settings\n"
    "(descriptor, icon, version information, execution level) set aside.\n"
    "Exit 0 only when the stub would extract every record and the digest\n"
    "matches; 2 otherwise. With -q\n"
    "nothing is printed unless there is a problem; with -v one line per record.\n",
    nullptr,
    kVerifyOptions,
    sizeof kVerifyOptions / sizeof kVerifyOptions[0],
    kPackageOperand,
    1,
    RunVerify,
};

}  // namespace sfxpack
