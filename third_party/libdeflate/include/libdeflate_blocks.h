// SPDX-License-Identifier: MIT
/*
 * sfxpack: the face of this copy of libdeflate's decompressor to the tool:
 * libdeflate's own declarations under the prefixed names of sfx_names.h,
 * among them libdeflate_deflate_decompress_blocks(), which this copy adds.
 */
#ifndef SFX_LIBDEFLATE_BLOCKS_H
#define SFX_LIBDEFLATE_BLOCKS_H

#include "../sfx_names.h"
#include "../libdeflate.h"

#endif
