// SPDX-License-Identifier: Zlib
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

#include "fuzz_host.h"
#include "package/descriptor.h"
#include "package/record.h"
#include "platform/platform.h"
#include "base/texts.h"
#include "sfxpack/cli/cli.h"
#include "sfxpack/read/package_reader.h"
#include "sfxpack/base/default_key.h"
#include "sfxpack/image/pe_resources.h"

extern "C" void __sanitizer_set_report_fd(void* fd);

namespace {

std::vector<unsigned char> g_stub;
sfxpack::ResourceLocation g_descriptorAt;
std::string g_scratch, g_package, g_cwd;
std::set<std::string> g_cwdListing;

// Run one command with its output thrown away; sanitizer reports still reach
// the original stderr.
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoadStubImage(&g_stub, &g_descriptorAt);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) abort();
    g_cwd = cwd;
    g_scratch = MakeScratch("fuzz_sfxpack");
    g_package = g_scratch + "/package.exe";
    if (chdir(g_scratch.c_str()) != 0) abort();
    g_cwdListing = Listing(g_cwd);
    (void)SilenceOutput();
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
        int rc = RunCliQuietly({"sfxpack", command, g_package, "--codepage", cp});
        if (rc != 0 && rc != 2) abort();
    }
    if (data[0] & 16) {
        int rc = RunCliQuietly({"sfxpack", "list", "--json", g_package});
        if (rc != 0 && rc != 2) abort();
    }
    if (Listing(g_scratch) != std::set<std::string>{"package.exe"}) abort();
    if (Listing(g_cwd) != g_cwdListing) abort();
    return 0;
}
