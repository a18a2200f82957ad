// Argument parsing and the four commands' output.
#include "sfxpack/cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sfxpack/codepage.h"
#include "sfxpack/package_reader.h"
#include "sfxpack/package_writer.h"

namespace sfxpack {
namespace {

const char MAIN_HELP[] =
    "usage: sfxpack COMMAND [OPTIONS]\n"
    "\n"
    "Build and inspect self-extracting packages for Windows.\n"
    "\n"
    "commands:\n"
    "  build SOURCE_DIR -o PACKAGE.exe   package every file below SOURCE_DIR\n"
    "  info PACKAGE                      show the package's descriptor\n"
    "  list PACKAGE                      list the package's records\n"
    "  verify PACKAGE                    check the package as the stub reads it\n"
    "\n"
    "'sfxpack COMMAND --help' describes each command.\n"
    "\n"
    "exit codes: 0 ok, 1 usage error, 2 bad input or bad package, 3 I/O failure\n";

const char BUILD_HELP[] =
    "usage: sfxpack build SOURCE_DIR -o PACKAGE.exe [OPTIONS]\n"
    "\n"
    "One record per regular file below SOURCE_DIR, in the order of the stored\n"
    "names' bytes. Stored name = prefix + relative path with backslashes, in the\n"
    "package's code page.\n"
    "\n"
    "  -o, --output FILE       the package to write (replaced only when complete)\n"
    "  --product NAME          product name for the stub's confirmation prompt\n"
    "                          (at most 79 bytes)\n"
    "  --password-file FILE    the package password: the file's first line\n"
    "                          (at most 39 bytes); SFXPACK_PASSWORD in the\n"
    "                          environment does the same\n"
    "  --password TEXT         the same on the command line (visible to others)\n"
    "  --run \"PROGRAM ARGS\"    program to start after extraction, relative to the\n"
    "                          work directory, with its arguments (at most 127 bytes)\n"
    "  --prefix TEXT           leading directory of every stored name, ending in a\n"
    "                          backslash (at most 127 bytes)\n"
    "  --level 0..12           libdeflate level (default 12)\n"
    "  --jobs N                compression threads (default: all cores); the\n"
    "                          output is the same for every N\n"
    "  --codepage CP           the package's ANSI code page (default 1252)\n"
    "  --scramble-key HEX      16 hex digits: the stub's scramble table\n"
    "                          (default 5A3C96E12B7DC408)\n"
    "  --stub FILE             the stub to use instead of the built-in one\n"
    "  --quiet                 no warnings, no progress bar\n"
    "\n"
    "File times are the modification times in local time (TZ); with\n"
    "SOURCE_DATE_EPOCH set, that time (in UTC) for every file, so that two builds\n"
    "of the same input give the same bytes.\n";

const char INFO_HELP[] =
    "usage: sfxpack info PACKAGE [--codepage CP] [--scramble-key HEX]\n"
    "\n"
    "Show the descriptor (the password only as set or none), the stub size, the\n"
    "record count and sizes, and whether the file's length matches.\n";

const char LIST_HELP[] =
    "usage: sfxpack list PACKAGE [--json] [--codepage CP] [--scramble-key HEX]\n"
    "\n"
    "One line per record: size, compressed size, method, date and time, CRC-32,\n"
    "stored name, and the relative directory and file name the stub derives.\n"
    "  --json   the same as a JSON document\n";

const char VERIFY_HELP[] =
    "usage: sfxpack verify PACKAGE [--codepage CP] [--scramble-key HEX]\n"
    "\n"
    "Every check the stub makes, in its order, and per record the archive's\n"
    "structure, its one member, the method, the CRC-32 of the inflated data and\n"
    "the name's safety; then packageSize and totalBlocks against the records.\n"
    "Exit 0 only when the stub would extract every record; 2 otherwise.\n";

void Err(const std::string& s) { std::fprintf(stderr, "sfxpack: %s\n", s.c_str()); }

int Usage(const std::string& s, const char* command) {
    Err(s);
    std::fprintf(stderr, "try 'sfxpack %s--help'\n", command ? (std::string(command) + " ").c_str() : "");
    return EXIT_USAGE;
}

bool ParseInt(const std::string& s, long lo, long hi, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool ParseKey(const std::string& s, unsigned char key[SCRAMBLE_KEY_SIZE]) {
    if (s.size() != 16) return false;
    for (int i = 0; i < 8; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = s[2 * i + k];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + (unsigned)d;
        }
        key[i] = (unsigned char)v;
    }
    return true;
}

// An option's value: "--opt VALUE" or "--opt=VALUE".
struct Args {
    std::vector<std::string> v;
    size_t i = 0;
    bool Value(const std::string& arg, const char* name, std::string* out, bool* missing) {
        std::string n(name);
        if (arg == n) {
            if (i + 1 >= v.size()) {
                *missing = true;
                return true;
            }
            *out = v[++i];
            return true;
        }
        if (arg.compare(0, n.size() + 1, n + "=") == 0) {
            *out = arg.substr(n.size() + 1);
            return true;
        }
        return false;
    }
};

bool ReadPasswordFile(const std::string& path, std::string* out, std::string* error) {
    std::vector<unsigned char> bytes;
    if (!LoadFile(path, &bytes, error)) return false;
    std::string s(bytes.begin(), bytes.end());
    size_t eol = s.find_first_of("\r\n");
    if (eol != std::string::npos) s.erase(eol);
    *out = s;
    return true;
}

// Options every reading command shares.
struct ReadArgs {
    std::string package;
    ScanOptions scan;
    bool json = false;
};

int ParseReadArgs(const char* command, const char* help, Args& a, bool allowJson, ReadArgs* r,
                  bool* helped) {
    for (a.i = 2; a.i < a.v.size(); ++a.i) {
        std::string arg = a.v[a.i], value;
        bool missing = false;
        if (arg == "--help" || arg == "-h") {
            std::fputs(help, stdout);
            *helped = true;
            return EXIT_OK_CODE;
        } else if (allowJson && arg == "--json") {
            r->json = true;
        } else if (a.Value(arg, "--codepage", &value, &missing)) {
            long cp;
            if (missing || !ParseInt(value, 1, 65535, &cp) || !CodePageSupported((int)cp))
                return Usage("--codepage needs a supported code page", command);
            r->scan.codePage = (int)cp;
        } else if (a.Value(arg, "--scramble-key", &value, &missing)) {
            if (missing || !ParseKey(value, r->scan.key))
                return Usage("--scramble-key needs 16 hex digits", command);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Usage("unknown option " + arg, command);
        } else if (r->package.empty()) {
            r->package = arg;
        } else {
            return Usage("one package only", command);
        }
    }
    if (r->package.empty()) return Usage("no package named", command);
    return EXIT_OK_CODE;
}

int CmdBuild(Args& a, const unsigned char* stub, size_t stubSize) {
    BuildOptions o;
    bool havePassword = false, passwordOnCommandLine = false, quiet = false;
    std::string stubPath;
    for (a.i = 2; a.i < a.v.size(); ++a.i) {
        std::string arg = a.v[a.i], value;
        bool missing = false;
        long n;
        if (arg == "--help" || arg == "-h") {
            std::fputs(BUILD_HELP, stdout);
            return EXIT_OK_CODE;
        } else if (a.Value(arg, "-o", &value, &missing) || a.Value(arg, "--output", &value, &missing)) {
            if (missing) return Usage(arg + " needs a file", "build");
            o.output = value;
        } else if (a.Value(arg, "--product", &value, &missing)) {
            if (missing) return Usage("--product needs a name", "build");
            o.product = value;
        } else if (a.Value(arg, "--password-file", &value, &missing)) {
            if (missing) return Usage("--password-file needs a file", "build");
            if (havePassword) return Usage("one password only", "build");
            std::string error;
            if (!ReadPasswordFile(value, &o.password, &error)) {
                Err(error);
                return EXIT_IO;
            }
            havePassword = true;
        } else if (a.Value(arg, "--password", &value, &missing)) {
            if (missing) return Usage("--password needs a text", "build");
            if (havePassword) return Usage("one password only", "build");
            o.password = value;
            havePassword = passwordOnCommandLine = true;
        } else if (a.Value(arg, "--run", &value, &missing)) {
            if (missing) return Usage("--run needs a command", "build");
            o.command = value;
        } else if (a.Value(arg, "--prefix", &value, &missing)) {
            if (missing) return Usage("--prefix needs a text", "build");
            o.prefix = value;
        } else if (a.Value(arg, "--level", &value, &missing)) {
            if (missing || !ParseInt(value, 0, MAX_LEVEL, &n)) return Usage("--level needs 0..12", "build");
            o.level = (int)n;
        } else if (a.Value(arg, "--jobs", &value, &missing)) {
            if (missing || !ParseInt(value, 1, 1024, &n)) return Usage("--jobs needs 1..1024", "build");
            o.jobs = (int)n;
        } else if (a.Value(arg, "--codepage", &value, &missing)) {
            if (missing || !ParseInt(value, 1, 65535, &n) || !CodePageSupported((int)n))
                return Usage("--codepage needs a supported code page (1252, 1250, 1251, 437, 850, 932, ...)",
                             "build");
            o.codePage = (int)n;
        } else if (a.Value(arg, "--scramble-key", &value, &missing)) {
            if (missing || !ParseKey(value, o.key)) return Usage("--scramble-key needs 16 hex digits", "build");
        } else if (a.Value(arg, "--stub", &value, &missing)) {
            if (missing) return Usage("--stub needs a file", "build");
            stubPath = value;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("unknown option " + arg, "build");
        } else if (o.sourceDir.empty()) {
            o.sourceDir = arg;
        } else {
            return Usage("one source directory only", "build");
        }
    }
    if (o.sourceDir.empty()) return Usage("no source directory named", "build");
    if (o.output.empty()) return Usage("no package named (-o PACKAGE.exe)", "build");
    if (!havePassword) {
        const char* env = std::getenv("SFXPACK_PASSWORD");
        if (env != nullptr) o.password = env;
    }
    if (!stubPath.empty()) {
        std::string error;
        if (!LoadFile(stubPath, &o.stub, &error)) {
            Err(error);
            return EXIT_IO;
        }
        o.stubName = stubPath;
    } else {
        o.stub.assign(stub, stub + stubSize);
    }
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        errno = 0;
        long long t = std::strtoll(epoch, &end, 10);
        if (*epoch == '\0' || *end != '\0' || errno != 0 || t < 0) {
            Err(std::string("SOURCE_DATE_EPOCH \"") + epoch + "\" is not a number of seconds");
            return EXIT_BAD_INPUT;
        }
        o.haveEpoch = true;
        o.sourceDateEpoch = t;
    }
    o.diag = quiet ? nullptr : stderr;
    o.progress = !quiet && ::isatty(2);
    if (passwordOnCommandLine && !quiet)
        Err("warning: --password is visible in process lists and shell history; "
            "--password-file or SFXPACK_PASSWORD keeps it out of them");
    BuildReport report;
    std::string error;
    int rc = BuildPackage(o, &report, &error);
    if (rc != EXIT_OK_CODE) {
        Err(error);
        return rc;
    }
    if (!quiet)
        std::fprintf(stderr, "sfxpack: %s: %u files, %llu bytes in, %llu bytes written\n", o.output.c_str(),
                     report.records, (unsigned long long)report.inputBytes,
                     (unsigned long long)report.packageSize);
    return EXIT_OK_CODE;
}

void PrintProblems(const PackageScan& s, const std::string& package) {
    for (const Problem& p : s.problems) {
        if (p.record == 0)
            std::fprintf(stderr, "%s: %s\n", package.c_str(), p.text.c_str());
        else
            std::fprintf(stderr, "%s: record %d (%s): %s\n", package.c_str(), p.record, p.name.c_str(),
                         p.text.c_str());
    }
}

int LoadAndScan(const ReadArgs& r, bool checkArchives, PackageScan* s) {
    std::vector<unsigned char> bytes;
    std::string error;
    if (!LoadFile(r.package, &bytes, &error)) {
        Err(error);
        return EXIT_IO;
    }
    ScanOptions o = r.scan;
    o.checkArchives = checkArchives;
    ScanPackage(bytes, o, s);
    return EXIT_OK_CODE;
}

int CmdInfo(Args& a) {
    ReadArgs r;
    bool helped = false;
    int rc = ParseReadArgs("info", INFO_HELP, a, false, &r, &helped);
    if (rc != EXIT_OK_CODE || helped) return rc;
    PackageScan s;
    if ((rc = LoadAndScan(r, false, &s)) != EXIT_OK_CODE) return rc;
    if (!s.descriptorFound || s.descriptor.magic != DESCRIPTOR_MAGIC) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    const PackageDescriptor& d = s.descriptor;
    int cp = r.scan.codePage;
    uint64_t data = 0, unpacked = 0;
    for (const RecordView& v : s.records) {
        data += (uint64_t)v.rec.dataSize;
        for (const ZipEntry& e : v.zip.entries) unpacked += e.uncompressedSize;
    }
    std::printf("package:      %s\n", r.package.c_str());
    std::printf("file length:  %llu bytes (%s)\n", (unsigned long long)s.fileLength,
                (int64_t)s.fileLength == d.packageSize ? "matches packageSize"
                : (int64_t)s.fileLength > d.packageSize ? "longer than packageSize: bytes after the records"
                                                         : "SHORTER than packageSize");
    std::printf("stub size:    %d bytes (dataOffset)\n", d.dataOffset);
    std::printf("descriptor:   at file offset %llu, magic %d, version %d, reserved %d\n",
                (unsigned long long)s.location.fileOffset, d.magic, d.version, d.reserved);
    std::printf("recordCount:  %d\n", d.recordCount);
    std::printf("packageSize:  %d\n", d.packageSize);
    std::printf("totalBlocks:  %d\n", d.totalBlocks);
    std::printf("password:     %s\n", d.password[0] ? "set" : "none");
    std::printf("command:      %s\n", d.command[0] ? DisplayName(d.command, cp).c_str() : "(none)");
    std::printf("productName:  %s\n", d.productName[0] ? DisplayName(d.productName, cp).c_str() : "(none)");
    std::printf("pathPrefix:   %s\n", d.pathPrefix[0] ? DisplayName(d.pathPrefix, cp).c_str() : "(none)");
    std::printf("records read: %zu, %llu bytes of archives, %llu bytes unpacked\n", s.records.size(),
                (unsigned long long)data, (unsigned long long)unpacked);
    if (!s.problems.empty()) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK_CODE;
}

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string DosText(uint32_t dosDateTime) {
    unsigned date = dosDateTime & 0xFFFF, time = dosDateTime >> 16;
    char b[32];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
                  date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return b;
}

std::string Hex32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

int CmdList(Args& a) {
    ReadArgs r;
    bool helped = false;
    int rc = ParseReadArgs("list", LIST_HELP, a, true, &r, &helped);
    if (rc != EXIT_OK_CODE || helped) return rc;
    PackageScan s;
    if ((rc = LoadAndScan(r, false, &s)) != EXIT_OK_CODE) return rc;
    int cp = r.scan.codePage;
    if (r.json) std::printf("[");
    else
        std::printf("%10s %10s %-7s %-19s %-8s  %s\n", "size", "packed", "method", "date", "crc32",
                    "stored name -> directory | file");
    bool first = true;
    for (const RecordView& v : s.records) {
        const ZipEntry* e = v.oneMember ? &v.zip.entries[0] : nullptr;
        std::string method = !e ? "?" : e->method == 8 ? "deflate" : e->method == 0 ? "stored"
                                                                          : std::to_string(e->method);
        std::string name = DisplayName(v.rec.name, cp), dir = DisplayName(v.rec.relativeDir, cp),
                    file = DisplayName(v.rec.fileName, cp);
        if (r.json) {
            std::printf("%s\n  {\"index\": %d, \"name\": %s, \"directory\": %s, \"file\": %s, "
                        "\"dataSize\": %d, \"size\": %s, \"compressedSize\": %s, \"method\": %s, "
                        "\"dateTime\": \"%s\", \"crc32\": %s}",
                        first ? "" : ",", v.index, JsonString(name).c_str(), JsonString(dir).c_str(),
                        JsonString(file).c_str(), v.rec.dataSize,
                        e ? std::to_string(e->uncompressedSize).c_str() : "null",
                        e ? std::to_string(e->compressedSize).c_str() : "null",
                        e ? JsonString(method).c_str() : "null", DosText(v.rec.dosDateTime).c_str(),
                        e ? ("\"" + Hex32(e->crc32) + "\"").c_str() : "null");
        } else {
            std::printf("%10s %10s %-7s %-19s %-8s  %s -> %s | %s\n",
                        e ? std::to_string(e->uncompressedSize).c_str() : "?",
                        e ? std::to_string(e->compressedSize).c_str() : "?", method.c_str(),
                        DosText(v.rec.dosDateTime).c_str(), e ? Hex32(e->crc32).c_str() : "?", name.c_str(), dir.empty() ? "." : dir.c_str(),
                        file.c_str());
        }
        first = false;
    }
    if (r.json) std::printf("%s]\n", first ? "" : "\n");
    if (!s.walkComplete) {
        PrintProblems(s, r.package);
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK_CODE;
}

int CmdVerify(Args& a) {
    ReadArgs r;
    bool helped = false;
    int rc = ParseReadArgs("verify", VERIFY_HELP, a, false, &r, &helped);
    if (rc != EXIT_OK_CODE || helped) return rc;
    PackageScan s;
    if ((rc = LoadAndScan(r, true, &s)) != EXIT_OK_CODE) return rc;
    if (!s.problems.empty()) {
        PrintProblems(s, r.package);
        std::fprintf(stderr, "%s: %zu problem%s; the stub would not extract every record\n", r.package.c_str(),
                     s.problems.size(), s.problems.size() == 1 ? "" : "s");
        return EXIT_BAD_INPUT;
    }
    std::printf("%s: OK, %zu records\n", r.package.c_str(), s.records.size());
    return EXIT_OK_CODE;
}

}  // namespace

int RunCli(int argc, char** argv, const unsigned char* stub, size_t stubSize) {
    Args a;
    for (int i = 0; i < argc; ++i) a.v.push_back(argv[i]);
    if (argc < 2) return Usage("no command given", nullptr);
    std::string cmd = a.v[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(MAIN_HELP, stdout);
        return EXIT_OK_CODE;
    }
    if (cmd == "build") return CmdBuild(a, stub, stubSize);
    if (cmd == "info") return CmdInfo(a);
    if (cmd == "list") return CmdList(a);
    if (cmd == "verify") return CmdVerify(a);
    return Usage("unknown command " + cmd, nullptr);
}

}  // namespace sfxpack
