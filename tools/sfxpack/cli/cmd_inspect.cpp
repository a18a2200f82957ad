// SPDX-License-Identifier: Zlib
// sfxpack info, list and verify: reading a package as the stub reads it and
// reporting what was found.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "sfxpack/cli/cli_commands.h"
#include "sfxpack/cli/cli_values.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/base/json.h"
#include "sfxpack/image/manifest_level.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/image/package_identity.h"
#include "sfxpack/read/package_reader.h"
#include "sfxpack/read/package_source.h"
#include "sfxpack/write/signature_check.h"
#include "sfxpack/read/signature_reader.h"
#include "sfxpack/image/stub_image.h"

namespace sfxpack {
namespace {

// Shared by info, list and verify, whose option tables each reach only part of it. For info and
// list the operand sets package; verify collects packages, and RunVerify puts one after the other
// into package before each scan.
struct InspectArgs {
    std::string package;
    std::vector<std::string> packages;  // verify's
    ScanOptions scan;
    bool json = false;
    // A result and not an argument: Scan fills it, and only when the descriptor was found and the
    // records were walked to the end. Otherwise it keeps its initial state.
    PackageSignature signature;  // what follows the records
    bool checkSignature = false;  // verify --signature
    std::string signatureCa;      // its trusted roots
};

// The option tables below copy these rows, so the rows have to stay above them: objects in one
// source file are initialised in the order of their definitions.
const OptionRow kCodePageRow = SFX_READ_CODE_PAGE_ROW(InspectArgs, scan.codePage);
const OptionRow kScrambleKeyRow = SFX_SCRAMBLE_KEY_ROW(InspectArgs, scan.key);
const OptionRow kJsonRow = {0, "--json", nullptr, ValueKind::FLAG,
                             "the same as a JSON document on stdout (its shape is below)",
                             SFX_SETTER(InspectArgs, a.json = true; return true;)};

const OptionRow kInfoOptions[] = {kJsonRow, kCodePageRow, kScrambleKeyRow};
const OptionRow kListOptions[] = {kJsonRow, kCodePageRow, kScrambleKeyRow};
// --signature-ca also sets checkSignature, so naming the roots is enough to ask for the check and
// the file is not silently ignored without --signature.
const OptionRow kVerifyOptions[] = {
    kJsonRow,
    {0, "--signature", nullptr, ValueKind::FLAG,
     "check the Authenticode signature too: the file is the one signed, and the chain verifies (osslsigncode)",
     SFX_SETTER(InspectArgs, a.checkSignature = true; return true;)},
    {0, "--signature-ca", "FILE", ValueKind::FILE,
     "the roots --signature trusts (PEM; default: the system's)",
     SFX_SETTER(InspectArgs, a.signatureCa = v; a.checkSignature = true; return true;)},
    kCodePageRow,
    kScrambleKeyRow};

const OperandRow kPackageOperand[] = {
    {"PACKAGE", "package", ValueKind::FILE, true, false, SFX_OPERAND(InspectArgs, a.package = v; return true;)},
};
// One row that may repeat, unlike the operand of info and list, so its setter appends where the
// other assigns.
const OperandRow kPackagesOperand[] = {
    {"PACKAGE", "package", ValueKind::FILE, true, true, SFX_OPERAND(InspectArgs, a.packages.push_back(v); return true;)},
};

// printf into a string: what a command prints on stdout is collected and
// printed only when the command succeeds.
void Add(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a stack buffer first, and a second time into a string of the exact size only when
// the text was too long. The vsnprintf result is the length without the terminating zero: 1023
// still fits in the 1024 bytes, while 1024 leaves no room for the zero and takes the second path.
void Add(std::string* out, const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // A negative result is a formatting error; nothing is appended and the text collected so far
    // stays as it was.
    if (n < 0) return;
    if ((size_t)n < sizeof buf) {
        out->append(buf, (size_t)n);
        return;
    }
    // One byte more than the text, for the zero that vsnprintf writes; the resize below cuts it
    // off again.
    std::string big((size_t)n + 1, '\0');
    // The first vsnprintf has used up the argument list, so it must be started again before a
    // second pass.
    va_start(ap, format);
    std::vsnprintf(&big[0], big.size(), format, ap);
    va_end(ap);
    big.resize((size_t)n);
    *out += big;
}


// A text field of the descriptor: null when empty.
Json DescriptorText(const char* codePageText, int codePage) {
    // The first byte decides, as the field is a zero-terminated text. Anything else is converted
    // from the package's code page, because the document is UTF-8.
    return codePageText[0] ? Json(DisplayName(codePageText, codePage)) : Json();
}

void PrintProblems(const PackageScan& s, const std::string& package) {
    for (const Problem& p : s.problems) Err(ProblemLine(p, package));
}

// The problems as a JSON array: each an object with the record's index and
// stored name (null for the package as a whole) and the message.
Json ProblemsJson(const PackageScan& s) {
    Json list = Json::array();
    for (const Problem& p : s.problems) {
        Json o = Json::object();
        // Records are counted from 1, which leaves 0 to mean the package as a whole; name follows
        // the same test, so the two are null together.
        o["record"] = p.record ? Json(p.record) : Json();
        o["name"] = p.record ? Json(p.name) : Json();
        o["message"] = p.text;
        list.push_back(o);
    }
    return list;
}

// Where the names' code page came from, for info.
std::string CodePageText(const PackageIdentity& id) {
    std::string cp = std::to_string(id.codePage);
    switch (id.codePageSource) {
    case CODE_PAGE_GIVEN: return cp + " (--codepage)";
    case CODE_PAGE_STORED: return cp + " (recorded in the package)";
    // Stands for CODE_PAGE_DEFAULT, where neither the user nor the package named a code page.
    default: return cp + " (the package records none; --codepage reads it in another)";
    }
}

// A package that records no code page is read as 1252; when its names do
// not read in it, say what to try.
void WarnUnreadableNames(const CommonArgs& common, const PackageScan& s, const std::string& package) {
    // Whoever passed --codepage has already done what the warning would suggest.
    if (s.identity.codePageSource == CODE_PAGE_GIVEN) return;
    for (const RecordView& v : s.records) {
        std::string utf8;
        // The conversion serves only as a test and its text is dropped. The first name that fails
        // ends the loop: one wrong code page can spoil many names, and one warning says enough.
        if (!CodePageToUtf8Exact(v.rec.name, s.identity.codePage, &utf8)) {
            Warn(common, Shown(package) + ": record " + std::to_string(v.index) + "'s name does not read in code page " +
                             std::to_string(s.identity.codePage) +
                             (s.identity.codePageSource == CODE_PAGE_DEFAULT
                                  ? ", and the package records none; try --codepage"
                                  : "; try --codepage"));
            return;
        }
    }
}

// Limits the image to the bytes at hand, since dataOffset comes from the file and may point past
// them: 65024 with only 61440 bytes read gives 61440. A negative offset becomes a huge size_t in
// the cast and is cut down in the same way.
Branding BrandingOf(const std::vector<unsigned char>& bytes, const PackageScan& s) {
    size_t image = (size_t)s.descriptor.dataOffset <= bytes.size() ? (size_t)s.descriptor.dataOffset : bytes.size();
    return ReadBranding(bytes.data(), image);
}

// The icon, the version information and the metadata, for info.
// `bytes`: the program image (or more) of the package.
void AddIdentity(std::string* out, const std::vector<unsigned char>& bytes, const PackageScan& s) {
    // Prints in the column layout that InfoText began and goes on with after this call, so the
    // labels have to keep their width.
    const PackageIdentity& id = s.identity;
    Branding b = BrandingOf(bytes, s);
    Add(out, "code page:    %s\n", CodePageText(id).c_str());
    Add(out, "icon:         %s\n", b.haveIcon ? DescribeIcon(b.icon).c_str() : "(none)");
    Add(out, "languages:    %s\n", LanguagesText(b.languages).c_str());
    // Missing version information is not an error here; when ReadBranding left a reason, it
    // follows "(none)".
    if (!b.haveVersionInfo) {
        Add(out, "version info: (none)%s%s\n", b.problem.empty() ? "" : ": ", b.problem.c_str());
    } else {
        Add(out, "version info: file %s, product %s\n", DottedVersion(b.versionInfo.fileVersion).c_str(),
            DottedVersion(b.versionInfo.productVersion).c_str());
        for (const auto& [name, value] : b.versionInfo.strings)
            Add(out, "  %-16s %s\n", Shown(name).c_str(), Shown(value).c_str());
    }
    // Everything below is read from the metadata, so without it the function ends. An empty
    // metadataProblem means the package carries none; any other text says what is wrong with it.
    if (!id.metadataFound) {
        Add(out, "metadata:     %s\n", id.metadataProblem.empty() ? "(none: built by another tool or an older sfxpack)"
                                                                   : id.metadataProblem.c_str());
        return;
    }
    const PackageMetadata& m = id.metadata;
    Add(out, "built by:     sfxpack %s%s\n", Shown(m.toolVersion).c_str(),
        m.haveEpoch ? (", SOURCE_DATE_EPOCH " + std::to_string(m.sourceDateEpoch)).c_str() : "");
    Add(out, "sha256:       %s (of the records)\n", HexOf(m.recordDigest, SHA256_SIZE).c_str());
    if (!m.chunks.empty()) Add(out, "chunk index:  %llu records in chunks\n", (unsigned long long)m.chunks.size());
}

// The same as fields of info's document.
void AddIdentityJson(Json* doc, const std::vector<unsigned char>& bytes, const PackageScan& s) {
    // Adds to the document InfoJson is building, from the same sources as AddIdentity. The two are
    // kept in step by hand, and not everything is in both: the number of records in chunks is
    // printed as text only, the language of the version strings is given here only.
    const PackageIdentity& id = s.identity;
    Branding b = BrandingOf(bytes, s);
    Json& d = *doc;
    d["codePage"] = id.codePage;
    // True only for a code page taken from the package; one given with --codepage, or the default,
    // makes it false.
    d["codePageRecorded"] = id.codePageSource == CODE_PAGE_STORED;
    d["icon"] = b.haveIcon ? Json(DescribeIcon(b.icon)) : Json();
    d["languages"] = b.languages;
    if (!b.haveVersionInfo) {
        d["versionInfo"] = nullptr;
    } else {
        Json strings = Json::object();
        for (const auto& [name, value] : b.versionInfo.strings) strings[name] = value;
        Json v = Json::object();
        v["fileVersion"] = DottedVersion(b.versionInfo.fileVersion);
        v["productVersion"] = DottedVersion(b.versionInfo.productVersion);
        v["language"] = b.versionInfo.language;
        v["strings"] = strings;
        d["versionInfo"] = v;
    }
    if (!id.metadataFound) {
        // The key is written as null before leaving, so a reader finds builtBy in every document
        // that gets this far.
        d["builtBy"] = nullptr;
        return;
    }
    const PackageMetadata& m = id.metadata;
    Json built = Json::object();
    built["toolVersion"] = m.toolVersion;
    built["sourceDateEpoch"] = m.haveEpoch ? Json(m.sourceDateEpoch) : Json();
    built["recordsSha256"] = HexOf(m.recordDigest, SHA256_SIZE);
    d["builtBy"] = built;
}

// Whether the stub part is the stub inside this sfxpack, set back to a
// bare stub (placeholder, no metadata, its own level, icon and version).
std::string StubText(const std::vector<unsigned char>& bytes, const PackageScan& s, const CliEnv& env) {
    // CompareStub is handed dataOffset bytes starting at bytes.data(), so the offset has to be
    // positive and within what was read. The empty text returned otherwise means there is no stub
    // to speak of: VerifyOne leaves it out of its lines and passes it through TextOrNull for the
    // document.
    if (!s.descriptorFound || s.descriptor.dataOffset <= 0 || (uint64_t)s.descriptor.dataOffset > bytes.size())
        return "";
    std::vector<unsigned char> stub(env.stub, env.stub + env.stubSize);
    StubComparison c = CompareStub(bytes.data(), (size_t)s.descriptor.dataOffset, stub);
    // Asked first, because identical and differingBytes say something only about a comparison that
    // took place.
    if (!c.compared) return "unknown (" + c.problem + ")";
    if (c.identical) return std::string("built-in, sfxpack ") + SFXPACK_VERSION;
    return "unknown, " + Count(c.differingBytes, "byte differs", "bytes differ") + " from the built-in stub";
}

// The start of info, list and verify: the command's arguments, then the
// package scanned, read in bounded pieces. False when the command ends there
// (help shown, bad arguments, a file that cannot be read), with its exit
// code in *rc.
bool Scan(InspectArgs* a, bool checkArchives, PackageScan* s, int* rc) {
    // The source is closed when this function returns, so whatever the commands use later has to
    // be in *s or a->signature by then.
    PackageSource source;
    std::string error;
    if (!source.Open(a->package, &error)) {
        Err(error);
        *rc = EXIT_IO;
        return false;
    }
    // A copy, so that checkArchives, which the command chooses and not the user, does not end up
    // in the arguments. Only verify asks for it; info and list leave the archives' contents
    // unchecked.
    ScanOptions o = a->scan;
    o.checkArchives = checkArchives;
    // Problems found in the package do not make Scan fail. They are collected in *s, and each
    // command decides what they mean for it.
    ScanPackage(source, o, s);
    // recordsEnd marks the end of the records only after a complete walk; after a broken one,
    // unread records would be taken for a signature.
    if (s->descriptorFound && s->walkComplete) ReadPackageSignature(source, s->image, s->recordsEnd, &a->signature);
    return true;
}

// The scan starts only when parsing succeeded. Scan sets *rc only when it returns false, so
// callers read the code in that case alone.
bool ParseAndScan(const CommandEntry& self, const std::vector<std::string>& words, bool checkArchives,
                  InspectArgs* a, CommonArgs* common, PackageScan* s, int* rc) {
    return ParseOrExit(self, words, a, common, rc) && Scan(a, checkArchives, s, rc);
}

// What info says of the records and the image besides the descriptor.
struct InfoFacts {
    bool usable = false;        // a descriptor the stub could use
    uint64_t archiveBytes = 0;  // the records' archives
    uint64_t unpacked = 0;      // their members, inflated
    bool haveLevel = false;
    std::string level;          // the manifest's execution level, or why there is none
    // Points at string literals and owns nothing, so RunInfo can replace it with another literal.
    const char* length = "";    // the file's length against packageSize
};

InfoFacts FactsOf(const PackageScan& s) {
    InfoFacts f;
    const PackageDescriptor& d = s.descriptor;
    // Finding the descriptor is not enough, its magic has to match too. InfoJson and RunInfo rely
    // on this one answer and do not repeat the test.
    f.usable = s.descriptorFound && d.magic == DESCRIPTOR_MAGIC;
    for (const RecordView& v : s.records) {
        f.archiveBytes += (uint64_t)v.rec.dataSize;
        // Adds up all members of an archive and not just the first, so a record that is not one
        // member still counts in full. The sums are 64 bits wide, as many 32-bit sizes can exceed
        // 32 bits.
        for (const ZipEntry& e : v.zip.entries) f.unpacked += e.uncompressedSize;
    }
    std::string why;
    // On failure the reason takes the level's place: InfoText prints the string in either case,
    // while InfoJson looks at haveLevel and writes null.
    f.haveLevel = ReadExecutionLevel(s.image, &f.level, &why);
    if (!f.haveLevel) f.level = why;
    // Compared as signed 64-bit numbers, so that a negative packageSize stays negative and is not
    // turned into a huge unsigned one. With packageSize 81234, a file of 81234 bytes matches,
    // 81300 is longer and 80000 is SHORTER.
    f.length = (int64_t)s.fileLength == d.packageSize ? "matches packageSize"
               : (int64_t)s.fileLength > d.packageSize ? "longer than packageSize: bytes after the records"
                                                       : "SHORTER than packageSize";
    return f;
}

// Called for packages with problems too, unlike InfoText, so it cannot assume a usable descriptor.
// The package, its length and the problems are given in every case.
Json InfoJson(const std::string& package, const PackageScan& s, const InfoFacts& f, const PackageSignature& sig) {
    const PackageDescriptor& d = s.descriptor;
    int cp = s.identity.codePage;
    Json doc = Json::object();
    doc["package"] = package;
    doc["fileLength"] = s.fileLength;
    // Without a usable descriptor the numbers below would be meaningless, so they are left out
    // altogether and descriptor is null.
    if (f.usable) {
        doc["stubSize"] = d.dataOffset;
        doc["executionLevel"] = f.haveLevel ? Json(f.level) : Json();
        Json desc = Json::object();
        desc["fileOffset"] = s.location.fileOffset;
        desc["magic"] = d.magic;
        desc["version"] = d.version;
        desc["reserved"] = d.reserved;
        desc["recordCount"] = d.recordCount;
        desc["packageSize"] = d.packageSize;
        desc["totalBlocks"] = d.totalBlocks;
        // Says only whether a password is set. The text itself must stay out of the output, here
        // as in InfoText.
        desc["password"] = d.password[0] != 0;
        desc["command"] = DescriptorText(d.command, cp);
        desc["productName"] = DescriptorText(d.productName, cp);
        desc["pathPrefix"] = DescriptorText(d.pathPrefix, cp);
        doc["descriptor"] = desc;
        doc["exitCodes"] = ExitCodeModeText(d.reserved);
        // What the scan really read, beside recordCount, which is what the descriptor claims; the
        // two can differ when the walk breaks off.
        doc["recordsRead"] = s.records.size();
        doc["archiveBytes"] = f.archiveBytes;
        doc["unpackedBytes"] = f.unpacked;
        doc["recordsEnd"] = s.recordsEnd;
        doc["blocks"] = s.blocks;
        AddIdentityJson(&doc, s.image, s);
        doc["signature"] = SignatureJson(sig);
        doc["signatureProblem"] = TextOrNull(sig.problem);
    } else {
        doc["descriptor"] = nullptr;
    }
    doc["problems"] = ProblemsJson(s);
    return doc;
}

// RunInfo gets here only with a usable descriptor and no problems, so the fields are printed
// without further tests. The text is collected and returned, and nothing is printed here.
std::string InfoText(const std::string& package, const PackageScan& s, const InfoFacts& f, const PackageSignature& sig,
                     bool verbose) {
    const PackageDescriptor& d = s.descriptor;
    int cp = s.identity.codePage;
    std::string out;
    Add(&out, "package:      %s\n", Shown(package).c_str());
    Add(&out, "file length:  %llu bytes (%s)\n", (unsigned long long)s.fileLength, f.length);
    Add(&out, "stub size:    %d bytes (dataOffset)\n", d.dataOffset);
    Add(&out, "execution:    %s\n", f.level.c_str());
    Add(&out, "descriptor:   at file offset %llu, magic %d, version %d, reserved %d\n",
        (unsigned long long)s.location.fileOffset, d.magic, d.version, d.reserved);
    Add(&out, "recordCount:  %d\n", d.recordCount);
    Add(&out, "packageSize:  %d\n", d.packageSize);
    Add(&out, "totalBlocks:  %d\n", d.totalBlocks);
    Add(&out, "password:     %s\n", d.password[0] ? "set (gates access; the files are not encrypted)" : "none");
    Add(&out, "command:      %s\n", d.command[0] ? Shown(DisplayName(d.command, cp)).c_str() : "(none)");
    Add(&out, "productName:  %s\n", d.productName[0] ? Shown(DisplayName(d.productName, cp)).c_str() : "(none)");
    Add(&out, "pathPrefix:   %s\n", d.pathPrefix[0] ? Shown(DisplayName(d.pathPrefix, cp)).c_str() : "(none)");
    // The descriptor's reserved field carries the exit-code mode. Only the report value passes on
    // the program's code; with any other the stub exits 0 every time, and the text says so.
    Add(&out, "exit codes:   %s\n", d.reserved == DESCRIPTOR_EXIT_CODES_REPORT
                                        ? "report (the follow-on program's code, or the stub's own for a failure)"
                                        : (ExitCodeModeText(d.reserved) + " (every run exits 0)").c_str());
    Add(&out, "records read: %llu, %llu bytes of archives, %llu bytes unpacked\n", (unsigned long long)s.records.size(),
        (unsigned long long)f.archiveBytes, (unsigned long long)f.unpacked);
    AddIdentity(&out, s.image, s);
    // A problem with the bytes after the records takes the signer's place on the line, since there
    // is no signature to describe then.
    Add(&out, "signature:    %s\n",
        sig.problem.empty() ? Shown(SignatureText(sig)).c_str() : ("(none): " + Shown(sig.problem)).c_str());
    if (verbose)
        Add(&out, "records end:  at file offset %llu; %lld blocks in the records\n", (unsigned long long)s.recordsEnd,
            (long long)s.blocks);
    return out;
}

// Both forms of output use the same facts but treat a faulty package differently: the JSON
// document is printed in full with the problems in it, while the text form prints the problems
// alone.
int RunInfo(const CommandEntry& self, const std::vector<std::string>& words, const CliEnv&) {
    InspectArgs r;
    CommonArgs common;
    PackageScan s;
    int rc;
    if (!ParseAndScan(self, words, false, &r, &common, &s, &rc)) return rc;
    InfoFacts f = FactsOf(s);
    // A signature lies after the records, so a signed file is longer than packageSize by design.
    // FactsOf compares only the lengths and would call that stray bytes; this has to correct it
    // before InfoText prints the line.
    if (r.signature.Signed() && r.signature.problem.empty()) f.length = "longer than packageSize: the certificate table";
    if (r.json) {
        std::fputs(JsonDocument(InfoJson(r.package, s, f, r.signature)).c_str(), stdout);
        // The document is out by now, so the exit code alone tells a script whether to trust it;
        // the condition is the same one the text form tests below.
        return s.problems.empty() && f.usable ? EXIT_OK_CODE : EXIT_BAD_INPUT;
    }
    if (!f.usable || !s.problems.empty()) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    std::fputs(InfoText(r.package, s, f, r.signature, common.verbosity == Verbosity::VERBOSE).c_str(), stdout);
    return EXIT_OK_CODE;
}

// The method of a record's one member as list names it.
std::string MethodText(const ZipEntry* e) {
    // Null stands for an archive that is not one member and shows as "?". A method that is neither
    // deflate nor stored is shown by its number.
    return !e ? "?" : e->method == ZIP_METHOD_DEFLATED ? "deflate" : e->method == ZIP_METHOD_STORED ? "stored" : std::to_string(e->method);
}

// A field of the member, or `none` where the archive is not one member.
std::string MemberField(const ZipEntry* e, uint32_t ZipEntry::*field, const char* none) {
    // Taking a pointer to member lets one function serve both size columns of ListLine; any
    // uint32_t field of ZipEntry would do.
    return e ? std::to_string(e->*field) : std::string(none);
}

Json ListObject(const RecordView& v, int cp) {
    // entries[0] may be looked at only when oneMember holds. Otherwise e is null and size,
    // compressedSize, method and crc32 become null, while the fields taken from the record itself
    // stay.
    const ZipEntry* e = v.oneMember ? &v.zip.entries[0] : nullptr;
    Json o = Json::object();
    o["index"] = v.index;
    o["name"] = DisplayName(v.rec.name, cp);
    o["directory"] = DisplayName(v.rec.relativeDir, cp);
    o["file"] = DisplayName(v.rec.fileName, cp);
    // The length of the whole archive inside the record, not of the file: 170 for a file of 120
    // bytes packed into 80, the rest being the archive's own headers.
    o["dataSize"] = v.rec.dataSize;
    o["size"] = e ? Json(e->uncompressedSize) : Json();
    o["compressedSize"] = e ? Json(e->compressedSize) : Json();
    o["method"] = e ? Json(MethodText(e)) : Json();
    // The date comes from the record and not from the archive's member, so it is there even when
    // the archive is not one member.
    o["dateTime"] = DosDateTimeText(v.rec.dosDateTime);
    o["crc32"] = e ? Json(Hex32(e->crc32)) : Json();
    return o;
}

std::string ListLine(const RecordView& v, int cp, bool verbose) {
    const ZipEntry* e = v.oneMember ? &v.zip.entries[0] : nullptr;
    std::string out, dir = DisplayName(v.rec.relativeDir, cp);
    // Ten digits and a space, the same width as the "    offset " that RunList puts before its
    // header line.
    if (verbose) Add(&out, "%10llu ", (unsigned long long)v.offset);
    // The widths have to match those of the header in RunList, or the columns no longer line up.
    // An empty directory is printed as "." so that the arrow still points at something.
    Add(&out, "%10s %10s %-7s %-19s %-8s  %s -> %s | %s\n", MemberField(e, &ZipEntry::uncompressedSize, "?").c_str(),
        MemberField(e, &ZipEntry::compressedSize, "?").c_str(), MethodText(e).c_str(),
        DosDateTimeText(v.rec.dosDateTime).c_str(),
        e ? Hex32(e->crc32).c_str() : "?", Shown(DisplayName(v.rec.name, cp)).c_str(),
        dir.empty() ? "." : Shown(dir).c_str(), Shown(DisplayName(v.rec.fileName, cp)).c_str());
    return out;
}

int RunList(const CommandEntry& self, const std::vector<std::string>& words, const CliEnv&) {
    InspectArgs r;
    CommonArgs common;
    PackageScan s;
    int rc;
    if (!ParseAndScan(self, words, false, &r, &common, &s, &rc)) return rc;
    // Asks only whether the records were read to the end. A package with other problems can still
    // be listed, which info in its text form would refuse.
    if (!s.walkComplete) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    int cp = s.identity.codePage;
    bool verbose = common.verbosity == Verbosity::VERBOSE;
    std::string out;
    if (r.json) {
        Json list = Json::array();
        for (const RecordView& v : s.records) list.push_back(ListObject(v, cp));
        out = JsonDocument(list);
    } else {
        // The header belongs to the text form and goes away with -q; the record lines stay, so a
        // script can read them without skipping one.
        if (common.verbosity != Verbosity::QUIET)
            Add(&out, "%s%10s %10s %-7s %-19s %-8s  %s\n", verbose ? "    offset " : "", "size", "packed", "method",
                "date", "crc32", "stored name -> directory | file");
        for (const RecordView& v : s.records) out += ListLine(v, cp, verbose);
    }
    // Applies to the JSON form as well, since the names in it went through the same code page.
    WarnUnreadableNames(common, s, r.package);
    std::fputs(out.c_str(), stdout);
    return EXIT_OK_CODE;
}

// The bytes after the records must be exactly a certificate table; with
// --signature its signature must hold. Each failure is a problem of the
// package as a whole (after the stub's and the digest's): how many.
size_t AddSignatureProblems(const InspectArgs& r, PackageScan* s) {
    size_t added = 0;
    // Appending and counting are tied together here, because VerifyOne compares the returned count
    // with the total. Record 0 and an empty name mark the problem as one of the whole package.
    auto add = [&](const std::string& text) {
        s->problems.push_back({0, "", text});
        ++added;
    };
    // Counts even without --signature: stray bytes after the records are a fault in themselves. It
    // also ends the work here, as there is no certificate table left to check.
    if (!r.signature.problem.empty()) add(r.signature.problem);
    if (!r.checkSignature || !r.signature.problem.empty()) return added;
    // Being unsigned is a problem only for someone who asked for the check; the line above has
    // already let everyone else go.
    if (!r.signature.Signed()) {
        add("--signature: the package is not signed");
        return added;
    }
    // Takes the path and not the scanned data, because osslsigncode reads the file itself.
    SignatureCheck c = CheckPackageSignature(r.package, r.signatureCa);
    if (!c.ok) add("signature: " + c.message);
    return added;
}

// verify of one package: its report, and its exit code. With --json its
// document is added to *documents (none for a file that cannot be read). The
// arguments are a copy: each package's signature is read into its own.
int VerifyOne(InspectArgs r, const CommonArgs& common, const CliEnv& env, Json* documents) {
    PackageScan s;
    int rc;
    // Returns before anything is added to *documents, which is why an unreadable file has no
    // object in the output.
    if (!Scan(&r, true, &s, &rc)) return rc;
    const std::vector<unsigned char>& bytes = s.image;
    WarnUnreadableNames(common, s, r.package);
    // Only a piece of information: a stub that differs from the built-in one is reported, but it
    // adds no problem and does not change the exit code.
    std::string stub = StubText(bytes, s, env);
    // Said of a package only: a file that is none has its own problem.
    bool isPackage = s.descriptorFound && s.descriptor.magic == DESCRIPTOR_MAGIC;
    // Metadata that is present but faulty has a metadataProblem and is left out here, since the
    // warning speaks of a package that carries no digest at all.
    if (isPackage && !s.identity.metadataFound && s.identity.metadataProblem.empty())
        Warn(common, Shown(r.package) + ": no record digest (a package from another tool or an older sfxpack): "
                                        "a change that keeps every archive whole goes unnoticed");
    // Has to run before ok is worked out on the next line, as it adds to the same list of
    // problems.
    const size_t signatureProblems = AddSignatureProblems(r, &s);
    bool ok = s.problems.empty();
    if (r.json) {
        Json doc = Json::object();
        doc["package"] = r.package;
        doc["ok"] = ok;
        doc["records"] = s.records.size();
        doc["stub"] = TextOrNull(stub);
        doc["signature"] = SignatureJson(r.signature);
        doc["problems"] = ProblemsJson(s);
        // Only collected here. RunVerify prints, because whether the object stands alone or in an
        // array depends on how many packages were named.
        documents->push_back(doc);
        return ok ? EXIT_OK_CODE : EXIT_BAD_INPUT;
    }
    if (!ok) {
        // The stub line is background to the problems, so -q drops it, while the problems and
        // their summary are printed regardless.
        if (!stub.empty() && common.verbosity != Verbosity::QUIET) Err(Shown(r.package) + ": stub: " + stub);
        PrintProblems(s, r.package);
        const size_t n = s.problems.size();
        // Tries the explanations in turn, each allowing one more kind of problem; the first whose
        // counts add up to the total is used. With 3 problems, 1 of the signature and 2 of the
        // digest, the first test fails (3 is not 1) and the second holds (3 is 2 + 1). One more
        // problem of no counted kind leaves the last text, that the stub would not extract every
        // record.
        Err(Shown(r.package) + ": " + Count(n, "problem", "problems") + "; " +
            (n == signatureProblems                  ? "the bytes after the records are no sound signature"
             : n == s.digestProblems + signatureProblems ? "the records are not those the package was built with"
             : n == s.digestProblems + signatureProblems + s.describedOtherwise
                 ? "the stub extracts every record, but not as the package describes them"
                 : "the stub would not extract every record"));
        return EXIT_BAD_INPUT;
    }
    std::string out;
    // Reached only when there are no problems at all, so each record can be called ok without
    // looking at it again.
    if (common.verbosity == Verbosity::VERBOSE)
        for (const RecordView& v : s.records)
            Add(&out, "record %d (%s): ok\n", v.index, Shown(DisplayName(v.rec.name, s.identity.codePage)).c_str());
    // "signed" and "signature verified" are kept apart: without --signature the certificate table
    // was read, but nobody checked that the signature holds.
    if (common.verbosity != Verbosity::QUIET)
        Add(&out, "%s: OK, %s%s%s%s\n", Shown(r.package).c_str(), Count(s.records.size(), "record", "records").c_str(),
            stub.empty() ? "" : "; stub: ", stub.c_str(),
            !r.signature.Signed() ? "" : r.checkSignature ? "; signature verified" : "; signed (--signature checks it)");
    std::fputs(out.c_str(), stdout);
    return EXIT_OK_CODE;
}

// Every package named, each reported as alone, the later ones also after a
// failure; the exit code is the worst of theirs (a file that cannot be read,
// 3, over a package with problems, 2). --json makes an array of the objects
// when more than one package is named.
int RunVerify(const CommandEntry& self, const std::vector<std::string>& words, const CliEnv& env) {
    InspectArgs r;
    CommonArgs common;
    int rc;
    if (!ParseOrExit(self, words, &r, &common, &rc)) return rc;
    Json documents = Json::array();
    int worst = EXIT_OK_CODE;
    for (const std::string& package : r.packages) {
        // VerifyOne gets a copy of r, so the signature it reads for one package is gone before the
        // next is scanned.
        r.package = package;
        rc = VerifyOne(r, common, env, &documents);
        // Works because a worse outcome has a higher number; a new exit code has to fit into that
        // order. Results of 0, 3 and 2 give 3.
        if (rc > worst) worst = rc;
    }
    // The number of packages named decides the shape, not the number of objects: two named with
    // one unreadable still give an array, of one object. A single unreadable package gives no
    // document, and the test for an empty list keeps documents[0] from being read then.
    if (r.json && r.packages.size() > 1) std::fputs(JsonDocument(documents).c_str(), stdout);
    else if (r.json && !documents.empty()) std::fputs(JsonDocument(documents[0]).c_str(), stdout);
    return worst;
}

}  // namespace

// The example follows InfoJson and AddIdentityJson key by key and has to change with them. The
// operand count is written out as 1, so a second row in kPackageOperand would need it raised; the
// option count is worked out from the array.
const CommandEntry kInfoCommand = {
    "info",
    "info PACKAGE [OPTIONS]",
    "show the package's descriptor",
    "Show the descriptor (the password only as set or none, the exit-code mode\n"
    "as zero or report), the stub size, the stub's execution level, the record\n"
    "count and sizes, whether the file's length matches, and the Authenticode\n"
    "signature: who signed (the signer's subject), the issuer, the digest\n"
    "algorithm and the time stamp, or why the bytes after the records are none.\n"
    "With -v also where the records end and their blocks. A package with\n"
    "problems prints them instead (exit 2); verify explains each, and --json\n"
    "shows both.\n",
    "With --json the same as one object:\n"
    "\n"
    "  {\"package\": \"setup.exe\", \"fileLength\": 81234, \"stubSize\": 65024,\n"
    "   \"executionLevel\": \"requireAdministrator\",\n"
    "   \"descriptor\": {\"fileOffset\": 61440, \"magic\": 404, \"version\": 6, \"reserved\": 0,\n"
    "                  \"recordCount\": 2, \"packageSize\": 81234, \"totalBlocks\": 3,\n"
    "                  \"password\": false, \"command\": \"SETUP.EXE\", \"productName\": null,\n"
    "                  \"pathPrefix\": null},\n"
    "   \"exitCodes\": \"zero\",\n"
    "   \"recordsRead\": 2, \"archiveBytes\": 16170, \"unpackedBytes\": 40000,\n"
    "   \"recordsEnd\": 81234, \"blocks\": 3, \"codePage\": 1252, \"codePageRecorded\": true,\n"
    "   \"icon\": null, \"languages\": [\"es\"],\n"
    "   \"versionInfo\": {\"fileVersion\": \"1.2.0.0\", \"productVersion\": \"1.2.0.0\",\n"
    "                   \"language\": 1034, \"strings\": {\"ProductName\": \"Demo\"}},\n"
    "   \"builtBy\": {\"toolVersion\": \"1.0.0\", \"sourceDateEpoch\": null, \"recordsSha256\": \"9f86...\"},\n"
    "   \"signature\": {\"subject\": \"CN=Zandrel S.A.\", \"issuer\": \"CN=Example CA\",\n"
    "                 \"digestAlgorithm\": \"SHA-256\", \"timestamp\": \"2024-05-06 07:08:09 UTC\",\n"
    "                 \"timestampKind\": \"RFC 3161\", \"nested\": []},\n"
    "   \"signatureProblem\": null, \"problems\": []}\n"
    "\n"
    "Texts are UTF-8 and null when empty; \"icon\" describes the icon; \"languages\"\n"
    "are the languages of the stub's texts, the fallback first (a code, or the\n"
    "language id as \"0x0419\" for texts that are not sfxpack's); \"versionInfo\"\n"
    "is null for a package without, its \"language\" the language id of its\n"
    "strings (1034: 0x040A); \"builtBy\" is null for a package another tool\n"
    "built, \"signature\" for one not signed (\"timestamp\" when it has none;\n"
    "\"nested\" lists further signatures), and \"signatureProblem\" says why\n"
    "bytes after the records are no certificate table. \"descriptor\" is null,\n"
    "and the fields after it are left out, when the file holds no descriptor\n"
    "the stub could use.\n"
    "Each problem is an object {\"record\": 2, \"name\": \"A.TXT\", \"message\": \"...\"},\n"
    "record and name null for the package as a whole. The document is printed\n"
    "also when there are problems (exit 2); none when the file cannot be read.\n",
    kInfoOptions,
    sizeof kInfoOptions / sizeof kInfoOptions[0],
    kPackageOperand,
    1,
    RunInfo,
};

// Promises that nothing is listed for a package whose records cannot be read to the end, which
// RunList keeps by testing walkComplete before it builds any output.
const CommandEntry kListCommand = {
    "list",
    "list PACKAGE [--json] [OPTIONS]",
    "list the package's records",
    "One line per record: size, compressed size, method, date and time, CRC-32,\n"
    "stored name, and the relative directory and file name the stub derives.\n"
    "With -q without the header line; with -v each record's offset in front.\n",
    "With --json an array of objects, one per record:\n"
    "\n"
    "  [{\"index\": 1, \"name\": \"DOCS\\\\LEEME.TXT\", \"directory\": \"DOCS\\\\\", \"file\": \"LEEME.TXT\",\n"
    "    \"dataSize\": 170, \"size\": 120, \"compressedSize\": 80, \"method\": \"deflate\",\n"
    "    \"dateTime\": \"2023-11-14 22:13:20\", \"crc32\": \"3610A686\"}]\n"
    "\n"
    "A record whose archive is not one member has size, compressedSize, method\n"
    "and crc32 null; directory is \"\" for a file at the top. Nothing is printed\n"
    "for a package whose records cannot be read to the end (exit 2).\n",
    kListOptions,
    sizeof kListOptions / sizeof kListOptions[0],
    kPackageOperand,
    1,
    RunList,
};

// The count of 1 is the number of operand rows, not of packages: the single row may repeat. The
// exit codes promised here come from VerifyOne and the maximum taken in RunVerify.
const CommandEntry kVerifyCommand = {
    "verify",
    "verify PACKAGE... [OPTIONS]",
    "check the package as the stub reads it",
    "Every check the stub makes, in its order, and per record the archive's\n"
    "structure, its one member, the method, the CRC-32 of the inflated data and\n"
    "the name's safety; then packageSize and totalBlocks against the records;\n"
    "then the records against the SHA-256 and the CRC-32s the package recorded\n"
    "when it was built (a record whose bytes changed is named). It says whether\n"
    "the stub part is this sfxpack's stub (\"stub: built-in\"), its settings\n"
    "(descriptor, icon, version information, execution level) set aside.\n"
    "What follows the records must be exactly the certificate table of an\n"
    "Authenticode signature (or nothing): other bytes appended are a problem.\n"
    "With --signature the signature itself is checked, by osslsigncode verify:\n"
    "the file must be the one that was signed and the certificate chain must\n"
    "lead to a trusted root (the system's, or those in --signature-ca).\n"
    "Exit 0 only when the stub would extract every record, the digest\n"
    "matches and the bytes after the records are a signature or none; 2\n"
    "otherwise. With -q nothing is printed unless there is a problem; with -v\n"
    "one line per record. Several packages are checked one after the other,\n"
    "each as if alone; the exit code is the worst of theirs.\n",
    "With --json one object, printed also when there are problems (exit 2):\n"
    "\n"
    "  {\"package\": \"setup.exe\", \"ok\": false, \"records\": 2,\n"
    "   \"stub\": \"built-in, sfxpack 1.0.0\", \"signature\": null,\n"
    "   \"problems\": [{\"record\": 2, \"name\": \"A.TXT\",\n"
    "                 \"message\": \"the CRC-32 of the inflated data is 0BADF00D, not 12345678\"}]}\n"
    "\n"
    "\"stub\" is null for a file with no stub to compare; \"signature\" is as\n"
    "info --json shows it. Each problem names the\n"
    "record by its index (from 1) and stored name, both null for the package as\n"
    "a whole, and says what is wrong. Several packages give an array of these\n"
    "objects, one a line, in the order named (a file that cannot be read has\n"
    "none).\n",
    kVerifyOptions,
    sizeof kVerifyOptions / sizeof kVerifyOptions[0],
    kPackagesOperand,
    1,
    RunVerify,
};

}  // namespace sfxpack
