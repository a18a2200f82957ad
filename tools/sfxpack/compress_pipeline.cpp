// The compression of a build: one record per file, made by worker threads at
// most a window ahead of the writer.
#include "sfxpack/compress_pipeline.h"
#include "sfxpack/os_files.h"

#include <cerrno>
#include <cstring>
#include <memory>
#if SFXPACK_THREADS
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "package/descriptor.h"
#include "package/record.h"
#include "sfxpack/zip_writer.h"

namespace sfxpack {
namespace {

// Make one record: the scrambled name, the date, the size and the archive.
void CompressOne(const BuildOptions& o, const SourceFile& f, Deflater* c, Compressed* out) {
    std::vector<unsigned char> data;
    // Reading stops at the limit: what reaches it is refused below.
    if (!os::ReadWhole(os::Utf8(f.path), &data, SIZE_LIMIT)) {
        out->error = f.display + ": " + std::strerror(errno);
        out->exitCode = EXIT_IO;
        return;
    }
    // The combined value keeps the date in its low 16 bits and the time in its high 16: 0x60005A21
    // splits into date 0x5A21 and time 0x6000. The archive takes the halves, the record header the
    // whole value.
    uint16_t dosDate = (uint16_t)(f.dosDateTime & 0xFFFF), dosTime = (uint16_t)(f.dosDateTime >> 16);
    std::vector<unsigned char> zip = BuildOneMemberZip(f.fileName, data.data(), data.size(), dosDate,
                                                       dosTime, c, nullptr);
    if (zip.size() >= SIZE_LIMIT) {
        out->error = f.display + ": " + std::to_string(data.size()) +
                     " bytes; files of 2 GiB or more do not fit";
        out->exitCode = EXIT_BAD_INPUT;
        return;
    }
    std::vector<unsigned char>& r = out->record;
    size_t n = f.storedName.size();
    // The header is encoded in place, so its room, the fixed part plus n name bytes, must exist
    // before the call. The archive then follows directly at offset RECORD_HEADER_FIXED + n.
    r.resize(RECORD_HEADER_FIXED + n);
    EncodeRecordHeaderWith(o.key, f.storedName.data(), (uint32_t)n, f.dosDateTime, (int32_t)zip.size(),
                           r.data());
    r.insert(r.end(), zip.begin(), zip.end());
    out->dataSize = (int32_t)zip.size();
}

}  // namespace

#if !SFXPACK_THREADS
// Without threads the job count is ignored: a single compressor serves all files, and each record
// goes to the sink before the next is made.
bool CompressAll(const BuildOptions& o, const std::vector<SourceFile>& files, int, const RecordSink& sink,
                 std::string* error, int* exitCode) {
    Deflater* c = NewDeflater(o.level);
    bool ok = true;
    for (size_t i = 0; i < files.size() && ok; ++i) {
        Compressed r;
        // Tested per file, so an empty list still succeeds without a compressor.
        if (c == nullptr) {
            r.error = "out of memory for the compressor";
            r.exitCode = EXIT_IO;
        } else {
            CompressOne(o, files[i], c, &r);
        }
        if (!r.error.empty()) {
            *error = r.error;
            *exitCode = r.exitCode;
            ok = false;
        } else if (!sink(i, r)) {
            // A refusing sink leaves *error and *exitCode as they were; it has to report its own
            // reason.
            ok = false;
        }
    }
    FreeDeflater(c);
    return ok;
}
#else
bool CompressAll(const BuildOptions& o, const std::vector<SourceFile>& files, int jobs, const RecordSink& sink,
                 std::string* error, int* exitCode) {
    const size_t count = files.size();
    // With 4 jobs the window is 10: files 0 to 9 may be claimed at once, and file 10 waits until
    // record 0 has been through the sink.
    const size_t window = (size_t)jobs * 2 + 2;
    std::vector<std::unique_ptr<Compressed>> results(count);
    // Guards results, next, written and stop. A null slot in results means that record is not
    // ready yet.
    std::mutex m;
    std::condition_variable ready, room;
    size_t next = 0, written = 0;
    bool stop = false;
    auto worker = [&]() {
        Deflater* c = NewDeflater(o.level);
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(m);
                room.wait(lock, [&] { return stop || next >= count || next < written + window; });
                if (stop || next >= count) break;
                i = next++;
            }
            auto out = std::make_unique<Compressed>();
            if (c == nullptr) {
                out->error = "out of memory for the compressor";
                out->exitCode = EXIT_IO;
            } else {
                CompressOne(o, files[i], c, out.get());
            }
            // Taken only after the compression, so that workers hold each other up just for the
            // hand-over.
            std::lock_guard<std::mutex> lock(m);
            results[i] = std::move(out);
            ready.notify_all();
        }
        FreeDeflater(c);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t) threads.emplace_back(worker);
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        std::unique_ptr<Compressed> r;
        {
            std::unique_lock<std::mutex> lock(m);
            // Waits for this very index: if record 3 is done before record 2, it stays in its slot
            // until its turn.
            ready.wait(lock, [&] { return results[i] != nullptr; });
            r = std::move(results[i]);
        }
        if (!r->error.empty()) {
            *error = r->error;
            *exitCode = r->exitCode;
            ok = false;
        } else if (!sink(i, *r)) {
            ok = false;
        }
        // Counted only after the sink returns, so a record being written still takes up its place
        // in the window. Setting stop under the same lock keeps a worker about to wait from
        // missing it.
        std::lock_guard<std::mutex> lock(m);
        written = i + 1;
        if (!ok) stop = true;
        room.notify_all();
    }
    // The workers use this function's locals by reference, so all must end before it returns,
    // after a failure too. One in the middle of a file finishes that file first.
    for (std::thread& t : threads) t.join();
    return ok;
}
#endif

}  // namespace sfxpack
