// SPDX-License-Identifier: Zlib
// Little-endian fields of the tool's own binary formats (the metadata
// resource, the PE resource tree, icons, version information): a bounded
// reader whose getters fail at the end, and an appending writer.
#ifndef SFXPACK_BYTE_CURSOR_H
#define SFXPACK_BYTE_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sfxpack {

// Reads from a {data, size} view. A getter that would pass the end fails,
// leaves the position where it was and sets failed(), so a sequence of reads
// can be checked once at the end.
class ByteReader {
public:
    ByteReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    size_t pos() const { return pos_; }
    size_t size() const { return size_; }
    size_t remaining() const { return size_ - pos_; }
    bool failed() const { return failed_; }
    const unsigned char* here() const { return data_ + pos_; }

    bool Seek(size_t at) {
        if (at > size_) return Fail();
        pos_ = at;
        return true;
    }
    bool Skip(size_t n) {
        if (n > remaining()) return Fail();
        pos_ += n;
        return true;
    }
    bool U8(uint8_t* v) {
        if (1 > remaining()) return Fail();
        *v = data_[pos_++];
        return true;
    }
    bool U16(uint16_t* v) {
        if (2 > remaining()) return Fail();
        *v = (uint16_t)(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool U32(uint32_t* v) {
        if (4 > remaining()) return Fail();
        *v = (uint32_t)data_[pos_] | ((uint32_t)data_[pos_ + 1] << 8) | ((uint32_t)data_[pos_ + 2] << 16) |
             ((uint32_t)data_[pos_ + 3] << 24);
        pos_ += 4;
        return true;
    }
    bool U64(uint64_t* v) {
        uint32_t lo, hi;
        if (8 > remaining()) return Fail();
        U32(&lo);
        U32(&hi);
        *v = ((uint64_t)hi << 32) | lo;
        return true;
    }
    bool Bytes(size_t n, std::vector<unsigned char>* out) {
        if (n > remaining()) return Fail();
        out->assign(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return true;
    }
    bool Bytes(size_t n, std::string* out) {
        if (n > remaining()) return Fail();
        out->assign((const char*)data_ + pos_, n);
        pos_ += n;
        return true;
    }

private:
    bool Fail() {
        failed_ = true;
        return false;
    }
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Appends to a byte vector; Put32At patches a field written earlier.
class ByteWriter {
public:
    std::vector<unsigned char> bytes;

    size_t size() const { return bytes.size(); }
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) {
        bytes.push_back((unsigned char)v);
        bytes.push_back((unsigned char)(v >> 8));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back((unsigned char)(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        U32((uint32_t)v);
        U32((uint32_t)(v >> 32));
    }
    void Append(const void* p, size_t n) {
        const unsigned char* b = (const unsigned char*)p;
        bytes.insert(bytes.end(), b, b + n);
    }
    void Append(const std::vector<unsigned char>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void AlignTo(size_t a) {
        while (bytes.size() % a) bytes.push_back(0);
    }
    void Put16At(size_t at, uint16_t v) {
        bytes[at] = (unsigned char)v;
        bytes[at + 1] = (unsigned char)(v >> 8);
    }
    void Put32At(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = (unsigned char)(v >> (8 * i));
    }
};

}  // namespace sfxpack

#endif
