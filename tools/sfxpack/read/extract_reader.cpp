// SPDX-License-Identifier: Zlib
// A target unpacked by the stub's archive reader, record after record.
#include "sfxpack/read/extract_reader.h"

#include <time.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "archive/zip_format.h"
#include "archive/zip_reader.h"
#include "base/texts.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/read/package_extract.h"

namespace sfxpack {

// Unpacks a target by running the stub's reader over its records in turn. For files, each record
// goes to a temporary file that Commit dates and renames over the target, so a later record
// replaces an earlier one's file; an output gets only the last record's bytes. The seam is reset
// for each record and carries back what the reader did. The first failing record ends its target
// and, through the shared run, raises the stop flag.
bool UnixTimeFromDosDateTime(uint32_t dosDateTime, int64_t* out) {
    unsigned date = dosDateTime & 0xFFFF, time = dosDateTime >> 16;
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    // DOS years count from 1980 and tm years from 1900: a date field of 0x5A21 gives 45, 1 and 1,
    // so tm_year 125, 1 January 2025.
    tm.tm_year = 80 + (int)(date >> 9);
    tm.tm_mon = (int)((date >> 5) & 15) - 1;
    tm.tm_mday = (int)(date & 31);
    tm.tm_hour = (int)(time >> 11);
    tm.tm_min = (int)((time >> 5) & 63);
    tm.tm_sec = (int)(time & 31) * 2;
    // A zero month or day, as in an all-zero date, is refused here; so are the seconds fields 30
    // and 31, which double to 60 and 62.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return false;
    return os::FromLocalTime(tm, out);
}

// Both vectors get their full size here, so threads later write their own slots without resizing.
// Source, scan and targets are held by reference and must outlive the run.
ExtractRun::ExtractRun(const PackageSource& source, const PackageScan& s, const std::vector<Target>& t,
                       std::string r, int cp, int fd, std::FILE* d)
    : src(source), scan(s), targets(t), root(std::move(r)), codePage(cp), outputFd(fd), toOutput(fd >= 0),
      diag(d), state(t.size()), outcomes(s.records.size()) {}

void ExtractRun::Fail(size_t record, const RecordOutcome& out) {
    outcomes[record] = out;
    // Set after the copy above, which would overwrite it.
    outcomes[record].order = failures.fetch_add(1);
    stop.store(true);
}

namespace {

ZipSpan Span(const ExtractRun& run, const RecordView& v) {
    return ZipSpan{&run.src, v.dataOffset, (uint64_t)v.rec.dataSize};
}

RecordOutcome ExtractOne(const ExtractRun& run, MemberSeam& seam, const Target& t, const RecordView& v) {
    RecordOutcome out;
    const ZipSpan zip = Span(run, v);
    seam = MemberSeam();
    seam.source = &run.src;
    seam.archiveOffset = zip.base;
    seam.archiveSize = zip.size;
    seam.memberName = v.rec.fileName.c_str();
    seam.directory = run.root + "/" + t.directory;
    seam.targetPath = run.root + "/" + t.relative;
    seam.outputFd = run.outputFd;
    const Platform table = MemberSeamTable(&seam, run.codePage);
    int32_t result = ExtractArchiveHere(&table, SFX_TEMP_ARCHIVE_NAME);
    std::string label = RecordLabel(v, run.codePage);
    // A result of 1 is not enough: exactly one file must have been created and closed, without an
    // I/O error.
    bool ok = result == 1 && seam.created == 1 && seam.closed && seam.ioError.empty();
    if (ok) {
        out.bytes = seam.written;
        if (run.toOutput) return out;
        bool readOnly = seam.attributesSet && (seam.attributes & ZIP_ATTRIBUTE_READ_ONLY);
        Commit(run, seam.tempPath, v, t, readOnly, &out);
        // Dropped only now, when Commit has renamed or removed the file.
        seam.tempRegistration.Drop();
        return out;
    }
    if (seam.created && !run.toOutput) (void)os::Remove(seam.tempPath);
    seam.tempRegistration.Drop();
    if (!seam.ioError.empty()) {
        out.exitCode = EXIT_IO;
        out.error = label + ": " + seam.ioError;
    } else {
        // The first thing wrong that verify would name.
        std::vector<std::string> found = ArchiveDirectoryProblems(v, run.codePage);
        // The data is examined only when the directory shows no problem.
        if (found.empty()) found = ArchiveDataProblems(v, zip, run.codePage);
        out.exitCode = EXIT_BAD_INPUT;
        out.error = label + ": " + ArchiveRefusal(found, result);
    }
    return out;
}

}  // namespace

void ExtractTarget(ExtractRun& run, MemberSeam& seam, size_t target) {
    const Target& t = run.targets[target];
    // With three records, an output starts at index 2.
    size_t first = run.toOutput ? t.records.size() - 1 : 0;
    for (size_t i = first; i < t.records.size(); ++i) {
        RecordOutcome out = ExtractOne(run, seam, t, run.scan.records[t.records[i]]);
        if (out.exitCode != EXIT_OK_CODE) {
            run.Fail(t.records[i], out);
            // Files of earlier records stay in place, but done remains false.
            return;
        }
        // Assigned, not summed: the last record's file is what remains.
        run.state[target].bytes = out.bytes;
    }
    run.state[target].done = true;
}

void Commit(const ExtractRun& run, const std::string& tempPath, const RecordView& v, const Target& t, bool readOnly,
            RecordOutcome* out) {
    std::string target = run.root + "/" + t.relative;
    int64_t when;
    if (UnixTimeFromDosDateTime(v.rec.dosDateTime, &when)) (void)os::SetTimes(tempPath, when);
    // Windows replaces no read-only file; it is marked after the rename.
    if (!os::RenameReplace(tempPath, target)) {
        out->exitCode = EXIT_IO;
        // The message takes errno before Remove can change it.
        out->error = RecordLabel(v, run.codePage) + ": " + target + ": " + std::strerror(errno);
        (void)os::Remove(tempPath);
    } else if (readOnly) {
        os::MakeReadOnly(target);
    }
}

}  // namespace sfxpack
