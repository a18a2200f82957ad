// SPDX-License-Identifier: Zlib
// sfxpack extract on arbitrary packages: the real stub image with a fuzzed
// descriptor and record stream, extracted into a fresh output folder that
// already holds links leading out of it, a file and a directory.
//
// Input: byte 0 flags, byte 1 prefix length (mod 32), the prefix, then
//   flags & 1: records the harness builds around fuzzed names and contents
//     (so that the archives are sound and the names get explored), each
//     [h][name length][name][if h & 2: member length, member name]
//     [if h & 16: 4 bytes dosDateTime][content length][content], where
//     h & 1 deflates, h & 2 names the member apart from the record's file,
//     h & 4 spoils the central directory's CRC-32, h & 8 the local header's;
//   else: record count, block total, then the raw record stream.
//   flags & 2: --force; & 4: code page 932; & 8: four threads, else one;
//   & 16: the package has a password; & 32: the right one is given (else
//   none); & 64: through the command line (else the library call);
//   & 128: into out/made/ (a folder to make, named with a trailing slash).
//
// Oracles: no crash or sanitizer report; a defined exit code (0, 2 or 3);
// nothing outside the output folder created or changed (the folder
// "outside", which the links point at, keeps every name, size, mode, date and
// byte); in the output folder nothing removed, a pre-existing entry changed
// only with --force and only where a record writes, every new entry a
// record's directory or file and no temporary file left; nothing at all
// written when the stream does not read to the end or the password is
// missing; on success every record's name resolves below the folder, every
// reported path is a regular file there, and each file holds exactly what
// its last record's archive declares in its central directory (its CRC-32,
// read here independently).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_oracle.h"
#include "base/little_endian.h"
#include "package/descriptor.h"
#include "package/record.h"
#include "base/texts.h"
#include "sfxpack/cli/cli.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/read/package_extract.h"
#include "sfxpack/read/package_reader.h"
#include "sfxpack/base/default_key.h"
#include "sfxpack/image/pe_resources.h"

extern "C" void __sanitizer_set_report_fd(void* fd);

namespace {

std::vector<unsigned char> g_stub;
sfxpack::ResourceLocation g_descriptorAt;
std::string g_scratch;
int g_stderr = -1;
const char* const kPassword = "clave";

// ---- what is on disk -------------------------------------------------------

struct Entry {
    char type = 0;         // 'f' file, 'd' directory, 'l' link, '?' other
    std::string link;      // a link's target
    uint64_t size = 0;
    unsigned mode = 0;
    int64_t mtimeNs = 0;   // files and directories; for "outside" only
    uint32_t crc = 0;      // a file's content
};
typedef std::map<std::string, Entry> Tree;  // relative path ('/' separated) -> entry

uint32_t FileCrc(const std::string& path, uint64_t* size) {
    uint32_t crc = crc32(0, nullptr, 0);
    *size = 0;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) abort();
    unsigned char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        crc = crc32(crc, buf, (uInt)n);
        *size += (uint64_t)n;
    }
    close(fd);
    if (n < 0) abort();
    return crc;
}

// Every entry below `dir`, links described and never followed.
void Walk(const std::string& dir, const std::string& rel, bool times, Tree* out) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) abort();
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string path = dir + "/" + n, r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) abort();
        Entry x;
        x.mode = st.st_mode & 07777;
        if (times) x.mtimeNs = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
        if (S_ISLNK(st.st_mode)) {
            x.type = 'l';
            char target[PATH_MAX];
            ssize_t len = readlink(path.c_str(), target, sizeof target);
            if (len < 0) abort();
            x.link.assign(target, (size_t)len);
        } else if (S_ISDIR(st.st_mode)) {
            x.type = 'd';
            if (!times) x.mode = 0;
            Walk(path, r, times, out);
        } else if (S_ISREG(st.st_mode)) {
            x.type = 'f';
            x.crc = FileCrc(path, &x.size);
        } else {
            x.type = '?';
        }
        (*out)[r] = x;
    }
    closedir(d);
}

bool Same(const Entry& a, const Entry& b) {
    return a.type == b.type && a.link == b.link && a.size == b.size && a.crc == b.crc && a.mode == b.mode &&
           a.mtimeNs == b.mtimeNs;
}

Tree g_outside;  // the folder the links lead to, as it must stay
struct stat g_outsideStat;

void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The output folder as each run finds it.
void MakeFixture(const std::string& out) {
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    if (ec || mkdir(out.c_str(), 0777) != 0) abort();
    if (symlink("../outside", (out + "/LINK").c_str()) != 0 ||
        symlink("../outside/victim.txt", (out + "/FLINK").c_str()) != 0 ||
        symlink("../outside/new.txt", (out + "/DANGLE").c_str()) != 0 || mkdir((out + "/SUB").c_str(), 0777) != 0)
        abort();
    WriteFile(out + "/OLD.TXT", "old");
}

// ---- building the package --------------------------------------------------

struct Reader {
    const uint8_t* p;
    size_t left;
    bool Byte(uint8_t* b) {
        if (left < 1) return false;
        *b = *p++;
        --left;
        return true;
    }
    bool Bytes(size_t n, std::string* s) {
        if (n > left) return false;
        s->assign((const char*)p, n);
        p += n;
        left -= n;
        return true;
    }
};

void Put16(std::string* s, unsigned v) {
    s->push_back((char)(v & 255));
    s->push_back((char)((v >> 8) & 255));
}
void Put32(std::string* s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

std::string Deflate(const std::string& in) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
    std::string out(deflateBound(&z, in.size()) + 16, '\0');
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A one-member archive, written by hand.
std::string OneMemberZip(const std::string& member, const std::string& content, uint8_t h, uint32_t dos) {
    bool deflated = h & 1;
    std::string data = deflated ? Deflate(content) : content;
    uint32_t crc = crc32(crc32(0, nullptr, 0), (const Bytef*)content.data(), (uInt)content.size());
    uint16_t method = deflated ? 8 : 0;
    std::string z;
    Put32(&z, 0x04034b50);
    Put16(&z, 20);
    Put16(&z, 0);
    Put16(&z, method);
    Put32(&z, (dos >> 16) | (dos << 16));  // time, then date
    Put32(&z, (h & 8) ? crc ^ 0x5A5A5A5A : crc);
    Put32(&z, (uint32_t)data.size());
    Put32(&z, (uint32_t)content.size());
    Put16(&z, (unsigned)member.size());
    Put16(&z, 0);
    z += member;
    z += data;
    size_t cd = z.size();
    Put32(&z, 0x02014b50);
    Put16(&z, 20);
    Put16(&z, 20);
    Put16(&z, 0);
    Put16(&z, method);
    Put32(&z, (dos >> 16) | (dos << 16));
    Put32(&z, (h & 4) ? crc ^ 0xA5A5A5A5 : crc);
    Put32(&z, (uint32_t)data.size());
    Put32(&z, (uint32_t)content.size());
    Put16(&z, (unsigned)member.size());
    Put32(&z, 0);  // extra and comment lengths
    Put32(&z, 0);  // disk, internal attributes
    Put32(&z, 0);  // external attributes
    Put32(&z, 0);  // local header offset
    z += member;
    size_t cdSize = z.size() - cd;
    Put32(&z, 0x06054b50);
    Put32(&z, 0);
    Put16(&z, 1);
    Put16(&z, 1);
    Put32(&z, (uint32_t)cdSize);
    Put32(&z, (uint32_t)cd);
    Put16(&z, 0);
    return z;
}

// Records around fuzzed names and contents; their count and block total.
std::string BuildRecords(Reader* in, int32_t* count, int32_t* blocks) {
    std::string stream;
    *count = 0;
    *blocks = 0;
    for (;;) {
        uint8_t h, nameLength, length;
        std::string name, member, content, dosBytes;
        if (!in->Byte(&h) || !in->Byte(&nameLength) || !in->Bytes(nameLength, &name)) break;
        if (h & 2) {
            if (!in->Byte(&length) || !in->Bytes(length, &member)) break;
        } else {
            size_t slash = name.rfind('\\');
            member = slash == std::string::npos ? name : name.substr(slash + 1);
        }
        uint32_t dos = 0x7F44271E;
        if (h & 16) {
            if (!in->Bytes(4, &dosBytes)) break;
            dos = ReadLE32((const unsigned char*)dosBytes.data());
        }
        if (!in->Byte(&length) || !in->Bytes(length, &content)) break;
        std::string zip = OneMemberZip(member, content, h, dos);
        std::string header(RECORD_HEADER_FIXED + name.size(), '\0');
        EncodeRecordHeaderWith(sfxpack::kDefaultScrambleKey, name.data(), (uint32_t)name.size(), dos,
                               (int32_t)zip.size(), (unsigned char*)&header[0]);
        stream += header + zip;
        *count += 1;
        *blocks += BlockCount((int32_t)zip.size());
    }
    return stream;
}

std::vector<unsigned char> MakePackage(uint8_t flags, Reader in) {
    PackageDescriptor d;
    memset(&d, 0, sizeof d);
    d.magic = DESCRIPTOR_MAGIC;
    d.version = DESCRIPTOR_VERSION;
    uint8_t prefixLength = 0;
    std::string prefix;
    (void)in.Byte(&prefixLength);
    if (!in.Bytes(prefixLength % 32, &prefix)) in.Bytes(in.left, &prefix);
    memcpy(d.pathPrefix, prefix.data(), prefix.size());
    if (flags & 16) strcpy(d.password, kPassword);
    std::string stream;
    if (flags & 1) {
        stream = BuildRecords(&in, &d.recordCount, &d.totalBlocks);
    } else {
        uint8_t count = 0, blocks = 0;
        (void)in.Byte(&count);
        (void)in.Byte(&blocks);
        d.recordCount = count;
        d.totalBlocks = blocks;
        in.Bytes(in.left, &stream);
    }
    d.dataOffset = (int32_t)g_stub.size();
    d.packageSize = (int32_t)(g_stub.size() + stream.size());
    std::vector<unsigned char> pkg = g_stub;
    EncodeDescriptorWith(sfxpack::kDefaultScrambleKey, &d, pkg.data() + g_descriptorAt.fileOffset);
    pkg.insert(pkg.end(), stream.begin(), stream.end());
    return pkg;
}

// ---- the independent archive check ----------------------------------------

// The CRC-32 that a one-member archive's central directory declares. (Its
// uncompressed size is not checked: the reader never compares it with what it
// writes, and the stub extracts such a member all the same.)
bool CentralCrc(const unsigned char* z, size_t size, uint32_t* crc) {
    if (size < 22) return false;
    size_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
    for (size_t at = size - 22 + 1; at-- > lowest;) {
        if (ReadLE32(z + at) != 0x06054b50) continue;
        uint32_t cd = ReadLE32(z + at + 16);
        if (cd > size || size - cd < 46 || ReadLE32(z + cd) != 0x02014b50) continue;
        *crc = ReadLE32(z + cd + 16);
        return true;
    }
    return false;
}

// ---- running it --------------------------------------------------------------

// Every prefix of every record's target, as extract would name it on disk.
std::set<std::string> RecordPaths(const sfxpack::PackageScan& s, int codePage, const std::string& base,
                                  std::set<std::string>* files) {
    std::set<std::string> paths;
    for (const sfxpack::RecordView& v : s.records) {
        std::string dir, file;
        if (!sfxpack::CodePageToUtf8Exact(v.rec.relativeDir, codePage, &dir) ||
            !sfxpack::CodePageToUtf8Exact(v.rec.fileName, codePage, &file))
            continue;
        std::string rel = base;
        for (char c : dir + file) {
            if (c == '\\' || c == '/') {
                if (!rel.empty() && rel.back() != '/') paths.insert(rel);
                rel += '/';
            } else {
                rel += c;
            }
        }
        paths.insert(rel);
        files->insert(rel);
    }
    // The folders above the output folder that extract makes.
    for (size_t at = base.find('/'); at != std::string::npos; at = base.find('/', at + 1))
        paths.insert(base.substr(0, at));
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoadStubImage(&g_stub, &g_descriptorAt);
    g_scratch = MakeScratch("fuzz_extract");
    if (chdir(g_scratch.c_str()) != 0) abort();
    if (mkdir("outside", 0777) != 0 || mkdir("outside/d", 0777) != 0) abort();
    WriteFile("outside/victim.txt", "victim");
    Walk("outside", "", true, &g_outside);
    if (lstat("outside", &g_outsideStat) != 0) abort();
    unsetenv("SFXPACK_PASSWORD");
    g_stderr = SilenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const bool force = flags & 2, passwordGiven = flags & 32;
    const int codePage = (flags & 4) ? 932 : 1252;
    std::vector<unsigned char> pkg = MakePackage(flags, Reader{data + 1, size - 1});
    FILE* f = fopen("package.exe", "wb");
    if (f == nullptr) abort();
    fwrite(pkg.data(), 1, pkg.size(), f);
    fclose(f);
    MakeFixture("out");
    Tree before;
    Walk("out", "", false, &before);

    const std::string target = (flags & 128) ? "out/made/" : "out";
    int rc;
    sfxpack::ExtractReport report;
    if (flags & 64) {
        std::vector<std::string> args = {"sfxpack", "extract", "package.exe", "-C", target, "--quiet",
                                         "--codepage", std::to_string(codePage), "--jobs", (flags & 8) ? "4" : "1"};
        if (force) args.push_back("--force");
        if (passwordGiven) args.insert(args.end(), {"--password", kPassword});
        rc = RunCliQuietly(args);
    } else {
        sfxpack::ExtractOptions o;
        o.package = "package.exe";
        o.targetDir = target;
        o.force = force;
        o.jobs = (flags & 8) ? 4 : 1;
        o.scan.codePage = codePage;
        o.havePassword = passwordGiven;
        if (passwordGiven) o.password = kPassword;
        std::string error;
        rc = sfxpack::ExtractPackage(o, &report, &error);
        if (rc != 0 && error.empty()) abort();  // a failure always says why
    }
    if (rc != 0 && rc != 2 && rc != 3) abort();
    if (getenv("SFX_FUZZ_VERBOSE")) dprintf(g_stderr, "extract: exit %d, %u files\n", rc, report.files);

    // Outside the output folder: nothing.
    struct stat st;
    Tree outside;
    Walk("outside", "", true, &outside);
    if (lstat("outside", &st) != 0 || st.st_mtim.tv_sec != g_outsideStat.st_mtim.tv_sec ||
        st.st_mtim.tv_nsec != g_outsideStat.st_mtim.tv_nsec || outside.size() != g_outside.size())
        abort();
    for (const auto& e : outside)
        if (g_outside.count(e.first) == 0 || !Same(e.second, g_outside.at(e.first))) abort();
    DIR* d = opendir(".");
    std::set<std::string> top;
    while (dirent* e = readdir(d)) top.insert(e->d_name);
    closedir(d);
    if (top != std::set<std::string>{".", "..", "package.exe", "outside", "out"}) abort();

    // Inside it: only what the records name.
    sfxpack::ScanOptions so;
    so.codePage = codePage;
    sfxpack::PackageScan s;
    sfxpack::ScanPackage(pkg, so, &s);
    std::set<std::string> files;
    std::set<std::string> allowed = RecordPaths(s, codePage, (flags & 128) ? "made/" : "", &files);
    Tree after;
    Walk("out", "", false, &after);
    bool changed = false;
    for (const auto& e : before) {
        auto it = after.find(e.first);
        if (it == after.end()) abort();  // extract removes nothing
        if (Same(e.second, it->second)) continue;
        changed = true;
        if (!force || files.count(e.first) == 0 || it->second.type != 'f') abort();
    }
    for (const auto& e : after) {
        if (before.count(e.first)) continue;
        changed = true;
        if (allowed.count(e.first) == 0) {  // a temporary file, or a name no record gives
            dprintf(g_stderr, "unexpected: %s\n", e.first.c_str());
            for (auto& a : allowed) dprintf(g_stderr, "allowed: %s\n", a.c_str());
            abort();
        }
        if (e.second.type != 'f' && e.second.type != 'd') abort();
    }
    bool refused = !s.walkComplete || ((flags & 16) && !passwordGiven);
    if (refused && (rc == 0 || changed)) abort();

    if (rc == 0) {
        for (const sfxpack::RecordView& v : s.records)
            if (!ResolvesBelow(std::string(v.rec.relativeDir) + v.rec.fileName, codePage == 932)) abort();
        // The last record for each file wins.
        std::map<std::string, const sfxpack::RecordView*> last;
        for (const sfxpack::RecordView& v : s.records) {
            std::set<std::string> one;
            sfxpack::PackageScan single;
            single.records.push_back(v);
            RecordPaths(single, codePage, (flags & 128) ? "made/" : "", &one);
            if (one.size() != 1) abort();  // a name that does not convert cannot have succeeded
            last[*one.begin()] = &v;
        }
        if (!(flags & 64) && report.files != last.size()) abort();
        for (const auto& t : last) {
            const Entry* e = after.count(t.first) ? &after.at(t.first) : nullptr;
            uint32_t crc;
            if (e == nullptr || e->type != 'f' ||
                !CentralCrc(pkg.data() + t.second->dataOffset, (size_t)t.second->rec.dataSize, &crc) ||
                e->crc != crc)
                abort();
        }
        char rootReal[PATH_MAX];
        if (realpath(target.c_str(), rootReal) == nullptr) abort();
        for (const std::string& w : report.written) {
            std::string dir = w.substr(0, w.rfind('/'));
            char real[PATH_MAX];
            if (realpath(dir.c_str(), real) == nullptr || lstat(w.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                abort();
            std::string r = real, root = rootReal;
            if (r != root && r.compare(0, root.size() + 1, root + "/") != 0) abort();
        }
    }
    return 0;
}
