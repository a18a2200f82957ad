// SPDX-License-Identifier: Zlib
// ExtractArchiveHere on arbitrary archive bytes, with the real POSIX seam in
// a scratch directory: the archive lies in scratch/run, the members go into
// scratch/run/out (the current directory of the call).
//
// Oracles, apart from the sanitizers:
//   - every path the reader creates, opens for writing, stamps or deletes
//     resolves below the current directory (checked at the seam);
//   - nothing appears beside the archive or the output directory, nor beside
//     the run directory, and the output directory holds regular files only;
//   - the archive's bytes are unchanged (it is opened for reading and writing);
//   - the result rule: a positive result only when the central directory,
//     read here independently, lists exactly that many members and each
//     member's file holds bytes whose zlib crc32 is the stored one.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "fuzz_host.h"
#include "fuzz_oracle.h"
#include "platform/platform.h"

namespace {

std::string g_root;  // scratch/run, absolute
std::string g_out;   // scratch/run/out, absolute
std::string g_archive;

bool ReadWhole(const std::string& path, std::string* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    fclose(f);
    return true;
}

// The seam, watched: paths that reach the file system must stay below the
// current directory (the archive itself is named by its absolute path).
Platform g_real;

void CheckBelow(const char* path) {
    if (g_archive == path) return;
    if (!ResolvesBelow(path)) abort();
}

PlatformFile* WatchedOpen(const Platform*, const char* path, int mode) {
    CheckBelow(path);
    return g_real.openFile(&g_real, path, mode);
}
int WatchedAttributes(const Platform*, const char* path, uint32_t a) {
    CheckBelow(path);
    return g_real.setFileAttributes(&g_real, path, a);
}
int WatchedMkdir(const Platform*, const char* path) { CheckBelow(path); return g_real.createDirectory(&g_real, path); }
int WatchedRmdir(const Platform*, const char* path) { CheckBelow(path); return g_real.removeDirectory(&g_real, path); }
int WatchedDelete(const Platform*, const char* path) { CheckBelow(path); return g_real.deleteFile(&g_real, path); }
int WatchedChdir(const Platform*, const char*) { abort(); }

// The members as the central directory lists them, read with APPNOTE's
// layout: the last end record signature in the last 66000 bytes, then file
// headers until the end record. `clean` is false when the walk met anything
// but the end record or the end of the file.
struct Entry {
    std::string name;
    uint32_t crc;
};

uint32_t LE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t LE16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

bool ListEntries(const uint8_t* d, size_t n, std::vector<Entry>* entries) {
    size_t floor = n > 66000 ? n - 66000 : 0;
    size_t eocd = SIZE_MAX;
    for (size_t i = n >= 4 ? n - 4 + 1 : 0; i-- > floor;)
        if (LE32(d + i) == 0x06054B50) {
            eocd = i;
            break;
        }
    if (eocd == SIZE_MAX || n - eocd < 20) return false;
    size_t pos = LE32(d + eocd + 16);
    for (;;) {
        if (pos > n || n - pos < 4) return true;  // the end of the file ends the walk
        uint32_t sig = LE32(d + pos);
        if (sig == 0x06054B50) return true;
        if (sig != 0x02014B50 || n - pos < 46) return false;
        size_t nameLen = LE16(d + pos + 28), extra = LE16(d + pos + 30), comment = LE16(d + pos + 32);
        if (n - pos - 46 < nameLen + extra + comment) return false;
        entries->push_back({std::string((const char*)d + pos + 46, nameLen), LE32(d + pos + 16)});
        pos += 46 + nameLen + extra + comment;
    }
}

void EmptyOutput() {
    for (const std::string& n : Listing(g_out)) {
        std::string p = g_out + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) abort();  // only files belong here
        if (unlink(p.c_str()) != 0) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = MakeScratch("fuzz_archive");
    g_out = g_root + "/out";
    g_archive = g_root + "/archive.zip";
    mkdir(g_out.c_str(), 0777);
    if (chdir(g_out.c_str()) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original((const char*)data, size);
    FILE* f = fopen(g_archive.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(data, 1, size, f);
    fclose(f);

    g_real = platform;
    Platform watched = platform;
    watched.openFile = WatchedOpen;
    watched.setFileAttributes = WatchedAttributes;
    watched.createDirectory = WatchedMkdir;
    watched.removeDirectory = WatchedRmdir;
    watched.deleteFile = WatchedDelete;
    watched.setCurrentDirectory = WatchedChdir;
    int32_t result = ExtractArchiveHere(&watched, g_archive.c_str());

    if (Listing(g_root) != std::set<std::string>{"archive.zip", "out"}) abort();
    std::string after;
    if (!ReadWhole(g_archive, &after) || after != original) abort();
    if (result == 0 && !Listing(g_out).empty()) abort();  // no member, no file

    if (result > 0) {
        std::vector<Entry> entries;
        if (!ListEntries(data, size, &entries)) abort();
        if ((size_t)result != entries.size()) abort();
        // A later member of the same name replaces an earlier one.
        std::map<std::string, uint32_t> last;
        for (const Entry& e : entries) last[e.name] = e.crc;
        for (const auto& [name, crc] : last) {
            std::string bytes;
            if (!ReadWhole(g_out + "/" + name, &bytes)) abort();
            if (crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size()) != crc) abort();
        }
        if (Listing(g_out).size() != last.size()) abort();
    }
    // Files are made writable again before they are removed: a member may
    // carry the read-only attribute.
    for (const std::string& n : Listing(g_out)) chmod((g_out + "/" + n).c_str(), 0644);
    EmptyOutput();
    return 0;
}
