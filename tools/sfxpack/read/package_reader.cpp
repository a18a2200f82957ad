// SPDX-License-Identifier: Zlib
// The package reader behind info, list and verify.
#include "sfxpack/read/package_reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/crc32.h"
#include "archive/zip_reader.h"
#include "base/name_safety.h"
#include "base/texts.h"
#include "sfxpack/read/chunk_proof.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/base/default_key.h"
#include "sfxpack/read/memory_seam.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/base/sha256.h"
#include "sfxpack/zip/zip_writer.h"

namespace sfxpack {

ScanOptions::ScanOptions() { std::memcpy(key, kDefaultScrambleKey, sizeof key); }

std::vector<std::string> ArchiveDirectoryProblems(const RecordView& v, int codePage) {
    std::vector<std::string> out;
    const ZipDirectory& z = v.zip;
    if (!z.walkProblem.empty()) out.push_back("archive: " + z.walkProblem);
    if (z.endFound && z.entries.size() != 1) out.push_back("archive: " + std::to_string(z.entries.size()) + " members, not 1");
    for (const ZipEntry& e : z.entries) {
        std::string member = DisplayName(e.name.c_str(), codePage);
        if (!ZipEntrySupported(e)) {
            out.push_back("archive: member " + member +
                          ((e.flags & ZIP_FLAG_ENCRYPTED) ? " is encrypted"
                                         : " uses method " + std::to_string(e.method) + ", not stored or deflated"));
            break;  // the reader stops here
        }
        if (e.name != v.rec.fileName)
            out.push_back("archive: member " + member + " is not named as the record's file " +
                          DisplayName(v.rec.fileName, codePage));
    }
    return out;
}

std::vector<std::string> ArchiveDataProblems(const RecordView& v, const ZipSpan& zip, int codePage) {
    std::vector<std::string> out;
    for (const ZipEntry& e : v.zip.entries) {
        if (!ZipEntrySupported(e)) break;
        ZipMemberCheck c = CheckZipMember(zip, e);
        if (!c.problem.empty()) out.push_back("archive: member " + DisplayName(e.name.c_str(), codePage) + ": " + c.problem);
    }
    return out;
}

std::string ProblemLine(const Problem& p, const std::string& package) {
    std::string where = p.record != 0 ? "record " + std::to_string(p.record) + " (" + Shown(p.name) + "): " : "";
    return Shown(package) + ": " + where + p.text;
}

std::string DisplayName(const char* name, int codePage) { return CodePageToUtf8(name, codePage); }

namespace {

// The record stream against the metadata's digest and CRCs: a record whose
// bytes changed is named; a change the CRCs cannot place (or a metadata
// that is damaged) is a problem of the package. Nothing when the package
// has no metadata or the walk did not reach the end. The stream is read
// once, in pieces, for both the CRCs and the digest.
void CheckDigest(const PackageSource& file, const PackageScan& scan, std::vector<Problem>* out) {
    const PackageScan* s = &scan;
    const PackageIdentity& id = s->identity;
    if (!id.metadataProblem.empty() && !id.metadataFound) {
        out->push_back(Problem{0, "", id.metadataProblem});
        return;
    }
    if (!id.metadataFound || !s->walkComplete || s->recordsEnd > file.size()) return;
    const PackageMetadata& m = id.metadata;
    bool named = false;
    const bool perRecord = m.recordCrcs.size() == s->records.size();
    if (!perRecord) {
        out->push_back(Problem{0, "", "the metadata describes " + std::to_string(m.recordCrcs.size()) +
                                          " records, the package holds " + std::to_string(s->records.size())});
        named = true;
    }
    enum { PIECE = 1 << 20 };
    std::vector<unsigned char> piece(PIECE);
    Sha256 h;
    uint64_t at = (uint64_t)s->descriptor.dataOffset;
    for (size_t i = 0; i < s->records.size(); ++i) {
        const RecordView& v = s->records[i];
        uint64_t end = v.offset + 12 + (uint64_t)v.rec.nameLength + (uint64_t)v.rec.dataSize;
        uint32_t crc = 0;
        for (; at < end;) {
            size_t n = (size_t)std::min<uint64_t>(PIECE, end - at);
            if (!file.ReadAt(at, piece.data(), n)) {
                out->push_back(Problem{v.index, DisplayName(v.rec.name, id.codePage), "the record cannot be read"});
                return;
            }
            h.Update(piece.data(), n);
            crc = Crc32Update(crc, piece.data(), (uint32_t)n);  // a piece is at most 1 MiB
            at += n;
        }
        if (perRecord && crc != m.recordCrcs[i]) {
            out->push_back(Problem{v.index, DisplayName(v.rec.name, id.codePage),
                                   "its bytes differ from those it was built with (CRC-32 " + Hex32(crc) +
                                       ", recorded " + Hex32(m.recordCrcs[i]) + ")"});
            named = true;
        }
    }
    unsigned char digest[SHA256_SIZE];
    h.Final(digest);
    if (std::memcmp(digest, m.recordDigest, SHA256_SIZE) != 0 && !named)
        out->push_back(Problem{0, "", "the SHA-256 of the record stream is " + HexOf(digest, SHA256_SIZE) +
                                          ", the metadata records " + HexOf(m.recordDigest, SHA256_SIZE)});
}

// The virtual name under which the stream is served to the stub's readers.
const char PACKAGE_PATH[] = "C:\\SFXPACK.VFY\\PACKAGE.EXE";

class Scanner {
public:
    Scanner(const PackageSource& source, const ScanOptions& o, PackageScan* s) : src_(source), o_(o), s_(s) {}

    void Run() {
        s_->fileLength = src_.size();
        std::vector<Problem> digest;
        if (ReadDescriptor() && CheckLength()) {
            MemorySeam seam(o_.codePage);
            std::vector<Problem> stop;
            WalkRecords(seam, &stop);
            if (o_.checkArchives) {
                // The record digest reads every byte of the stream once, on
                // a thread of its own beside the archives' checks.
                std::thread digester([&] { CheckDigest(src_, *s_, &digest); });
                CheckArchives(seam);
                digester.join();
            }
            s_->problems.insert(s_->problems.end(), stop.begin(), stop.end());
            if (s_->walkComplete) CheckTotals();
        } else if (o_.checkArchives) {
            CheckDigest(src_, *s_, &digest);  // a damaged metadata is still named
        }
        s_->problems.insert(s_->problems.end(), digest.begin(), digest.end());
        s_->digestProblems = digest.size();
    }

private:
    void Add(int record, const std::string& name, const std::string& text) {
        s_->problems.push_back(Problem{record, name, text});
    }

    bool ReadDescriptor() {
        std::string why;
        if (s_->image.empty()) s_->image = src_.ReadImage();
        const std::vector<unsigned char>& image = s_->image;
        if (!FindNamedResource(image.data(), image.size(), SFX_DESCRIPTOR_TYPE, SFX_DESCRIPTOR_NAME,
                               &s_->location, &why)) {
            // A Windows program without the descriptor is some other program:
            // say that first, the missing resource after.
            bool otherProgram = why == "the program has no resources" || why.compare(0, 12, "no resource ") == 0;
            Add(0, "", otherProgram ? "not a package made by sfxpack (" + why + ")" : why);
            return false;
        }
        s_->descriptorFound = true;
        const unsigned char* d = image.data() + s_->location.fileOffset;
        s_->descriptorResult = ParseDescriptorWith(o_.key, d, s_->location.size, &s_->descriptor);
        const PackageDescriptor& p = s_->descriptor;
        if (s_->location.size < DESCRIPTOR_SIZE) {
            Add(0, "", "the descriptor resource holds " + std::to_string(s_->location.size) +
                           " bytes, fewer than 404");
            return false;
        }
        if (p.magic != DESCRIPTOR_MAGIC) {
            Add(0, "", "descriptor magic " + std::to_string(p.magic) + ", not 404");
            return false;
        }
        if (p.version != DESCRIPTOR_VERSION) {
            Add(0, "", "descriptor version " + std::to_string(p.version) + ", not 6");
            return false;
        }
        if (p.recordCount < 1) {
            Add(0, "", "recordCount " + std::to_string(p.recordCount) + ": no records");
            return false;
        }
        // A block total below 1 is refused too, but the walk can still say
        // what it should have been.
        if (p.totalBlocks < 1)
            Add(0, "", "totalBlocks " + std::to_string(p.totalBlocks) + " is below 1");
        return true;
    }

    bool CheckLength() {
        const PackageDescriptor& p = s_->descriptor;
        // Signed 32-bit comparisons, as the stub makes them.
        int64_t length = (int64_t)src_.size();
        if (length > 0x7FFFFFFF) {
            Add(0, "", "the file is " + std::to_string(length) + " bytes; at most " +
                           std::to_string(0x7FFFFFFF) + " fit the stub's signed 32-bit sizes");
            return false;
        }
        if (length < p.dataOffset || p.dataOffset < 0) {
            Add(0, "", "the file is " + std::to_string(length) + " bytes, shorter than dataOffset " +
                           std::to_string(p.dataOffset) + "");
            return false;
        }
        if (length < p.packageSize)
            Add(0, "", "the file is " + std::to_string(length) + " bytes, shorter than packageSize " +
                           std::to_string(p.packageSize) + "");
        return true;
    }

    // The record headers in stream order, through the stub's own record
    // readers; where the walk stops, the problem goes to `stop`.
    void WalkRecords(MemorySeam& seam, std::vector<Problem>* stop) {
        const PackageDescriptor& p = s_->descriptor;
        seam.Serve(PACKAGE_PATH, &src_, 0, src_.size());
        const Platform* os = seam.Os();
        PlatformFile* f = os->openFile(os, PACKAGE_PATH, PF_OPEN_READ_DENY_WRITE);
        (void)os->seekFile(os, f, p.dataOffset, PF_SEEK_SET);
        uint64_t pos = (uint64_t)p.dataOffset;
        // Room for the records once, not doubled as they come: as many as
        // the descriptor counts and the file can hold (a record and its
        // archive take 12 + 1 + 22 bytes at the least).
        s_->records.reserve((size_t)std::min<uint64_t>((uint64_t)std::max<int32_t>(p.recordCount, 0),
                                                       (src_.size() - std::min<uint64_t>(src_.size(), pos)) / 35));
        bool ok = true;
        for (int32_t i = 0; i < p.recordCount && ok; ++i) ok = OneRecord(os, f, i + 1, &pos, stop);
        os->closeFile(os, f);
        s_->recordsEnd = pos;
        s_->walkComplete = ok;
    }

    bool OneRecord(const Platform* os, PlatformFile* f, int index, uint64_t* pos, std::vector<Problem>* stop) {
        RecordView v;
        v.index = index;
        v.offset = *pos;
        PayloadRecord rec;
        std::memset(&rec, 0, sizeof rec);
        // An empty work directory: every name is checked as the shortest
        // work directory would see it.
        ExtractResult r = ReadRecordNameWith(os, o_.key, f, s_->descriptor.pathPrefix, "", &rec);
        std::string name = DisplayName(rec.name, o_.codePage);
        if (r != EXTRACT_OK) {
            std::string why;
            if (r == EXTRACT_READ_ERROR) why = "the file ends inside the record's name";
            else if (rec.nameLength < 1 || rec.nameLength > RECORD_NAME_MAX)
                why = "nameLength " + std::to_string(rec.nameLength) + " is outside 1..260";
            else if (std::strlen(rec.dirPart) < std::strlen(s_->descriptor.pathPrefix))
                why = "the directory part is shorter than the path prefix";
            else if (!RecordNameIsSafe(&os->codePage, rec.relativeDir, rec.fileName))
                why = "unsafe name: it could lead out of the work directory";
            else
                why = "the name makes a path longer than 259 bytes";
            stop->push_back(Problem{index, name, why});
            return false;
        }
        r = ReadRecordTail(os, f, &rec);
        if (r != EXTRACT_OK) {
            stop->push_back(Problem{index, name,
                                    r == EXTRACT_READ_ERROR
                                        ? "the file ends inside the record's header"
                                        : "dataSize " + std::to_string(rec.dataSize) +
                                              " is below 1"});
            return false;
        }
        v.rec.nameLength = rec.nameLength;
        v.rec.name = rec.name;
        v.rec.relativeDir = rec.relativeDir;
        v.rec.fileName = rec.fileName;
        v.rec.dosDateTime = rec.dosDateTime;
        v.rec.dataSize = rec.dataSize;
        v.dataOffset = *pos + 12 + (uint64_t)v.rec.nameLength;
        if (v.dataOffset > src_.size() || src_.size() - v.dataOffset < (uint64_t)v.rec.dataSize) {
            stop->push_back(Problem{index, name, "dataSize " + std::to_string(v.rec.dataSize) +
                                                     " reaches past the end of the file"});
            return false;
        }
        v.zip = ReadZipDirectory(ZipSpan{&src_, v.dataOffset, (uint64_t)v.rec.dataSize});
        v.oneMember = v.zip.entries.size() == 1;
        s_->blocks += BlockCount(v.rec.dataSize);
        *pos = v.dataOffset + (uint64_t)v.rec.dataSize;
        (void)os->seekFile(os, f, (int64_t)*pos, PF_SEEK_SET);
        s_->records.push_back(v);
        return true;
    }

    // A chunked member's index on trial: one task per chunk, beside the
    // stub's reader reading the whole member on another thread.
    struct ChunkTrial {
        size_t record = 0;
        const ChunkIndexEntry* index = nullptr;
        uint64_t dataStart = 0;  // the member's data, in the package
        std::string misfit;      // the shape does not fit: no chunk is inflated
        std::vector<uint32_t> crcs;
        std::mutex m;
        uint32_t failedChunk = 0;  // 1-based; 0: none failed
        std::string why;
    };

    // A piece of work: a record's archive (chunk < 0) or one chunk of a trial.
    struct ScanTask {
        size_t record;
        long trial;
        long chunk;
    };

    // The trials of the package's chunk index, one per chunked record; an
    // entry for a record that is not there is said at once.
    void PlanTrials(std::vector<std::unique_ptr<ChunkTrial>>* trials, std::vector<long>* trialOf) {
        const PackageIdentity& id = s_->identity;
        const std::vector<RecordView>& records = s_->records;
        trialOf->assign(records.size(), -1);
        if (!id.metadataFound) return;
        for (const ChunkIndexEntry& m : id.metadata.chunks) {
            if (m.record >= records.size()) {
                Add(0, "", "the chunk index names record " + std::to_string((uint64_t)m.record + 1) +
                               ", but the package holds " + std::to_string(records.size()));
                continue;
            }
            const RecordView& v = records[m.record];
            if (!v.oneMember || (*trialOf)[m.record] >= 0) continue;  // the reader's problem, said there
            auto t = std::make_unique<ChunkTrial>();
            t->record = m.record;
            t->index = &m;
            const ZipEntry& e = v.zip.entries[0];
            const ZipSpan zip{&src_, v.dataOffset, (uint64_t)v.rec.dataSize};
            uint64_t start = 0;
            if (!ZipDataStart(zip, e, &start)) t->misfit = "the member's local header is outside its archive";
            else t->misfit = ChunkIndexMisfit(m, e, start, zip.size);
            t->dataStart = zip.base + start;
            if (t->misfit.empty()) t->crcs.assign(m.offsets.size(), 0);
            (*trialOf)[m.record] = (long)trials->size();
            trials->push_back(std::move(t));
        }
    }

    void TryChunk(ChunkBuffers& b, const RecordView& v, ChunkTrial& t, uint32_t k) {
        {
            std::lock_guard<std::mutex> lock(t.m);
            if (t.failedChunk != 0) return;
        }
        const ZipEntry& e = v.zip.entries[0];
        ChunkSpan c = ChunkAt(*t.index, e.compressedSize, e.uncompressedSize, k);
        size_t n = (size_t)(c.to - c.from);
        b.Reserve(n, c.outSize);
        std::string why;
        bool ok = src_.ReadAt(t.dataStart + c.from, b.in.get(), n);
        if (!ok) why = "its bytes cannot be read";
        else ok = InflateProvedChunk(b, n, c, &why);
        if (ok) {
            t.crcs[k] = ZipCrc32(b.out.get(), c.outSize);
            return;
        }
        std::lock_guard<std::mutex> lock(t.m);
        if (t.failedChunk == 0 || k + 1 < t.failedChunk) {
            t.failedChunk = k + 1;
            t.why = why;
        }
    }

    // What a trial found, as the record's problem; none when the index
    // proves itself.
    void JudgeTrial(const ChunkTrial& t, std::vector<Problem>* out) {
        const RecordView& v = s_->records[t.record];
        const ZipEntry& e = v.zip.entries[0];
        std::string why = t.misfit;
        if (why.empty() && t.failedChunk != 0) why = "chunk " + std::to_string(t.failedChunk) + ": " + t.why;
        if (why.empty()) {
            uint32_t crc = 0;
            for (size_t k = 0; k < t.crcs.size(); ++k) {
                ChunkSpan c = ChunkAt(*t.index, e.compressedSize, e.uncompressedSize, (uint32_t)k);
                crc = k == 0 ? t.crcs[0] : CombineCrc32(crc, t.crcs[k], c.outSize);
            }
            // Proved chunks are the stream's bytes: a CRC-32 that differs is
            // the archive's, and the reader's check says so already.
            if (crc == e.crc32) return;
            why = "the chunks inflate to bytes whose CRC-32 is not the member's";
        }
        s_->unprovenChunks.push_back((uint32_t)t.record);
        out->push_back(Problem{v.index, DisplayName(v.rec.name, o_.codePage),
                               "the chunk index does not prove itself (" + why +
                                   "); sfxpack extract reads the member in one stream, as the stub does"});
        ++describedOtherwise_;
    }

    // Every record's archive, on several threads (the largest first, so
    // that no thread is left with a big one at the end), each chunk of a
    // chunked member a task of its own; the problems are reported in record
    // order.
    void CheckArchives(const MemorySeam& installed) {
        const std::vector<RecordView>& records = s_->records;
        std::vector<std::vector<Problem>> found(records.size());
        std::vector<std::unique_ptr<ChunkTrial>> trials;
        std::vector<long> trialOf;
        PlanTrials(&trials, &trialOf);
        std::vector<size_t> order(records.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return records[a].rec.dataSize > records[b].rec.dataSize; });
        std::vector<ScanTask> tasks;
        tasks.reserve(records.size());
        for (size_t i : order) {
            tasks.push_back(ScanTask{i, -1, -1});
            long t = trialOf[i];
            if (t < 0) continue;
            for (size_t k = 0; k < trials[t]->crcs.size(); ++k) tasks.push_back(ScanTask{i, t, (long)k});
        }
        std::atomic<size_t> next{0};
        auto work = [&]() {
            MemorySeam seam(installed);
            ChunkBuffers chunks;
            for (size_t k; (k = next.fetch_add(1)) < tasks.size();) {
                const ScanTask& task = tasks[k];
                if (task.chunk < 0) CheckArchive(seam, records[task.record], &found[task.record]);
                else TryChunk(chunks, records[task.record], *trials[task.trial], (uint32_t)task.chunk);
            }
        };
        os::RunOnThreads(os::WorkerCount(o_.jobs, tasks.size()), work);
        for (const std::unique_ptr<ChunkTrial>& t : trials) JudgeTrial(*t, &found[t->record]);
        std::sort(s_->unprovenChunks.begin(), s_->unprovenChunks.end());
        for (const std::vector<Problem>& p : found) s_->problems.insert(s_->problems.end(), p.begin(), p.end());
    }

    // The archive as the stub's reader sees it, explained; then the real
    // reader, run over the memory seam, has the last word. The member's data
    // is inflated a second time, to say what is wrong, only when the reader
    // fails.
    void CheckArchive(MemorySeam& seam, const RecordView& v, std::vector<Problem>* out) {
        std::string name = DisplayName(v.rec.name, o_.codePage);
        auto add = [&](const std::string& text) { out->push_back(Problem{v.index, name, text}); };
        const ZipSpan zip{&src_, v.dataOffset, (uint64_t)v.rec.dataSize};
        std::vector<std::string> found = ArchiveDirectoryProblems(v, o_.codePage);
        for (const std::string& p : found) add(p);
        // The stub copies the archive to its temporary file below the work
        // directory and hands that path to the reader; the path is served
        // as given and below the seam's current directory.
        std::string tempPath = std::string(v.rec.relativeDir) + SFX_TEMP_ARCHIVE_NAME;
        seam.Serve(tempPath, zip.source, zip.base, zip.size);
        seam.Serve(std::string(MemorySeam::kCurrentDirectory) + "\\" + tempPath, zip.source, zip.base, zip.size);
        seam.ClearSinks();
        int32_t result = ExtractArchiveHere(seam.Os(), tempPath.c_str());
        if (result != 1) {
            std::vector<std::string> data = ArchiveDataProblems(v, zip, o_.codePage);
            for (const std::string& p : data) add(p);
            if (found.empty() && data.empty()) add("the stub's archive reader returns " + std::to_string(result));
            return;
        }
        const std::string here = std::string(MemorySeam::kCurrentDirectory) + "\\";
        for (const SinkFile& sink : seam.Sinks()) {
            std::string written = sink.path;
            if (written.compare(0, here.size(), here) == 0) written.erase(0, here.size());
            // The stub stamps and later deletes the record's file name;
            // anything else would be left behind.
            if (written != v.rec.fileName)
                add("the stub's archive reader writes " + DisplayName(sink.path.c_str(), o_.codePage) +
                    ", not the record's file");
            else if (v.oneMember)
                CheckInflatedSize(zip, v.zip.entries[0], sink.size, add);
        }
        if (!seam.DirectoriesAttempted().empty()) add("the stub's archive reader tries to make a directory");
    }

    // The stub writes every byte the member inflates to, whatever its
    // archive records: a size that differs is said, with both.
    template <class AddFn>
    void CheckInflatedSize(const ZipSpan& zip, const ZipEntry& e, uint64_t written, AddFn add) {
        std::string member = DisplayName(e.name.c_str(), o_.codePage);
        uint32_t localSize = 0;
        bool haveLocal = ZipLocalUncompressedSize(zip, e, &localSize);
        if (written != e.uncompressedSize || (haveLocal && localSize != e.uncompressedSize)) {
            std::string said = std::to_string(e.uncompressedSize) + " bytes in its central directory";
            if (haveLocal && localSize != e.uncompressedSize)
                said += " and " + std::to_string(localSize) + " in its local header";
            add("archive: member " + member + " inflates to " + std::to_string(written) + " bytes, but its archive records " +
                said + "; the stub writes all " + std::to_string(written));
            ++describedOtherwise_;
        }
    }

    void CheckTotals() {
        const PackageDescriptor& p = s_->descriptor;
        if ((uint64_t)(int64_t)p.packageSize != s_->recordsEnd)
            Add(0, "", "packageSize " + std::to_string(p.packageSize) + ", but the records end at " +
                           std::to_string(s_->recordsEnd));
        if (p.totalBlocks != s_->blocks)
            Add(0, "", "totalBlocks " + std::to_string(p.totalBlocks) + ", but the records hold " +
                           std::to_string(s_->blocks) + " blocks");
    }

    const PackageSource& src_;
    const ScanOptions& o_;
    PackageScan* s_;

public:
    std::atomic<size_t> describedOtherwise_{0};
};

}  // namespace

namespace {

// A first record that does not read is what a package looks like through
// another scramble key than its stub's: its problem says so. When a key was
// given and the built-in one reads every record, that is said instead.
void AddScrambleKeyHint(const PackageSource& source, const ScanOptions& options, PackageScan* out) {
    if (!out->descriptorFound || out->walkComplete || out->problems.empty() || out->problems[0].record != 1) return;
    std::string& text = out->problems[0].text;
    if (std::memcmp(options.key, kDefaultScrambleKey, SCRAMBLE_KEY_SIZE) == 0) {
        // Read through another key, the descriptor's texts are noise: no end
        // within their fields, or control characters before it.
        auto noise = [](const char* field, size_t size) {
            for (size_t i = 0; i < size; ++i) {
                if (field[i] == 0) return false;
                if ((unsigned char)field[i] < 0x20) return true;
            }
            return true;
        };
        const PackageDescriptor& d = out->descriptor;
        if (noise(d.command, sizeof d.command) || noise(d.productName, sizeof d.productName) ||
            noise(d.pathPrefix, sizeof d.pathPrefix))
            text += " (the descriptor's texts do not read either: the package's stub was made with another scramble "
                    "key; pass it with --scramble-key HEX)";
        return;
    }
    ScanOptions builtIn = options;
    std::memcpy(builtIn.key, kDefaultScrambleKey, SCRAMBLE_KEY_SIZE);
    builtIn.checkArchives = false;
    PackageScan again;
    ScanPackage(source, builtIn, &again);
    if (again.walkComplete && again.problems.empty())
        text += " (every record reads with the built-in scramble key " SFXPACK_DEFAULT_KEY_HEX
                ": the key given with --scramble-key is not this package's)";
}

}  // namespace

void ScanPackage(const PackageSource& source, const ScanOptions& options, PackageScan* out) {
    // The metadata lies in the program image; its code page is the names'
    // unless one is given.
    out->image = source.ReadImage();
    ReadIdentity(out->image.data(), out->image.size(), options.codePage, &out->identity);
    ScanOptions resolved = options;
    resolved.codePage = out->identity.codePage;
    Scanner scanner(source, resolved, out);
    scanner.Run();
    out->describedOtherwise = scanner.describedOtherwise_.load();
    AddScrambleKeyHint(source, options, out);
}

void ScanPackage(const unsigned char* bytes, size_t size, const ScanOptions& options, PackageScan* out) {
    PackageSource memory(bytes, size);
    ScanPackage(memory, options, out);
}

void ScanPackage(const std::vector<unsigned char>& bytes, const ScanOptions& options, PackageScan* out) {
    ScanPackage(bytes.data(), bytes.size(), options, out);
}

}  // namespace sfxpack
