// SPDX-License-Identifier: Zlib
// Preparing and finishing a package's stub image.
#include "sfxpack/image/stub_image.h"

#include <cstring>

#include "archive/crc32.h"
#include "base/texts.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/base/default_key.h"
#include "sfxpack/image/manifest_level.h"
#include "sfxpack/base/package_limits.h"
#include "sfxpack/image/pe_resources.h"
#include "sfxpack/image/pe_writer.h"
#include "sfxpack/image/text_resources.h"

namespace sfxpack {
namespace {

// The language of every resource sfxpack adds: the stub's own (Spanish).
const uint16_t STUB_LANGUAGE = 0x040A;

// Matches on type and name but not on language, so PrepareStubImage drops every copy already
// there. One left behind in STUB_LANGUAGE would clash with the new one, and BuildTree refuses two
// resources alike in type, name and language.
bool IsMetadata(const Resource& r) {
    return r.type.Matches(ResourceKey::Id(METADATA_RESOURCE_TYPE)) &&
           r.name.Matches(ResourceKey::Name(kMetadataResourceName));
}

bool IsVersionInfo(const Resource& r) {
    return r.type.Matches(ResourceKey::Id(RT_VERSION_TYPE)) && r.name.Matches(ResourceKey::Id(VERSION_RESOURCE_ID));
}

// The texts in the languages asked for, made from the image's Spanish ones
// or else the text source's.
bool SetLanguages(std::vector<Resource>* resources, const StubSettings& settings, std::string* error) {
    if (settings.languages.empty()) {
        ShareIdenticalTexts(resources);
        return true;
    }
    TextResources base;
    std::string why;
    // The stub's own texts come first. Their failure goes into `why`, not `error`, because it is
    // final only when the text source cannot stand in for them.
    if (!FindStubTexts(*resources, &base, &why)) {
        std::vector<Resource> source;
        // ReadResources may fill `error`, but `why` then replaces it: the caller is told what the
        // stub lacks. Only a source that reads but has no texts reports its own reason, below.
        if (settings.textSource == nullptr ||
            !ReadResources(settings.textSource->data(), settings.textSource->size(), &source, error))
            return (*error = why, false);
        if (!FindStubTexts(source, &base, error)) return false;
    }
    return ApplyLanguages(resources, settings.languages, base, error);
}

}  // namespace

bool CheckBareStub(const std::vector<unsigned char>& stub, const std::string& name,
                   const unsigned char key[SCRAMBLE_KEY_SIZE], std::string* error) {
    std::string why;
    ResourceLocation loc;
    if (!FindNamedResource(stub.data(), stub.size(), SFX_DESCRIPTOR_TYPE, SFX_DESCRIPTOR_NAME, &loc, &why)) {
        *error = name + ": " + why;
        return false;
    }
    // Must come before the parse, the copy and the descrambling below: they read DESCRIPTOR_SIZE
    // bytes from `d`, while FindNamedResource vouches only for `loc.size` bytes lying inside the
    // image.
    if (loc.size < DESCRIPTOR_SIZE) {
        *error = name + ": the descriptor resource holds " + std::to_string(loc.size) + " bytes, not 404";
        return false;
    }
    const unsigned char* d = stub.data() + loc.fileOffset;
    PackageDescriptor placeholder;
    // `rc` is not tested at once. Magic and version are looked at first, so that a foreign format
    // gets its own message; after that, EXTRACT_NO_RECORDS is the result wanted here, since a bare
    // stub has no records.
    ExtractResult rc = ParseDescriptorWith(key, d, DESCRIPTOR_SIZE, &placeholder);
    if (placeholder.magic != DESCRIPTOR_MAGIC || placeholder.version != DESCRIPTOR_VERSION) {
        *error = name + ": the descriptor resource is not a version 6 descriptor";
        return false;
    }
    if (rc != EXTRACT_NO_RECORDS || placeholder.recordCount != 0) {
        *error = name + ": already a package (it has records); use a bare stub";
        return false;
    }
    // The placeholder's texts are scrambled empty fields: with another key
    // they descramble to noise, and every package would be unreadable.
    unsigned char field[PREFIX_FIELD_SIZE];
    // Descrambling works in place, so it runs on a copy and leaves the caller's stub as it was.
    std::memcpy(field, d + DESC_PREFIX_OFS, PREFIX_FIELD_SIZE);
    DescrambleWith(key, field, PREFIX_FIELD_SIZE);
    for (unsigned char c : field) {
        if (c != 0) {
            // With the built-in key the stub was made with another; with a
            // key given, that key is not the stub's.
            bool builtIn = std::memcmp(key, kDefaultScrambleKey, SCRAMBLE_KEY_SIZE) == 0;
            *error = name + (builtIn ? ": its descriptor does not descramble with the built-in key "
                                       "(" SFXPACK_DEFAULT_KEY_HEX "); pass the stub's key with --scramble-key"
                                     : ": its descriptor does not descramble with the key given with "
                                       "--scramble-key; that is not the key this stub was made with");
            return false;
        }
    }
    if (stub.size() >= SIZE_LIMIT) {
        *error = name + ": too large";
        return false;
    }
    return true;
}

// Converts the text, then measures it. On false for length, `texts` already holds the text that is
// too long, so the caller must stop there and not go on to EncodeFinishedDescriptor.
bool SetDescriptorText(DescriptorText which, const std::string& utf8, int codePage, DescriptorTexts* texts,
                       std::string* error) {
    struct Field {
        const char* what;
        size_t max;  // the field less its NUL
        std::string DescriptorTexts::*text;
    };
    // Indexed by `which`: the rows must stay in the order of the DescriptorText values.
    static const Field kFields[] = {
        {"--product", PRODUCT_FIELD_SIZE - 1, &DescriptorTexts::product},
        {"the password", PASSWORD_FIELD_SIZE - 1, &DescriptorTexts::password},
        {"--run", COMMAND_FIELD_SIZE - 1, &DescriptorTexts::command},
        {"--prefix", PREFIX_FIELD_SIZE - 1, &DescriptorTexts::prefix},
    };
    const Field& f = kFields[which];
    std::string& out = texts->*f.text;
    if (!Utf8ToCodePage(utf8, codePage, &out)) {
        *error = std::string(f.what) + " \"" + utf8 + "\" cannot be written in code page " + std::to_string(codePage);
        return false;
    }
    // Counts bytes in the target code page, not in UTF-8: in code page 1252 an "ñ" counts as one
    // byte, though it took two in `utf8`.
    if (out.size() > f.max) {
        *error = std::string(f.what) + " is " + std::to_string(out.size()) + " bytes long; at most " +
                 std::to_string(f.max) + " fit";
        return false;
    }
    return true;
}

const char* const kExitCodeModes[] = {"zero", "report", nullptr};

// Any name other than "report" gives the zero mode, so a misspelt name is not noticed here.
int32_t ExitCodeModeValue(const std::string& name) {
    return name == "report" ? DESCRIPTOR_EXIT_CODES_REPORT : DESCRIPTOR_EXIT_CODES_ZERO;
}

// An unknown value is shown along with the mode it is taken for: 7, if neither constant has that
// value, gives "zero (reserved 7)".
std::string ExitCodeModeText(int32_t reserved) {
    if (reserved == DESCRIPTOR_EXIT_CODES_ZERO) return "zero";
    if (reserved == DESCRIPTOR_EXIT_CODES_REPORT) return "report";
    return "zero (reserved " + std::to_string(reserved) + ")";
}

void EncodeFinishedDescriptor(const DescriptorTexts& t, int32_t dataOffset, int32_t records, int32_t packageSize,
                              int32_t totalBlocks, const unsigned char key[SCRAMBLE_KEY_SIZE],
                              unsigned char out[DESCRIPTOR_SIZE]) {
    PackageDescriptor d;
    // Clears the bytes behind each text's NUL as well, so that equal inputs encode to equal
    // descriptors and no stack contents reach the package.
    std::memset(&d, 0, sizeof d);
    d.magic = DESCRIPTOR_MAGIC;
    d.version = DESCRIPTOR_VERSION;
    d.dataOffset = dataOffset;
    d.recordCount = records;
    d.packageSize = packageSize;
    d.totalBlocks = totalBlocks;
    d.reserved = t.exitCodes;
    // Each text fits its field: SetDescriptorText checked it, or it came
    // from one.
    std::memcpy(d.password, t.password.c_str(), t.password.size() + 1);
    // The extra byte is the terminating NUL; kFields keeps room for it by allowing one byte less
    // than the field size.
    std::memcpy(d.command, t.command.c_str(), t.command.size() + 1);
    std::memcpy(d.productName, t.product.c_str(), t.product.size() + 1);
    std::memcpy(d.pathPrefix, t.prefix.c_str(), t.prefix.size() + 1);
    EncodeDescriptorWith(key, &d, out);
}

// `metadata` may still lack its final values, but it must already encode to its final length:
// FinishImage later overwrites it in place and refuses any other size.
bool PrepareStubImage(const std::vector<unsigned char>& stub, const StubSettings& settings,
                      const PackageMetadata& metadata, PreparedStub* out, std::string* error) {
    std::vector<unsigned char> image = stub;
    // Done on the image's bytes before the resources are read, because RewriteResources builds the
    // whole section from the list read below; a later change to `image` would have to be made in
    // that list instead.
    if (!settings.executionLevel.empty() && !SetExecutionLevel(&image, settings.executionLevel, error)) return false;
    std::vector<Resource> resources;
    if (!ReadResources(image.data(), image.size(), &resources, error)) return false;
    if (settings.haveIcon && !ReplaceIconGroup(&resources, STUB_ICON_GROUP, settings.icon, error)) return false;
    std::vector<Resource> kept;
    for (Resource& r : resources)
        if (!IsMetadata(r) && !((settings.haveVersionInfo || settings.dropVersionInfo) && IsVersionInfo(r)))
            kept.push_back(std::move(r));
    // After the filter: resources that share data name others by index.
    if (!SetLanguages(&kept, settings, error)) return false;
    if (settings.haveVersionInfo) {
        Resource v;
        v.type = ResourceKey::Id(RT_VERSION_TYPE);
        v.name = ResourceKey::Id(VERSION_RESOURCE_ID);
        v.language = settings.versionInfo.language;
        v.data = EncodeVersionInfo(settings.versionInfo);
        kept.push_back(std::move(v));
    }
    Resource m;
    m.type = ResourceKey::Id(METADATA_RESOURCE_TYPE);
    m.name = ResourceKey::Name(kMetadataResourceName);
    m.language = STUB_LANGUAGE;
    m.data = EncodeMetadata(metadata);
    // Added last, since `dataFileOffsets.back()` is taken as its place below, and copied rather
    // than moved, since `m.data.size()` is still needed. Appending also leaves the indexes in
    // `sharesDataWith` valid.
    kept.push_back(m);

    RewrittenImage rewritten;
    if (!RewriteResources(image, kept, &rewritten, error)) return false;
    // The descriptor moved with the rest of the section: found again as the
    // stub finds it (the first language of MYRESOURCE; a bare stub has one).
    ResourceLocation loc;
    if (!FindNamedResource(rewritten.image.data(), rewritten.image.size(), SFX_DESCRIPTOR_TYPE, SFX_DESCRIPTOR_NAME,
                           &loc, error))
        return false;
    if (loc.size < DESCRIPTOR_SIZE) {
        *error = "the descriptor resource holds " + std::to_string(loc.size) + " bytes, not 404";
        return false;
    }
    out->image = std::move(rewritten.image);
    out->descriptorOffset = loc.fileOffset;
    out->metadataOffset = rewritten.dataFileOffsets.back();
    out->metadataSize = m.data.size();
    out->checksumOffset = rewritten.headers.checksumOffset;
    return true;
}

// The checksum starts at the stream's place in the file: a PE checksum adds 16-bit words, so a
// byte's weight depends on whether its offset is even or odd.
RecordStreamSums::RecordStreamSums(uint64_t dataOffset, bool digest) : digest_(digest), checksum_(dataOffset) {}

void RecordStreamSums::Add(const unsigned char* p, size_t n) {
    checksum_.Add(p, n);
    if (!digest_) return;
    sha_.Update(p, n);
    for (size_t done = 0; done < n;) {
        // The CRC takes a 32-bit length, so large buffers go in pieces of at most 1 GiB:
        // 0x90000000 bytes become 0x40000000, 0x40000000 and 0x10000000.
        uint32_t piece = n - done > 0x40000000u ? 0x40000000u : (uint32_t)(n - done);
        crc_ = Crc32Update(crc_, p + done, piece);
        done += piece;
    }
}

// To be called after a record's last Add. It files the running CRC, in stream order, and restarts
// it at 0; the SHA digest runs on across records.
void RecordStreamSums::EndRecord() {
    if (!digest_) return;
    crcs_.push_back(crc_);
    crc_ = 0;
}

// Finishes the hash, so it belongs after the last Add and EndRecord and before FinishImage encodes
// the metadata. Without digests `m` is left untouched.
void RecordStreamSums::FillMetadata(PackageMetadata* m) {
    if (!digest_) return;
    sha_.Final(m->recordDigest);
    m->recordCrcs = crcs_;
}

// Patches descriptor, metadata and checksum at the offsets PrepareStubImage noted; the image keeps
// its length, so the records' offsets hold. The checksum comes last because it covers the other
// two.
bool FinishImage(PreparedStub* stub, const unsigned char descriptor[DESCRIPTOR_SIZE], const PackageMetadata& metadata,
                 const RecordStreamSums& sums, std::string* error) {
    std::vector<unsigned char> encoded = EncodeMetadata(metadata);
    if (encoded.size() != stub->metadataSize) {
        *error = "internal error: the metadata grew from " + std::to_string(stub->metadataSize) + " to " +
                 std::to_string(encoded.size()) + " bytes after the stub was written";
        return false;
    }
    std::vector<unsigned char>& img = stub->image;
    std::memcpy(img.data() + stub->descriptorOffset, descriptor, DESCRIPTOR_SIZE);
    std::memcpy(img.data() + stub->metadataOffset, encoded.data(), encoded.size());
    // The field counts as zero in its own sum, and it still holds the value RewriteResources
    // computed for the stub alone.
    std::memset(img.data() + stub->checksumOffset, 0, 4);
    PeChecksum whole;
    whole.Add(img.data(), img.size());
    // Joins the stub's sum to that of the records behind it, without reading them again. This
    // holds only if `sums` was started at the offset where the image ends.
    whole.Merge(sums.checksum());
    // A PE checksum includes the file's length, hence the end of the record stream rather than the
    // size of `img`.
    uint32_t value = whole.Value(sums.end());
    // Stored low byte first: 0x00012345 becomes 45 23 01 00.
    for (int i = 0; i < 4; ++i) img[stub->checksumOffset + i] = (unsigned char)(value >> (8 * i));
    return true;
}

}  // namespace sfxpack
