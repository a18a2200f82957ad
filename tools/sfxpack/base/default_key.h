// SPDX-License-Identifier: Zlib
// The scrambling table a package is written and read with when no
// --scramble-key is given: the one the embedded stub was built with (the
// build's SFX_SCRAMBLE_KEY, as sfxcore's scrambleKey).
#ifndef SFXPACK_DEFAULT_KEY_H
#define SFXPACK_DEFAULT_KEY_H

#include "package/descriptor.h"

namespace sfxpack {

inline constexpr unsigned char kDefaultScrambleKey[SCRAMBLE_KEY_SIZE] = {SFX_SCRAMBLE_KEY};
// The same table as 16 hex digits for the help texts: a string literal, so
// that option tables can join it to theirs.
#define SFXPACK_DEFAULT_KEY_HEX SFX_SCRAMBLE_KEY_HEX

}  // namespace sfxpack

#endif
