// The package builder: check the texts and the stub, scan the source,
// prepare the stub image, compress in parallel and write the records to a
// temporary file, finish the image (descriptor, metadata, checksum), rename
// into place.
#include "sfxpack/package_writer.h"

#include <cstring>

#include "package/record.h"
#include "platform/platform_posix.h"
#include "base/texts.h"
#include "sfxpack/codepage.h"
#include "sfxpack/compress_pipeline.h"
#include "sfxpack/manifest_level.h"
#include "sfxpack/os_files.h"
#include "sfxpack/pe_resources.h"
#include "sfxpack/source_tree.h"
#include "sfxpack/stub_image.h"
#include "sfxpack/temp_output.h"

namespace sfxpack {

const unsigned char kDefaultScrambleKey[SCRAMBLE_KEY_SIZE] = {SFX_SCRAMBLE_KEY};

BuildOptions::BuildOptions() { std::memcpy(key, kDefaultScrambleKey, sizeof key); }

namespace {

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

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

PackageMetadata PlaceholderMetadata(const BuildOptions& o, size_t records) {
    PackageMetadata m;
    m.codePage = (uint32_t)o.codePage;
    m.toolVersion = SFXPACK_VERSION;
    m.haveEpoch = o.haveEpoch;
    m.sourceDateEpoch = o.sourceDateEpoch;
    m.recordCrcs.assign(records, 0);
    return m;
}

// The version information a build writes: with --version-info or
// --product, ProductName defaulting to the product and OriginalFilename to
// the package's file name; without either, none (the stub has none).
bool StubSettingsOf(const BuildOptions& o, StubSettings* s, std::string* error) {
    s->executionLevel = o.executionLevel;
    s->haveIcon = o.haveIcon;
    s->icon = o.icon;
    s->haveVersionInfo = !o.versionInfo.empty() || !o.product.empty();
    if (!s->haveVersionInfo) return true;
    VersionInfo& v = s->versionInfo;
    v.Set("ProductName", o.product);
    v.Set("OriginalFilename", os::Utf8(os::Path(o.output).filename()));
    return ApplyVersionAssignments(o.versionInfo, &v, error);
}

PackageDescriptor DescriptorOf(const Texts& t, int32_t dataOffset, int32_t records, int32_t packageSize,
                               int32_t totalBlocks) {
    PackageDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.magic = DESCRIPTOR_MAGIC;
    d.version = DESCRIPTOR_VERSION;
    d.dataOffset = dataOffset;
    d.recordCount = records;
    d.packageSize = packageSize;
    d.totalBlocks = totalBlocks;
    d.reserved = 0;
    std::memcpy(d.password, t.password.c_str(), t.password.size() + 1);
    std::memcpy(d.command, t.command.c_str(), t.command.size() + 1);
    std::memcpy(d.productName, t.product.c_str(), t.product.size() + 1);
    std::memcpy(d.pathPrefix, t.prefix.c_str(), t.prefix.size() + 1);
    return d;
}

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
    if (!o.executionLevel.empty() && !ExecutionLevelKnown(o.executionLevel)) {
        *error = "unknown execution level " + o.executionLevel;
        return EXIT_BAD_INPUT;
    }
    StubSettings settings;
    if (!StubSettingsOf(o, &settings, error)) return EXIT_BAD_INPUT;
    if (o.sign.Wanted() && (o.sign.cert.empty() || o.sign.key.empty())) {
        *error = "signing needs both --sign-cert and --sign-key";
        return EXIT_BAD_INPUT;
    }
    std::vector<SourceFile> files;
    int rc = ScanSource(o, t.prefix, &files, report, error);
    if (rc != EXIT_OK_CODE) return rc;
    if (files.size() > 0x7FFFFFFFu) {
        *error = o.sourceDir + ": too many files";
        return EXIT_BAD_INPUT;
    }
    CheckCommand(t.command, o.codePage, files, report);
    uint64_t total = 0;
    for (const SourceFile& f : files) total += f.size;
    report->inputBytes = total;
    if (o.diag)
        for (const std::string& w : report->warnings) std::fprintf(o.diag, "sfxpack: warning: %s\n", w.c_str());
    if (o.diag && o.listRecords)
        for (const SourceFile& f : files) std::fprintf(o.diag, "%s\n", RecordLine(f, o.codePage).c_str());

    // Step 1, the stub image: everything that can be checked is checked
    // before a byte is written; what is left (the package's final size, the
    // digest) is known only after compression.
    PackageMetadata metadata = PlaceholderMetadata(o, files.size());
    PreparedStub image;
    if (!PrepareStubImage(o.stub, settings, metadata, &image, error)) {
        *error = o.stubName + ": " + *error;
        return EXIT_BAD_INPUT;
    }
    TempOutput out;
    if (!out.Open(o.output, error)) return EXIT_IO;
    if (!out.Write(image.image.data(), image.image.size(), error, o.output)) return EXIT_IO;

    int jobs = os::WorkerCount(o.jobs, files.size());
    uint64_t offset = image.image.size();
    RecordStreamSums sums(offset);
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
            sums.AddRecord(r.record.data(), r.record.size());
            offset += r.record.size();
            totalBlocks += BlockCount(r.dataSize);
            doneBytes += files[i].size;
            bar.Update(doneBytes, (uint32_t)(i + 1), (uint32_t)files.size());
            return true;
        },
        error, &exitCode);
    if (!ok) return exitCode;

    // Step 2, finishing the image: the descriptor, the metadata with the
    // digest, the checksum of the whole package.
    PackageDescriptor d = DescriptorOf(t, (int32_t)image.image.size(), (int32_t)files.size(), (int32_t)offset,
                                       (int32_t)totalBlocks);
    unsigned char bytes[DESCRIPTOR_SIZE];
    EncodeDescriptorWith(o.key, &d, bytes);
    sums.FillMetadata(&metadata);
    if (!FinishImage(&image, bytes, metadata, sums, error)) return EXIT_IO;
    if (!out.WriteAt(0, image.image.data(), image.image.size(), error, o.output)) return EXIT_IO;
    if (o.sign.Wanted() && !out.Sign(o.sign, o.output, error)) return EXIT_IO;
    if (!out.Commit(o.output, error)) return EXIT_IO;
    report->records = (uint32_t)files.size();
    report->packageSize = offset;
    return EXIT_OK_CODE;
}

}  // namespace sfxpack
