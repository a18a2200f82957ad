// SPDX-License-Identifier: Zlib
// Records, stored archives and record streams written by hand.
#include "tests/support/package_bytes.h"

#include <string.h>

#include "base/little_endian.h"
#include "package/descriptor.h"
#include "package/record.h"
#include "tests/support/zip_fixture.h"

// Assembles package bytes from the inside out: content becomes a one-member stored ZIP, the ZIP
// becomes the data of a record, and records are appended to one stream. PackageBuilder counts
// records and blocks as they are added, so Describe covers only what was added before it is
// called. AddRaw takes record bytes as they are, without the earlier steps.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members,
                      uint32_t externalAttributes) {
    std::vector<ZipEntry> entries;
    for (const auto& [name, data] : members) {
        ZipEntry e = ZipStored(name, data);
        e.modTime = (uint16_t)(SAMPLE_DOS_TIME >> 16);
        e.modDate = (uint16_t)(SAMPLE_DOS_TIME & 0xFFFF);
        e.externalAttributes = externalAttributes;
        entries.push_back(e);
    }
    return ZipBuild(entries).bytes;
}

std::string RawRecord(int32_t nameLength, const std::string& name, uint32_t dosDateTime, int32_t dataSize,
                      const std::string& data) {
    // The header has room for the name's real bytes, whatever `nameLength` claims, so a false
    // length changes only the field.
    std::string r(RECORD_HEADER_FIXED + name.size(), '\0');
    unsigned char* h = (unsigned char*)&r[0];
    EncodeRecordHeaderWith(scrambleKey, name.data(), (uint32_t)name.size(), dosDateTime, dataSize, h);
    // The length field may say something else than the name's bytes.
    WriteLE32(h, (uint32_t)nameLength);
    return r + data;
}

std::string RecordBytes(const std::string& storedName, uint32_t dosDateTime, const std::string& data) {
    return RawRecord((int32_t)storedName.size(), storedName, dosDateTime, (int32_t)data.size(), data);
}

void PackageBuilder::Add(const std::string& storedName, const std::string& content, uint32_t dosDateTime) {
    // For `dir\a.txt` the member is `a.txt`; without a backslash it is the whole stored name.
    size_t slash = storedName.rfind('\\');
    AddNamed(storedName, slash == std::string::npos ? storedName : storedName.substr(slash + 1), content,
             dosDateTime);
}

void PackageBuilder::AddNamed(const std::string& storedName, const std::string& memberName,
                              const std::string& content, uint32_t dosDateTime) {
    std::string zip = StoredZip({{memberName, content}}, memberAttributes);
    // The block share comes from the archive's size, ZIP headers included, not from the content's.
    AddRaw(RecordBytes(storedName, dosDateTime, zip), BlockCount((int32_t)zip.size()));
}

void PackageBuilder::AddRaw(const std::string& record, int32_t recordBlocks) {
    stream += record;
    ++records;
    blocks += recordBlocks;
}

PackageDescriptor PackageBuilder::Describe(int32_t dataOffset) const {
    PackageDescriptor d;
    // Zeroing first also ends both strings below: each copy stops one byte short of its field, so
    // a longer text is cut but still terminated.
    memset(&d, 0, sizeof d);
    d.magic = DESCRIPTOR_MAGIC;
    d.version = DESCRIPTOR_VERSION;
    d.dataOffset = dataOffset;
    d.recordCount = records;
    d.packageSize = dataOffset + (int32_t)stream.size();
    d.totalBlocks = blocks < 1 ? 1 : blocks;
    strncpy(d.command, command.c_str(), sizeof d.command - 1);
    strncpy(d.pathPrefix, pathPrefix.c_str(), sizeof d.pathPrefix - 1);
    return d;
}
