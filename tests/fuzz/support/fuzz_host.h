// SPDX-License-Identifier: Zlib
// What the fuzz targets need from the host around the code they fuzz: a
// scratch folder that goes when a run ends normally, folder listings, the
// real stub image, and sfxpack's command line run with its output discarded.
#ifndef SFX_FUZZ_HOST_H
#define SFX_FUZZ_HOST_H

#include <set>
#include <string>
#include <vector>

#include "sfxpack/image/pe_resources.h"

// The names in `dir` without "." and ".."; aborts when it cannot be read.
std::set<std::string> Listing(const std::string& dir);

// Make <current directory>/<name>.<pid> and return its absolute path. It is
// removed when the run ends normally; after a crash it stays for a look.
std::string MakeScratch(const std::string& name);

// The stub image that packages are built on, and its descriptor's place.
void LoadStubImage(std::vector<unsigned char>* image, sfxpack::ResourceLocation* descriptorAt);

// From now on standard output goes to /dev/null and sanitizer reports to the
// original standard error, whose descriptor is returned.
int SilenceOutput();

// sfxpack's command line with standard error discarded for the call;
// returns its exit code. SilenceOutput must have run.
int RunCliQuietly(std::vector<std::string> args);

#endif
