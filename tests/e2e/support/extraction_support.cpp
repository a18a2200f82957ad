// SPDX-License-Identifier: Zlib
// Packages built, read back and broken for the end-to-end extraction tests.
#include "support/extraction_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"
#include "package/record.h"
#include "tests/support/zip_fixture.h"

namespace e2e {

// Builds packages from source trees and models a built file as a byte string plus the offsets of
// its descriptor and records, so that tests can alter it. Load finds the descriptor and fills the
// record list; the editing methods rely on those offsets and change memory only, until Save writes
// the bytes out. A changed descriptor field reaches the bytes through StoreDescriptor. The
// remaining helpers make expected values, such as times and log bytes, and list what a run left on
// disk.
void WriteTree(const fs::path& dir, const std::vector<SourceFile>& files) {
    fs::create_directories(dir);
    for (const auto& [rel, content] : files) WriteBytes(dir / rel, content);
}

std::string BuildAt(const fs::path& source, const fs::path& package, long long epoch,
                    const std::vector<std::string>& options) {
    fs::create_directories(package.parent_path());
    ProcessResult p = BuildPackage(source, package, options, {{"SOURCE_DATE_EPOCH", std::to_string(epoch)}});
    // Exit code 0 is not enough: the package must also exist before the empty string reports
    // success.
    if (p.exitCode == 0 && fs::exists(package)) return "";
    return "sfxpack build failed (" + std::to_string(p.exitCode) + "): " + p.out + p.err;
}

// ---- A package as bytes ----------------------------------------------------

namespace {

uint32_t LE32At(const std::string& s, size_t at) {
    return ReadLE32((const unsigned char*)s.data() + at);
}

}  // namespace

bool PackageImage::Load(const fs::path& exe) {
    bytes = ReadBytes(exe);
    records.clear();
    std::string head;
    ZipAppendLE32(head, DESCRIPTOR_MAGIC);
    ZipAppendLE32(head, DESCRIPTOR_VERSION);
    // The placeholder of a bare stub has the same two fields; the filled one
    // is the candidate whose data offset lies inside the file.
    int found = 0;
    for (size_t at = bytes.find(head); at != std::string::npos; at = bytes.find(head, at + 1)) {
        // Later matches lie even nearer the end, so the search stops here instead of trying them.
        if (bytes.size() - at < DESCRIPTOR_SIZE) break;
        PackageDescriptor d;
        if (ParseDescriptor((const unsigned char*)bytes.data() + at, DESCRIPTOR_SIZE, &d) != EXTRACT_OK)
            continue;
        if (d.dataOffset <= 0 || (size_t)d.dataOffset > bytes.size()) continue;
        descriptorOffset = at;
        descriptor = d;
        ++found;
    }
    // Exactly one candidate must qualify; with two there is no telling which is the real
    // descriptor.
    return found == 1 && WalkRecords();
}

bool PackageImage::WalkRecords() {
    records.clear();
    size_t at = (size_t)descriptor.dataOffset;
    for (int32_t i = 0; i < descriptor.recordCount; ++i) {
        RecordSpan r;
        r.start = at;
        // `at` never passes the end, because Load checked the data offset and each advance is
        // checked first; the unsigned subtraction therefore cannot wrap.
        if (bytes.size() - at < 4) return false;
        r.nameLength = (int32_t)LE32At(bytes, at);
        if (r.nameLength < 1 || r.nameLength > RECORD_NAME_MAX) return false;
        at += 4;
        // The 8 bytes after the name are the time and the data size, four each.
        if (bytes.size() - at < (size_t)r.nameLength + 8) return false;
        r.name = bytes.substr(at, (size_t)r.nameLength);
        // Only the copy in the span is descrambled; the name in `bytes` stays as it was.
        DescrambleWith(scrambleKey, (unsigned char*)&r.name[0], r.nameLength);
        at += (size_t)r.nameLength;
        r.timeOffset = at;
        r.dosDateTime = LE32At(bytes, at);
        r.sizeOffset = at + 4;
        r.dataSize = (int32_t)LE32At(bytes, at + 4);
        at += 8;
        // Sizes below 1 are refused before the cast, which would turn a negative one into a huge
        // length.
        if (r.dataSize < 1 || bytes.size() - at < (size_t)r.dataSize) return false;
        r.dataOffset = at;
        at += (size_t)r.dataSize;
        r.end = at;
        records.push_back(r);
    }
    return true;
}

void PackageImage::Save(const fs::path& exe) const { WriteBytes(exe, bytes); }

void PackageImage::StoreDescriptor() {
    unsigned char out[DESCRIPTOR_SIZE];
    EncodeDescriptorWith(scrambleKey, &descriptor, out);
    // As many bytes go in as come out, so no record offset moves.
    bytes.replace(descriptorOffset, DESCRIPTOR_SIZE, (const char*)out, DESCRIPTOR_SIZE);
}

void PackageImage::PutLE32(size_t offset, uint32_t value) {
    unsigned char b[4];
    WriteLE32(b, value);
    bytes.replace(offset, 4, (const char*)b, 4);
}

void PackageImage::TruncateKeepingSize(size_t length) {
    // `length` must leave the whole descriptor in place, since it is written back below. The
    // record list is not walked again, so spans beyond the cut no longer lie inside the bytes.
    bytes.resize(length);
    descriptor.packageSize = (int32_t)length;
    StoreDescriptor();
}

void PackageImage::ReplaceRecordData(size_t i, const std::string& zip) {
    RecordSpan& r = records[i];
    bytes.replace(r.dataOffset, (size_t)r.dataSize, zip);
    // `r.dataSize` still holds the old size here, which the difference needs; the walk at the end
    // refreshes it.
    descriptor.totalBlocks += BlockCount((int32_t)zip.size()) - BlockCount(r.dataSize);
    descriptor.packageSize = (int32_t)bytes.size();
    StoreDescriptor();
    // The size field stands before the replaced data, so its offset is still right.
    PutLE32(r.sizeOffset, (uint32_t)zip.size());
    // This clears and refills the list, so `r` must not be used after it.
    WalkRecords();
}

size_t PackageImage::CentralCrcOffset(size_t i) const {
    const RecordSpan& r = records[i];
    size_t at = bytes.find(std::string("PK\x01\x02", 4), r.dataOffset);
    // The search runs on to the end of the file, so a hit at or past `r.end` belongs to a later
    // record. The CRC-32 stands 16 bytes into the central directory header.
    return at == std::string::npos || at >= r.end ? std::string::npos : at + 16;
}

// ---- Times -----------------------------------------------------------------

uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
    // Day takes bits 0 to 4, month 5 to 8 and years since 1980 the rest: 2024-03-15 gives 44 * 512
    // + 3 * 32 + 15 = 22639.
    uint32_t date = (uint32_t)((year - 1980) * 512 + month * 32 + day);
    uint32_t time = (uint32_t)(hour * 2048 + minute * 32 + second / 2);
    return date | (time << 16);
}

long long UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
    return (long long)timegm(&t);
}

long long ModificationTime(const fs::path& file) {
    struct stat st;
    return stat(file.c_str(), &st) == 0 ? (long long)st.st_mtime : -1;
}

// ---- What a run left -----------------------------------------------------

std::vector<std::string> ListTree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    // With the error code overloads a failure ends the walk and keeps the entries found so far,
    // instead of throwing.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir).generic_string();
        if (it->is_directory()) rel += "/";
        out.push_back(rel);
    }
    // Directory iteration has no fixed order; sorting makes listings comparable.
    std::sort(out.begin(), out.end());
    return out;
}

std::string LogOf(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += Utf8ToCp1252(l) + "\r\n";
    return bytes;
}

std::string WorkDirOf(const fs::path& temp) {
    std::string w = ToWindows(temp);
    for (char& c : w)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    if (w.empty() || w.back() != '\\') w += '\\';
    return w;
}

}  // namespace e2e
