// SPDX-License-Identifier: Zlib
// Helpers for the tests of the PE resource writer and what builds on it:
// the stub the win32 tree built, readers that are not ours (pefile,
// objdump, wrestool), and small edits of image bytes.
#ifndef PE_TEST_SUPPORT_H
#define PE_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "package/descriptor.h"
#include "sfxpack/image/pe_resources.h"

namespace pe_test {

// The win32 tree's sfxstub.exe (SFX_STUB_EXE in the environment).
std::vector<unsigned char> BuiltStub();

// pefile's view of the file, one fact a line (tests/support/pe_dump.py).
std::string PefileDump(const std::string& path);
// The "resource ..." lines of that view, or of our own reader, in one form:
// "resource TYPE NAME LANG SIZE SHA256", sorted.
std::vector<std::string> PefileResources(const std::string& dump);
std::vector<std::string> OurResources(const std::vector<sfxpack::Resource>& list);
// The dump's lines that start with `prefix`.
std::vector<std::string> Lines(const std::string& dump, const std::string& prefix);

uint32_t Get32(const std::vector<unsigned char>& b, size_t at);
void Put32(std::vector<unsigned char>* b, size_t at, uint32_t v);

// A resource to add or compare.
sfxpack::Resource MakeResource(sfxpack::ResourceKey type, sfxpack::ResourceKey name, uint16_t language,
                               const std::string& data);

// A package as another tool (or an older sfxpack) writes it: the same image
// without the metadata resource, the descriptor following the image's new
// size, the records after it.
std::string WithoutMetadata(const std::string& package);

// The package's descriptor, read as the stub reads it (default key).
bool ReadPackageDescriptor(const std::string& package, PackageDescriptor* d, uint64_t* at = nullptr);

}  // namespace pe_test

#endif
