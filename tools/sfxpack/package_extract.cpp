// SPDX-License-Identifier: Zlib
// sfxpack extract: plan every target from the scanned records, check them
// all, then unpack them on several threads.
//
// A record's archive is unpacked by the stub's own archive reader over the
// extract seam (extract_seam.h): its one member goes to a temporary file
// beside its target, which is renamed over the target only when the reader
// reports one member with a matching CRC-32.
//
// A member whose deflate stream the builder wrote in independent chunks,
// and whose chunks' offsets the package lists, is inflated chunk by chunk
// by all threads at once, each chunk written at its place in the temporary
// file; every chunk must prove that it gives the bytes the stub's reader
// gives there (chunk_proof.h), and the chunks' CRC-32s, combined, must give
// the member's. Should the list not prove itself, the member is unpacked by
// the stub's reader after all, which has the last word.
#include "sfxpack/package_extract.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "archive/zip_reader.h"
#include "base/texts.h"
#include "sfxpack/chunk_proof.h"
#include "sfxpack/codepage.h"
#include "sfxpack/deflate_backend.h"
#include "sfxpack/extract_seam.h"
#include "sfxpack/interrupt_cleanup.h"
#include "sfxpack/messages.h"
#include "sfxpack/os_files.h"
#include "sfxpack/package_metadata.h"
#include "sfxpack/package_source.h"
#include "sfxpack/path_glob.h"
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

// A PATTERN of extract. Extraction matches the whole relative path, as unzip
// and bsdtar do: *.txt names the files at the top only. (--exclude *.pdb of a
// build matches a name at any depth, as zip -x and .gitignore do.) A pattern
// that names nothing keeps no parts and so selects nothing.
PathPattern ExtractPattern(const std::string& text) {
    PathPattern pattern;
    std::string error;
    if (!ParsePathPattern(text, &pattern, &error)) pattern = PathPattern{};
    pattern.anchored = true;
    return pattern;
}

}  // namespace

bool PatternSelects(const std::string& text, const std::string& path) {
    return PatternCovers(ExtractPattern(text), path, false);
}

namespace {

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
    uint64_t order = 0;  // when it failed, among the failures: 0 first
};

std::string RecordLabel(const RecordView& v, int codePage) {
    return "record " + std::to_string(v.index) + " (" + Shown(DisplayName(v.rec.name, codePage)) + ")";
}

// Why the reader refused (or would refuse) a record's archive: the first
// thing wrong that verify would name.
std::string ExplainArchive(const RecordView& v, const ZipSpan* zip, int32_t result, int codePage) {
    std::vector<std::string> found = ArchiveDirectoryProblems(v, codePage);
    if (found.empty() && zip) found = ArchiveDataProblems(v, *zip, codePage);
    return found.empty() ? "the archive reader returns " + std::to_string(result) : found[0];
}

// Problems joined into one message, one a line.
std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

class Extractor {
public:
    Extractor(const ExtractOptions& o, const PackageSource& src, const PackageScan& s,
              const std::vector<ChunkIndexEntry>* chunkIndex, std::vector<std::string>* warnings)
        : o_(o), src_(src), s_(s), toOutput_(o.outputFd >= 0), chunkIndex_(chunkIndex), warnings_(*warnings) {
        root_ = o_.targetDir.empty() ? "." : o_.targetDir;
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
        for (const std::string& p : o_.patterns) patterns_.push_back(ExtractPattern(p));
    }

    // The targets: every selected record's file, the records that write
    // it; a name that does not convert, or an archive the reader would
    // refuse halfway, stops it here, as does a pattern that selects nothing.
    int Plan(std::string* error) {
        std::map<std::string, size_t> byPath;
        std::vector<bool> matched(o_.patterns.size(), false);
        for (size_t i = 0; i < s_.records.size(); ++i) {
            const RecordView& v = s_.records[i];
            std::string dir, rel;
            if (!RelativePath(v, &dir, &rel, error)) return EXIT_BAD_INPUT;
            if (!Selected(rel, &matched)) continue;
            // The archive's one member must be the record's file; the reader
            // would refuse anything else halfway, after other records.
            const ZipDirectory& z = v.zip;
            if (!z.walkProblem.empty() || z.entries.size() != 1 || z.entries[0].name != v.rec.fileName) {
                *error = RecordLabel(v, o_.scan.codePage) + ": " + ExplainArchive(v, nullptr, -1, o_.scan.codePage);
                return EXIT_BAD_INPUT;
            }
            AddToTarget(i, dir, rel, &byPath);
        }
        std::vector<std::string> unmatched;
        for (size_t k = 0; k < o_.patterns.size(); ++k)
            if (!matched[k]) unmatched.push_back(o_.patterns[k] + ": no file in the package matches");
        *error = Lines(unmatched);
        return unmatched.empty() ? EXIT_OK_CODE : EXIT_BAD_INPUT;
    }

    // Everything that would stop the extraction halfway is found here, before
    // a byte is written: existing files, and directories that are not.
    int Check(std::string* error) {
        std::vector<std::string> problems, existing;
        std::set<std::string> dirsSeen;
        for (const Target& t : targets_) {
            CheckDirectories(t, &dirsSeen, &problems);
            os::Info st;
            std::string p = root_ + "/" + t.relative;
            if (os::Stat(p, false, &st) && st.exists) {
                if (st.isDir) problems.push_back(Shown(p) + ": exists and is a directory");
                else if (!o_.force) existing.push_back(p);
            }
        }
        if (!existing.empty()) {
            const size_t shown = 10;
            for (size_t i = 0; i < existing.size() && i < shown; ++i) problems.push_back(Shown(existing[i]) + ": exists");
            if (existing.size() > shown) problems.push_back("... and " + std::to_string(existing.size() - shown) + " more");
            problems.push_back("nothing was written; --force replaces existing files");
        }
        *error = Lines(problems);
        return problems.empty() ? EXIT_OK_CODE : EXIT_IO;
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

    // The tasks on every thread, then what they left: the report, and the
    // records' failures as the error.
    int Run(ExtractReport* report, std::string* error) {
        outcomes_.assign(s_.records.size(), RecordOutcome());
        std::vector<Task> tasks = Tasks();
        RunTasks(tasks, toOutput_ ? 1 : os::WorkerCount(o_.jobs, tasks.size()));
        // Chunked members left unfinished by a stop leave no temporary file.
        for (const std::unique_ptr<ChunkJob>& job : jobs_) {
            if (job->fd >= 0) os::Close(job->fd);
            job->fd = -1;
            RemoveJobFile(*job);
        }
        Report(report);
        int exitCode = EXIT_OK_CODE;
        std::vector<const RecordOutcome*> failed;
        for (const RecordOutcome& r : outcomes_) {
            if (r.exitCode == EXIT_OK_CODE) continue;
            failed.push_back(&r);
            // An I/O failure outweighs a bad record: it says the disk, not
            // the package, needs attention.
            if (exitCode != EXIT_IO) exitCode = r.exitCode;
        }
        // In the order they happened: with several threads the first line is
        // the failure that stopped the others, as it is with one.
        std::stable_sort(failed.begin(), failed.end(),
                         [](const RecordOutcome* a, const RecordOutcome* b) { return a->order < b->order; });
        std::vector<std::string> errors;
        for (const RecordOutcome* r : failed) errors.push_back(r->error);
        if (exitCode != EXIT_OK_CODE) *error = Lines(errors);
        return exitCode;
    }

private:
    ZipSpan Span(const RecordView& v) const { return ZipSpan{&src_, v.dataOffset, (uint64_t)v.rec.dataSize}; }

    // The record's place below the target folder, in UTF-8 with '/': its
    // directory ("" or ending in '/') and its whole relative path.
    bool RelativePath(const RecordView& v, std::string* dir, std::string* rel, std::string* error) const {
        std::string file;
        if (!CodePageToUtf8Exact(v.rec.relativeDir, o_.scan.codePage, dir) ||
            !CodePageToUtf8Exact(v.rec.fileName, o_.scan.codePage, &file)) {
            *error = RecordLabel(v, o_.scan.codePage) + ": the name does not convert from code page " +
                     std::to_string(o_.scan.codePage) + " (try --codepage)";
            return false;
        }
        std::replace(dir->begin(), dir->end(), '\\', '/');
        *rel = *dir + file;
        return true;
    }

    // Whether the patterns select `rel` (all is selected without any);
    // each pattern that does is marked.
    bool Selected(const std::string& rel, std::vector<bool>* matched) const {
        if (patterns_.empty()) return true;
        bool selected = false;
        for (size_t k = 0; k < patterns_.size(); ++k)
            if (PatternCovers(patterns_[k], rel, false)) selected = (*matched)[k] = true;
        return selected;
    }

    // Record `i` joins the target of its path (made when new): a later
    // record replaces an earlier one's file, as in the stub.
    void AddToTarget(size_t i, const std::string& dir, const std::string& rel, std::map<std::string, size_t>* byPath) {
        const RecordView& v = s_.records[i];
        auto it = byPath->find(rel);
        if (it == byPath->end()) {
            it = byPath->emplace(rel, targets_.size()).first;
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

    // Each directory level of the target below the target folder: absent,
    // or a real directory (a link could lead out of the folder and is not
    // followed). Levels seen before are not asked again.
    void CheckDirectories(const Target& t, std::set<std::string>* seen, std::vector<std::string>* problems) const {
        for (size_t at = 0; at < t.directory.size();) {
            size_t slash = t.directory.find('/', at);
            std::string rel = t.directory.substr(0, slash + 1);
            at = slash + 1;
            if (!seen->insert(rel).second) continue;
            os::Info st;
            std::string p = root_ + "/" + rel;
            p.pop_back();
            if (!os::Stat(p, false, &st)) problems->push_back(FileError(p, errno));
            else if (st.exists && st.isLink) problems->push_back(Shown(p) + ": a symbolic link; not followed");
            else if (st.exists && !st.isDir) problems->push_back(Shown(p) + ": exists and is not a directory");
        }
    }

    // The work in the order it is taken: the largest targets first, so that
    // no thread is left with a big file at the end (to an output, in record
    // order); a chunked member as one task per chunk.
    std::vector<Task> Tasks() {
        std::vector<size_t> order(targets_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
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
        return tasks;
    }

    // Each thread takes the next task until none is left or one failed.
    void RunTasks(const std::vector<Task>& tasks, int threads) {
        std::atomic<size_t> next{0};
        auto worker = [&]() {
            MemberSeam seam;
            ChunkBuffers chunks;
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
        };
        os::RunOnThreads(threads, worker);
    }

    // The files written and those not, in record order.
    void Report(ExtractReport* report) const {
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
    }

    void Fail(size_t record, const RecordOutcome& out) {
        outcomes_[record] = out;
        outcomes_[record].order = failures_.fetch_add(1);
        stop_.store(true);
    }

    // Every record of the target in turn, through the stub's reader; to an
    // output, only the last, which is the file's content.
    void ExtractTarget(MemberSeam& seam, size_t target) {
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

    RecordOutcome ExtractOne(MemberSeam& seam, const Target& t, const RecordView& v) {
        RecordOutcome out;
        const ZipSpan zip = Span(v);
        seam = MemberSeam();
        seam.source = &src_;
        seam.archiveOffset = zip.base;
        seam.archiveSize = zip.size;
        seam.memberName = v.rec.fileName.c_str();
        seam.directory = root_ + "/" + t.directory;
        seam.targetPath = root_ + "/" + t.relative;
        seam.outputFd = o_.outputFd;
        const Platform table = MemberSeamTable(&seam, o_.scan.codePage);
        int32_t result = ExtractArchiveHere(&table, SFX_TEMP_ARCHIVE_NAME);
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
            out.error = label + ": " + ExplainArchive(v, &zip, result, o_.scan.codePage);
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

    // The package's chunk list for a record, or null: the list is indexed
    // once, so that planning stays linear in the records.
    const ChunkIndexEntry* ChunkIndexOf(size_t record) {
        if (chunkIndex_ == nullptr) return nullptr;
        if (chunkOf_.empty() && !chunkIndex_->empty()) {
            chunkOf_.assign(s_.records.size(), nullptr);
            for (const ChunkIndexEntry& m : *chunkIndex_)
                if (m.record < chunkOf_.size() && chunkOf_[m.record] == nullptr) chunkOf_[m.record] = &m;
        }
        return record < chunkOf_.size() ? chunkOf_[record] : nullptr;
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
        if (!ZipDataStart(zip, e, &start)) return Unfit(v, "the member's local header is outside its archive");
        std::string misfit = ChunkIndexMisfit(*m, e, start, zip.size);
        if (!misfit.empty()) return Unfit(v, misfit);
        auto job = std::make_unique<ChunkJob>();
        job->target = target;
        job->record = t.records[0];
        job->index = m;
        job->dataStart = zip.base + start;
        job->compressedSize = e.compressedSize;
        job->uncompressedSize = e.uncompressedSize;
        job->crc32 = e.crc32;
        job->attributes = e.externalAttributes & 0xFF;
        job->crcs.assign(m->offsets.size(), 0);
        job->left = (uint32_t)m->offsets.size();
        job->directory = root_ + "/" + t.directory;
        jobs_.push_back(std::move(job));
        return (long)jobs_.size() - 1;
    }

    long Unfit(const RecordView& v, const std::string& why) {
        if (o_.diag)
            std::fprintf(o_.diag, "sfxpack: warning: %s: the package's chunk index does not fit the archive (%s); "
                                  "it is extracted in one stream\n",
                         RecordLabel(v, o_.scan.codePage).c_str(), why.c_str());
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
        bool tableFull = false;
        job.fd = MakeRegisteredTemp(job.directory + ".sfxpack-", false, &job.tempPath, &job.tempRegistration, &tableFull);
        if (job.fd >= 0) return true;
        job.tempPath.clear();
        FailJob(job, job.directory + (tableFull ? ": too many temporary files at once"
                                                : ": cannot create a file there: " + std::string(std::strerror(errno))));
        return false;
    }

    void InflateOne(ChunkBuffers& w, ChunkJob& job, uint32_t k) {
        if (stop_.load() || job.unfit.load()) return;
        const ChunkSpan c = ChunkAt(*job.index, job.compressedSize, job.uncompressedSize, k);
        const size_t n = (size_t)(c.to - c.from);
        const size_t outSize = c.outSize;
        const uint64_t at = c.outAt;
        w.Reserve(n, outSize);
        if (!src_.ReadAt(job.dataStart + c.from, w.in.get(), n) || !InflateProvedChunk(w, n, c)) {
            job.unfit.store(true);  // the reader reads it again and says what is wrong
            return;
        }
        job.crcs[k] = ZipCrc32(w.out.get(), outSize);
        if (!OpenJobFile(job)) return;
        if (!os::WriteAt(job.fd, at, w.out.get(), outSize)) {
            std::string why = root_ + "/" + targets_[job.target].relative + ": " + std::strerror(errno);
            std::lock_guard<std::mutex> lock(job.m);
            FailJob(job, why);
        }
    }

    // The last chunk is in: check the whole, date it, put it in place; or,
    // when a chunk did not fit, let the stub's reader unpack the member.
    void FinishChunks(MemberSeam& seam, ChunkJob& job) {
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
                std::fprintf(o_.diag, "sfxpack: warning: %s: its chunks do not prove the package's chunk index; "
                                      "it was extracted in one stream\n",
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
    std::vector<const ChunkIndexEntry*> chunkOf_;  // by record, from chunkIndex_
    std::string root_;
    std::vector<PathPattern> patterns_;  // o_.patterns, parsed once
    std::vector<Target> targets_;
    std::vector<RecordOutcome> outcomes_;
    std::vector<std::unique_ptr<ChunkJob>> jobs_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> failures_{0};
    std::atomic<uint32_t> chunkedDone_{0};
    std::vector<std::string>& warnings_;
};

// What the stub refuses, extract refuses: a descriptor it cannot use, a
// file shorter than the package, a record stream it cannot read to the end
// (which includes every unsafe name). Totals that do not match the records
// are no obstacle to the stub; they are only reported.
int CheckExtractable(const PackageScan& s, const std::string& package, std::string* error) {
    const PackageDescriptor& d = s.descriptor;
    if (s.walkComplete && d.totalBlocks >= 1 && (int64_t)s.fileLength >= (int64_t)d.packageSize) return EXIT_OK_CODE;
    std::vector<std::string> lines;
    for (const Problem& p : s.problems) lines.push_back(ProblemLine(p, package));
    *error = lines.empty() ? package + ": not a package the stub can extract" : Lines(lines);
    return EXIT_BAD_INPUT;
}

// The password only gates access, as in the stub: it is compared byte for
// byte with the descriptor's and decrypts nothing.
int CheckPassword(const ExtractOptions& o, const PackageDescriptor& d, std::string* error) {
    if (d.password[0] == '\0') return EXIT_OK_CODE;
    if (!o.havePassword) {
        *error = o.package + ": the package has a password; give it with --password-file, SFXPACK_PASSWORD or "
                             "--password";
        return EXIT_BAD_INPUT;
    }
    std::string given;
    if (!Utf8ToCodePage(o.password, o.scan.codePage, &given) || given != d.password) {
        *error = o.package + ": wrong password";
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK_CODE;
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
    int rc = CheckExtractable(s, o.package, error);
    if (rc == EXIT_OK_CODE) rc = CheckPassword(o, s.descriptor, error);
    if (rc != EXIT_OK_CODE) return rc;
    std::vector<std::string> warnings;
    for (const Problem& p : s.problems) warnings.push_back(Shown(o.package) + ": " + p.text);
    // The chunk index of the package's own metadata (none in a package
    // built elsewhere: its members are unpacked in one stream each).
    const std::vector<ChunkIndexEntry>* chunkIndex = o.chunkIndex;
    if (chunkIndex == nullptr && s.identity.metadataFound) chunkIndex = &s.identity.metadata.chunks;
    Extractor x(o, file, s, chunkIndex, &warnings);
    rc = x.Plan(error);
    if (rc != EXIT_OK_CODE) return rc;
    if (o.strict && !warnings.empty()) {
        *error = StrictError(warnings);
        return EXIT_BAD_INPUT;
    }
    PrintWarnings(o.diag, warnings);
    if (o.outputFd >= 0) {
        os::UseBinaryMode(o.outputFd);
    } else {
        rc = x.Check(error);
        if (rc == EXIT_OK_CODE) rc = x.MakeDirectories(error);
        if (rc != EXIT_OK_CODE) return rc;
    }
    return x.Run(report, error);
}

}  // namespace sfxpack
