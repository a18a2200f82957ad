// The package reader behind info, list and verify.
#include "sfxpack/package_reader.h"

#include <cerrno>
#include <cstring>

#include "archive/zip_reader.h"
#include "base/name_safety.h"
#include "platform/platform_posix.h"
#include "base/texts.h"
#include "sfxpack/codepage.h"
#include "sfxpack/memory_seam.h"
#include "sfxpack/os_files.h"
#include "sfxpack/build_options.h"
#include "sfxpack/package_identity.h"

namespace sfxpack {

// The built-in key is in place from the start, so a caller sets key only for a package scrambled
// with another one. The copy takes sizeof key bytes, so kDefaultScrambleKey must be at least that
// long.
ScanOptions::ScanOptions() { std::memcpy(key, kDefaultScrambleKey, sizeof key); }

// The message takes its reason from errno, so os::ReadWhole has to leave errno set when it fails
// and nothing may come between the two that could change it. On success error is left untouched.
bool LoadFile(const std::string& path, std::vector<unsigned char>* out, std::string* error) {
    if (os::ReadWhole(path, out)) return true;
    *error = path + ": " + std::strerror(errno);
    return false;
}

// For messages only: names are compared and passed to the readers in their raw package bytes,
// never in this converted form.
std::string DisplayName(const char* name, int codePage) { return CodePageToUtf8(name, codePage); }

namespace {

// The virtual name under which the stream is served to the stub's readers.
const char PACKAGE_PATH[] = "C:\\SFXPACK.VFY\\PACKAGE.EXE";

// Gives the code that ends a message about a record's name; a result not listed here reads
// "failure".
const char* ResultName(ExtractResult r) {
    switch (r) {
    case EXTRACT_READ_ERROR: return "EXTRACT_READ_ERROR";
    case EXTRACT_BAD_RECORD: return "EXTRACT_BAD_RECORD";
    case EXTRACT_COPY_READ_ERROR: return "EXTRACT_COPY_READ_ERROR";
    case EXTRACT_DECOMPRESS_FAILED: return "EXTRACT_DECOMPRESS_FAILED";
    default: return "failure";
    }
}

// Checks one package in a fixed order: descriptor, file length, records, totals. Each step relies
// on what the earlier ones established, and findings go into the PackageScan instead of being
// thrown or returned. The bytes, the options and the PackageScan belong to the caller and must
// outlive Run.
class Scanner {
public:
    Scanner(const unsigned char* bytes, size_t size, const ScanOptions& o, PackageScan* s)
        : bytes_{bytes, size}, o_(o), s_(s) {}

    void Run() {
        s_->fileLength = bytes_.size();
        if (!ReadDescriptor()) return;
        if (!CheckLength()) return;
        WalkRecords();
        // The totals are compared only after a full walk. A walk that stopped early has an end and
        // a block count that cover just part of the records, and would give false mismatches.
        if (s_->walkComplete) CheckTotals();
    }

private:
    // Record numbers start at 1; 0 with an empty name marks a problem of the package as a whole.
    void Add(int record, const std::string& name, const std::string& text) {
        s_->problems.push_back(Problem{record, name, text});
    }

    bool ReadDescriptor() {
        std::string why;
        if (!FindNamedResource(bytes_.data(), bytes_.size(), SFX_DESCRIPTOR_TYPE, SFX_DESCRIPTOR_NAME,
                               &s_->location, &why)) {
            Add(0, "", why + " (EXTRACT_NO_DESCRIPTOR)");
            return false;
        }
        s_->descriptorFound = true;
        const unsigned char* d = bytes_.data() + s_->location.fileOffset;
        // Both the parser's verdict and the fields are kept. The checks below go through the
        // fields again so that the message can show the offending value.
        s_->descriptorResult = ParseDescriptorWith(o_.key, d, s_->location.size, &s_->descriptor);
        const PackageDescriptor& p = s_->descriptor;
        // The size comes first, because the fields of a descriptor that is too short say nothing.
        if (s_->location.size < DESCRIPTOR_SIZE) {
            Add(0, "", "the descriptor resource holds " + std::to_string(s_->location.size) +
                           " bytes, fewer than 404 (EXTRACT_BAD_DESCRIPTOR)");
            return false;
        }
        if (p.magic != DESCRIPTOR_MAGIC) {
            Add(0, "", "descriptor magic " + std::to_string(p.magic) + ", not 404 (EXTRACT_BAD_DESCRIPTOR)");
            return false;
        }
        if (p.version != DESCRIPTOR_VERSION) {
            Add(0, "", "descriptor version " + std::to_string(p.version) + ", not 6 (EXTRACT_BAD_DESCRIPTOR)");
            return false;
        }
        if (p.recordCount < 1) {
            Add(0, "", "recordCount " + std::to_string(p.recordCount) + ": no records (EXTRACT_NO_RECORDS)");
            return false;
        }
        // A block total below 1 is refused too, but the walk can still say
        // what it should have been.
        if (p.totalBlocks < 1)
            Add(0, "", "totalBlocks " + std::to_string(p.totalBlocks) + " is below 1 (EXTRACT_BAD_DESCRIPTOR)");
        return true;
    }

    bool CheckLength() {
        const PackageDescriptor& p = s_->descriptor;
        // Signed 32-bit comparisons, as the stub makes them.
        int64_t length = (int64_t)bytes_.size();
        // 2,147,483,647 bytes is the longest file accepted; one byte more no longer fits a signed
        // 32-bit length.
        if (length > 0x7FFFFFFF) {
            Add(0, "", "the file is 2 GiB or longer (EXTRACT_BAD_SIZE)");
            return false;
        }
        // A negative dataOffset must stop here, since WalkRecords casts it to an unsigned
        // position. An offset equal to the length passes, and the first record then fails to read.
        if (length < p.dataOffset || p.dataOffset < 0) {
            Add(0, "", "the file is " + std::to_string(length) + " bytes, shorter than dataOffset " +
                           std::to_string(p.dataOffset) + " (EXTRACT_BAD_SIZE)");
            return false;
        }
        // Reported without stopping: the walk can still show which record, if any, is cut off.
        if (length < p.packageSize)
            Add(0, "", "the file is " + std::to_string(length) + " bytes, shorter than packageSize " +
                           std::to_string(p.packageSize) + " (EXTRACT_BAD_SIZE)");
        return true;
    }

    void WalkRecords() {
        const PackageDescriptor& p = s_->descriptor;
        MemorySeam seam;
        seam.Serve(PACKAGE_PATH, bytes_.data(), bytes_.size());
        PlatformFile* f = platform.openFile(PACKAGE_PATH, PF_OPEN_READ_DENY_WRITE);
        (void)platform.seekFile(f, p.dataOffset, PF_SEEK_SET);
        uint64_t pos = (uint64_t)p.dataOffset;
        bool ok = true;
        // Stops at the first bad record, because the start of the next one is known only from the
        // sizes in this one.
        for (int32_t i = 0; i < p.recordCount && ok; ++i) ok = OneRecord(seam, f, i + 1, &pos);
        platform.closeFile(f);
        // OneRecord moves pos only on success, so after a failure this is the start of the record
        // that failed.
        s_->recordsEnd = pos;
        s_->walkComplete = ok;
    }

    // Reads and checks one record at *pos, with the file already positioned there. On success it
    // appends the record and moves both *pos and the file to the next one; on failure it adds a
    // problem and leaves *pos and the record list alone.
    bool OneRecord(MemorySeam& seam, PlatformFile* f, int index, uint64_t* pos) {
        RecordView v;
        v.index = index;
        v.offset = *pos;
        // Zeroed so that the name used for messages is an empty string if the reader fails before
        // filling it.
        std::memset(&v.rec, 0, sizeof v.rec);
        // An empty work directory: every name is checked as the shortest
        // work directory would see it.
        ExtractResult r = ReadRecordNameWith(o_.key, f, s_->descriptor.pathPrefix, "", &v.rec);
        std::string name = DisplayName(v.rec.name, o_.codePage);
        if (r != EXTRACT_OK) {
            // One result code stands for several broken rules, so they are tried again in turn to
            // find the one to name; the last branch is reached by elimination.
            std::string why;
            if (r == EXTRACT_READ_ERROR) why = "the file ends inside the record's name";
            else if (v.rec.nameLength < 1 || v.rec.nameLength > RECORD_NAME_MAX)
                why = "nameLength " + std::to_string(v.rec.nameLength) + " is outside 1..260";
            else if (std::strlen(v.rec.dirPart) < std::strlen(s_->descriptor.pathPrefix))
                why = "the directory part is shorter than the path prefix";
            else if (!RecordNameIsSafe(v.rec.relativeDir, v.rec.fileName))
                why = "unsafe name: it could lead out of the work directory";
            else
                why = "the name makes a path longer than 259 bytes";
            Add(index, name, why + " (" + ResultName(r) + ")");
            return false;
        }
        r = ReadRecordTail(f, &v.rec);
        if (r != EXTRACT_OK) {
            Add(index, name, r == EXTRACT_READ_ERROR ? "the file ends inside the record's header (EXTRACT_READ_ERROR)"
                                                     : "dataSize " + std::to_string(v.rec.dataSize) +
                                                           " is below 1 (EXTRACT_BAD_RECORD)");
            return false;
        }
        // The header takes 12 bytes besides the name. A record at 1000 with nameLength 20 has its
        // data at 1032; with dataSize 5000 the next record starts at 6032.
        v.dataOffset = *pos + 12 + (uint64_t)v.rec.nameLength;
        // The first test guards the subtraction: with 1000 bytes and a data offset of 1032 the
        // unsigned difference would wrap to a huge number and let the record through.
        if (v.dataOffset > bytes_.size() || bytes_.size() - v.dataOffset < (uint64_t)v.rec.dataSize) {
            Add(index, name, "dataSize " + std::to_string(v.rec.dataSize) + " reaches past the end of the file "
                             "(EXTRACT_COPY_READ_ERROR)");
            return false;
        }
        const unsigned char* data = bytes_.data() + v.dataOffset;
        size_t size = (size_t)v.rec.dataSize;
        // Read even when checkArchives is off, as the directory is kept with the record.
        v.zip = ReadZipDirectory(data, size);
        v.oneMember = v.zip.entries.size() == 1;
        // Archive problems do not end the walk, since dataSize alone decides where the next record
        // starts.
        if (o_.checkArchives) CheckArchive(seam, v, name, data, size);
        s_->blocks += BlockCount(v.rec.dataSize);
        *pos = v.dataOffset + size;
        (void)platform.seekFile(f, (int64_t)*pos, PF_SEEK_SET);
        s_->records.push_back(v);
        return true;
    }

    // The archive as the stub's reader sees it, explained; then the real
    // reader, run over the memory seam, has the last word.
    void CheckArchive(MemorySeam& seam, const RecordView& v, const std::string& name,
                      const unsigned char* data, size_t size) {
        const ZipDirectory& z = v.zip;
        // Set once a specific cause has been reported, so that a failing reader below does not add
        // a second, vaguer message.
        bool explained = false;
        if (!z.walkProblem.empty()) {
            Add(v.index, name, "archive: " + z.walkProblem);
            explained = true;
        }
        if (z.endFound && z.entries.size() != 1) {
            Add(v.index, name, "archive: " + std::to_string(z.entries.size()) + " members, not 1");
            explained = true;
        }
        for (const ZipEntry& e : z.entries) {
            std::string member = DisplayName(e.name.c_str(), o_.codePage);
            if (!ZipEntrySupported(e)) {
                Add(v.index, name, "archive: member " + member +
                                       ((e.flags & 1) ? " is encrypted" : " uses method " + std::to_string(e.method) +
                                                                             ", not stored or deflated"));
                explained = true;
                break;  // the reader stops here
            }
            ZipMemberCheck c = CheckZipMember(data, size, e);
            if (!c.problem.empty()) {
                Add(v.index, name, "archive: member " + member + ": " + c.problem);
                explained = true;
            }
            // An exact comparison of raw bytes: a difference in case alone counts as another name.
            if (e.name != v.rec.fileName) {
                Add(v.index, name, "archive: member " + member + " is not named as the record's file " +
                                       DisplayName(v.rec.fileName, o_.codePage));
                explained = true;
            }
        }
        // The stub copies the archive to its temporary file below the work
        // directory and hands that path to the reader; the path is served
        // as given and below the seam's current directory.
        std::string tempPath = std::string(v.rec.relativeDir) + SFX_TEMP_ARCHIVE_NAME;
        seam.Serve(tempPath, data, size);
        seam.Serve(std::string(MemorySeam::kCurrentDirectory) + "\\" + tempPath, data, size);
        // The seam is shared by all records, so output from the previous archive has to go before
        // this one is judged.
        seam.ClearSinks();
        int32_t result = ExtractArchiveHere(tempPath.c_str());
        if (result != 1 && !explained)
            Add(v.index, name, "the stub's archive reader returns " + std::to_string(result) +
                                   " (EXTRACT_DECOMPRESS_FAILED)");
        if (result == 1) {
            const std::string here = std::string(MemorySeam::kCurrentDirectory) + "\\";
            for (const SinkFile& sink : seam.Sinks()) {
                std::string written = sink.path;
                // The reader may give a full path or a relative one; without the current directory
                // both compare alike. A file in a subdirectory keeps that part and is reported.
                if (written.compare(0, here.size(), here) == 0) written.erase(0, here.size());
                // The stub stamps and later deletes the record's file name;
                // anything else would be left behind.
                if (written != v.rec.fileName)
                    Add(v.index, name, "the stub's archive reader writes " +
                                           DisplayName(sink.path.c_str(), o_.codePage) +
                                           ", not the record's file");
            }
            if (!seam.DirectoriesAttempted().empty())
                Add(v.index, name, "the stub's archive reader tries to make a directory");
        }
    }

    void CheckTotals() {
        const PackageDescriptor& p = s_->descriptor;
        // Widened with its sign, so a negative packageSize becomes a huge number that no record
        // end can match. Bytes after the last record are not a problem in themselves.
        if ((uint64_t)(int64_t)p.packageSize != s_->recordsEnd)
            Add(0, "", "packageSize " + std::to_string(p.packageSize) + ", but the records end at " +
                           std::to_string(s_->recordsEnd));
        // Also reached when totalBlocks is below 1, and then supplies the count that the records
        // call for.
        if (p.totalBlocks != s_->blocks)
            Add(0, "", "totalBlocks " + std::to_string(p.totalBlocks) + ", but the records hold " +
                           std::to_string(s_->blocks) + " blocks");
    }

    // The package's bytes: a view, loaded or mapped by the caller.
    struct Bytes {
        const unsigned char* p;
        size_t n;
        const unsigned char* data() const { return p; }
        size_t size() const { return n; }
    } bytes_;
    const ScanOptions& o_;
    PackageScan* s_;
};

}  // namespace

// Problems, records and blocks are added to what out already holds, so pass a fresh PackageScan.
void ScanPackage(const unsigned char* bytes, size_t size, const ScanOptions& options, PackageScan* out) {
    ReadIdentity(bytes, size, options.codePage, &out->identity);
    ScanOptions resolved = options;
    // The identity settles the code page, so it must be read before any name is converted.
    resolved.codePage = out->identity.codePage;
    int savedCodePage = platformPosixCodePage();
    // The platform layer gets 932 or 1252 only: a package in 1251 runs under 1252, while its names
    // are still displayed through 1251. In 932 the second byte of a character can equal a
    // backslash, which matters when paths are split.
    platformPosixSetCodePage(resolved.codePage == 932 ? 932 : 1252);
    Scanner(bytes, size, resolved, out).Run();
    // The setting outlives this call, so the caller's value is put back.
    platformPosixSetCodePage(savedCodePage);
    // Comes after the scan because it works on the filled-in result; it runs even when the walk
    // stopped early.
    if (options.checkArchives) CheckRecordDigest(bytes, size, out);
}

void ScanPackage(const std::vector<unsigned char>& bytes, const ScanOptions& options, PackageScan* out) {
    ScanPackage(bytes.data(), bytes.size(), options, out);
}

}  // namespace sfxpack
