// SPDX-License-Identifier: Zlib
// The chunk index against the stub's one reading, structure-aware: a real
// package (the stub image, one record whose member was deflated in chunks of
// 4 KiB, joined as the builder joins them) whose chunk index, chunk
// boundaries, final-block bits and recorded sizes the input changes.
//
// Input: byte 0 the job count (1 + byte % 8), then edits of 5 bytes each:
// op, a 16-bit place, a 16-bit value (little-endian):
//   op % 8 == 0  flip bit (value & 7) of the compressed byte `place` bytes
//                before the end of chunk (value >> 3) (near a boundary)
//            1   move chunk (place % n)'s offset by (int16)value
//            2   the chunk size becomes value + 1
//            3   the recorded uncompressed size moves by (int16)value
//            4   the CRC-32 in the central directory changes (xor value)
//            5   toggle the final bit of the block that starts chunk (place % n)
//            6   set the compressed byte at `place` to (value & 0xFF)
//            7   drop the chunk index entry (one stream)
//
// The differential oracle: native extract (parallel, the job count given)
// and the stub's reader (extract to a descriptor, one stream) both succeed
// with the same bytes, byte for byte, or both refuse. RSS stays small:
// `./run fuzz` gives this target a tight limit.
//
// Seeds (tests/fuzz/corpus/fuzz_chunks): as built (no edit), each op once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "package/descriptor.h"
#include "package/record.h"
#include "sfxpack/zip/deflate_backend.h"
#include "sfxpack/read/package_extract.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/read/package_reader.h"
#include "sfxpack/image/stub_image.h"
#include "sfxpack/zip/zip_writer.h"

namespace {

const uint32_t kChunk = 4096, kChunks = 5;
const char kName[] = "DATA.BIN";

struct Built {
    std::string package;           // the whole file
    size_t dataAt = 0;             // the member's compressed data, in the package
    size_t centralAt = 0;          // its central directory header
    size_t localAt = 0;            // its local header
    uint32_t compressedSize = 0;
    sfxpack::ChunkIndexEntry index;
};
Built g_built;
std::string g_scratch;

void Le32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (char)(v >> (8 * i));
}
uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (uint32_t)(unsigned char)b[at + i] << (8 * i);
    return v;
}

// Content that mixes text with runs and noise, so that chunks end on every
// kind of block.
std::string Content() {
    std::string s;
    uint32_t x = 12345;
    while (s.size() < kChunk * (kChunks - 1) + 777) {
        for (int i = 0; i < 300; ++i) s += "word" + std::to_string(i % 17) + " ";
        for (int i = 0; i < 500; ++i) {
            x = x * 1103515245u + 12345u;
            s += (char)(x >> 24);
        }
        s += std::string(200, 'z');
    }
    s.resize(kChunk * (kChunks - 1) + 777);
    return s;
}

void Build() {
    const std::string content = Content();
    sfxpack::Deflater* d = sfxpack::NewDeflater(6);
    std::string deflated;
    sfxpack::ChunkIndexEntry& index = g_built.index;
    index.record = 0;
    index.chunkSize = kChunk;
    for (size_t at = 0; at < content.size(); at += kChunk) {
        size_t n = std::min<size_t>(kChunk, content.size() - at);
        std::vector<unsigned char> buf(sfxpack::DeflateBound(d, n));
        size_t made = sfxpack::DeflateChunk(d, (const unsigned char*)content.data() + at, n, buf.data(), buf.size());
        bool last = at + kChunk >= content.size();
        if (!last) made = sfxpack::ContinueDeflateStream(buf.data(), made, buf.size());
        index.offsets.push_back((uint32_t)deflated.size());
        deflated.append((const char*)buf.data(), made);
    }
    sfxpack::FreeDeflater(d);
    g_built.compressedSize = (uint32_t)deflated.size();
    uint32_t crc = sfxpack::ZipCrc32((const unsigned char*)content.data(), content.size());
    // One deflated member: local header, data, central header, end record.
    const std::string name = kName;
    std::string zip;
    auto u16 = [&](uint16_t v) { zip += (char)(v & 0xFF), zip += (char)(v >> 8); };
    auto u32 = [&](uint32_t v) { u16((uint16_t)v), u16((uint16_t)(v >> 16)); };
    zip += "PK\x03\x04";
    u16(20), u16(0), u16(8), u16(0), u16(0x5821), u32(crc), u32((uint32_t)deflated.size()),
        u32((uint32_t)content.size()), u16((uint16_t)name.size()), u16(0);
    zip += name;
    size_t dataInZip = zip.size();
    zip += deflated;
    size_t central = zip.size();
    zip += "PK\x01\x02";
    u16(20), u16(20), u16(0), u16(8), u16(0), u16(0x5821), u32(crc), u32((uint32_t)deflated.size()),
        u32((uint32_t)content.size()), u16((uint16_t)name.size()), u16(0), u16(0), u16(0), u16(0), u32(0x20), u32(0);
    zip += name;
    size_t centralSize = zip.size() - central;
    zip += "PK\x05\x06";
    u16(0), u16(0), u16(1), u16(1), u32((uint32_t)centralSize), u32((uint32_t)central), u16(0);

    std::vector<unsigned char> stub;
    sfxpack::ResourceLocation at;
    LoadStubImage(&stub, &at);
    sfxpack::PackageMetadata meta;
    meta.toolVersion = "fuzz";
    meta.recordCrcs.assign(1, 0);
    sfxpack::PreparedStub image;
    std::string why;
    if (!sfxpack::PrepareStubImage(stub, sfxpack::StubSettings(), meta, &image, &why)) {
        std::fprintf(stderr, "fuzz_chunks: %s\n", why.c_str());
        std::abort();
    }
    // The record: its header (the name scrambled), then the archive.
    unsigned char key[SCRAMBLE_KEY_SIZE];
    std::memcpy(key, sfxpack::ScanOptions().key, sizeof key);
    std::string record(RECORD_HEADER_FIXED + name.size(), '\0');
    EncodeRecordHeaderWith(key, name.data(), (uint32_t)name.size(), 0x7F44271Eu, (int32_t)zip.size(),
                           (unsigned char*)&record[0]);
    record += zip;
    sfxpack::RecordStreamSums sums(image.image.size());
    sums.AddRecord((const unsigned char*)record.data(), record.size());
    sums.FillMetadata(&meta);
    sfxpack::DescriptorTexts texts;
    unsigned char descriptor[DESCRIPTOR_SIZE];
    sfxpack::EncodeFinishedDescriptor(texts, (int32_t)image.image.size(), 1,
                                      (int32_t)(image.image.size() + record.size()),
                                      (int32_t)((zip.size() + 8191) / 8192), key, descriptor);
    if (!sfxpack::FinishImage(&image, descriptor, meta, sums, &why)) {
        std::fprintf(stderr, "fuzz_chunks: %s\n", why.c_str());
        std::abort();
    }
    g_built.package.assign((const char*)image.image.data(), image.image.size());
    size_t recordAt = g_built.package.size();
    g_built.package += record;
    size_t zipAt = recordAt + 12 + name.size();
    g_built.localAt = zipAt;
    g_built.dataAt = zipAt + dataInZip;
    g_built.centralAt = zipAt + central;
}

// One extraction; true when it succeeded, the file's bytes in `out`, and
// in `chunked` the members inflated chunk by chunk.
bool Extract(const std::string& package, const sfxpack::ChunkIndexEntry* index, int jobs, bool oneStream,
             std::string* out, uint32_t* chunked = nullptr) {
    static int round = 0;
    std::string dir = g_scratch + "/x" + std::to_string(round++);
    std::vector<sfxpack::ChunkIndexEntry> list;
    if (index) list.push_back(*index);
    sfxpack::ExtractOptions o;
    o.package = package;
    o.targetDir = dir;
    o.jobs = jobs;
    o.chunkIndex = &list;
    std::string stdoutPath = g_scratch + "/stdout";
    int fd = -1;
    if (oneStream) {
        fd = open(stdoutPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        o.outputFd = fd;
    }
    sfxpack::ExtractReport report;
    std::string error;
    bool ok = sfxpack::ExtractPackage(o, &report, &error) == 0;
    if (chunked) *chunked = report.chunkedMembers;
    if (fd >= 0) close(fd);
    std::string path = oneStream ? stdoutPath : dir + "/" + kName;
    out->clear();
    if (ok) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f) {
            char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
            std::fclose(f);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceOutput();
    g_scratch = MakeScratch("fuzz_chunks");
    Build();
    // As built, the member is inflated chunk by chunk, to the stream's bytes:
    // else the target would compare the stub's reader with itself.
    std::string path = g_scratch + "/p.exe", parallel, stream;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(g_built.package.data(), 1, g_built.package.size(), f);
    std::fclose(f);
    uint32_t chunked = 0;
    if (!Extract(path, &g_built.index, 4, false, &parallel, &chunked) || chunked != 1 ||
        !Extract(path, nullptr, 1, true, &stream) || parallel != stream || stream != Content()) {
        std::fprintf(stderr, "fuzz_chunks: the package as built does not extract chunk by chunk\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int jobs = 1 + data[0] % 8;
    std::string package = g_built.package;
    sfxpack::ChunkIndexEntry index = g_built.index;
    bool haveIndex = true;
    const uint32_t n = (uint32_t)index.offsets.size();
    for (size_t at = 1; at + 5 <= size && at < 1 + 5 * 64; at += 5) {
        const uint8_t op = data[at] % 8;
        const uint16_t place = (uint16_t)(data[at + 1] | data[at + 2] << 8);
        const uint16_t value = (uint16_t)(data[at + 3] | data[at + 4] << 8);
        switch (op) {
        case 0: {
            uint32_t k = (value >> 3) % n;
            uint32_t end = k + 1 < n ? g_built.index.offsets[k + 1] : g_built.compressedSize;
            uint32_t back = place % 64 + 1;
            if (back <= end) package[g_built.dataAt + end - back] ^= (char)(1 << (value & 7));
            break;
        }
        case 1: {
            uint32_t k = place % n;
            if (k > 0) index.offsets[k] = (uint32_t)((int64_t)index.offsets[k] + (int16_t)value);
            break;
        }
        case 2:
            index.chunkSize = (uint32_t)value + 1;
            break;
        case 3: {
            uint32_t size0 = Get32(package, g_built.centralAt + 24);
            uint32_t moved = (uint32_t)((int64_t)size0 + (int16_t)value);
            Le32(package, g_built.centralAt + 24, moved);
            Le32(package, g_built.localAt + 22, moved);
            break;
        }
        case 4:
            Le32(package, g_built.centralAt + 16, Get32(package, g_built.centralAt + 16) ^ value);
            break;
        case 5:
            package[g_built.dataAt + g_built.index.offsets[place % n]] ^= 1;
            break;
        case 6:
            package[g_built.dataAt + place % g_built.compressedSize] = (char)(value & 0xFF);
            break;
        case 7:
            haveIndex = false;
            break;
        }
    }
    std::string path = g_scratch + "/p.exe";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(package.data(), 1, package.size(), f);
    std::fclose(f);
    std::string parallel, stream;
    bool a = Extract(path, haveIndex ? &index : nullptr, jobs, false, &parallel);
    bool b = Extract(path, nullptr, 1, true, &stream);
    if (a != b || parallel != stream) {
        std::fprintf(stderr, "fuzz_chunks: native extract (%s, %zu bytes) and the stub's reader (%s, %zu bytes) "
                             "disagree\n",
                     a ? "ok" : "refused", parallel.size(), b ? "ok" : "refused", stream.size());
        std::abort();
    }
    return 0;
}
