// SPDX-License-Identifier: Zlib
// What the OS layer does the same way on every system, over the calls of
// os_files_posix.cpp or os_files_windows.cpp.
#include "sfxpack/os/os_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "sfxpack/base/messages.h"

namespace sfxpack {
namespace os {

int WorkerCount(int requested, size_t items) {
    size_t n = requested > 0 ? (size_t)requested : std::max(1u, std::thread::hardware_concurrency());
    return (int)std::max<size_t>(1, std::min(n, items));
}

void RunOnThreads(int threads, const std::function<void()>& work) {
    std::vector<std::thread> others;
    for (int i = 1; i < threads; ++i) others.emplace_back(work);
    work();
    for (std::thread& t : others) t.join();
}

std::string ErrorText(int err) { return std::strerror(err); }

bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = (const char*)data;
    while (n > 0) {
        long long w = WriteSome(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

bool ReadWhole(const std::string& path, std::vector<unsigned char>* out, uint64_t limit) {
    int fd = OpenRead(path);
    if (fd < 0) return false;
    out->clear();
    Info info;
    if (Stat(path, true, &info) && info.isRegular) out->reserve((size_t)std::min(info.size, limit));
    unsigned char buf[1 << 16];
    for (;;) {
        long long got = Read(fd, buf, sizeof buf);
        if (got < 0) {
            int err = errno;
            Close(fd);
            errno = err;
            return false;
        }
        if (got == 0) break;
        out->insert(out->end(), buf, buf + got);
        if (out->size() >= limit) break;
    }
    Close(fd);
    return true;
}

bool LoadFile(const std::string& path, std::vector<unsigned char>* out, std::string* error) {
    // Only a regular file: a folder or a device is refused in the same words
    // by every command, and a FIFO is never waited on.
    Info st;
    if (Stat(path, true, &st) && st.exists && !st.isRegular) {
        *error = NotARegularFile(path, st.isDir);
        return false;
    }
    if (ReadWhole(path, out)) return true;
    *error = FileError(path, errno);
    return false;
}

}  // namespace os
}  // namespace sfxpack
