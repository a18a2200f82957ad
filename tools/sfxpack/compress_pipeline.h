// Compressing the files of a build into payload records, on several
// threads, handed on in order.
#ifndef SFXPACK_COMPRESS_PIPELINE_H
#define SFXPACK_COMPRESS_PIPELINE_H

#include <cstdint>
#include <cstdio>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sfxpack/build_options.h"
#include "sfxpack/source_tree.h"

namespace sfxpack {

struct Compressed {
    std::vector<unsigned char> record;  // the whole payload record
    int32_t dataSize = 0;
    std::string error;
    int exitCode = EXIT_OK_CODE;
};

// Called with each record in order; false stops the build.
using RecordSink = std::function<bool(size_t index, const Compressed& record)>;

// Compress on `jobs` threads, hand the records to `sink` in order. Records
// are made at most a window ahead of the writer, so memory stays bounded.
// False on the first failure, with its message and exit code.
bool CompressAll(const BuildOptions& options, const std::vector<SourceFile>& files, int jobs,
                 const RecordSink& sink, std::string* error, int* exitCode);

// The bar, drawn only once the build has taken a while.
class ProgressBar {
public:
    ProgressBar(std::FILE* out, bool enabled, uint64_t total)
        : out_(out), enabled_(enabled && out != nullptr), total_(total ? total : 1),
          start_(std::chrono::steady_clock::now()) {}
    void Update(uint64_t done, uint32_t files, uint32_t allFiles) {
        if (!enabled_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(2)) return;
        if (drawn_ && now - last_ < std::chrono::milliseconds(100) && files != allFiles) return;
        last_ = now;
        drawn_ = true;
        int percent = (int)(done * 100 / total_);
        int filled = percent * 30 / 100;
        std::fprintf(out_, "\r[%.*s%.*s] %3d%%  %u/%u files", filled,
                     "##############################", 30 - filled, "                              ",
                     percent, files, allFiles);
        std::fflush(out_);
    }
    ~ProgressBar() {
        if (drawn_) {
            std::fprintf(out_, "\r%60s\r", "");
            std::fflush(out_);
        }
    }

private:
    std::FILE* out_;
    bool enabled_;
    uint64_t total_;
    std::chrono::steady_clock::time_point start_, last_;
    bool drawn_ = false;
};

}  // namespace sfxpack

#endif
