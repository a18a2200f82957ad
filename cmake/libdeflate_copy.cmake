# SPDX-License-Identifier: Zlib
# sfxinflate: the tool's copy of libdeflate's decompressor
# (third_party/libdeflate, MIT), which adds one call: the decompression of a
# piece of a longer stream that must end where a block that is not final
# ends. Every build of the tool (Linux and Windows) proves chunks with it.
# Its names carry a prefix (sfx_names.h), so that it lives beside the
# system's libdeflate; the tool includes <libdeflate_blocks.h> alone.
set(SFX_LIBDEFLATE_COPY ${CMAKE_SOURCE_DIR}/third_party/libdeflate)
add_library(sfxinflate STATIC
            ${SFX_LIBDEFLATE_COPY}/lib/deflate_decompress.c
            ${SFX_LIBDEFLATE_COPY}/lib/utils.c
            ${SFX_LIBDEFLATE_COPY}/lib/x86/cpu_features.c)
target_include_directories(sfxinflate PRIVATE ${SFX_LIBDEFLATE_COPY}
                           INTERFACE ${SFX_LIBDEFLATE_COPY}/include)
# libdeflate's own build: C99, optimised, its warnings its own.
set_target_properties(sfxinflate PROPERTIES C_STANDARD 99)
target_compile_options(sfxinflate PRIVATE -include ${SFX_LIBDEFLATE_COPY}/sfx_names.h -O2 -w)
