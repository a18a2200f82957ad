// repack: read the package, carry its settings over with the changes asked
// for, prepare the new image, copy the records, finish the image.
#include "sfxpack/repack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/texts.h"
#include "sfxpack/build_options.h"
#include "sfxpack/manifest_level.h"
#include "sfxpack/package_identity.h"
#include "sfxpack/package_source.h"
#include "sfxpack/pe_image.h"
#include "sfxpack/stub_image.h"
#include "sfxpack/temp_output.h"

namespace sfxpack {
namespace {

// Records are copied in pieces of this size.
enum { COPY_PIECE = 1 << 20 };

struct Texts {
    std::string product, password, command, prefix;  // in the package's code page
};

bool NewTexts(const RepackOptions& o, const PackageDescriptor& d, int codePage, Texts* t, std::string* error) {
    t->product = d.productName;
    t->password = d.password;
    t->command = d.command;
    t->prefix = d.pathPrefix;
    return (!o.setProduct ||
            ConvertDescriptorText("--product", o.product, codePage, PRODUCT_FIELD_SIZE - 1, &t->product, error)) &&
           (!o.setPassword ||
            ConvertDescriptorText("the password", o.password, codePage, PASSWORD_FIELD_SIZE - 1, &t->password, error)) &&
           (!o.setCommand || ConvertDescriptorText("--run", o.command, codePage, COMMAND_FIELD_SIZE - 1, &t->command, error));
}

bool SameImages(const IconFile& a, const IconFile& b) {
    if (a.images.size() != b.images.size()) return false;
    for (size_t i = 0; i < a.images.size(); ++i)
        if (a.images[i].data != b.images[i].data) return false;
    return true;
}

// The settings the new image gets: what was asked for, and with another
// stub what the package's own image carried.
bool SettingsOf(const RepackOptions& o, const std::vector<unsigned char>& oldImage, StubSettings* s,
                std::string* error) {
    Branding old = ReadBranding(oldImage.data(), oldImage.size());
    s->executionLevel = o.executionLevel;
    if (o.haveStub && s->executionLevel.empty()) {
        std::string level, why;
        if (ReadExecutionLevel(oldImage, &level, &why)) s->executionLevel = level;
    }
    if (o.haveIcon) {
        s->haveIcon = true;
        s->icon = o.icon;
    } else if (o.haveStub && old.haveIcon) {
        Branding stock = ReadBranding(o.builtInStub.data(), o.builtInStub.size());
        if (!stock.haveIcon || !SameImages(stock.icon, old.icon)) {
            s->haveIcon = true;
            s->icon = old.icon;
        }
    }
    // Version information: the package's own, changed as asked; a package
    // without it gets it as a build would, for --version-info or --product.
    bool changes = !o.versionInfo.empty() || o.setProduct;
    s->haveVersionInfo = old.haveVersionInfo || changes;
    if (!s->haveVersionInfo) return true;
    VersionInfo& v = s->versionInfo;
    if (old.haveVersionInfo) {
        v = old.versionInfo;
    } else {
        v.Set("OriginalFilename", os::Utf8(os::Path(o.output).filename()));
    }
    if (o.setProduct) v.Set("ProductName", o.product);
    return ApplyVersionAssignments(o.versionInfo, &v, error);
}

bool IsSigned(const std::vector<unsigned char>& image) {
    PeHeaders h;
    std::string why;
    return ReadPeHeaders(image.data(), image.size(), &h, &why) && h.DirSize(PE_DIR_SECURITY, image) != 0;
}

}  // namespace

int RepackPackage(const RepackOptions& o, RepackReport* report, std::string* error) {
    // The package is read in pieces: what a repack holds does not grow with it.
    // It is closed before the new package is renamed into place, which may
    // be over it (Windows renames no file that is open).
    auto owned = std::make_unique<PackageSource>();
    PackageSource& source = *owned;
    if (!source.Open(o.package, error)) return EXIT_IO;
    PackageScan s;
    ScanPackage(source, o.scan, &s);
    if (!s.descriptorFound || !s.walkComplete || !s.problems.empty()) {
        const Problem* p = s.problems.empty() ? nullptr : &s.problems[0];
        *error = o.package + ": not a package sfxpack can repack" +
                 (p ? ": " + (p->record ? "record " + std::to_string(p->record) + ": " : std::string()) + p->text
                    : std::string());
        return EXIT_BAD_INPUT;
    }
    const PackageDescriptor& d = s.descriptor;
    const int codePage = s.identity.codePage;
    Texts t;
    if (!NewTexts(o, d, codePage, &t, error)) return EXIT_BAD_INPUT;
    std::vector<unsigned char> oldImage((size_t)d.dataOffset);
    if (!source.ReadAt(0, oldImage.data(), oldImage.size())) {
        *error = o.package + ": " + std::strerror(errno);
        return EXIT_IO;
    }
    if (o.haveStub && !CheckBareStub(o.stub, o.stubName, o.scan.key, error)) return EXIT_BAD_INPUT;
    StubSettings settings;
    if (!SettingsOf(o, oldImage, &settings, error)) return EXIT_BAD_INPUT;
    if (!CheckSignOptions(o.sign, error)) return EXIT_BAD_INPUT;

    // The metadata: the package's own when it has one (the records are
    // copied as they are, so its digest, CRCs and chunk index still hold),
    // else made from the records as they are copied.
    const bool carried = s.identity.metadataFound;
    PackageMetadata metadata;
    if (carried) {
        metadata = s.identity.metadata;
    } else {
        metadata.codePage = (uint32_t)codePage;
        metadata.recordCrcs.assign(s.records.size(), 0);
    }
    metadata.toolVersion = SFXPACK_VERSION;
    PreparedStub image;
    std::string why;
    if (!PrepareStubImage(o.haveStub ? o.stub : oldImage, settings, metadata, &image, &why)) {
        *error = (o.haveStub ? o.stubName : o.package) + ": " + why;
        return EXIT_BAD_INPUT;
    }
    const uint64_t recordsStart = (uint64_t)d.dataOffset, recordsLength = s.recordsEnd - recordsStart;
    const uint64_t packageSize = image.image.size() + recordsLength;
    if (packageSize >= SIZE_LIMIT) {
        *error = o.output + ": the package would reach 2 GiB";
        return EXIT_BAD_INPUT;
    }

    TempOutput out;
    if (!out.Open(o.output, error)) return EXIT_IO;
    if (!out.Write(image.image.data(), image.image.size(), error, o.output)) return EXIT_IO;
    RecordStreamSums sums(image.image.size(), !carried);
    std::vector<unsigned char> piece(COPY_PIECE);
    for (const RecordView& v : s.records) {
        const uint64_t end = v.dataOffset + (uint64_t)v.rec.dataSize;
        for (uint64_t at = v.offset; at < end;) {
            size_t n = (size_t)std::min<uint64_t>(COPY_PIECE, end - at);
            if (!source.ReadAt(at, piece.data(), n)) {
                *error = o.package + ": " + std::strerror(errno);
                return EXIT_IO;
            }
            if (!out.Write(piece.data(), n, error, o.output)) return EXIT_IO;
            sums.Add(piece.data(), n);
            at += n;
        }
        sums.EndRecord();
    }
    if (!carried) sums.FillMetadata(&metadata);

    PackageDescriptor nd;
    std::memset(&nd, 0, sizeof nd);
    nd.magic = DESCRIPTOR_MAGIC;
    nd.version = DESCRIPTOR_VERSION;
    nd.dataOffset = (int32_t)image.image.size();
    nd.recordCount = d.recordCount;
    nd.packageSize = (int32_t)packageSize;
    nd.totalBlocks = (int32_t)s.blocks;
    std::memcpy(nd.password, t.password.c_str(), t.password.size() + 1);
    std::memcpy(nd.command, t.command.c_str(), t.command.size() + 1);
    std::memcpy(nd.productName, t.product.c_str(), t.product.size() + 1);
    std::memcpy(nd.pathPrefix, t.prefix.c_str(), t.prefix.size() + 1);
    unsigned char encoded[DESCRIPTOR_SIZE];
    EncodeDescriptorWith(o.scan.key, &nd, encoded);
    if (!FinishImage(&image, encoded, metadata, sums, error)) return EXIT_IO;
    if (!out.WriteAt(0, image.image.data(), image.image.size(), error, o.output)) return EXIT_IO;
    owned.reset();
    if (o.sign.Wanted() && !out.Sign(o.sign, o.output, error)) return EXIT_IO;
    if (!out.Commit(o.output, error)) return EXIT_IO;
    report->records = (uint32_t)s.records.size();
    report->packageSize = packageSize;
    report->signatureDropped = IsSigned(oldImage) && !o.sign.Wanted();
    return EXIT_OK_CODE;
}

}  // namespace sfxpack
