// sfxpack's readers (info, list, verify) on arbitrary packages: the library
// scan and the command line, on the real stub image with a fuzzed descriptor
// and record stream, or on arbitrary bytes as the whole file.
//
// Input: byte 0 flags, then
//   flags & 1: the whole rest is the package file (the image reader's turn);
//   else bytes 1-3 record count, block total and prefix length, then the
//   prefix, then the record stream; with flags & 2 a 404-byte stored
//   descriptor follows the flags and is used as it stands.
//   flags & 4: code page 932; flags & 8: packageSize one byte too long.
//
// Oracles: no crash or sanitizer report; the command line ends with a
// defined exit code (0 or 2: the file is there, so no I/O failure); the scan
// never reports more records than the descriptor counts, nor a complete walk
// that ends past the file; nothing is written outside the scratch
// directory, which holds only the package afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "package/descriptor.h"
#include "package/record.h"
#include "platform/platform.h"
#include "run/texts.h"
#include "sfxpack/cli.h"
#include "sfxpack/package_reader.h"
#include "sfxpack/package_writer.h"
#include "sfxpack/pe_resources.h"

extern "C" void __sanitizer_set_report_fd(void* fd);

namespace {

std::vector<unsigned char> g_stub;
sfxpack::ResourceLocation g_descriptorAt;
std::string g_scratch, g_package, g_cwd;
std::set<std::string> g_cwdListing;
int g_stderr = -1, g_null = -1;

std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) abort();
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
}

// Run one command with its output thrown away; sanitizer reports still reach
// the original stderr.
int Cli(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    dup2(g_null, 2);
    int rc = sfxpack::RunCli((int)args.size(), argv.data(), nullptr, 0);
    fflush(stdout);
    fflush(stderr);
    dup2(g_stderr, 2);
    return rc;
}

std::vector<unsigned char> MakePackage(const uint8_t* data, size_t size, int* codePage) {
    uint8_t flags = data[0];
    *codePage = (flags & 4) ? 932 : 1252;
    if (flags & 1) return std::vector<unsigned char>(data + 1, data + size);
    std::vector<unsigned char> pkg = g_stub;
    size_t pos = 1;
    unsigned char stored[DESCRIPTOR_SIZE];
    if (flags & 2) {
        if (size - pos < DESCRIPTOR_SIZE) return {};
        memcpy(stored, data + pos, DESCRIPTOR_SIZE);
        pos += DESCRIPTOR_SIZE;
    } else {
        if (size - pos < 3) return {};
        PackageDescriptor d;
        memset(&d, 0, sizeof d);
        d.magic = DESCRIPTOR_MAGIC;
        d.version = DESCRIPTOR_VERSION;
        d.recordCount = data[pos];
        d.totalBlocks = data[pos + 1];
        size_t prefixLength = data[pos + 2] % 32;
        pos += 3;
        if (prefixLength > size - pos) prefixLength = size - pos;
        memcpy(d.pathPrefix, data + pos, prefixLength);
        d.pathPrefix[prefixLength] = '\0';
        pos += prefixLength;
        d.dataOffset = (int32_t)g_stub.size();
        d.packageSize = (int32_t)(g_stub.size() + (size - pos)) + ((flags & 8) ? 1 : 0);
        EncodeDescriptorWith(sfxpack::kDefaultScrambleKey, &d, stored);
    }
    memcpy(pkg.data() + g_descriptorAt.fileOffset, stored, DESCRIPTOR_SIZE);
    pkg.insert(pkg.end(), data + pos, data + size);
    return pkg;
}

void CheckScan(const std::vector<unsigned char>& pkg, int codePage, bool archives) {
    sfxpack::ScanOptions o;
    o.codePage = codePage;
    o.checkArchives = archives;
    sfxpack::PackageScan s;
    sfxpack::ScanPackage(pkg, o, &s);
    if (!s.records.empty() && (int64_t)s.records.size() > s.descriptor.recordCount) abort();
    if (s.walkComplete && (s.recordsEnd > pkg.size() || s.records.size() != (size_t)s.descriptor.recordCount))
        abort();
    if (s.walkComplete == false && s.problems.empty()) abort();  // a stop always says why
}

}  // namespace

// The scratch directory goes when the run ends normally; after a crash it
// stays for a look.
static void RemoveScratch() {
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FILE* f = fopen(SFX_FUZZ_STUB_EXE, "rb");
    if (f == nullptr) abort();
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) g_stub.insert(g_stub.end(), buf, buf + n);
    fclose(f);
    std::string why;
    if (!sfxpack::FindNamedResource(g_stub.data(), g_stub.size(), SFX_DESCRIPTOR_TYPE, SFX_DESCRIPTOR_NAME,
                                    &g_descriptorAt, &why))
        abort();
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) abort();
    g_cwd = cwd;
    g_scratch = g_cwd + "/fuzz_sfxpack." + std::to_string(getpid());
    mkdir(g_scratch.c_str(), 0777);
    g_package = g_scratch + "/package.exe";
    if (chdir(g_scratch.c_str()) != 0) abort();
    g_cwdListing = Listing(g_cwd);
    g_stderr = dup(2);
    g_null = open("/dev/null", O_WRONLY);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    __sanitizer_set_report_fd((void*)(intptr_t)g_stderr);
    atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int codePage;
    std::vector<unsigned char> pkg = MakePackage(data, size, &codePage);
    CheckScan(pkg, codePage, false);
    CheckScan(pkg, codePage, true);

    FILE* f = fopen(g_package.c_str(), "wb");
    if (f == nullptr) abort();
    if (!pkg.empty()) fwrite(pkg.data(), 1, pkg.size(), f);
    fclose(f);
    std::string cp = std::to_string(codePage);
    for (const char* command : {"info", "list", "verify"}) {
        int rc = Cli({"sfxpack", command, g_package, "--codepage", cp});
        if (rc != 0 && rc != 2) abort();
    }
    if (data[0] & 16) {
        int rc = Cli({"sfxpack", "list", "--json", g_package});
        if (rc != 0 && rc != 2) abort();
    }
    if (Listing(g_scratch) != std::set<std::string>{"package.exe"}) abort();
    if (Listing(g_cwd) != g_cwdListing) abort();
    return 0;
}
