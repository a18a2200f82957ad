// sfxpack extract: plan every target from the scanned records, check them
// all, then unpack the records on several threads through the stub's own
// archive reader.
//
// The reader works on paths relative to "the current directory" and opens
// exactly two files: the temporary archive (served here from the mapped
// package) and one member file, whose name must be the record's file name
// (anything else is refused, so nothing lands outside the target folder).
// The member is written to a temporary file beside its target and renamed
// over it only when the reader reports one member with a matching CRC-32.
// The platform table is one for the program; what differs between threads
// (the record being unpacked) lives in a thread_local state.
#include "sfxpack/package_extract.h"

#include "sfxpack/interrupt_cleanup.h"
#include "sfxpack/os_files.h"

#include <time.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#if SFXPACK_THREADS
#include <thread>
#endif

#include "archive/zip_reader.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "base/texts.h"
#include "sfxpack/codepage.h"
#include "sfxpack/build_options.h"
#include "sfxpack/zip_inspect.h"

namespace sfxpack {

bool UnixTimeFromDosDateTime(uint32_t dosDateTime, int64_t* out) {
    unsigned date = dosDateTime & 0xFFFF, time = dosDateTime >> 16;
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = 80 + (int)(date >> 9);
    tm.tm_mon = (int)((date >> 5) & 15) - 1;
    tm.tm_mday = (int)(date & 31);
    tm.tm_hour = (int)(time >> 11);
    tm.tm_min = (int)((time >> 5) & 63);
    tm.tm_sec = (int)(time & 31) * 2;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return false;
    return os::FromLocalTime(tm, out);
}

namespace {

// Bytes a member file collects before one write: the reader hands over 4 KiB
// at a time.
const size_t WRITE_BUFFER_SIZE = 1 << 20;

// ---- the package in memory --------------------------------------------------

#ifdef _WIN32
// Read whole: the package is below 2 GiB.
class MappedFile {
public:
    bool Open(const std::string& path, std::string* error) { return LoadFile(path, &copy_, error); }
    const unsigned char* data() const { return copy_.data(); }
    size_t size() const { return copy_.size(); }

private:
    std::vector<unsigned char> copy_;
};
#else
class MappedFile {
public:
    ~MappedFile() {
        if (map_ != nullptr) ::munmap(map_, size_);
    }
    bool Open(const std::string& path, std::string* error) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = path + ": not a regular file";
            ::close(fd);
            return false;
        }
        size_ = (size_t)st.st_size;
        if (size_ > 0) {
            void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (m == MAP_FAILED) {
                // Not mappable (a special file system): read it whole.
                ::close(fd);
                return LoadFile(path, &copy_, error) && (size_ = copy_.size(), true);
            }
            map_ = (unsigned char*)m;
            (void)::madvise(map_, size_, MADV_SEQUENTIAL);
        }
        ::close(fd);
        return true;
    }
    const unsigned char* data() const { return map_ ? map_ : copy_.data(); }
    size_t size() const { return size_; }

private:
    unsigned char* map_ = nullptr;
    size_t size_ = 0;
    std::vector<unsigned char> copy_;
};
#endif

// ---- the seam -----------------------------------------------------------------

// What one thread's reader call may see and what it did.
struct ThreadSeam {
    const unsigned char* archive = nullptr;
    size_t archiveSize = 0;
    const char* memberName = nullptr;  // code-page bytes, as the record names the file
    std::string directory;             // on disk, ending in '/'
    // Results.
    std::string tempPath;              // the member's file, once created
    TempFileRegistration tempRegistration;  // until it is renamed or removed
    uint64_t written = 0;
    int created = 0;
    bool closed = false;
    bool attributesSet = false;
    uint32_t attributes = 0;
    std::string ioError;               // an OS failure, for the message
    uint32_t lastError = 0;
    std::vector<unsigned char> buffer;
};

thread_local ThreadSeam* t_seam = nullptr;

struct SeamFile {
    bool isArchive = false;
    uint64_t pos = 0;
    int fd = -1;
};

SeamFile* F(PlatformFile* f) { return reinterpret_cast<SeamFile*>(f); }

bool FlushBuffer(SeamFile* h) {
    ThreadSeam& s = *t_seam;
    if (!os::WriteAll(h->fd, s.buffer.data(), s.buffer.size())) {
        s.ioError = s.tempPath + ": " + std::strerror(errno);
        s.lastError = 112;
        s.buffer.clear();
        return false;
    }
    s.written += s.buffer.size();
    s.buffer.clear();
    return true;
}

bool IsReadMode(int mode) {
    return mode == PF_OPEN_READ_DENY_WRITE || mode == PF_OPEN_READ_WRITE || mode == PF_OPEN_READ;
}

PlatformFile* SeamOpen(const char* path, int mode) {
    ThreadSeam& s = *t_seam;
    if (IsReadMode(mode) && std::strcmp(path, SFX_TEMP_ARCHIVE_NAME) == 0) {
        SeamFile* h = new SeamFile;
        h->isArchive = true;
        return reinterpret_cast<PlatformFile*>(h);
    }
    // Only the record's own file, once: a member of another name, or a
    // second member, is refused as access denied.
    if (mode != PF_CREATE_READ_WRITE || std::strcmp(path, s.memberName) != 0 || s.created > 0) {
        s.lastError = 5;
        return nullptr;
    }
    int fd = os::MakeTemp(s.directory + ".sfxpack-", &s.tempPath);
    if (fd < 0) {
        s.ioError = s.directory + ": cannot create a file there: " + std::strerror(errno);
        s.lastError = 5;
        return nullptr;
    }
    if (!s.tempRegistration.Register(s.tempPath)) {
        os::Close(fd);
        (void)os::Remove(s.tempPath);
        s.ioError = s.directory + ": too many temporary files at once";
        s.lastError = 5;
        return nullptr;
    }
    os::ApplyDefaultMode(fd, false);
    s.created = 1;
    s.buffer.reserve(WRITE_BUFFER_SIZE);
    SeamFile* h = new SeamFile;
    h->fd = fd;
    return reinterpret_cast<PlatformFile*>(h);
}

int32_t SeamRead(PlatformFile* f, void* buf, uint32_t n) {
    SeamFile* h = F(f);
    ThreadSeam& s = *t_seam;
    if (!h->isArchive) {
        s.lastError = 5;
        return -1;
    }
    if (h->pos >= s.archiveSize) return 0;
    uint64_t left = s.archiveSize - h->pos;
    uint32_t take = left < n ? (uint32_t)left : n;
    std::memcpy(buf, s.archive + h->pos, take);
    h->pos += take;
    return (int32_t)take;
}

int32_t SeamWrite(PlatformFile* f, const void* buf, uint32_t n) {
    SeamFile* h = F(f);
    ThreadSeam& s = *t_seam;
    if (h->isArchive || !s.ioError.empty()) {
        s.lastError = 5;
        return -1;
    }
    const unsigned char* p = (const unsigned char*)buf;
    s.buffer.insert(s.buffer.end(), p, p + n);
    if (s.buffer.size() >= WRITE_BUFFER_SIZE && !FlushBuffer(h)) return -1;
    return (int32_t)n;
}

int SeamSeek(PlatformFile* f, int64_t offset, int whence) {
    SeamFile* h = F(f);
    ThreadSeam& s = *t_seam;
    if (!h->isArchive) {  // the reader never seeks in a member's file
        s.lastError = 1;
        return 0;
    }
    int64_t base = whence == PF_SEEK_SET ? 0 : whence == PF_SEEK_CUR ? (int64_t)h->pos : (int64_t)s.archiveSize;
    if (base + offset < 0) {
        s.lastError = 131;  // ERROR_NEGATIVE_SEEK
        return 0;
    }
    h->pos = (uint64_t)(base + offset);
    return 1;
}

int64_t SeamLength(PlatformFile* f) {
    if (F(f)->isArchive) return (int64_t)t_seam->archiveSize;
    t_seam->lastError = 1;
    return -1;
}

int SeamClose(PlatformFile* f) {
    if (f == nullptr) return 0;
    SeamFile* h = F(f);
    int ok = 1;
    if (!h->isArchive) {
        ThreadSeam& s = *t_seam;
        if (!s.buffer.empty() && !FlushBuffer(h)) ok = 0;
        os::Close(h->fd);
        s.closed = true;
    }
    delete h;
    return ok;
}

// The archive's own time is replaced by the record's afterwards, as the
// stub does.
int SeamSetTime(PlatformFile*, uint16_t, uint16_t, int) { return 1; }

int SeamSetAttributes(const char* path, uint32_t attributes) {
    ThreadSeam& s = *t_seam;
    if (std::strcmp(path, s.memberName) != 0) {
        s.lastError = 2;
        return 0;
    }
    s.attributesSet = true;
    s.attributes = attributes;
    return 1;
}

int SeamRefuse(const char*) {
    t_seam->lastError = 5;
    return 0;
}
uint32_t SeamGetCwd(char*, uint32_t) {
    t_seam->lastError = 5;
    return 0;
}
uint32_t SeamLastError() { return t_seam->lastError; }
// Read once before the threads start: the POSIX seam's tzset() and its
// `timezone` are not for several threads at once.
int32_t g_bias = 0;
int32_t SeamBias() { return g_bias; }

// The seam for the length of one extraction; the previous table after it.
class ExtractSeam {
public:
    ExtractSeam() : saved_(platform) {
        g_bias = saved_.timeZoneBias();
        platform.timeZoneBias = SeamBias;
        platform.openFile = SeamOpen;
        platform.readFile = SeamRead;
        platform.writeFile = SeamWrite;
        platform.seekFile = SeamSeek;
        platform.fileLength = SeamLength;
        platform.closeFile = SeamClose;
        platform.setFileTime = SeamSetTime;
        platform.setFileAttributes = SeamSetAttributes;
        platform.createDirectory = SeamRefuse;
        platform.removeDirectory = SeamRefuse;
        platform.deleteFile = SeamRefuse;
        platform.getCurrentDirectory = SeamGetCwd;
        platform.setCurrentDirectory = SeamRefuse;
        platform.lastError = SeamLastError;
    }
    ~ExtractSeam() { platform = saved_; }
    ExtractSeam(const ExtractSeam&) = delete;
    ExtractSeam& operator=(const ExtractSeam&) = delete;

private:
    Platform saved_;
};

// ---- the plan -------------------------------------------------------------------

// One file on disk and the records that write it, in stream order (a later
// record replaces an earlier one, as in the stub).
struct Target {
    std::string relative;   // UTF-8, '/' separated, below the target folder
    std::string directory;  // its directory part, "" or ending in '/'
    std::vector<size_t> records;
    uint64_t weight = 0;
};

struct RecordOutcome {
    int exitCode = EXIT_OK_CODE;
    std::string error;
    uint64_t bytes = 0;
};

std::string RecordLabel(const RecordView& v, int codePage) {
    return "record " + std::to_string(v.index) + " (" + DisplayName(v.rec.name, codePage) + ")";
}

// Why the reader refused a record's archive, in words.
std::string ExplainArchive(const RecordView& v, const unsigned char* data, size_t size, int32_t result,
                           int codePage) {
    const ZipDirectory& z = v.zip;
    if (!z.walkProblem.empty()) return "damaged archive: " + z.walkProblem;
    if (z.entries.size() != 1) return "the archive holds " + std::to_string(z.entries.size()) + " members, not 1";
    const ZipEntry& e = z.entries[0];
    if (!ZipEntrySupported(e))
        return (e.flags & 1) ? std::string("the member is encrypted")
                             : "the member uses method " + std::to_string(e.method) + ", not stored or deflated";
    if (e.name != v.rec.fileName)
        return "the member is named " + DisplayName(e.name.c_str(), codePage) + ", not as the record's file";
    ZipMemberCheck c = CheckZipMember(data, size, e);
    if (!c.problem.empty()) return c.problem;
    return "the archive reader returns " + std::to_string(result);
}

class Extractor {
public:
    Extractor(const ExtractOptions& o, const unsigned char* base, const PackageScan& s)
        : o_(o), base_(base), s_(s) {}

    int Plan(std::string* error) {
        root_ = o_.targetDir.empty() ? "." : o_.targetDir;
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
        std::map<std::string, size_t> byPath;
        for (size_t i = 0; i < s_.records.size(); ++i) {
            const RecordView& v = s_.records[i];
            std::string dir, file;
            if (!CodePageToUtf8Exact(v.rec.relativeDir, o_.scan.codePage, &dir) ||
                !CodePageToUtf8Exact(v.rec.fileName, o_.scan.codePage, &file)) {
                *error = RecordLabel(v, o_.scan.codePage) + ": the name does not convert from code page " +
                         std::to_string(o_.scan.codePage) + " (try --codepage)";
                return EXIT_BAD_INPUT;
            }
            // The archive's one member must be the record's file; the reader
            // would refuse anything else halfway, after other records.
            const ZipDirectory& z = v.zip;
            if (!z.walkProblem.empty() || z.entries.size() != 1 || z.entries[0].name != v.rec.fileName) {
                *error = RecordLabel(v, o_.scan.codePage) + ": " +
                         ExplainArchive(v, base_ + v.dataOffset, (size_t)v.rec.dataSize, -1, o_.scan.codePage);
                return EXIT_BAD_INPUT;
            }
            std::replace(dir.begin(), dir.end(), '\\', '/');
            std::string rel = dir + file;
            auto it = byPath.find(rel);
            if (it == byPath.end()) {
                it = byPath.emplace(rel, targets_.size()).first;
                Target t;
                t.relative = rel;
                t.directory = dir;
                targets_.push_back(t);
            } else if (o_.diag) {
                std::fprintf(o_.diag, "sfxpack: warning: %s: written again by %s; the later record wins\n",
                             rel.c_str(), RecordLabel(v, o_.scan.codePage).c_str());
            }
            Target& t = targets_[it->second];
            t.records.push_back(i);
            t.weight += (uint64_t)v.rec.dataSize;
        }
        return EXIT_OK_CODE;
    }

    // Everything that would stop the extraction halfway is found here, before
    // a byte is written: existing files, and directories that are not.
    int Check(std::string* error) {
        std::vector<std::string> existing;
        std::set<std::string> dirsSeen;
        std::string problems;
        for (const Target& t : targets_) {
            // Each directory level below the target folder: absent, or a real
            // directory (a link could lead out of the folder and is not followed).
            std::string rel;
            for (size_t at = 0; at < t.directory.size();) {
                size_t slash = t.directory.find('/', at);
                rel = t.directory.substr(0, slash + 1);
                at = slash + 1;
                if (!dirsSeen.insert(rel).second) continue;
                os::Info st;
                std::string p = root_ + "/" + rel;
                p.pop_back();
                if (!os::Stat(p, false, &st)) {
                    problems += p + ": " + std::strerror(errno) + "\n";
                } else if (!st.exists) {
                    continue;
                } else if (st.isLink) {
                    problems += p + ": a symbolic link; not followed\n";
                } else if (!st.isDir) {
                    problems += p + ": exists and is not a directory\n";
                }
            }
            os::Info st;
            std::string p = root_ + "/" + t.relative;
            if (os::Stat(p, false, &st) && st.exists) {
                if (st.isDir) problems += p + ": exists and is a directory\n";
                else if (!o_.force) existing.push_back(p);
            }
        }
        if (!existing.empty()) {
            const size_t shown = 10;
            for (size_t i = 0; i < existing.size() && i < shown; ++i) problems += existing[i] + ": exists\n";
            if (existing.size() > shown)
                problems += "... and " + std::to_string(existing.size() - shown) + " more\n";
            problems += "nothing was written; --force replaces existing files\n";
        }
        if (!problems.empty()) {
            problems.pop_back();
            *error = problems;
            return EXIT_IO;
        }
        return EXIT_OK_CODE;
    }

    int MakeDirectories(std::string* error) {
        std::error_code ec;
        std::filesystem::create_directories(os::Path(root_), ec);
        if (ec) {
            *error = root_ + ": " + ec.message();
            return EXIT_IO;
        }
        std::set<std::string> made;
        for (const Target& t : targets_) {
            for (size_t at = 0; at < t.directory.size();) {
                size_t slash = t.directory.find('/', at);
                std::string rel = t.directory.substr(0, slash);
                at = slash + 1;
                if (!made.insert(rel).second) continue;
                std::string p = root_ + "/" + rel;
                if (!os::MakeDir(p)) {
                    *error = p + ": " + std::strerror(errno);
                    return EXIT_IO;
                }
            }
        }
        return EXIT_OK_CODE;
    }

    int Run(ExtractReport* report, std::string* error) {
        outcomes_.assign(s_.records.size(), RecordOutcome());
        std::vector<size_t> order(targets_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The largest first, so that no thread is left with a big file at the end.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return targets_[a].weight > targets_[b].weight; });
        int jobs = os::WorkerCount(o_.jobs, order.size());
        std::atomic<size_t> next{0};
        std::atomic<bool> stop{false};
        auto worker = [&]() {
            ThreadSeam seam;
            t_seam = &seam;
            for (;;) {
                size_t k = next.fetch_add(1);
                if (k >= order.size() || stop.load()) break;
                const Target& t = targets_[order[k]];
                for (size_t r : t.records) {
                    outcomes_[r] = ExtractOne(seam, t, s_.records[r]);
                    if (outcomes_[r].exitCode != EXIT_OK_CODE) {
                        stop.store(true);
                        break;
                    }
                }
            }
            t_seam = nullptr;
        };
        {
            ExtractSeam installed;
#if SFXPACK_THREADS
            std::vector<std::thread> threads;
            for (int i = 1; i < jobs; ++i) threads.emplace_back(worker);
            worker();
            for (std::thread& th : threads) th.join();
#else
            (void)jobs;
            worker();
#endif
        }
        int exitCode = EXIT_OK_CODE;
        std::string errors;
        for (size_t i = 0; i < outcomes_.size(); ++i) {
            const RecordOutcome& r = outcomes_[i];
            if (r.exitCode != EXIT_OK_CODE) {
                errors += r.error + "\n";
                // An I/O failure outweighs a bad record: it says the disk, not
                // the package, needs attention.
                if (exitCode != EXIT_IO) exitCode = r.exitCode;
            }
        }
        if (exitCode != EXIT_OK_CODE) {
            errors.pop_back();
            *error = errors;
            return exitCode;
        }
        for (const Target& t : targets_) {
            report->written.push_back(root_ + "/" + t.relative);
            report->bytes += outcomes_[t.records.back()].bytes;
        }
        report->files = (uint32_t)targets_.size();
        return EXIT_OK_CODE;
    }

private:
    RecordOutcome ExtractOne(ThreadSeam& seam, const Target& t, const RecordView& v) {
        RecordOutcome out;
        const unsigned char* data = base_ + v.dataOffset;
        size_t size = (size_t)v.rec.dataSize;
        seam = ThreadSeam();
        seam.archive = data;
        seam.archiveSize = size;
        seam.memberName = v.rec.fileName;
        seam.directory = root_ + "/" + t.directory;
        int32_t result = ExtractArchiveHere(SFX_TEMP_ARCHIVE_NAME);
        std::string label = RecordLabel(v, o_.scan.codePage);
        std::string target = root_ + "/" + t.relative;
        bool ok = result == 1 && seam.created == 1 && seam.closed && seam.ioError.empty();
        if (ok) {
            out.bytes = seam.written;
            int64_t when;
            if (UnixTimeFromDosDateTime(v.rec.dosDateTime, &when)) (void)os::SetTimes(seam.tempPath, when);
            bool readOnly = seam.attributesSet && (seam.attributes & 1);
            // Windows replaces no read-only file; it is marked after the rename.
            if (!os::RenameReplace(seam.tempPath, target)) {
                out.exitCode = EXIT_IO;
                out.error = label + ": " + target + ": " + std::strerror(errno);
                (void)os::Remove(seam.tempPath);
            } else if (readOnly) {
                os::MakeReadOnly(target);
            }
            seam.tempRegistration.Drop();
            return out;
        }
        if (seam.created) (void)os::Remove(seam.tempPath);
        seam.tempRegistration.Drop();
        if (!seam.ioError.empty()) {
            out.exitCode = EXIT_IO;
            out.error = label + ": " + seam.ioError;
        } else {
            out.exitCode = EXIT_BAD_INPUT;
            out.error = label + ": " + ExplainArchive(v, data, size, result, o_.scan.codePage);
        }
        return out;
    }

    const ExtractOptions& o_;
    const unsigned char* base_;
    const PackageScan& s_;
    std::string root_;
    std::vector<Target> targets_;
    std::vector<RecordOutcome> outcomes_;
};

std::string Problems(const PackageScan& s, const std::string& package) {
    std::string out;
    for (const Problem& p : s.problems) {
        out += package + ": ";
        if (p.record != 0) out += "record " + std::to_string(p.record) + " (" + p.name + "): ";
        out += p.text + "\n";
    }
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace

int ExtractPackage(const ExtractOptions& given, ExtractReport* report, std::string* error) {
    MappedFile file;
    if (!file.Open(given.package, error)) return EXIT_IO;
    PackageScan s;
    ScanPackage(file.data(), file.size(), given.scan, &s);
    // The names in the code page the scan read them in: the one given, else
    // the package's own.
    ExtractOptions o = given;
    o.scan.codePage = s.identity.codePage;
    const PackageDescriptor& d = s.descriptor;
    // What the stub refuses, extract refuses: a descriptor it cannot use, a
    // file shorter than the package, a record stream it cannot read to the
    // end (which includes every unsafe name). Totals that do not match the
    // records are no obstacle to the stub; they are only reported.
    if (!s.walkComplete || d.totalBlocks < 1 || (int64_t)s.fileLength < (int64_t)d.packageSize) {
        *error = Problems(s, o.package);
        if (error->empty()) *error = o.package + ": not a package the stub can extract";
        return EXIT_BAD_INPUT;
    }
    if (o.diag)
        for (const Problem& p : s.problems) std::fprintf(o.diag, "sfxpack: warning: %s: %s\n", o.package.c_str(), p.text.c_str());
    if (d.password[0] != '\0') {
        // The password only gates access, as in the stub: it is compared
        // byte for byte with the descriptor's and decrypts nothing.
        if (!o.havePassword) {
            *error = o.package + ": the package has a password; give it with --password-file, "
                                 "SFXPACK_PASSWORD or --password";
            return EXIT_BAD_INPUT;
        }
        std::string given;
        if (!Utf8ToCodePage(o.password, o.scan.codePage, &given) || given != d.password) {
            *error = o.package + ": wrong password";
            return EXIT_BAD_INPUT;
        }
    }
    Extractor x(o, file.data(), s);
    int rc = x.Plan(error);
    if (rc == EXIT_OK_CODE) rc = x.Check(error);
    if (rc == EXIT_OK_CODE) rc = x.MakeDirectories(error);
    if (rc != EXIT_OK_CODE) return rc;
    int savedCodePage = platformPosixCodePage();
    platformPosixSetCodePage(o.scan.codePage == 932 ? 932 : 1252);
    rc = x.Run(report, error);
    platformPosixSetCodePage(savedCodePage);
    return rc;
}

}  // namespace sfxpack
