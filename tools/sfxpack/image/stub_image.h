// SPDX-License-Identifier: Zlib
// The stub image of a package, in the two steps of a build around the
// records: prepared before them (the settings that live in the image's
// resources, and the metadata with placeholders of final size), finished
// after them (the descriptor, the metadata with the record digest and the
// chunk offsets, the checksum of the whole package). RecordStreamSums is fed
// the records as they are written.
#ifndef SFXPACK_STUB_IMAGE_H
#define SFXPACK_STUB_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/descriptor.h"
#include "sfxpack/image/icon.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/image/pe_image.h"
#include "sfxpack/base/sha256.h"
#include "sfxpack/image/languages.h"
#include "sfxpack/image/version_info.h"

namespace sfxpack {

// A bare stub: a program whose descriptor resource is the placeholder of
// this scramble key (magic 404, version 6, no records, empty texts), below
// 2 GiB. False with the reason, `name` first.
bool CheckBareStub(const std::vector<unsigned char>& stub, const std::string& name,
                   const unsigned char key[SCRAMBLE_KEY_SIZE], std::string* error);

// The descriptor's four texts, in the package's code page, and the
// exit-code mode its reserved field carries (DESCRIPTOR_EXIT_CODES_*).
struct DescriptorTexts {
    std::string product, password, command, prefix;
    int32_t exitCodes = DESCRIPTOR_EXIT_CODES_ZERO;
};

// The exit-code modes by name, for --exit-code: "zero" (every run exits 0,
// the default) and "report" (the run's outcome), null-terminated.
extern const char* const kExitCodeModes[];
// The field's value for a name of kExitCodeModes.
int32_t ExitCodeModeValue(const std::string& name);
// What info and diff show: "zero", "report", or for a value no tool writes
// "zero (reserved N)", which the stub treats as zero.
std::string ExitCodeModeText(int32_t reserved);
enum DescriptorText { TEXT_PRODUCT, TEXT_PASSWORD, TEXT_COMMAND, TEXT_PREFIX };

// One text from UTF-8 into the package's code page, checked against its
// field's size (the message names it as the command line does: --product,
// the password, --run, --prefix).
bool SetDescriptorText(DescriptorText which, const std::string& utf8, int codePage, DescriptorTexts* texts,
                       std::string* error);

// The descriptor of a finished package, encoded with `key`: its texts, where
// the records begin and how many, the package's size and the records' blocks.
void EncodeFinishedDescriptor(const DescriptorTexts& texts, int32_t dataOffset, int32_t records, int32_t packageSize,
                              int32_t totalBlocks, const unsigned char key[SCRAMBLE_KEY_SIZE],
                              unsigned char out[DESCRIPTOR_SIZE]);

// What the image carries besides the descriptor and the metadata.
struct StubSettings {
    std::string executionLevel;  // empty: the stub's own
    // The package's icon in place of the stub's (icon group SFX_ICON_GROUP, which
    // Explorer shows and the stub's windows load).
    bool haveIcon = false;
    IconFile icon;
    // Version information in place of any the stub has.
    bool haveVersionInfo = false;
    VersionInfo versionInfo;
    // The languages of the stub's texts, the fallback first; empty: the
    // image's own stay.
    std::vector<const Language*> languages;
    // The Spanish texts to translate when the image has none (a package
    // built without Spanish, repacked): a bare stub's image; null: none.
    const std::vector<unsigned char>* textSource = nullptr;
    bool dropVersionInfo = false;  // none at all: the stub's is removed
};

struct PreparedStub {
    std::vector<unsigned char> image;
    uint64_t descriptorOffset = 0;  // file offset of the descriptor's 404 bytes
    uint64_t metadataOffset = 0;    // and of the metadata resource's data
    size_t metadataSize = 0;
    uint64_t checksumOffset = 0;    // of the PE header's CheckSum field
};

// Step 1: the stub's resources written anew with `settings` and `metadata`
// (placeholders), the descriptor placeholder kept for step 2 to fill. The
// stub is checked by the caller (a bare stub with a valid placeholder).
// False with the reason when a setting cannot be applied or the image
// cannot be rewritten.
bool PrepareStubImage(const std::vector<unsigned char>& stub, const StubSettings& settings,
                      const PackageMetadata& metadata, PreparedStub* out, std::string* error);

// Every byte of the record stream, in order: the SHA-256 of the stream, the
// CRC-32 of each record, and the records' share of the PE checksum.
class RecordStreamSums {
public:
    // `dataOffset`: where the stream begins in the package (the image's
    // length). Without `digest` only the checksum is kept (a repack that
    // copies records whose digest the metadata already holds).
    explicit RecordStreamSums(uint64_t dataOffset, bool digest = true);
    void Add(const unsigned char* p, size_t n);  // part of the current record
    void EndRecord();
    void AddRecord(const unsigned char* p, size_t n) {
        Add(p, n);
        EndRecord();
    }
    uint64_t end() const { return checksum_.end(); }
    // The digest and the CRCs into `m` (once, after the last record).
    void FillMetadata(PackageMetadata* m);
    const PeChecksum& checksum() const { return checksum_; }

private:
    bool digest_;
    Sha256 sha_;
    uint32_t crc_ = 0;
    std::vector<uint32_t> crcs_;
    PeChecksum checksum_;
};

// Step 2: the encoded descriptor and the final metadata written over their
// placeholders, and the checksum of the package (image + records) into the
// header. The caller writes the image again over the first bytes of the
// package. False when the metadata no longer has its placeholder's size.
bool FinishImage(PreparedStub* stub, const unsigned char descriptor[DESCRIPTOR_SIZE],
                 const PackageMetadata& metadata, const RecordStreamSums& sums, std::string* error);

}  // namespace sfxpack

#endif
