# SPDX-License-Identifier: Zlib
# nlohmann's JSON library (Debian's nlohmann-json3-dev, header only) for the
# tool's --json documents. A cross compiler must not see the build machine's
# /usr/include, so every tree includes it from a folder of its own that holds
# only a link to the library's headers: <nlohmann/json.hpp> and no more.
find_path(SFX_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(SFX_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${SFX_JSON_INCLUDE})
file(CREATE_LINK ${SFX_NLOHMANN_JSON_DIR}/nlohmann ${SFX_JSON_INCLUDE}/nlohmann SYMBOLIC COPY_ON_ERROR)
