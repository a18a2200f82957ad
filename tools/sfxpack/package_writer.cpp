// The package builder: scan, check every limit, compress in parallel, write
// to a temporary file, fill in the descriptor, rename into place.
#include "sfxpack/package_writer.h"
#include "sfxpack/os_files.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#if SFXPACK_THREADS
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "package/record.h"
#include "platform/platform_posix.h"
#include "run/texts.h"
#include "sfxpack/codepage.h"
#include "sfxpack/manifest_level.h"
#include "sfxpack/pe_resources.h"
#include "sfxpack/zip_writer.h"

namespace fs = std::filesystem;

namespace sfxpack {

const unsigned char kDefaultScrambleKey[SCRAMBLE_KEY_SIZE] = {0x5A, 0x3C, 0x96, 0xE1,
                                                              0x2B, 0x7D, 0xC4, 0x08};

BuildOptions::BuildOptions() { std::memcpy(key, kDefaultScrambleKey, sizeof key); }

namespace {

// Signed 32-bit fields hold every size and offset of a package.
const uint64_t SIZE_LIMIT = 0x80000000ull;

struct SourceFile {
    fs::path path;           // on disk
    std::string display;     // the relative path as given, for messages
    std::string storedName;  // prefix + relative path, code page, backslashes
    std::string fileName;    // the member's name: the last component
    std::string relativeDir;
    uint64_t size = 0;
    uint32_t dosDateTime = 0;
};

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Characters no Windows file name may hold; the stub could not create the
// file, or (a backslash) would create directories the name did not mean.
bool HasWindowsForbidden(const std::string& utf8) {
    for (unsigned char c : utf8)
        if (c < 0x20 || std::strchr("\\<>:\"|?*", c) != nullptr) return true;
    return false;
}

bool ConvertText(const char* what, const std::string& utf8, int codePage, size_t max,
                 std::string* out, std::string* error) {
    if (!Utf8ToCodePage(utf8, codePage, out)) {
        *error = std::string(what) + " " + Quote(utf8) + " cannot be written in code page " +
                 std::to_string(codePage);
        return false;
    }
    if (out->size() > max) {
        *error = std::string(what) + " is " + std::to_string(out->size()) + " bytes long; at most " +
                 std::to_string(max) + " fit";
        return false;
    }
    return true;
}

struct Texts {
    std::string product, password, command, prefix;
};

bool CheckTexts(const BuildOptions& o, Texts* t, std::string* error) {
    if (!ConvertText("--product", o.product, o.codePage, PRODUCT_FIELD_SIZE - 1, &t->product, error) ||
        !ConvertText("the password", o.password, o.codePage, PASSWORD_FIELD_SIZE - 1, &t->password,
                     error) ||
        !ConvertText("--run", o.command, o.codePage, COMMAND_FIELD_SIZE - 1, &t->command, error) ||
        !ConvertText("--prefix", o.prefix, o.codePage, PREFIX_FIELD_SIZE - 1, &t->prefix, error))
        return false;
    // The stub cuts the prefix's length from every directory part; a prefix
    // that is not a whole directory would cut into a name.
    if (!t->prefix.empty() && t->prefix.back() != '\\') {
        *error = "--prefix " + Quote(o.prefix) + " must end with a backslash";
        return false;
    }
    return true;
}

bool CheckStub(const BuildOptions& o, ResourceLocation* loc, std::string* error) {
    std::string why;
    if (!FindNamedResource(o.stub.data(), o.stub.size(), SFX_DESCRIPTOR_TYPE, SFX_DESCRIPTOR_NAME, loc,
                           &why)) {
        *error = o.stubName + ": " + why;
        return false;
    }
    if (loc->size < DESCRIPTOR_SIZE) {
        *error = o.stubName + ": the descriptor resource holds " + std::to_string(loc->size) +
                 " bytes, not 404";
        return false;
    }
    const unsigned char* d = o.stub.data() + loc->fileOffset;
    PackageDescriptor placeholder;
    ExtractResult rc = ParseDescriptorWith(o.key, d, DESCRIPTOR_SIZE, &placeholder);
    if (placeholder.magic != DESCRIPTOR_MAGIC || placeholder.version != DESCRIPTOR_VERSION) {
        *error = o.stubName + ": the descriptor resource is not a version 6 descriptor";
        return false;
    }
    if (rc != EXTRACT_NO_RECORDS || placeholder.recordCount != 0) {
        *error = o.stubName + ": already a package (it has records); use a bare stub";
        return false;
    }
    // The placeholder's texts are scrambled empty fields: with another key
    // they descramble to noise, and every package would be unreadable.
    unsigned char field[PREFIX_FIELD_SIZE];
    std::memcpy(field, d + DESC_PREFIX_OFS, PREFIX_FIELD_SIZE);
    DescrambleWith(o.key, field, PREFIX_FIELD_SIZE);
    for (unsigned char c : field) {
        if (c != 0) {
            *error = o.stubName + ": its descriptor does not descramble with this key; pass the "
                                  "stub's key with --scramble-key";
            return false;
        }
    }
    if (o.stub.size() >= SIZE_LIMIT) {
        *error = o.stubName + ": too large";
        return false;
    }
    return true;
}

bool AsciiCaseEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
        if (x != y) return false;
    }
    return true;
}

// One file's stored name and checks.
bool AddSourceFile(const BuildOptions& o, const Texts& t, const fs::path& path, const fs::path& rel,
                   std::vector<SourceFile>* files, BuildReport* report, std::string* error) {
    SourceFile f;
    f.path = path;
    f.display = os::GenericUtf8(rel);
    std::string relCp;
    for (const fs::path& part : rel) {
        std::string u = os::Utf8(part);
        if (HasWindowsForbidden(u)) {
            *error = f.display + ": the name holds a character Windows does not allow in file names";
            return false;
        }
        std::string cp;
        if (!Utf8ToCodePage(u, o.codePage, &cp)) {
            *error = f.display + ": the name cannot be written in code page " + std::to_string(o.codePage);
            return false;
        }
        if (!relCp.empty()) relCp += '\\';
        relCp += cp;
    }
    f.storedName = t.prefix + relCp;
    if (f.storedName.empty() || f.storedName.size() > RECORD_NAME_MAX) {
        *error = f.display + ": the stored name is " + std::to_string(f.storedName.size()) +
                 " bytes long; at most 260 fit";
        return false;
    }
    PayloadRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.name, f.storedName.data(), f.storedName.size());
    r.nameLength = (int32_t)f.storedName.size();
    if (DeriveRecordPaths(t.prefix.c_str(), "", &r) != EXTRACT_OK) {
        if (!RecordNameIsSafe(r.relativeDir, r.fileName))
            *error = f.display + ": the stub refuses this name (a reserved device name, or a "
                                 "component made of dots and blanks only)";
        else
            *error = f.display + ": the name is too long for a path of 259 bytes";
        return false;
    }
    f.fileName = r.fileName;
    f.relativeDir = r.relativeDir;
    size_t longest = std::max(f.fileName.size(), sizeof(SFX_TEMP_ARCHIVE_NAME) - 1);
    if (f.relativeDir.size() + longest + WORK_DIR_RESERVE > PATH_BUFFER_SIZE - 1)
        report->warnings.push_back(f.display + ": the name is long; under a work directory of more than " +
                                   std::to_string(PATH_BUFFER_SIZE - 1 - f.relativeDir.size() - longest) +
                                   " bytes its path passes 259 bytes and the package fails there");
    std::error_code ec;
    f.size = fs::file_size(path, ec);
    if (ec) {
        *error = f.display + ": " + ec.message();
        return false;
    }
    if (f.size + ZipOverhead(f.fileName.size()) >= SIZE_LIMIT) {
        *error = f.display + ": " + std::to_string(f.size) + " bytes; files of 2 GiB or more do not fit";
        return false;
    }
    os::Info st;
    if (!os::Stat(os::Utf8(path), true, &st) || !st.exists) {
        *error = f.display + ": " + std::strerror(errno);
        return false;
    }
    f.dosDateTime = o.haveEpoch ? DosDateTimeFromUnix(o.sourceDateEpoch, true)
                                : DosDateTimeFromUnix(st.mtime, false);
    files->push_back(std::move(f));
    return true;
}

int ScanSource(const BuildOptions& o, const Texts& t, std::vector<SourceFile>* files,
               BuildReport* report, std::string* error) {
    std::error_code ec;
    fs::path root = os::Path(o.sourceDir);
    if (!fs::is_directory(root, ec)) {
        *error = o.sourceDir + ": not a directory";
        return EXIT_BAD_INPUT;
    }
    // Directory links are not followed (no loops); file links are taken as
    // the files they name.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) {
        *error = o.sourceDir + ": " + ec.message();
        return EXIT_IO;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        std::error_code ec2;
        if (e.is_directory(ec2)) continue;
        // Lexically: a link keeps its own place in the tree.
        fs::path rel = e.path().lexically_relative(root);
        if (!e.is_regular_file(ec2)) {
            report->warnings.push_back(os::GenericUtf8(rel) + ": not a regular file; left out");
            continue;
        }
        // A package written into its own source tree is not packaged again.
        if (fs::equivalent(e.path(), os::Path(o.output), ec2)) {
            report->warnings.push_back(os::GenericUtf8(rel) + ": the package being built; left out");
            continue;
        }
        if (!AddSourceFile(o, t, e.path(), rel, files, report, error)) return EXIT_BAD_INPUT;
    }
    if (ec) {
        *error = o.sourceDir + ": " + ec.message();
        return EXIT_IO;
    }
    if (files->empty()) {
        *error = o.sourceDir + ": no files to package";
        return EXIT_BAD_INPUT;
    }
    std::sort(files->begin(), files->end(),
              [](const SourceFile& a, const SourceFile& b) { return a.storedName < b.storedName; });
    // Windows names ignore case: two such records would land on one file.
    std::vector<std::pair<std::string, size_t>> folded;
    for (size_t i = 0; i < files->size(); ++i) {
        std::string u = (*files)[i].storedName;
        for (char& c : u)
            if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        folded.emplace_back(u, i);
    }
    std::sort(folded.begin(), folded.end());
    for (size_t k = 1; k < folded.size(); ++k)
        if (folded[k].first == folded[k - 1].first) {
            *error = (*files)[folded[k - 1].second].display + " and " + (*files)[folded[k].second].display +
                     ": the names differ only in case and would be one file on Windows";
            return EXIT_BAD_INPUT;
        }
    return EXIT_OK_CODE;
}

void CheckCommand(const Texts& t, int codePage, const std::vector<SourceFile>& files, BuildReport* report) {
    if (t.command.empty()) return;
    std::string program = t.command.substr(0, t.command.find(' '));
    for (const SourceFile& f : files)
        if (AsciiCaseEqual(f.relativeDir + f.fileName, program)) return;
    report->warnings.push_back("--run: the program \"" + CodePageToUtf8(program, codePage) +
                               "\" is not among the packaged files (names relative to the work directory)");
}

// The temporary output: beside the target, removed unless committed.
class TempOutput {
public:
    ~TempOutput() {
        if (fd_ >= 0) os::Close(fd_);
        if (!path_.empty() && !committed_) (void)os::Remove(path_);
    }
    bool Open(const std::string& target, std::string* error) {
        fd_ = os::MakeTemp(target + ".sfxpack-", &path_);
        if (fd_ < 0) {
            *error = target + ": cannot create a temporary file beside it: " + std::strerror(errno);
            path_.clear();
            return false;
        }
        os::ApplyDefaultMode(fd_, true);
        return true;
    }
    bool Write(const void* data, size_t n, std::string* error, const std::string& target) {
        if (!os::WriteAll(fd_, data, n)) {
            *error = target + ": write failed: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    bool WriteAt(uint64_t offset, const void* data, size_t n, std::string* error, const std::string& target) {
        if (!os::WriteAt(fd_, offset, data, n)) {
            *error = target + ": write failed: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    bool Close(const std::string& target, std::string* error) {
        if (fd_ < 0) return true;
        bool ok = os::SyncAndClose(fd_);
        fd_ = -1;
        if (!ok) {
            *error = target + ": write failed: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // Replace the temporary file by its signed copy.
    bool Sign(const SignOptions& sign, const std::string& target, std::string* error) {
        if (!Close(target, error)) return false;
        std::string signedPath = path_ + ".signed";
        if (!SignPackageFile(sign, path_, signedPath, error)) return false;
        if (!os::RenameReplace(signedPath, path_)) {
            *error = target + ": " + std::strerror(errno);
            (void)os::Remove(signedPath);
            return false;
        }
        return true;
    }
    bool Commit(const std::string& target, std::string* error) {
        if (!Close(target, error)) return false;
        if (!os::RenameReplace(path_, target)) {
            *error = target + ": cannot rename the finished package into place: " + std::strerror(errno);
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

struct Compressed {
    std::vector<unsigned char> record;  // the whole payload record
    int32_t dataSize = 0;
    std::string error;
    int exitCode = EXIT_OK_CODE;
};

// Make one record: the scrambled name, the date, the size and the archive.
void CompressOne(const BuildOptions& o, const SourceFile& f, Deflater* c, Compressed* out) {
    std::vector<unsigned char> data;
    // Reading stops at the limit: what reaches it is refused below.
    if (!os::ReadWhole(os::Utf8(f.path), &data, SIZE_LIMIT)) {
        out->error = f.display + ": " + std::strerror(errno);
        out->exitCode = EXIT_IO;
        return;
    }
    uint16_t dosDate = (uint16_t)(f.dosDateTime & 0xFFFF), dosTime = (uint16_t)(f.dosDateTime >> 16);
    std::vector<unsigned char> zip = BuildOneMemberZip(f.fileName, data.data(), data.size(), dosDate,
                                                       dosTime, c, nullptr);
    if (zip.size() >= SIZE_LIMIT) {
        out->error = f.display + ": " + std::to_string(data.size()) +
                     " bytes; files of 2 GiB or more do not fit";
        out->exitCode = EXIT_BAD_INPUT;
        return;
    }
    std::vector<unsigned char>& r = out->record;
    size_t n = f.storedName.size();
    r.resize(12 + n);
    WriteLE32(r.data(), (uint32_t)n);
    std::memcpy(r.data() + 4, f.storedName.data(), n);
    ScrambleWith(o.key, r.data() + 4, (int32_t)n);
    WriteLE32(r.data() + 4 + n, f.dosDateTime);
    WriteLE32(r.data() + 8 + n, (uint32_t)zip.size());
    r.insert(r.end(), zip.begin(), zip.end());
    out->dataSize = (int32_t)zip.size();
}

// The bar, drawn only once the build has taken a while.
class ProgressBar {
public:
    ProgressBar(std::FILE* out, bool enabled, uint64_t total)
        : out_(out), enabled_(enabled && out != nullptr), total_(total ? total : 1),
          start_(std::chrono::steady_clock::now()) {}
    void Update(uint64_t done, uint32_t files, uint32_t allFiles) {
        if (!enabled_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(2)) return;
        if (drawn_ && now - last_ < std::chrono::milliseconds(100) && files != allFiles) return;
        last_ = now;
        drawn_ = true;
        int percent = (int)(done * 100 / total_);
        int filled = percent * 30 / 100;
        std::fprintf(out_, "\r[%.*s%.*s] %3d%%  %u/%u files", filled,
                     "##############################", 30 - filled, "                              ",
                     percent, files, allFiles);
        std::fflush(out_);
    }
    ~ProgressBar() {
        if (drawn_) {
            std::fprintf(out_, "\r%60s\r", "");
            std::fflush(out_);
        }
    }

private:
    std::FILE* out_;
    bool enabled_;
    uint64_t total_;
    std::chrono::steady_clock::time_point start_, last_;
    bool drawn_ = false;
};

// Compress on `jobs` threads, hand the records to `sink` in order. Records
// are made at most a window ahead of the writer, so memory stays bounded.
#if !SFXPACK_THREADS
template <typename Sink>
bool CompressAll(const BuildOptions& o, const std::vector<SourceFile>& files, int, Sink sink,
                 std::string* error, int* exitCode) {
    Deflater* c = NewDeflater(o.level);
    bool ok = true;
    for (size_t i = 0; i < files.size() && ok; ++i) {
        Compressed r;
        if (c == nullptr) {
            r.error = "out of memory for the compressor";
            r.exitCode = EXIT_IO;
        } else {
            CompressOne(o, files[i], c, &r);
        }
        if (!r.error.empty()) {
            *error = r.error;
            *exitCode = r.exitCode;
            ok = false;
        } else if (!sink(i, r)) {
            ok = false;
        }
    }
    FreeDeflater(c);
    return ok;
}
#else
template <typename Sink>
bool CompressAll(const BuildOptions& o, const std::vector<SourceFile>& files, int jobs, Sink sink,
                 std::string* error, int* exitCode) {
    const size_t count = files.size();
    const size_t window = (size_t)jobs * 2 + 2;
    std::vector<std::unique_ptr<Compressed>> results(count);
    std::mutex m;
    std::condition_variable ready, room;
    size_t next = 0, written = 0;
    bool stop = false;
    auto worker = [&]() {
        Deflater* c = NewDeflater(o.level);
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(m);
                room.wait(lock, [&] { return stop || next >= count || next < written + window; });
                if (stop || next >= count) break;
                i = next++;
            }
            auto out = std::make_unique<Compressed>();
            if (c == nullptr) {
                out->error = "out of memory for the compressor";
                out->exitCode = EXIT_IO;
            } else {
                CompressOne(o, files[i], c, out.get());
            }
            std::lock_guard<std::mutex> lock(m);
            results[i] = std::move(out);
            ready.notify_all();
        }
        FreeDeflater(c);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t) threads.emplace_back(worker);
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        std::unique_ptr<Compressed> r;
        {
            std::unique_lock<std::mutex> lock(m);
            ready.wait(lock, [&] { return results[i] != nullptr; });
            r = std::move(results[i]);
        }
        if (!r->error.empty()) {
            *error = r->error;
            *exitCode = r->exitCode;
            ok = false;
        } else if (!sink(i, *r)) {
            ok = false;
        }
        std::lock_guard<std::mutex> lock(m);
        written = i + 1;
        if (!ok) stop = true;
        room.notify_all();
    }
    for (std::thread& t : threads) t.join();
    return ok;
}
#endif

}  // namespace

uint32_t DosDateTimeFromUnix(int64_t t, bool utc) {
    time_t tt = (time_t)t;
    struct tm tm;
#ifdef _WIN32
    bool converted = utc ? gmtime_s(&tm, &tt) == 0 : os::LocalTime(t, &tm);
#else
    bool converted = utc ? gmtime_r(&tt, &tm) != nullptr : os::LocalTime(t, &tm);
#endif
    if (!converted) return (1u << 5) | 1;  // 1980-01-01 00:00:00
    int year = tm.tm_year + 1900;
    uint32_t date, time;
    if (year < 1980) {
        date = (0 << 9) | (1 << 5) | 1;
        time = 0;
    } else if (year > 2107) {
        date = (127u << 9) | (12 << 5) | 31;
        time = (23u << 11) | (59 << 5) | 29;
    } else {
        date = ((uint32_t)(year - 1980) << 9) | ((uint32_t)(tm.tm_mon + 1) << 5) | (uint32_t)tm.tm_mday;
        time = ((uint32_t)tm.tm_hour << 11) | ((uint32_t)tm.tm_min << 5) | ((uint32_t)tm.tm_sec / 2);
    }
    return date | (time << 16);
}

namespace {

// The stub's name rules step by characters of the package's code page (a
// 0x5C after a lead byte of 932 is no backslash); the native seam steps by
// the code page it is set to.
class CodePageScope {
public:
    explicit CodePageScope(int codePage) : saved_(platformPosixCodePage()) {
        platformPosixSetCodePage(codePage == 932 ? 932 : 1252);
    }
    ~CodePageScope() { platformPosixSetCodePage(saved_); }

private:
    int saved_;
};

}  // namespace

int BuildPackage(const BuildOptions& o, BuildReport* report, std::string* error) {
    if (!CodePageSupported(o.codePage)) {
        *error = "--codepage " + std::to_string(o.codePage) + " is not supported";
        return EXIT_BAD_INPUT;
    }
    CodePageScope codePage(o.codePage);
    if (o.level < 0 || o.level > MAX_LEVEL) {
        *error = "--level " + std::to_string(o.level) + " is outside 0..12";
        return EXIT_BAD_INPUT;
    }
    Texts t;
    if (!CheckTexts(o, &t, error)) return EXIT_BAD_INPUT;
    ResourceLocation loc;
    if (!CheckStub(o, &loc, error)) return EXIT_BAD_INPUT;
    std::vector<unsigned char> stub = o.stub;
    if (!o.executionLevel.empty()) {
        std::string why;
        if (!SetExecutionLevel(&stub, o.executionLevel, &why)) {
            *error = o.stubName + ": " + why;
            return EXIT_BAD_INPUT;
        }
    }
    if (o.sign.Wanted() && (o.sign.cert.empty() || o.sign.key.empty())) {
        *error = "signing needs both --sign-cert and --sign-key";
        return EXIT_BAD_INPUT;
    }
    std::vector<SourceFile> files;
    int rc = ScanSource(o, t, &files, report, error);
    if (rc != EXIT_OK_CODE) return rc;
    if (files.size() > 0x7FFFFFFFu) {
        *error = o.sourceDir + ": too many files";
        return EXIT_BAD_INPUT;
    }
    CheckCommand(t, o.codePage, files, report);
    uint64_t total = 0;
    for (const SourceFile& f : files) total += f.size;
    report->inputBytes = total;
    if (o.diag)
        for (const std::string& w : report->warnings) std::fprintf(o.diag, "sfxpack: warning: %s\n", w.c_str());

    // Everything is checked that can be before a byte is written; what is
    // left (the package's final size) is known only after compression.
    TempOutput out;
    if (!out.Open(o.output, error)) return EXIT_IO;
    if (!out.Write(stub.data(), stub.size(), error, o.output)) return EXIT_IO;

    int jobs = os::WorkerCount(o.jobs, files.size());
    uint64_t offset = o.stub.size();
    int64_t totalBlocks = 0;
    uint64_t doneBytes = 0;
    ProgressBar bar(o.diag, o.progress, total);
    int exitCode = EXIT_IO;
    bool ok = CompressAll(
        o, files, jobs,
        [&](size_t i, const Compressed& r) {
            if (offset + r.record.size() >= SIZE_LIMIT) {
                *error = o.output + ": the package would reach 2 GiB (at " + files[i].display + ")";
                exitCode = EXIT_BAD_INPUT;
                return false;
            }
            if (!out.Write(r.record.data(), r.record.size(), error, o.output)) return false;
            offset += r.record.size();
            totalBlocks += BlockCount(r.dataSize);
            doneBytes += files[i].size;
            bar.Update(doneBytes, (uint32_t)(i + 1), (uint32_t)files.size());
            return true;
        },
        error, &exitCode);
    if (!ok) return exitCode;

    PackageDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.magic = DESCRIPTOR_MAGIC;
    d.version = DESCRIPTOR_VERSION;
    d.dataOffset = (int32_t)o.stub.size();
    d.recordCount = (int32_t)files.size();
    d.packageSize = (int32_t)offset;
    d.totalBlocks = (int32_t)totalBlocks;
    d.reserved = 0;
    std::memcpy(d.password, t.password.c_str(), t.password.size() + 1);
    std::memcpy(d.command, t.command.c_str(), t.command.size() + 1);
    std::memcpy(d.productName, t.product.c_str(), t.product.size() + 1);
    std::memcpy(d.pathPrefix, t.prefix.c_str(), t.prefix.size() + 1);
    unsigned char bytes[DESCRIPTOR_SIZE];
    EncodeDescriptorWith(o.key, &d, bytes);
    if (!out.WriteAt(loc.fileOffset, bytes, sizeof bytes, error, o.output)) return EXIT_IO;
    if (o.sign.Wanted() && !out.Sign(o.sign, o.output, error)) return EXIT_IO;
    if (!out.Commit(o.output, error)) return EXIT_IO;
    report->records = (uint32_t)files.size();
    report->packageSize = offset;
    return EXIT_OK_CODE;
}

}  // namespace sfxpack
