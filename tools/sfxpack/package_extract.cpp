// sfxpack extract: plan every target from the scanned records, check them
// all, then unpack them on several threads.
//
// A record's archive is unpacked by the stub's own archive reader, which
// works on paths relative to "the current directory" and opens exactly two
// files: the temporary archive (served here from the package, read in
// bounded pieces) and one member file, whose name must be the record's file
// name (anything else is refused, so nothing lands outside the target
// folder). The member is written to a temporary file beside its target and
// renamed over it only when the reader reports one member with a matching
// CRC-32. The platform table is one for the program; what differs between
// threads (the record being unpacked) lives in a thread_local state.
//
// A member whose deflate stream the builder wrote in independent chunks,
// and whose chunks' offsets the package lists, is inflated chunk by chunk
// by all threads at once, each chunk written at its place in the temporary
// file; the chunks' CRC-32s, combined, must give the member's. Should the
// list not fit the archive (a chunk that does not inflate alone, a CRC that
// does not match), the member is unpacked by the stub's reader after all,
// which has the last word.
#include "sfxpack/package_extract.h"

#include "sfxpack/interrupt_cleanup.h"
#include "sfxpack/messages.h"
#include "sfxpack/os_files.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <mutex>

#include "archive/zip_reader.h"
#include "platform/platform.h"
#include "base/texts.h"
#include "base/win32_errors.h"
#include "sfxpack/codepage.h"
#include "sfxpack/deflate_backend.h"
#include "sfxpack/package_metadata.h"
#include "sfxpack/package_source.h"
#include "sfxpack/stub_image.h"
#include "sfxpack/zip_inspect.h"
#include "sfxpack/zip_writer.h"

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

// One UTF-8 character on from `s`.
const char* NextChar(const char* s) {
    ++s;
    while (((unsigned char)*s & 0xC0) == 0x80) ++s;
    return s;
}

bool Glob(const char* p, const char* s) {
    while (*p != '\0') {
        if (p[0] == '*' && p[1] == '*') {
            p += 2;
            // "**/" also stands for no folder at all.
            if (*p == '/' && Glob(p + 1, s)) return true;
            for (const char* t = s;; ++t) {
                if (Glob(p, t)) return true;
                if (*t == '\0') return false;
            }
        }
        if (*p == '*') {
            ++p;
            for (const char* t = s;; t = NextChar(t)) {
                if (Glob(p, t)) return true;
                if (*t == '\0' || *t == '/') return false;
            }
        }
        if (*s == '\0') return false;
        if (*p == '?') {
            if (*s == '/') return false;
            ++p;
            s = NextChar(s);
            continue;
        }
        if (*p != *s) return false;
        ++p;
        ++s;
    }
    return *s == '\0';
}

}  // namespace

bool PatternSelects(const std::string& pattern, const std::string& path) {
    std::string p = pattern;
    std::replace(p.begin(), p.end(), '\\', '/');
    while (p.compare(0, 2, "./") == 0) p.erase(0, 2);
    while (!p.empty() && p.back() == '/') p.pop_back();
    if (p.empty()) return false;
    if (Glob(p.c_str(), path.c_str())) return true;
    // A folder the path lies in.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (Glob(p.c_str(), path.substr(0, slash).c_str())) return true;
    return false;
}

namespace {

// Bytes a member file collects before one write: the reader hands over 4 KiB
// at a time.
const size_t WRITE_BUFFER_SIZE = 1 << 20;
// The archive is read ahead of the reader's 4 KiB requests in pieces of this.
const size_t READ_AHEAD = 256 * 1024;
// A chunk list whose chunks are bigger than this is no list sfxpack wrote;
// the member is unpacked in one stream (and its buffers stay bounded).
const uint32_t CHUNK_SIZE_MAX = 64u << 20;

// ---- the seam -----------------------------------------------------------------

// What one thread's reader call may see and what it did.
struct ThreadSeam {
    const PackageSource* source = nullptr;
    uint64_t archiveOffset = 0;         // the record's archive in the package
    uint64_t archiveSize = 0;
    const char* memberName = nullptr;  // code-page bytes, as the record names the file
    std::string directory;             // on disk, ending in '/'
    std::string targetPath;            // the file meant, for messages
    int outputFd = -1;                 // write the member here instead of a file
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
    // The archive's bytes from aheadStart, read ahead of the reader.
    std::vector<unsigned char> ahead;
    uint64_t aheadStart = 0;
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
        s.ioError = (s.outputFd >= 0 ? std::string("the output") : s.targetPath) + ": " + std::strerror(errno);
        s.lastError = WIN32_ERROR_DISK_FULL;  // or near enough: the write failed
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
        s.lastError = WIN32_ERROR_ACCESS_DENIED;
        return nullptr;
    }
    int fd = s.outputFd;
    if (fd < 0) {
        fd = os::MakeTemp(s.directory + ".sfxpack-", &s.tempPath);
        if (fd < 0) {
            s.ioError = s.directory + ": cannot create a file there: " + std::strerror(errno);
            s.lastError = WIN32_ERROR_ACCESS_DENIED;
            return nullptr;
        }
        if (!s.tempRegistration.Register(s.tempPath)) {
            os::Close(fd);
            (void)os::Remove(s.tempPath);
            s.ioError = s.directory + ": too many temporary files at once";
            s.lastError = WIN32_ERROR_ACCESS_DENIED;
            return nullptr;
        }
        os::ApplyDefaultMode(fd, false);
    }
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
        s.lastError = WIN32_ERROR_ACCESS_DENIED;
        return -1;
    }
    if (h->pos >= s.archiveSize) return 0;
    uint64_t left = s.archiveSize - h->pos;
    uint32_t take = left < n ? (uint32_t)left : n;
    bool inside = h->pos >= s.aheadStart && h->pos - s.aheadStart + take <= s.ahead.size();
    if (!inside) {
        s.ahead.resize((size_t)std::min<uint64_t>(std::max<uint64_t>(READ_AHEAD, take), left));
        s.aheadStart = h->pos;
        if (!s.source->ReadAt(s.archiveOffset + h->pos, s.ahead.data(), s.ahead.size())) {
            s.ioError = std::string("the package: ") + (errno ? std::strerror(errno) : "cut short");
            s.ahead.clear();
            s.lastError = WIN32_ERROR_READ_FAULT;
            return -1;
        }
    }
    std::memcpy(buf, &s.ahead[(size_t)(h->pos - s.aheadStart)], take);
    h->pos += take;
    return (int32_t)take;
}

int32_t SeamWrite(PlatformFile* f, const void* buf, uint32_t n) {
    SeamFile* h = F(f);
    ThreadSeam& s = *t_seam;
    if (h->isArchive || !s.ioError.empty()) {
        s.lastError = WIN32_ERROR_ACCESS_DENIED;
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
        s.lastError = WIN32_ERROR_INVALID_FUNCTION;
        return 0;
    }
    int64_t base = whence == PF_SEEK_SET ? 0 : whence == PF_SEEK_CUR ? (int64_t)h->pos : (int64_t)s.archiveSize;
    if (base + offset < 0) {
        s.lastError = WIN32_ERROR_NEGATIVE_SEEK;
        return 0;
    }
    h->pos = (uint64_t)(base + offset);
    return 1;
}

int64_t SeamLength(PlatformFile* f) {
    if (F(f)->isArchive) return (int64_t)t_seam->archiveSize;
    t_seam->lastError = WIN32_ERROR_INVALID_FUNCTION;
    return -1;
}

int SeamClose(PlatformFile* f) {
    if (f == nullptr) return 0;
    SeamFile* h = F(f);
    int ok = 1;
    if (!h->isArchive) {
        ThreadSeam& s = *t_seam;
        if (!s.buffer.empty() && !FlushBuffer(h)) ok = 0;
        if (s.outputFd < 0) os::Close(h->fd);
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
        s.lastError = WIN32_ERROR_FILE_NOT_FOUND;
        return 0;
    }
    s.attributesSet = true;
    s.attributes = attributes;
    return 1;
}

int SeamRefuse(const char*) {
    t_seam->lastError = WIN32_ERROR_ACCESS_DENIED;
    return 0;
}
uint32_t SeamGetCwd(char*, uint32_t) {
    t_seam->lastError = WIN32_ERROR_ACCESS_DENIED;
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

// ---- chunks ---------------------------------------------------------------------

// A thread's buffers and decompressor for the chunks it inflates.
struct ChunkWorker {
    std::vector<unsigned char> in, out;
    Inflater* inflater = NewInflater();
    ChunkWorker() = default;
    ChunkWorker(const ChunkWorker&) = delete;
    ChunkWorker& operator=(const ChunkWorker&) = delete;
    ~ChunkWorker() { FreeInflater(inflater); }
};

// ---- the plan -------------------------------------------------------------------

// One file on disk and the records that write it, in stream order (a later
// record replaces an earlier one, as in the stub).
struct Target {
    std::string relative;   // UTF-8, '/' separated, below the target folder
    std::string directory;  // its directory part, "" or ending in '/'
    std::vector<size_t> records;
    uint64_t weight = 0;
    bool done = false;      // in place, complete
    uint64_t bytes = 0;     // of the file written
};

// A member inflated chunk by chunk: shared by the threads that take its
// chunks; the one that finishes the last chunk finishes the file.
struct ChunkJob {
    size_t target = 0;
    size_t record = 0;
    const ChunkIndexEntry* index = nullptr;
    uint64_t dataStart = 0;      // the member's compressed data, in the package
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t crc32 = 0;          // the archive's
    uint32_t attributes = 0;     // the low byte of the external attributes
    // The temporary file, made by the first chunk to be written (so that
    // only the members being inflated hold one), until renamed or removed.
    std::string directory;
    std::string tempPath;
    TempFileRegistration tempRegistration;
    int fd = -1;
    std::vector<uint32_t> crcs;  // each chunk's
    std::atomic<uint32_t> left{0};
    std::atomic<bool> unfit{false};  // a chunk did not inflate alone
    std::mutex m;
    std::string ioError;
};

// A piece of work: a target unpacked by the stub's reader (job < 0), or one
// chunk of a chunked member.
struct Task {
    size_t target;
    long job;
    uint32_t chunk;
};

struct RecordOutcome {
    int exitCode = EXIT_OK_CODE;
    std::string error;
    uint64_t bytes = 0;
};

std::string RecordLabel(const RecordView& v, int codePage) {
    return "record " + std::to_string(v.index) + " (" + Shown(DisplayName(v.rec.name, codePage)) + ")";
}

// Why the reader refused a record's archive, in words.
std::string ExplainArchive(const RecordView& v, const ZipSpan& zip, int32_t result, int codePage) {
    const ZipDirectory& z = v.zip;
    if (!z.walkProblem.empty()) return "damaged archive: " + z.walkProblem;
    if (z.entries.size() != 1) return "the archive holds " + std::to_string(z.entries.size()) + " members, not 1";
    const ZipEntry& e = z.entries[0];
    if (!ZipEntrySupported(e))
        return (e.flags & 1) ? std::string("the member is encrypted")
                             : "the member uses method " + std::to_string(e.method) + ", not stored or deflated";
    if (e.name != v.rec.fileName)
        return "the member is named " + DisplayName(e.name.c_str(), codePage) + ", not as the record's file";
    ZipMemberCheck c = CheckZipMember(zip, e);
    if (!c.problem.empty()) return c.problem;
    return "the archive reader returns " + std::to_string(result);
}

class Extractor {
public:
    Extractor(const ExtractOptions& o, const PackageSource& src, const PackageScan& s,
              const std::vector<ChunkIndexEntry>* chunkIndex, std::vector<std::string>* warnings)
        : o_(o), src_(src), s_(s), toOutput_(o.outputFd >= 0), chunkIndex_(chunkIndex), warnings_(*warnings) {}

    int Plan(std::string* error) {
        root_ = o_.targetDir.empty() ? "." : o_.targetDir;
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
        std::map<std::string, size_t> byPath;
        std::vector<bool> matched(o_.patterns.size(), false);
        for (size_t i = 0; i < s_.records.size(); ++i) {
            const RecordView& v = s_.records[i];
            std::string dir, file;
            if (!CodePageToUtf8Exact(v.rec.relativeDir, o_.scan.codePage, &dir) ||
                !CodePageToUtf8Exact(v.rec.fileName, o_.scan.codePage, &file)) {
                *error = RecordLabel(v, o_.scan.codePage) + ": the name does not convert from code page " +
                         std::to_string(o_.scan.codePage) + " (try --codepage)";
                return EXIT_BAD_INPUT;
            }
            std::replace(dir.begin(), dir.end(), '\\', '/');
            std::string rel = dir + file;
            if (!o_.patterns.empty()) {
                bool selected = false;
                for (size_t k = 0; k < o_.patterns.size(); ++k)
                    if (PatternSelects(o_.patterns[k], rel)) selected = matched[k] = true;
                if (!selected) continue;
            }
            // The archive's one member must be the record's file; the reader
            // would refuse anything else halfway, after other records.
            const ZipDirectory& z = v.zip;
            if (!z.walkProblem.empty() || z.entries.size() != 1 || z.entries[0].name != v.rec.fileName) {
                *error = RecordLabel(v, o_.scan.codePage) + ": " +
                         ExplainArchive(v, Span(v), -1, o_.scan.codePage);
                return EXIT_BAD_INPUT;
            }
            auto it = byPath.find(rel);
            if (it == byPath.end()) {
                it = byPath.emplace(rel, targets_.size()).first;
                Target t;
                t.relative = rel;
                t.directory = dir;
                targets_.push_back(t);
            } else if (!toOutput_) {
                warnings_.push_back(Shown(rel) + ": written again by " + RecordLabel(v, o_.scan.codePage) +
                                    "; the later record wins");
            }
            Target& t = targets_[it->second];
            t.records.push_back(i);
            t.weight += (uint64_t)v.rec.dataSize;
        }
        std::string unmatched;
        for (size_t k = 0; k < o_.patterns.size(); ++k)
            if (!matched[k]) unmatched += o_.patterns[k] + ": no file in the package matches\n";
        if (!unmatched.empty()) {
            unmatched.pop_back();
            *error = unmatched;
            return EXIT_BAD_INPUT;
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
                    problems += FileError(p, errno) + "\n";
                } else if (!st.exists) {
                    continue;
                } else if (st.isLink) {
                    problems += Shown(p) + ": a symbolic link; not followed\n";
                } else if (!st.isDir) {
                    problems += Shown(p) + ": exists and is not a directory\n";
                }
            }
            os::Info st;
            std::string p = root_ + "/" + t.relative;
            if (os::Stat(p, false, &st) && st.exists) {
                if (st.isDir) problems += Shown(p) + ": exists and is a directory\n";
                else if (!o_.force) existing.push_back(p);
            }
        }
        if (!existing.empty()) {
            const size_t shown = 10;
            for (size_t i = 0; i < existing.size() && i < shown; ++i) problems += Shown(existing[i]) + ": exists\n";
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
        // The largest first, so that no thread is left with a big file at
        // the end; to an output, in record order.
        if (!toOutput_)
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return targets_[a].weight > targets_[b].weight; });
        std::vector<Task> tasks;
        for (size_t t : order) {
            long job = toOutput_ ? -1 : PlanChunks(t);
            if (job < 0) {
                tasks.push_back(Task{t, -1, 0});
                continue;
            }
            for (uint32_t k = 0; k < (uint32_t)jobs_[job]->crcs.size(); ++k) tasks.push_back(Task{t, job, k});
        }
        int threads = toOutput_ ? 1 : os::WorkerCount(o_.jobs, tasks.size());
        std::atomic<size_t> next{0};
        auto worker = [&]() {
            ThreadSeam seam;
            ChunkWorker chunks;
            t_seam = &seam;
            for (;;) {
                size_t k = next.fetch_add(1);
                if (k >= tasks.size() || stop_.load()) break;
                const Task& task = tasks[k];
                if (task.job < 0) {
                    ExtractTarget(seam, task.target);
                } else {
                    ChunkJob& job = *jobs_[task.job];
                    InflateOne(chunks, job, task.chunk);
                    if (job.left.fetch_sub(1) == 1) FinishChunks(seam, job);
                }
            }
            t_seam = nullptr;
        };
        {
            ExtractSeam installed;
            os::RunOnThreads(threads, worker);
        }
        // Chunked members left unfinished by a stop leave no temporary file.
        for (const std::unique_ptr<ChunkJob>& job : jobs_) {
            if (job->fd >= 0) os::Close(job->fd);
            job->fd = -1;
            RemoveJobFile(*job);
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
        for (const Target& t : targets_) {
            std::string path = toOutput_ ? t.relative : root_ + "/" + t.relative;
            if (t.done) {
                report->written.push_back(path);
                report->bytes += t.bytes;
            } else {
                report->notWritten.push_back(path);
            }
        }
        report->files = (uint32_t)report->written.size();
        report->chunkedMembers = chunkedDone_.load();
        if (exitCode != EXIT_OK_CODE) {
            errors.pop_back();
            *error = errors;
            return exitCode;
        }
        return EXIT_OK_CODE;
    }

private:
    ZipSpan Span(const RecordView& v) const { return ZipSpan{&src_, v.dataOffset, (uint64_t)v.rec.dataSize}; }

    void Fail(size_t record, const RecordOutcome& out) {
        outcomes_[record] = out;
        stop_.store(true);
    }

    // Every record of the target in turn, through the stub's reader; to an
    // output, only the last, which is the file's content.
    void ExtractTarget(ThreadSeam& seam, size_t target) {
        Target& t = targets_[target];
        size_t first = toOutput_ ? t.records.size() - 1 : 0;
        for (size_t i = first; i < t.records.size(); ++i) {
            RecordOutcome out = ExtractOne(seam, t, s_.records[t.records[i]]);
            if (out.exitCode != EXIT_OK_CODE) {
                Fail(t.records[i], out);
                return;
            }
            t.bytes = out.bytes;
        }
        t.done = true;
    }

    RecordOutcome ExtractOne(ThreadSeam& seam, const Target& t, const RecordView& v) {
        RecordOutcome out;
        const ZipSpan zip = Span(v);
        seam = ThreadSeam();
        seam.source = &src_;
        seam.archiveOffset = zip.base;
        seam.archiveSize = zip.size;
        seam.memberName = v.rec.fileName;
        seam.directory = root_ + "/" + t.directory;
        seam.targetPath = root_ + "/" + t.relative;
        seam.outputFd = o_.outputFd;
        int32_t result = ExtractArchiveHere(SFX_TEMP_ARCHIVE_NAME);
        std::string label = RecordLabel(v, o_.scan.codePage);
        bool ok = result == 1 && seam.created == 1 && seam.closed && seam.ioError.empty();
        if (ok) {
            out.bytes = seam.written;
            if (toOutput_) return out;
            bool readOnly = seam.attributesSet && (seam.attributes & 1);
            Commit(seam.tempPath, v, t, readOnly, &out);
            seam.tempRegistration.Drop();
            return out;
        }
        if (seam.created && !toOutput_) (void)os::Remove(seam.tempPath);
        seam.tempRegistration.Drop();
        if (!seam.ioError.empty()) {
            out.exitCode = EXIT_IO;
            out.error = label + ": " + seam.ioError;
        } else {
            out.exitCode = EXIT_BAD_INPUT;
            out.error = label + ": " + ExplainArchive(v, zip, result, o_.scan.codePage);
        }
        return out;
    }

    // Date the finished temporary file and put it in place.
    void Commit(const std::string& tempPath, const RecordView& v, const Target& t, bool readOnly,
                RecordOutcome* out) {
        std::string target = root_ + "/" + t.relative;
        int64_t when;
        if (UnixTimeFromDosDateTime(v.rec.dosDateTime, &when)) (void)os::SetTimes(tempPath, when);
        // Windows replaces no read-only file; it is marked after the rename.
        if (!os::RenameReplace(tempPath, target)) {
            out->exitCode = EXIT_IO;
            out->error = RecordLabel(v, o_.scan.codePage) + ": " + target + ": " + std::strerror(errno);
            (void)os::Remove(tempPath);
        } else if (readOnly) {
            os::MakeReadOnly(target);
        }
    }

    // The package's chunk list for a record, or null.
    const ChunkIndexEntry* ChunkIndexOf(size_t record) const {
        if (chunkIndex_ == nullptr) return nullptr;
        for (const ChunkIndexEntry& m : *chunkIndex_)
            if (m.record == record) return &m;
        return nullptr;
    }

    // A chunk job for the target when its one record is a deflated member
    // whose chunk list fits the archive's sizes; -1 otherwise.
    long PlanChunks(size_t target) {
        const Target& t = targets_[target];
        if (t.records.size() != 1) return -1;
        const RecordView& v = s_.records[t.records[0]];
        const ChunkIndexEntry* m = ChunkIndexOf(t.records[0]);
        if (m == nullptr || !v.oneMember) return -1;
        const ZipEntry& e = v.zip.entries[0];
        const ZipSpan zip = Span(v);
        uint64_t start;
        uint64_t count = m->offsets.size();
        if (e.method != 8 || (e.flags & 1) || m->chunkSize == 0 || m->chunkSize > CHUNK_SIZE_MAX || count == 0 ||
            (e.uncompressedSize + (uint64_t)m->chunkSize - 1) / m->chunkSize != count ||
            !ZipDataStart(zip, e, &start) || start > zip.size || zip.size - start < e.compressedSize)
            return Unfit(v);
        // Offsets rise from 0, and no chunk's deflate bytes can be much
        // bigger than the chunk itself.
        const uint64_t most = (uint64_t)m->chunkSize + m->chunkSize / 8 + 4096;
        for (uint64_t k = 0; k < count; ++k) {
            uint64_t end = k + 1 < count ? m->offsets[k + 1] : e.compressedSize;
            if ((k == 0 && m->offsets[0] != 0) || end <= m->offsets[k] || end - m->offsets[k] > most)
                return Unfit(v);
        }
        auto job = std::make_unique<ChunkJob>();
        job->target = target;
        job->record = t.records[0];
        job->index = m;
        job->dataStart = zip.base + start;
        job->compressedSize = e.compressedSize;
        job->uncompressedSize = e.uncompressedSize;
        job->crc32 = e.crc32;
        job->attributes = e.externalAttributes & 0xFF;
        job->crcs.assign((size_t)count, 0);
        job->left = (uint32_t)count;
        job->directory = root_ + "/" + t.directory;
        jobs_.push_back(std::move(job));
        return (long)jobs_.size() - 1;
    }

    long Unfit(const RecordView& v) {
        if (o_.diag)
            std::fprintf(o_.diag, "sfxpack: warning: %s: the package's chunk list does not fit the archive; "
                                  "it is extracted in one stream\n",
                         RecordLabel(v, o_.scan.codePage).c_str());
        return -1;
    }

    // The job's I/O failure, once: the first is the member's; the others
    // stop where they are.
    void FailJob(ChunkJob& job, const std::string& why) {
        if (!job.ioError.empty()) return;
        job.ioError = why;
        RecordOutcome out;
        out.exitCode = EXIT_IO;
        out.error = RecordLabel(s_.records[job.record], o_.scan.codePage) + ": " + why;
        Fail(job.record, out);
    }

    // The temporary file of the job, made once; false when it cannot be.
    bool OpenJobFile(ChunkJob& job) {
        std::lock_guard<std::mutex> lock(job.m);
        if (job.fd >= 0) return true;
        if (!job.ioError.empty()) return false;
        job.fd = os::MakeTemp(job.directory + ".sfxpack-", &job.tempPath);
        if (job.fd < 0) {
            FailJob(job, job.directory + ": cannot create a file there: " + std::strerror(errno));
            return false;
        }
        if (!job.tempRegistration.Register(job.tempPath)) {
            os::Close(job.fd);
            job.fd = -1;
            (void)os::Remove(job.tempPath);
            job.tempPath.clear();
            FailJob(job, job.directory + ": too many temporary files at once");
            return false;
        }
        os::ApplyDefaultMode(job.fd, false);
        return true;
    }

    void InflateOne(ChunkWorker& w, ChunkJob& job, uint32_t k) {
        if (stop_.load() || job.unfit.load()) return;
        const ChunkIndexEntry& m = *job.index;
        uint64_t from = m.offsets[k];
        uint64_t to = k + 1 < m.offsets.size() ? m.offsets[k + 1] : job.compressedSize;
        size_t n = (size_t)(to - from);
        uint64_t at = (uint64_t)k * m.chunkSize;
        size_t outSize = (size_t)std::min<uint64_t>(m.chunkSize, job.uncompressedSize - at);
        w.in.resize(n + 2);
        w.out.resize(outSize);
        bool last = k + 1 == m.offsets.size();
        if (w.inflater == nullptr || !src_.ReadAt(job.dataStart + from, w.in.data(), n) ||
            !InflateChunk(w.inflater, w.in.data(), n, last, w.out.data(), outSize)) {
            job.unfit.store(true);  // the reader reads it again and says what is wrong
            return;
        }
        job.crcs[k] = ZipCrc32(w.out.data(), outSize);
        if (!OpenJobFile(job)) return;
        if (!os::WriteAt(job.fd, at, w.out.data(), outSize)) {
            std::string why = root_ + "/" + targets_[job.target].relative + ": " + std::strerror(errno);
            std::lock_guard<std::mutex> lock(job.m);
            FailJob(job, why);
        }
    }

    // The last chunk is in: check the whole, date it, put it in place; or,
    // when a chunk did not fit, let the stub's reader unpack the member.
    void FinishChunks(ThreadSeam& seam, ChunkJob& job) {
        Target& t = targets_[job.target];
        const RecordView& v = s_.records[job.record];
        // Closed as the reader's member files are: what a write could not
        // store was reported by the write.
        if (job.fd >= 0) os::Close(job.fd);
        job.fd = -1;
        if (!job.ioError.empty()) {  // reported by the write that failed
            RemoveJobFile(job);
            return;
        }
        uint32_t crc = 0;
        for (size_t k = 0; k < job.crcs.size(); ++k) {
            uint64_t length = std::min<uint64_t>(job.index->chunkSize,
                                                 job.uncompressedSize - (uint64_t)k * job.index->chunkSize);
            crc = k == 0 ? job.crcs[0] : CombineCrc32(crc, job.crcs[k], length);
        }
        if (job.unfit.load() || crc != job.crc32) {
            RemoveJobFile(job);
            if (stop_.load()) return;
            ExtractTarget(seam, job.target);
            if (t.done && o_.diag)
                std::fprintf(o_.diag, "sfxpack: warning: %s: its chunks do not inflate alone as the package's "
                                      "chunk list says; it was extracted in one stream\n",
                             RecordLabel(v, o_.scan.codePage).c_str());
            return;
        }
        RecordOutcome out;
        out.bytes = job.uncompressedSize;
        Commit(job.tempPath, v, t, (job.attributes & 1) != 0, &out);
        job.tempPath.clear();
        job.tempRegistration.Drop();
        if (out.exitCode != EXIT_OK_CODE) {
            Fail(job.record, out);
            return;
        }
        t.bytes = out.bytes;
        t.done = true;
        chunkedDone_.fetch_add(1);
    }

    static void RemoveJobFile(ChunkJob& job) {
        if (!job.tempPath.empty()) (void)os::Remove(job.tempPath);
        job.tempPath.clear();
        job.tempRegistration.Drop();
    }

    const ExtractOptions& o_;
    const PackageSource& src_;
    const PackageScan& s_;
    const bool toOutput_;
    const std::vector<ChunkIndexEntry>* chunkIndex_;
    std::string root_;
    std::vector<Target> targets_;
    std::vector<RecordOutcome> outcomes_;
    std::vector<std::unique_ptr<ChunkJob>> jobs_;
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> chunkedDone_{0};
    std::vector<std::string>& warnings_;
};

std::string Problems(const PackageScan& s, const std::string& package) {
    std::string out;
    for (const Problem& p : s.problems) out += ProblemLine(p, package) + "\n";
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace

int ExtractPackage(const ExtractOptions& given, ExtractReport* report, std::string* error) {
    PackageSource file;
    if (!file.Open(given.package, error)) return EXIT_IO;
    PackageScan s;
    ScanPackage(file, given.scan, &s);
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
    std::vector<std::string> warnings;
    for (const Problem& p : s.problems) warnings.push_back(Shown(o.package) + ": " + p.text);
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
    // The chunk index of the package's own metadata (none in a package
    // built elsewhere: its members are unpacked in one stream each).
    const std::vector<ChunkIndexEntry>* chunkIndex = o.chunkIndex;
    if (chunkIndex == nullptr && s.identity.metadataFound) chunkIndex = &s.identity.metadata.chunks;
    Extractor x(o, file, s, chunkIndex, &warnings);
    int rc = x.Plan(error);
    if (rc != EXIT_OK_CODE) return rc;
    if (o.strict && !warnings.empty()) {
        for (const std::string& w : warnings) *error += w + "\n";
        *error += Count(warnings.size(), "warning", "warnings") + "; --strict makes them errors, nothing was written";
        return EXIT_BAD_INPUT;
    }
    if (o.diag)
        for (const std::string& w : warnings) std::fprintf(o.diag, "sfxpack: warning: %s\n", w.c_str());
    if (rc == EXIT_OK_CODE && o.outputFd < 0) rc = x.Check(error);
    if (rc == EXIT_OK_CODE && o.outputFd < 0) rc = x.MakeDirectories(error);
    if (rc != EXIT_OK_CODE) return rc;
    if (o.outputFd >= 0) os::UseBinaryMode(o.outputFd);
    CodePageScope codePage(o.scan.codePage);
    return x.Run(report, error);
}

}  // namespace sfxpack
