// Packages, records and stored ZIP archives written by hand for the
// extraction tests.
#include "support/extract_package.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "package/record.h"

namespace {

void Le16(std::string& s, uint32_t v) {
    s.push_back((char)(v & 0xFF));
    s.push_back((char)((v >> 8) & 0xFF));
}
void Le32(std::string& s, uint32_t v) {
    Le16(s, v & 0xFFFF);
    Le16(s, v >> 16);
}

std::string Scrambled(const std::string& text) {
    std::string s = text;
    ScrambleWith(scrambleKey, (unsigned char*)&s[0], (int32_t)s.size());
    return s;
}

std::string ToBackslashes(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

}  // namespace

ExtractTempDir::ExtractTempDir() {
    char cwd[4096];
    savedCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    char tmpl[] = "/tmp/extract_XXXXXX";
    host_ = mkdtemp(tmpl);
    win_ = "C:" + ToBackslashes(host_) + "\\";
}

ExtractTempDir::~ExtractTempDir() {
    if (chdir(savedCwd_.c_str()) != 0) {
        // The saved directory is gone; the next test sets its own.
    }
    std::error_code ec;
    std::filesystem::remove_all(host_, ec);
}

std::string ExtractTempDir::Host(const std::string& relative) const {
    std::string r = relative;
    for (char& c : r)
        if (c == '\\') c = '/';
    return r.empty() ? host_ : host_ + "/" + r;
}

std::string ExtractStoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string zip, central;
    const uint16_t time = 0x7F44, date = 0x271E;
    for (const auto& m : members) {
        uint32_t crc = (uint32_t)crc32(0, (const Bytef*)m.second.data(), (uInt)m.second.size());
        uint32_t offset = (uint32_t)zip.size();
        Le32(zip, 0x04034b50);
        Le16(zip, 20);  // version needed
        Le16(zip, 0);   // flags
        Le16(zip, 0);   // stored
        Le16(zip, time);
        Le16(zip, date);
        Le32(zip, crc);
        Le32(zip, (uint32_t)m.second.size());
        Le32(zip, (uint32_t)m.second.size());
        Le16(zip, (uint32_t)m.first.size());
        Le16(zip, 0);
        zip += m.first + m.second;

        Le32(central, 0x02014b50);
        Le16(central, 20);  // made by
        Le16(central, 20);  // needed
        Le16(central, 0);
        Le16(central, 0);
        Le16(central, time);
        Le16(central, date);
        Le32(central, crc);
        Le32(central, (uint32_t)m.second.size());
        Le32(central, (uint32_t)m.second.size());
        Le16(central, (uint32_t)m.first.size());
        Le16(central, 0);  // extra
        Le16(central, 0);  // comment
        Le16(central, 0);  // disk
        Le16(central, 0);  // internal attributes
        Le32(central, 0);  // external attributes
        Le32(central, offset);
        central += m.first;
    }
    uint32_t centralOffset = (uint32_t)zip.size();
    zip += central;
    Le32(zip, 0x06054b50);
    Le16(zip, 0);
    Le16(zip, 0);
    Le16(zip, (uint32_t)members.size());
    Le16(zip, (uint32_t)members.size());
    Le32(zip, (uint32_t)central.size());
    Le32(zip, centralOffset);
    Le16(zip, 0);
    return zip;
}

std::string ExtractRawRecord(int32_t nameLength, const std::string& name, uint32_t dosDateTime,
                             int32_t dataSize, const std::string& data) {
    std::string r;
    Le32(r, (uint32_t)nameLength);
    r += Scrambled(name);
    Le32(r, dosDateTime);
    Le32(r, (uint32_t)dataSize);
    return r + data;
}

std::string ExtractRecordBytes(const std::string& storedName, uint32_t dosDateTime,
                               const std::string& data) {
    return ExtractRawRecord((int32_t)storedName.size(), storedName, dosDateTime,
                            (int32_t)data.size(), data);
}

void ExtractPackageBuilder::Add(const std::string& storedName, const std::string& content,
                                uint32_t dosDateTime) {
    size_t slash = storedName.rfind('\\');
    std::string fileName = slash == std::string::npos ? storedName : storedName.substr(slash + 1);
    std::string zip = ExtractStoredZip({{fileName, content}});
    AddRaw(ExtractRecordBytes(storedName, dosDateTime, zip), BlockCount((int32_t)zip.size()));
}

void ExtractPackageBuilder::AddRaw(const std::string& record, int32_t recordBlocks) {
    stream += record;
    ++records;
    blocks += recordBlocks;
}

PackageDescriptor ExtractPackageBuilder::Write(const std::string& hostPath) const {
    std::string image((size_t)imageSize, 'I');
    ExtractWriteFile(hostPath, image + stream);
    PackageDescriptor d;
    memset(&d, 0, sizeof d);
    d.magic = DESCRIPTOR_MAGIC;
    d.version = DESCRIPTOR_VERSION;
    d.dataOffset = imageSize;
    d.recordCount = records;
    d.packageSize = (int32_t)(image.size() + stream.size());
    d.totalBlocks = blocks < 1 ? 1 : blocks;
    strncpy(d.command, command.c_str(), sizeof d.command - 1);
    strncpy(d.pathPrefix, pathPrefix.c_str(), sizeof d.pathPrefix - 1);
    return d;
}

std::vector<unsigned char> ExtractEncodeDescriptor(const PackageDescriptor& d) {
    std::vector<unsigned char> out(DESCRIPTOR_SIZE);
    EncodeDescriptorWith(scrambleKey, &d, out.data());
    return out;
}

bool ExtractFileExists(const std::string& hostPath) {
    struct stat st;
    return lstat(hostPath.c_str(), &st) == 0;
}

bool ExtractIsDir(const std::string& hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExtractReadFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void ExtractWriteFile(const std::string& hostPath, const std::string& bytes) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}
