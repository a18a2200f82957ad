// SPDX-License-Identifier: Zlib
// The package builder: check the options, choose the files, prepare the
// stub image, compress in parallel and write the records to a temporary
// file, finish the image (descriptor, metadata, checksum), rename into
// place.
#include "sfxpack/write/package_writer.h"

#include <algorithm>
#include <cstring>

#include "package/record.h"
#include "base/texts.h"
#include "sfxpack/write/build_checks.h"
#include "sfxpack/write/build_options.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/write/compress_pipeline.h"
#include "sfxpack/base/default_key.h"
#include "sfxpack/image/manifest_level.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/os/os_files.h"
#include "sfxpack/image/pe_resources.h"
#include "sfxpack/write/source_tree.h"
#include "sfxpack/image/stub_image.h"
#include "sfxpack/write/temp_output.h"

namespace sfxpack {

BuildOptions::BuildOptions() { std::memcpy(key, kDefaultScrambleKey, sizeof key); }

namespace {

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

bool CheckTexts(const BuildOptions& o, DescriptorTexts* t, std::string* error) {
    if (!SetDescriptorText(TEXT_PRODUCT, o.product, o.codePage, t, error) ||
        !SetDescriptorText(TEXT_PASSWORD, o.password, o.codePage, t, error) ||
        !SetDescriptorText(TEXT_COMMAND, o.command, o.codePage, t, error) ||
        !SetDescriptorText(TEXT_PREFIX, o.prefix, o.codePage, t, error))
        return false;
    t->exitCodes = o.exitCodes;
    // The stub cuts the prefix's length from every directory part; a prefix
    // that is not a whole directory would cut into a name.
    if (!t->prefix.empty() && t->prefix.back() != '\\') {
        *error = "--prefix " + Quote(o.prefix) + " must end with a backslash";
        return false;
    }
    return true;
}

PackageMetadata PlaceholderMetadata(const BuildOptions& o, const std::vector<SourceFile>& files) {
    PackageMetadata m;
    m.codePage = (uint32_t)o.codePage;
    m.toolVersion = SFXPACK_VERSION;
    m.haveEpoch = o.haveEpoch;
    m.sourceDateEpoch = o.sourceDateEpoch;
    m.recordCrcs.assign(files.size(), 0);
    // Which files are chunked, and into how many chunks, their sizes say.
    for (size_t i = 0; i < files.size(); ++i) {
        uint32_t chunks = FileChunkCount(files[i].size, o.wholeFiles);
        if (chunks == 0) continue;
        ChunkIndexEntry e;
        e.record = (uint32_t)i;
        e.chunkSize = CHUNK_SIZE;
        e.offsets.assign(chunks, 0);
        m.chunks.push_back(e);
    }
    return m;
}

// The version information a build writes: with --version-info or
// --product, ProductName defaulting to the product, OriginalFilename to
// the package's file name and FileDescription (what Task Manager and the
// elevation prompt show) to the product name; without either, none (the
// stub has none).
bool StubSettingsOf(const BuildOptions& o, StubSettings* s, std::string* error) {
    s->executionLevel = o.executionLevel;
    s->haveIcon = o.haveIcon;
    s->icon = o.icon;
    s->languages = o.languages;
    s->versionInfo.language = o.languages.empty() ? (uint16_t)VERSION_LANGUAGE : o.languages[0]->langId;
    s->haveVersionInfo = !o.versionInfo.empty() || !o.product.empty();
    if (!s->haveVersionInfo) return true;
    VersionInfo& v = s->versionInfo;
    v.Set("ProductName", o.product);
    v.Set("OriginalFilename", os::Utf8(os::Path(o.output).filename()));
    if (!ApplyVersionAssignments(o.versionInfo, &v, error)) return false;
    DefaultFileDescription(o.versionInfo, &v);
    return true;
}

// The records into the temporary output, below the format's limit (every
// size and offset of a package is a signed 32-bit field), and through the
// sums of the record stream. A record whose sizes are patched at its end is
// summed once it is complete, read back from the output.
class PackageStream : public RecordStream {
public:
    PackageStream(const BuildOptions& o, const std::vector<SourceFile>& files, TempOutput* out, uint64_t start,
                  std::string* error)
        : sums(start), o_(o), files_(files), out_(out), position_(start), error_(error),
          bar_(o.diag, o.progress, InputBytes(files)) {}

    void BeginRecord(size_t, bool patched) override {
        patched_ = patched;
        recordStart_ = position_;
    }
    bool Append(const unsigned char* data, size_t n, size_t file) override {
        if (position_ + n > o_.packageSizeMax) {
            *error_ = o_.output + ": the package would pass " + std::to_string(o_.packageSizeMax) +
                      " bytes, the most the format holds (at " + files_[file].display + ", byte " +
                      std::to_string(position_ + n) + ")";
            refused = true;
            exitCode = EXIT_BAD_INPUT;
            return false;
        }
        if (!out_->Write(data, n, error_, o_.output)) {
            refused = true;
            return false;
        }
        if (!patched_) sums.Add(data, n);
        position_ += n;
        return true;
    }
    bool Patch(uint64_t position, const unsigned char* data, size_t n) override {
        if (out_->WriteAt(position, data, n, error_, o_.output)) return true;
        refused = true;
        return false;
    }
    uint64_t Position() const override { return position_; }
    bool RecordDone(size_t, int32_t dataSize) override {
        totalBlocks += BlockCount(dataSize);
        if (patched_) {
            std::vector<unsigned char> piece(READ_BACK_PIECE);
            for (uint64_t at = recordStart_; at < position_;) {
                size_t n = (size_t)std::min<uint64_t>(piece.size(), position_ - at);
                if (!out_->ReadAt(at, piece.data(), n, error_, o_.output)) {
                    refused = true;
                    return false;
                }
                sums.Add(piece.data(), n);
                at += n;
            }
        }
        sums.EndRecord();
        return true;
    }
    void Progress(uint64_t inputBytes, size_t done) override {
        bar_.Update(inputBytes, (uint32_t)done, (uint32_t)files_.size());
    }

    RecordStreamSums sums;
    int64_t totalBlocks = 0;
    bool refused = false;  // the stream stopped the build; the why is in *error
    int exitCode = EXIT_IO;

private:
    enum { READ_BACK_PIECE = 1 << 20 };
    static uint64_t InputBytes(const std::vector<SourceFile>& files) {
        uint64_t total = 0;
        for (const SourceFile& f : files) total += f.size;
        return total;
    }
    const BuildOptions& o_;
    const std::vector<SourceFile>& files_;
    TempOutput* out_;
    uint64_t position_;
    std::string* error_;
    ProgressBar bar_;
    bool patched_ = false;
    uint64_t recordStart_ = 0;
};

// Pieces of work beyond one per file: the chunks of big files, which the
// threads share too.
size_t CompressionPieces(const BuildOptions& o, const std::vector<SourceFile>& files) {
    size_t n = 0;
    for (const SourceFile& f : files) n += FileChunkCount(f.size, o.wholeFiles);
    return n;
}

// Everything about the options that can be checked before the source is
// read: the code page, the level, the texts, the stub and what goes into
// its image, the signing options, where the package goes.
int CheckOptions(const BuildOptions& o, DescriptorTexts* t, StubSettings* settings, std::string* error) {
    if (o.level < 0 || o.level > MAX_LEVEL) {
        *error = "--level " + std::to_string(o.level) + " is outside 0..12";
        return EXIT_BAD_INPUT;
    }
    if (!CheckTexts(o, t, error)) return EXIT_BAD_INPUT;
    if (!CheckBareStub(o.stub, o.stubName, o.key, error)) return EXIT_BAD_INPUT;
    if (!o.executionLevel.empty() && !ExecutionLevelKnown(o.executionLevel)) {
        *error = "unknown execution level " + o.executionLevel;
        return EXIT_BAD_INPUT;
    }
    if (!StubSettingsOf(o, settings, error)) return EXIT_BAD_INPUT;
    if (!CheckSignOptions(o.sign, error)) return EXIT_BAD_INPUT;
    return CheckBuildTargets(o, error);
}

// The files to package, checked; their warnings said (or, with --strict,
// refused).
int ChooseFiles(const BuildOptions& o, const DescriptorTexts& t, std::vector<SourceFile>* files, BuildReport* report,
                std::string* error) {
    int rc = ScanSource(o, t.prefix, files, report, error);
    if (rc != EXIT_OK_CODE) return rc;
    if (files->size() > 0x7FFFFFFFu) {
        *error = o.sourceDir + ": too many files";
        return EXIT_BAD_INPUT;
    }
    CheckCommand(t.command, o.codePage, *files, report);
    CheckLanguages(o.languages, t.product, o.codePage, &report->warnings);
    report->inputBytes = 0;
    for (const SourceFile& f : *files) report->inputBytes += f.size;
    if (o.strict && !report->warnings.empty()) {
        *error = StrictError(report->warnings);
        return EXIT_BAD_INPUT;
    }
    PrintWarnings(o.diag, report->warnings);
    return EXIT_OK_CODE;
}

// The image, then the records as they are compressed, then the image again,
// finished (descriptor, metadata with the digest, checksum); signed and
// renamed into place.
int WritePackage(const BuildOptions& o, const DescriptorTexts& t, const std::vector<SourceFile>& files,
                 PreparedStub* image, PackageMetadata* metadata, BuildReport* report, std::string* error) {
    TempOutput out;
    if (!out.Open(o.output, error)) return EXIT_IO;
    if (!out.Write(image->image.data(), image->image.size(), error, o.output)) return EXIT_IO;
    int jobs = os::WorkerCount(o.jobs, files.size() + CompressionPieces(o, files));
    PackageStream stream(o, files, &out, image->image.size(), error);
    int exitCode = EXIT_IO;
    if (!CompressAll(o, files, jobs, &stream, &report->chunked, error, &exitCode))
        return stream.refused ? stream.exitCode : exitCode;
    uint64_t packageSize = stream.Position();

    unsigned char descriptor[DESCRIPTOR_SIZE];
    EncodeFinishedDescriptor(t, (int32_t)image->image.size(), (int32_t)files.size(), (int32_t)packageSize,
                             (int32_t)stream.totalBlocks, o.key, descriptor);
    stream.sums.FillMetadata(metadata);
    metadata->chunks = report->chunked;
    if (!FinishImage(image, descriptor, *metadata, stream.sums, error)) return EXIT_IO;
    if (!out.WriteAt(0, image->image.data(), image->image.size(), error, o.output)) return EXIT_IO;
    if (o.sign.Wanted() && !out.Sign(o.sign, o.output, error)) return EXIT_IO;
    if (!out.Commit(o.output, error)) return EXIT_IO;
    report->records = (uint32_t)files.size();
    report->packageSize = packageSize;
    return EXIT_OK_CODE;
}

}  // namespace

int BuildPackage(const BuildOptions& o, BuildReport* report, std::string* error) {
    if (!CodePageSupported(o.codePage)) {
        *error = "--codepage " + std::to_string(o.codePage) + " is not supported";
        return EXIT_BAD_INPUT;
    }
    DescriptorTexts t;
    StubSettings settings;
    int rc = CheckOptions(o, &t, &settings, error);
    if (rc != EXIT_OK_CODE) return rc;
    // Signing is tried on the bare stub before the source is read: a key
    // that is no key or not the certificate's fails now, not after the
    // compression. A token or the certificate store is tried in a dry run
    // only (it may ask its user for a touch or a PIN for every signature).
    if (o.sign.Wanted() && (o.dryRun || !o.sign.AsksPerSignature()) && !TrySigning(o.sign, o.stub, o.output, error))
        return EXIT_IO;
    std::vector<SourceFile> files;
    rc = ChooseFiles(o, t, &files, report, error);
    if (rc != EXIT_OK_CODE) return rc;
    // Everything that can be checked is checked before a byte is written;
    // what is left (the package's final size, the digest) is known only
    // after compression.
    PackageMetadata metadata = PlaceholderMetadata(o, files);
    PreparedStub image;
    if (!PrepareStubImage(o.stub, settings, metadata, &image, error)) {
        *error = o.stubName + ": " + *error;
        return EXIT_BAD_INPUT;
    }
    // Listed once every check has passed: a dry run that fails prints no
    // records.
    if (o.recordList)
        for (const SourceFile& f : files) std::fprintf(o.recordList, "%s\n", RecordLine(f, o.codePage).c_str());
    if (o.dryRun) {
        report->records = (uint32_t)files.size();
        return EXIT_OK_CODE;
    }
    return WritePackage(o, t, files, &image, &metadata, report, error);
}

}  // namespace sfxpack
