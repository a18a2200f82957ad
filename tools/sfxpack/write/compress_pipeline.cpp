// SPDX-License-Identifier: Zlib
// The compression of a build: pieces of work (a small file's whole record,
// or one chunk of a big file) made by worker threads at most a window ahead
// of the writer, which writes them in order.
#include "sfxpack/write/compress_pipeline.h"
#include "sfxpack/os/os_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "package/descriptor.h"
#include "base/little_endian.h"
#include "package/record.h"
#include "sfxpack/write/build_options.h"
#include "sfxpack/base/exit_codes.h"
#include "sfxpack/zip/zip_writer.h"

namespace sfxpack {

uint32_t FileChunkCount(uint64_t size, bool wholeFiles) {
    if (wholeFiles || size <= CHUNK_SIZE) return 0;
    return (uint32_t)((size + CHUNK_SIZE - 1) / CHUNK_SIZE);
}

namespace {

// One piece of work: a whole file (chunk 0 of count 0) or chunk `chunk` of
// `count`.
struct Piece {
    size_t file;
    uint32_t chunk;
    uint32_t count;
};

// What a piece became.
struct Made {
    std::vector<unsigned char> bytes;  // the whole record, or the chunk's deflate bytes
    uint32_t crc = 0;                  // a chunk's: of its uncompressed bytes
    std::string error;
    int exitCode = EXIT_OK_CODE;
};

// A worker's own compressor and input buffer.
struct Worker {
    Deflater* deflater = nullptr;
    std::vector<unsigned char> input;
};

std::vector<unsigned char> RecordHeader(const BuildOptions& o, const SourceFile& f, int32_t dataSize) {
    size_t n = f.storedName.size();
    std::vector<unsigned char> r(RECORD_HEADER_FIXED + n);
    EncodeRecordHeaderWith(o.key, f.storedName.data(), (uint32_t)n, f.dosDateTime, dataSize, r.data());
    return r;
}

uint16_t DosDate(const SourceFile& f) { return (uint16_t)(f.dosDateTime & 0xFFFF); }
uint16_t DosTime(const SourceFile& f) { return (uint16_t)(f.dosDateTime >> 16); }

// A small file's whole record: the scrambled name, the date, the size and
// the archive.
void MakeWholeRecord(const BuildOptions& o, const SourceFile& f, Worker& w, Made* out) {
    std::vector<unsigned char> data;
    // Reading stops at the limit: what reaches it is refused below.
    if (!os::ReadWhole(os::Utf8(f.path), &data, SIZE_LIMIT)) {
        out->error = f.display + ": " + std::strerror(errno);
        out->exitCode = EXIT_IO;
        return;
    }
    std::vector<unsigned char> zip =
        BuildOneMemberZip(f.fileName, data.data(), data.size(), DosDate(f), DosTime(f), w.deflater, nullptr);
    // The scan refused such sizes; a file that grew since is refused here.
    if (zip.size() >= SIZE_LIMIT) {
        out->error = f.display + ": " + std::to_string(data.size()) +
                     " bytes now; its archive would not fit a signed 32-bit size";
        out->exitCode = EXIT_BAD_INPUT;
        return;
    }
    out->bytes = RecordHeader(o, f, (int32_t)zip.size());
    out->bytes.insert(out->bytes.end(), zip.begin(), zip.end());
}

// One chunk of a big file: its bytes read at their place, deflated on their
// own, the stream left open for the next chunk unless this is the last.
// The file must still have the size the scan saw: the number of chunks is
// fixed by then.
void MakeChunk(const SourceFile& f, const Piece& p, Worker& w, Made* out) {
    uint64_t at = (uint64_t)p.chunk * CHUNK_SIZE;
    size_t length = (size_t)std::min<uint64_t>(CHUNK_SIZE, f.size - at);
    bool last = p.chunk + 1 == p.count;
    int fd = os::OpenRead(os::Utf8(f.path));
    if (fd < 0) {
        out->error = f.display + ": " + std::strerror(errno);
        out->exitCode = EXIT_IO;
        return;
    }
    w.input.resize(length + 1);
    // The last chunk asks for one byte more: there must be none.
    long long got = os::ReadAt(fd, at, w.input.data(), last ? length + 1 : length);
    int err = errno;
    os::Close(fd);
    if (got < 0) {
        out->error = f.display + ": " + std::strerror(err);
        out->exitCode = EXIT_IO;
        return;
    }
    if ((uint64_t)got != length) {
        out->error = f.display + ": the file changed while it was read (" +
                     std::string((uint64_t)got < length ? "shorter" : "longer") + " than " +
                     std::to_string(f.size) + " bytes)";
        out->exitCode = EXIT_IO;
        return;
    }
    out->crc = ZipCrc32(w.input.data(), length);
    out->bytes.resize(DeflateBound(w.deflater, length));
    size_t n = DeflateChunk(w.deflater, w.input.data(), length, out->bytes.data(), out->bytes.size());
    if (n > 0 && !last) n = ContinueDeflateStream(out->bytes.data(), n, out->bytes.size());
    if (n == 0) {
        out->error = f.display + ": the compressor failed on the chunk at byte " + std::to_string(at);
        out->exitCode = EXIT_IO;
        return;
    }
    out->bytes.resize(n);
}

void MakePiece(const BuildOptions& o, const std::vector<SourceFile>& files, const Piece& p, Worker& w,
               Made* out) {
    if (w.deflater == nullptr) {
        out->error = "out of memory for the compressor";
        out->exitCode = EXIT_IO;
    } else if (p.count == 0) {
        MakeWholeRecord(o, files[p.file], w, out);
    } else {
        MakeChunk(files[p.file], p, w, out);
    }
}

// The writer's side: pieces in order into records.
class Writer {
public:
    Writer(const BuildOptions& o, const std::vector<SourceFile>& files, RecordStream* out,
           std::vector<ChunkIndexEntry>* chunked)
        : o_(o), files_(files), out_(out), chunked_(chunked) {}

    // False stops the build; the error is in `made` or in the stream.
    bool Take(const Piece& p, Made& made) {
        if (!made.error.empty()) return false;
        const SourceFile& f = files_[p.file];
        if (p.count == 0) {
            out_->BeginRecord(p.file, false);
            if (!out_->Append(made.bytes.data(), made.bytes.size(), p.file) ||
                !out_->RecordDone(p.file, (int32_t)(made.bytes.size() - RECORD_HEADER_FIXED - f.storedName.size())))
                return false;
            inputDone_ += f.size;
            out_->Progress(inputDone_, p.file + 1);
            return true;
        }
        if (p.chunk == 0 && !Begin(p.file)) return false;
        uint64_t length = std::min<uint64_t>(CHUNK_SIZE, f.size - (uint64_t)p.chunk * CHUNK_SIZE);
        member_.offsets.push_back((uint32_t)compressed_);
        if (!out_->Append(made.bytes.data(), made.bytes.size(), p.file)) return false;
        compressed_ += made.bytes.size();
        crc_ = p.chunk == 0 ? made.crc : CombineCrc32(crc_, made.crc, length);
        inputDone_ += length;
        if (p.chunk + 1 == p.count) {
            if (!End(p.file)) return false;
            out_->Progress(inputDone_, p.file + 1);
        } else {
            out_->Progress(inputDone_, p.file);
        }
        return true;
    }

private:
    // The record's header and the member's local header, their sizes and
    // CRC-32 to be patched at the end.
    bool Begin(size_t file) {
        const SourceFile& f = files_[file];
        info_ = ZipMemberInfo();
        info_.method = ZIP_METHOD_DEFLATED;
        info_.uncompressedSize = (uint32_t)f.size;
        recordStart_ = out_->Position();
        std::vector<unsigned char> head = RecordHeader(o_, f, 0);
        std::vector<unsigned char> local = ZipLocalHeader(f.fileName, info_, DosDate(f), DosTime(f));
        localStart_ = recordStart_ + head.size();
        localSize_ = local.size();
        head.insert(head.end(), local.begin(), local.end());
        member_ = ChunkIndexEntry();
        member_.record = (uint32_t)file;
        member_.chunkSize = CHUNK_SIZE;
        compressed_ = 0;
        crc_ = 0;
        out_->BeginRecord(file, true);
        return out_->Append(head.data(), head.size(), file);
    }

    bool End(size_t file) {
        const SourceFile& f = files_[file];
        info_.crc32 = crc_;
        info_.compressedSize = (uint32_t)compressed_;
        std::vector<unsigned char> trailer =
            ZipTrailer(f.fileName, info_, DosDate(f), DosTime(f), (uint32_t)(localSize_ + compressed_));
        if (!out_->Append(trailer.data(), trailer.size(), file)) return false;
        unsigned char b[8];
        WriteLE32(b, info_.crc32);
        WriteLE32(b + 4, info_.compressedSize);
        uint64_t dataSize = localSize_ + compressed_ + trailer.size();
        unsigned char d[4];
        WriteLE32(d, (uint32_t)dataSize);
        // The appends refused anything that reaches 2 GiB, so the sizes fit.
        if (!out_->Patch(localStart_ + ZIP_LOCAL_CRC_OFS, b, 8) ||
            !out_->Patch(recordStart_ + RECORD_HEADER_FIXED - 4 + f.storedName.size(), d, 4) ||
            !out_->RecordDone(file, (int32_t)dataSize))
            return false;
        chunked_->push_back(member_);
        return true;
    }

    const BuildOptions& o_;
    const std::vector<SourceFile>& files_;
    RecordStream* out_;
    std::vector<ChunkIndexEntry>* chunked_;
    uint64_t inputDone_ = 0;
    // The chunked member being written.
    ChunkIndexEntry member_;
    ZipMemberInfo info_;
    uint64_t recordStart_ = 0, localStart_ = 0, localSize_ = 0, compressed_ = 0;
    uint32_t crc_ = 0;
};

std::vector<Piece> Pieces(const BuildOptions& o, const std::vector<SourceFile>& files) {
    std::vector<Piece> pieces;
    for (size_t i = 0; i < files.size(); ++i) {
        uint32_t count = FileChunkCount(files[i].size, o.wholeFiles);
        if (count == 0) pieces.push_back(Piece{i, 0, 0});
        for (uint32_t k = 0; k < count; ++k) pieces.push_back(Piece{i, k, count});
    }
    return pieces;
}

bool Fail(const Made& m, std::string* error, int* exitCode) {
    if (!m.error.empty()) {
        *error = m.error;
        *exitCode = m.exitCode;
    }
    return false;
}

}  // namespace

bool CompressAll(const BuildOptions& o, const std::vector<SourceFile>& files, int jobs, RecordStream* out,
                 std::vector<ChunkIndexEntry>* chunked, std::string* error, int* exitCode) {
    const std::vector<Piece> pieces = Pieces(o, files);
    const size_t count = pieces.size();
    // Pieces made but not yet written, at most: each holds one record or
    // one chunk's deflate bytes, so memory stays bounded by the window.
    const size_t window = (size_t)jobs * 2 + 2;
    std::vector<std::unique_ptr<Made>> slots(window);
    std::mutex m;
    std::condition_variable ready, room;
    size_t next = 0, written = 0;
    bool stop = false;
    auto work = [&]() {
        Worker w;
        w.deflater = NewDeflater(o.level);
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(m);
                room.wait(lock, [&] { return stop || next >= count || next < written + window; });
                if (stop || next >= count) break;
                i = next++;
            }
            auto made = std::make_unique<Made>();
            MakePiece(o, files, pieces[i], w, made.get());
            std::lock_guard<std::mutex> lock(m);
            slots[i % window] = std::move(made);
            ready.notify_all();
        }
        FreeDeflater(w.deflater);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t) threads.emplace_back(work);
    Writer writer(o, files, out, chunked);
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        std::unique_ptr<Made> made;
        {
            std::unique_lock<std::mutex> lock(m);
            ready.wait(lock, [&] { return slots[i % window] != nullptr; });
            made = std::move(slots[i % window]);
            // The slot is free again while this piece is written.
            written = i + 1;
            room.notify_all();
        }
        if (!writer.Take(pieces[i], *made)) ok = Fail(*made, error, exitCode);
    }
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
        room.notify_all();
    }
    for (std::thread& t : threads) t.join();
    return ok;
}

}  // namespace sfxpack
