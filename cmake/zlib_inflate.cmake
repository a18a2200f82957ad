# SPDX-License-Identifier: Zlib
# zlib's inflate for the stub and the floor program, built here from zlib's
# own sources rather than taken from the system's libz.a: what the stub
# links then depends on these few files alone, not on how a distribution
# split its archive into objects, and each function is a section of its own,
# so the linker keeps only the ones inflate reaches.
#
#   Z_SOLO        no default allocator: the caller gives zalloc and zfree
#                 (the stub's ZIP reader does; so does the floor program)
#   NO_GZIP       no gzip header or trailer (a ZIP member is raw deflate),
#                 so inflate needs no CRC-32 (the stub has its own; zlib's
#                 crc32 is in the library for the floor program); adler32 is
#                 still linked, for the zlib wrapper a raw inflate never reads
#   HAVE_MEMCPY   the C library's memcpy and memset, as a default zlib build
#                 uses (Z_SOLO alone would take zlib's byte loops)
#
# The sources: SFX_ZLIB_SOURCE_DIR, a folder that holds them, or else the
# zlib folder of the binutils source tarball that Debian's binutils-source
# package installs (set-up installs it; Debian's zlib source package itself
# cannot be fetched as a binary package). Only the files inflate needs are
# unpacked, once, into this build tree.
set(SFX_ZLIB_SOURCE_DIR "" CACHE PATH "A folder with zlib's sources (inflate.c, zlib.h, ...) for the stub")
set(_zlib_files inflate.c inflate.h inffast.c inffast.h inftrees.c inftrees.h inffixed.h adler32.c
    crc32.c crc32.h zutil.h zlib.h zconf.h README)

if(SFX_ZLIB_SOURCE_DIR)
  set(_zlib_dir ${SFX_ZLIB_SOURCE_DIR})
else()
  file(GLOB _tarballs /usr/src/binutils/binutils-*.tar.xz)
  list(SORT _tarballs)
  list(LENGTH _tarballs _count)
  if(_count EQUAL 0)
    message(FATAL_ERROR "zlib's sources for the stub: no /usr/src/binutils/binutils-*.tar.xz "
            "(Debian's binutils-source; ./run setup installs it) and no SFX_ZLIB_SOURCE_DIR")
  endif()
  list(GET _tarballs -1 _tarball)
  set(_zlib_dir ${CMAKE_BINARY_DIR}/zlib-source)
  set(_stamp ${_zlib_dir}/.from)
  set(_from "")
  if(EXISTS ${_stamp})
    file(READ ${_stamp} _from)
  endif()
  if(NOT _from STREQUAL _tarball)
    message(STATUS "Unpacking zlib's sources from ${_tarball}")
    file(REMOVE_RECURSE ${_zlib_dir} ${CMAKE_BINARY_DIR}/zlib-unpack)
    set(_patterns "")
    foreach(f IN LISTS _zlib_files)
      list(APPEND _patterns "*/zlib/${f}")
    endforeach()
    # tar, not file(ARCHIVE_EXTRACT): the tarball holds zconf.h twice, the
    # second time as a hard link to itself, which CMake's extraction refuses.
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/zlib-unpack)
    execute_process(COMMAND tar -xJf ${_tarball} -C ${CMAKE_BINARY_DIR}/zlib-unpack --wildcards ${_patterns}
                    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "zlib's sources for the stub: tar could not unpack ${_tarball}: ${_err}")
    endif()
    file(GLOB _unpacked ${CMAKE_BINARY_DIR}/zlib-unpack/*/zlib)
    file(RENAME ${_unpacked} ${_zlib_dir})
    file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/zlib-unpack)
    file(WRITE ${_stamp} ${_tarball})
  endif()
endif()
foreach(f IN LISTS _zlib_files)
  if(NOT EXISTS ${_zlib_dir}/${f})
    message(FATAL_ERROR "zlib's sources for the stub: ${_zlib_dir} has no ${f}")
  endif()
endforeach()
file(STRINGS ${_zlib_dir}/zlib.h _zlib_version REGEX "^#define ZLIB_VERSION ")
message(STATUS "The stub's zlib: ${_zlib_version} from ${_zlib_dir}")

add_library(sfxzlib STATIC ${_zlib_dir}/inflate.c ${_zlib_dir}/inffast.c ${_zlib_dir}/inftrees.c
            ${_zlib_dir}/adler32.c ${_zlib_dir}/crc32.c)
target_include_directories(sfxzlib PUBLIC ${_zlib_dir})
target_compile_definitions(sfxzlib PUBLIC Z_SOLO PRIVATE NO_GZIP HAVE_MEMCPY)
# Z_SOLO keeps zutil.h from including <string.h>, where memcpy is declared.
# -O2 as zlib's own builds: inflate is the stub's hot loop.
target_compile_options(sfxzlib PRIVATE -include string.h -O2 -ffunction-sections -fdata-sections
                       -fno-asynchronous-unwind-tables)
