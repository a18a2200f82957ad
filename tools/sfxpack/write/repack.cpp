// SPDX-License-Identifier: Zlib
// repack: read the package, carry its settings over with the changes asked
// for, prepare the new image, copy the records, finish the image.
#include "sfxpack/write/repack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/texts.h"
#include "sfxpack/read/chunk_proof.h"
#include "sfxpack/image/manifest_level.h"
#include "sfxpack/base/messages.h"
#include "sfxpack/image/package_identity.h"
#include "sfxpack/base/package_limits.h"
#include "sfxpack/read/package_source.h"
#include "sfxpack/image/pe_image.h"
#include "sfxpack/image/stub_image.h"
#include "sfxpack/write/temp_output.h"
#include "sfxpack/image/text_resources.h"

namespace sfxpack {
namespace {

// Records are copied in pieces of this size.
enum { COPY_PIECE = 1 << 20 };

// The texts the new descriptor gets: the package's own, those asked for
// changed.
bool NewTexts(const RepackOptions& o, const PackageDescriptor& d, int codePage, DescriptorTexts* t,
              std::string* error) {
    t->product = d.productName;
    t->password = d.password;
    t->command = d.command;
    t->prefix = d.pathPrefix;
    // Kept as it stands, a value no tool writes included.
    t->exitCodes = o.setExitCodes ? o.exitCodes : d.reserved;
    return (!o.setProduct || SetDescriptorText(TEXT_PRODUCT, o.product, codePage, t, error)) &&
           (!o.setPassword || SetDescriptorText(TEXT_PASSWORD, o.password, codePage, t, error)) &&
           (!o.setCommand || SetDescriptorText(TEXT_COMMAND, o.command, codePage, t, error));
}

// The package's own version strings that hold a build's defaults follow
// what they were made from, unless given anew: an OriginalFilename that is
// the package's file name becomes the output's (the one the package was
// built as; another one was set on purpose and stays), a FileDescription
// that is the product name follows a new product name.
void FollowDefaults(const RepackOptions& o, const std::string& outputName, VersionInfo* v) {
    const std::string inputName = os::Utf8(os::Path(o.package).filename());
    const std::string* original = v->Get("OriginalFilename");
    if (original && *original == inputName && !VersionNameGiven(o.versionInfo, "OriginalFilename"))
        v->Set("OriginalFilename", outputName);
    // The new product name: --product, or ProductName given (the last one).
    bool newProduct = o.setProduct;
    std::string product = o.product;
    for (const auto& kv : o.versionInfo)
        if (kv.first == "ProductName") {
            newProduct = true;
            product = kv.second;
        }
    const std::string* description = v->Get("FileDescription");
    const std::string* oldProduct = v->Get("ProductName");
    if (newProduct && description && oldProduct && *description == *oldProduct &&
        !VersionNameGiven(o.versionInfo, "FileDescription"))
        v->Set("FileDescription", product);
}

// The languages of the new image: those asked for, translated from the
// Spanish texts of the image or else of the (new or built-in) stub; with
// another stub and none asked for, the package's own, made again on it.
bool LanguagesOf(const RepackOptions& o, const std::vector<unsigned char>& oldImage, StubSettings* s,
                 std::string* error) {
    s->textSource = o.haveStub ? &o.stub : &o.builtInStub;
    if (!o.languages.empty() || !o.haveStub) {
        s->languages = o.languages;
        return true;
    }
    std::vector<Resource> list;
    if (!ReadResources(oldImage.data(), oldImage.size(), &list, error)) return false;
    for (const std::string& code : ReadLanguages(list)) {
        const Language* l = FindLanguage(code);
        if (l == nullptr) {
            *error = "the package's texts in language " + code +
                     " are not among sfxpack's; name the new stub's languages with --language";
            return false;
        }
        s->languages.push_back(l);
    }
    return true;
}

// The settings the new image gets: what was asked for, and with another
// stub what the package's own image carried.
bool SettingsOf(const RepackOptions& o, const std::vector<unsigned char>& oldImage, StubSettings* s,
                std::string* error) {
    Branding old = ReadBranding(oldImage.data(), oldImage.size());
    if (!LanguagesOf(o, oldImage, s, error)) return false;
    s->executionLevel = o.executionLevel;
    if (o.haveStub && s->executionLevel.empty()) {
        std::string level, why;
        if (ReadExecutionLevel(oldImage, &level, &why)) s->executionLevel = level;
    }
    if (o.stockIcon) {
        Branding stock = ReadBranding(o.builtInStub.data(), o.builtInStub.size());
        s->haveIcon = stock.haveIcon;
        s->icon = stock.icon;
    } else if (o.haveIcon) {
        s->haveIcon = true;
        s->icon = o.icon;
    } else if (o.haveStub && old.haveIcon) {
        Branding stock = ReadBranding(o.builtInStub.data(), o.builtInStub.size());
        if (!stock.haveIcon || !SameIconImages(stock.icon, old.icon)) {
            s->haveIcon = true;
            s->icon = old.icon;
        }
    }
    // Version information: the package's own, changed as asked; a package
    // without it gets it as a build would, for --version-info or --product.
    if (o.noVersionInfo) {
        s->dropVersionInfo = true;
        return true;
    }
    bool changes = !o.versionInfo.empty() || o.setProduct;
    s->haveVersionInfo = old.haveVersionInfo || changes;
    if (!s->haveVersionInfo) return true;
    VersionInfo& v = s->versionInfo;
    const std::string outputName = os::Utf8(os::Path(o.output).filename());
    if (old.haveVersionInfo) {
        v = old.versionInfo;
        FollowDefaults(o, outputName, &v);
    } else {
        v.Set("OriginalFilename", outputName);
        // New version information in the package's fallback language.
        const Language* fallback = old.languages.empty() ? nullptr : FindLanguage(old.languages[0]);
        if (fallback != nullptr) v.language = fallback->langId;
    }
    if (o.setProduct) v.Set("ProductName", o.product);
    if (!o.languages.empty()) v.language = o.languages[0]->langId;
    if (!ApplyVersionAssignments(o.versionInfo, &v, error)) return false;
    // New version information gets a build's default; a package's own
    // keeps what it has.
    if (!old.haveVersionInfo) DefaultFileDescription(o.versionInfo, &v);
    return true;
}

bool IsSigned(const std::vector<unsigned char>& image) {
    PeHeaders h;
    std::string why;
    return ReadPeHeaders(image.data(), image.size(), &h, &why) && h.DirSize(PE_DIR_SECURITY, image) != 0;
}

// The package, read and scanned; only one the stub reads through without a
// problem is repacked.
int ReadPackage(const RepackOptions& o, PackageSource* source, PackageScan* s, std::string* error) {
    if (!source->Open(o.package, error)) return EXIT_IO;
    ScanPackage(*source, o.scan, s);
    if (s->descriptorFound && s->walkComplete && s->problems.empty()) return EXIT_OK_CODE;
    const Problem* p = s->problems.empty() ? nullptr : &s->problems[0];
    *error = o.package + ": not a package sfxpack can repack" +
             (p ? ": " + (p->record ? "record " + std::to_string(p->record) + ": " : std::string()) + p->text
                : std::string());
    return EXIT_BAD_INPUT;
}

// The package's chunk index, each entry on trial: an entry that does not
// prove itself would let extract write other bytes than the stub, so it is
// left out (the member is then read in one stream), and said. The records
// themselves are copied as they are, so the digest and CRCs still hold.
std::vector<ChunkIndexEntry> ProvedChunks(const PackageSource& source, const PackageScan& s,
                                          std::vector<std::string>* dropped) {
    std::vector<ChunkIndexEntry> kept;
    for (const ChunkIndexEntry& m : s.identity.metadata.chunks) {
        std::string why = "it names no record of the package";
        std::string label = "record " + std::to_string((uint64_t)m.record + 1);
        if (m.record < s.records.size()) {
            const RecordView& v = s.records[m.record];
            label += " (" + Shown(DisplayName(v.rec.name, s.identity.codePage)) + ")";
            why = !v.oneMember ? "its archive has not one member"
                               : ProveMemberChunks(source, v.dataOffset, (uint64_t)v.rec.dataSize, v.zip.entries[0], m);
        }
        if (why.empty()) kept.push_back(m);
        else dropped->push_back(label + ": " + why);
    }
    return kept;
}

// What the new package is made of besides its records.
struct NewImage {
    DescriptorTexts texts;
    std::vector<unsigned char> oldImage;  // the package's own, up to its records
    PackageMetadata metadata;
    bool metadataCarried = false;         // the package's own (its digest still holds)
    PreparedStub image;
    uint64_t packageSize = 0;
};

// The new texts, settings and metadata, and the image prepared with them.
int PrepareNewImage(const RepackOptions& o, const PackageSource& source, const PackageScan& s, NewImage* n,
                    std::vector<std::string>* chunksDropped, std::string* error) {
    const PackageDescriptor& d = s.descriptor;
    const int codePage = s.identity.codePage;
    if (!NewTexts(o, d, codePage, &n->texts, error)) return EXIT_BAD_INPUT;
    n->oldImage.resize((size_t)d.dataOffset);
    if (!source.ReadAt(0, n->oldImage.data(), n->oldImage.size())) {
        *error = o.package + ": " + std::strerror(errno);
        return EXIT_IO;
    }
    if (o.haveStub && !CheckBareStub(o.stub, o.stubName, o.scan.key, error)) return EXIT_BAD_INPUT;
    StubSettings settings;
    if (!SettingsOf(o, n->oldImage, &settings, error)) return EXIT_BAD_INPUT;
    if (!CheckSignOptions(o.sign, error)) return EXIT_BAD_INPUT;
    // The metadata: the package's own when it has one (the records are
    // copied as they are, so its digest, CRCs and chunk index still hold),
    // else made from the records as they are copied.
    n->metadataCarried = s.identity.metadataFound;
    if (n->metadataCarried) {
        n->metadata = s.identity.metadata;
        n->metadata.chunks = ProvedChunks(source, s, chunksDropped);
    } else {
        n->metadata.codePage = (uint32_t)codePage;
        n->metadata.recordCrcs.assign(s.records.size(), 0);
    }
    n->metadata.toolVersion = SFXPACK_VERSION;
    std::string why;
    if (!PrepareStubImage(o.haveStub ? o.stub : n->oldImage, settings, n->metadata, &n->image, &why)) {
        *error = (o.haveStub ? o.stubName : o.package) + ": " + why;
        return EXIT_BAD_INPUT;
    }
    n->packageSize = n->image.image.size() + (s.recordsEnd - (uint64_t)d.dataOffset);
    if (n->packageSize >= SIZE_LIMIT) {
        *error = o.output + ": the package would reach 2 GiB";
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK_CODE;
}

// Every record byte for byte into `out`, through the sums.
int CopyRecords(const RepackOptions& o, const PackageSource& source, const PackageScan& s, TempOutput* out,
                RecordStreamSums* sums, std::string* error) {
    std::vector<unsigned char> piece(COPY_PIECE);
    for (const RecordView& v : s.records) {
        const uint64_t end = v.dataOffset + (uint64_t)v.rec.dataSize;
        for (uint64_t at = v.offset; at < end;) {
            size_t n = (size_t)std::min<uint64_t>(COPY_PIECE, end - at);
            if (!source.ReadAt(at, piece.data(), n)) {
                *error = o.package + ": " + std::strerror(errno);
                return EXIT_IO;
            }
            if (!out->Write(piece.data(), n, error, o.output)) return EXIT_IO;
            sums->Add(piece.data(), n);
            at += n;
        }
        sums->EndRecord();
    }
    return EXIT_OK_CODE;
}

}  // namespace

int RepackPackage(const RepackOptions& o, RepackReport* report, std::string* error) {
    // The package is read in pieces: what a repack holds does not grow with it.
    // It is closed before the new package is renamed into place, which may
    // be over it (Windows renames no file that is open).
    // Where it goes is checked before the package is read.
    OutputFile target;
    int rc = ResolveOutputFile(o.output, &target, error);
    if (rc != EXIT_OK_CODE) return rc;
    auto source = std::make_unique<PackageSource>();
    PackageScan s;
    rc = ReadPackage(o, source.get(), &s, error);
    if (rc != EXIT_OK_CODE) return rc;
    NewImage n;
    rc = PrepareNewImage(o, *source, s, &n, &report->chunkIndexDropped, error);
    if (rc != EXIT_OK_CODE) return rc;

    TempOutput out;
    PreparedStub& image = n.image;
    if (!out.Open(o.output, error)) return EXIT_IO;
    if (!out.Write(image.image.data(), image.image.size(), error, o.output)) return EXIT_IO;
    RecordStreamSums sums(image.image.size(), !n.metadataCarried);
    rc = CopyRecords(o, *source, s, &out, &sums, error);
    if (rc != EXIT_OK_CODE) return rc;
    if (!n.metadataCarried) sums.FillMetadata(&n.metadata);
    unsigned char descriptor[DESCRIPTOR_SIZE];
    EncodeFinishedDescriptor(n.texts, (int32_t)image.image.size(), s.descriptor.recordCount, (int32_t)n.packageSize,
                             (int32_t)s.blocks, o.scan.key, descriptor);
    if (!FinishImage(&image, descriptor, n.metadata, sums, error)) return EXIT_IO;
    if (!out.WriteAt(0, image.image.data(), image.image.size(), error, o.output)) return EXIT_IO;
    source.reset();
    if (o.sign.Wanted() && !out.Sign(o.sign, o.output, error)) return EXIT_IO;
    if (!out.Commit(o.output, error)) return EXIT_IO;
    report->records = (uint32_t)s.records.size();
    report->packageSize = n.packageSize;
    report->signatureDropped = IsSigned(n.oldImage) && !o.sign.Wanted();
    report->passwordSet = !n.texts.password.empty();
    return EXIT_OK_CODE;
}

}  // namespace sfxpack
