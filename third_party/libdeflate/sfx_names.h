// SPDX-License-Identifier: MIT
/*
 * sfxpack: every name this copy of libdeflate's decompressor gives the
 * linker, with a prefix, so that it lives beside the system's libdeflate
 * (which the Linux tool links for compression). Included first in every
 * file of the copy (-include) and by libdeflate_blocks.h.
 */
#ifndef SFX_LIBDEFLATE_NAMES_H
#define SFX_LIBDEFLATE_NAMES_H

#define libdeflate_alloc_decompressor sfx_libdeflate_alloc_decompressor
#define libdeflate_free_decompressor sfx_libdeflate_free_decompressor
#define libdeflate_deflate_decompress sfx_libdeflate_deflate_decompress
#define libdeflate_deflate_decompress_ex sfx_libdeflate_deflate_decompress_ex
#define libdeflate_deflate_decompress_blocks sfx_libdeflate_deflate_decompress_blocks
#define libdeflate_malloc sfx_libdeflate_malloc
#define libdeflate_free sfx_libdeflate_free
#define libdeflate_aligned_malloc sfx_libdeflate_aligned_malloc
#define libdeflate_aligned_free sfx_libdeflate_aligned_free
#define libdeflate_set_memory_allocator sfx_libdeflate_set_memory_allocator
#define libdeflate_assertion_failed sfx_libdeflate_assertion_failed
#define libdeflate_x86_cpu_features sfx_libdeflate_x86_cpu_features
#define libdeflate_init_x86_cpu_features sfx_libdeflate_init_x86_cpu_features
#define libdeflate_decompressor sfx_libdeflate_decompressor

#endif
