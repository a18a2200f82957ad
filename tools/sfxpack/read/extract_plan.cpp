// SPDX-License-Identifier: Zlib
// The plan of an extraction: selection, targets, refusals, the chunked
// members and the order of the work.
#include "sfxpack/read/extract_plan.h"

#include <algorithm>
#include <map>
#include <set>

#include "sfxpack/read/chunk_proof.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/read/package_extract.h"
#include "sfxpack/os/path_glob.h"
#include "sfxpack/zip/zip_writer.h"

namespace sfxpack {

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

// The record's place below the target folder, in UTF-8 with '/': its
// directory ("" or ending in '/') and its whole relative path.
bool RelativePath(const RecordView& v, int codePage, std::string* dir, std::string* rel, std::string* error) {
    std::string file;
    if (!CodePageToUtf8Exact(v.rec.relativeDir, codePage, dir) ||
        !CodePageToUtf8Exact(v.rec.fileName, codePage, &file)) {
        *error = RecordLabel(v, codePage) + ": the name does not convert from code page " +
                 std::to_string(codePage) + " (try --codepage)";
        return false;
    }
    std::replace(dir->begin(), dir->end(), '\\', '/');
    *rel = *dir + file;
    return true;
}

// Whether the patterns select `rel` (all is selected without any); each
// pattern that does is marked.
bool Selected(const std::vector<PathPattern>& patterns, const std::string& rel, std::vector<bool>* matched) {
    if (patterns.empty()) return true;
    bool selected = false;
    for (size_t k = 0; k < patterns.size(); ++k)
        if (PatternCovers(patterns[k], rel, false)) selected = (*matched)[k] = true;
    return selected;
}

// Each directory level of the target not seen before, parents first,
// ending in '/'.
void NewLevels(const Target& t, std::set<std::string>* seen, std::vector<std::string>* out) {
    for (size_t at = 0; at < t.directory.size();) {
        size_t slash = t.directory.find('/', at);
        std::string rel = t.directory.substr(0, slash + 1);
        at = slash + 1;
        if (seen->insert(rel).second) out->push_back(rel);
    }
}

// The chunk plan of the target, when its one record is a member that the
// index describes: true with `plan` when the index fits the member, false
// with `why` when it does not, false alone when there is nothing to plan.
bool PlanChunks(const Target& t, size_t target, const std::vector<RecordView>& records,
                const std::vector<const ChunkIndexEntry*>& byRecord, const DataStart& dataStart, ChunkPlan* plan,
                std::string* why) {
    if (t.records.size() != 1) return false;
    const size_t record = t.records[0];
    const RecordView& v = records[record];
    const ChunkIndexEntry* m = record < byRecord.size() ? byRecord[record] : nullptr;
    if (m == nullptr || !v.oneMember) return false;
    const ZipEntry& e = v.zip.entries[0];
    uint64_t start;
    if (!dataStart(v, e, &start)) {
        *why = "the member's local header is outside its archive";
        return false;
    }
    *why = ChunkIndexMisfit(*m, e, start, (uint64_t)v.rec.dataSize);
    if (!why->empty()) return false;
    plan->target = target;
    plan->record = record;
    plan->index = m;
    plan->dataStart = v.dataOffset + start;
    plan->compressedSize = e.compressedSize;
    plan->uncompressedSize = e.uncompressedSize;
    plan->crc32 = e.crc32;
    plan->attributes = e.externalAttributes & 0xFF;
    return true;
}

}  // namespace

bool PatternSelects(const std::string& text, const std::string& path) {
    return PatternCovers(ExtractPattern(text), path, false);
}

std::string RecordLabel(const RecordView& v, int codePage) {
    return "record " + std::to_string(v.index) + " (" + Shown(DisplayName(v.rec.name, codePage)) + ")";
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

std::string ArchiveRefusal(const std::vector<std::string>& problems, int32_t result) {
    return problems.empty() ? "the archive reader returns " + std::to_string(result) : problems[0];
}

std::string TargetRoot(const std::string& targetDir) {
    std::string root = targetDir.empty() ? "." : targetDir;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

int CheckExtractable(const PackageScan& s, const std::string& package, std::string* error) {
    const PackageDescriptor& d = s.descriptor;
    if (s.walkComplete && d.totalBlocks >= 1 && (int64_t)s.fileLength >= (int64_t)d.packageSize) return EXIT_OK_CODE;
    std::vector<std::string> lines;
    for (const Problem& p : s.problems) lines.push_back(ProblemLine(p, package));
    *error = lines.empty() ? package + ": not a package the stub can extract" : Lines(lines);
    return EXIT_BAD_INPUT;
}

int CheckPassword(const std::string& package, const std::string* given, int codePage, const PackageDescriptor& d,
                  std::string* error) {
    if (d.password[0] == '\0') return EXIT_OK_CODE;
    if (given == nullptr) {
        *error = package + ": the package has a password; give it with --password-file, SFXPACK_PASSWORD or "
                           "--password";
        return EXIT_BAD_INPUT;
    }
    std::string converted;
    if (!Utf8ToCodePage(*given, codePage, &converted) || converted != d.password) {
        *error = package + ": wrong password";
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK_CODE;
}

int PlanTargets(const std::vector<RecordView>& records, const std::vector<std::string>& patterns, int codePage,
                bool toOutput, std::vector<Target>* targets, std::vector<std::string>* warnings, std::string* error) {
    std::vector<PathPattern> parsed;
    for (const std::string& p : patterns) parsed.push_back(ExtractPattern(p));
    std::map<std::string, size_t> byPath;
    std::vector<bool> matched(patterns.size(), false);
    for (size_t i = 0; i < records.size(); ++i) {
        const RecordView& v = records[i];
        std::string dir, rel;
        if (!RelativePath(v, codePage, &dir, &rel, error)) return EXIT_BAD_INPUT;
        if (!Selected(parsed, rel, &matched)) continue;
        // The archive's one member must be the record's file; the reader
        // would refuse anything else halfway, after other records.
        const ZipDirectory& z = v.zip;
        if (!z.walkProblem.empty() || z.entries.size() != 1 || z.entries[0].name != v.rec.fileName) {
            *error = RecordLabel(v, codePage) + ": " + ArchiveRefusal(ArchiveDirectoryProblems(v, codePage), -1);
            return EXIT_BAD_INPUT;
        }
        // The record joins the target of its path (made when new): a later
        // record replaces an earlier one's file, as in the stub.
        auto it = byPath.find(rel);
        if (it == byPath.end()) {
            it = byPath.emplace(rel, targets->size()).first;
            Target t;
            t.relative = rel;
            t.directory = dir;
            targets->push_back(t);
        } else if (!toOutput) {
            warnings->push_back(Shown(rel) + ": written again by " + RecordLabel(v, codePage) +
                                "; the later record wins");
        }
        Target& t = (*targets)[it->second];
        t.records.push_back(i);
        t.weight += (uint64_t)v.rec.dataSize;
    }
    std::vector<std::string> unmatched;
    for (size_t k = 0; k < patterns.size(); ++k)
        if (!matched[k]) unmatched.push_back(patterns[k] + ": no file in the package matches");
    *error = Lines(unmatched);
    return unmatched.empty() ? EXIT_OK_CODE : EXIT_BAD_INPUT;
}

int CheckTargets(const std::vector<Target>& targets, const std::string& root, bool force, const StatPath& stat,
                 std::string* error) {
    std::vector<std::string> problems, existing;
    std::set<std::string> dirsSeen;
    for (const Target& t : targets) {
        // Each directory level: absent, or a real directory (a link could
        // lead out of the folder and is not followed).
        std::vector<std::string> levels;
        NewLevels(t, &dirsSeen, &levels);
        for (const std::string& rel : levels) {
            os::Info st;
            int err = 0;
            std::string p = root + "/" + rel;
            p.pop_back();
            if (!stat(p, &st, &err)) problems.push_back(FileError(p, err));
            else if (st.exists && st.isLink) problems.push_back(Shown(p) + ": a symbolic link; not followed");
            else if (st.exists && !st.isDir) problems.push_back(Shown(p) + ": exists and is not a directory");
        }
        os::Info st;
        int err = 0;
        std::string p = root + "/" + t.relative;
        if (stat(p, &st, &err) && st.exists) {
            if (st.isDir) problems.push_back(Shown(p) + ": exists and is a directory");
            else if (!force) existing.push_back(p);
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

std::vector<std::string> DirectoryLevels(const std::vector<Target>& targets) {
    std::set<std::string> seen;
    std::vector<std::string> levels;
    for (const Target& t : targets) NewLevels(t, &seen, &levels);
    for (std::string& l : levels) l.pop_back();
    return levels;
}

WorkPlan PlanWork(const std::vector<Target>& targets, const std::vector<RecordView>& records,
                  const std::vector<ChunkIndexEntry>* chunkIndex, bool toOutput, int codePage,
                  const DataStart& dataStart) {
    WorkPlan w;
    std::vector<size_t> order(targets.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (!toOutput)
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return targets[a].weight > targets[b].weight; });
    // The index by record, indexed once so that planning stays linear in
    // the records.
    std::vector<const ChunkIndexEntry*> byRecord;
    if (!toOutput && chunkIndex != nullptr && !chunkIndex->empty()) {
        byRecord.assign(records.size(), nullptr);
        for (const ChunkIndexEntry& m : *chunkIndex)
            if (m.record < byRecord.size() && byRecord[m.record] == nullptr) byRecord[m.record] = &m;
    }
    for (size_t t : order) {
        ChunkPlan plan;
        std::string why;
        if (!PlanChunks(targets[t], t, records, byRecord, dataStart, &plan, &why)) {
            if (!why.empty())
                w.refused.push_back(RecordLabel(records[targets[t].records[0]], codePage) +
                                    ": the package's chunk index does not fit the archive (" + why +
                                    "); it is extracted in one stream");
            w.tasks.push_back(Task{t, -1, 0});
            continue;
        }
        w.chunked.push_back(plan);
        const long job = (long)w.chunked.size() - 1;
        for (uint32_t k = 0; k < (uint32_t)plan.index->offsets.size(); ++k) w.tasks.push_back(Task{t, job, k});
    }
    return w;
}

bool ChunkCrcsProve(const ChunkPlan& p, const std::vector<uint32_t>& crcs) {
    uint32_t crc = 0;
    for (size_t k = 0; k < crcs.size(); ++k) {
        uint64_t length = std::min<uint64_t>(p.index->chunkSize, p.uncompressedSize - (uint64_t)k * p.index->chunkSize);
        crc = k == 0 ? crcs[0] : CombineCrc32(crc, crcs[k], length);
    }
    return crc == p.crc32;
}

}  // namespace sfxpack
