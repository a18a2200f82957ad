// SPDX-License-Identifier: Zlib
// The --json documents of info, list, verify and diff: built as values
// (nlohmann's JSON library; ordered_json keeps the members in the order they
// are set, which is the order the commands' help shows) and written once by
// JsonDocument. One convention holds for every command: camelCase names,
// numbers as numbers, true and false, null for a thing there is none of, and
// texts in UTF-8.
#ifndef SFXPACK_JSON_H
#define SFXPACK_JSON_H

#include <nlohmann/json.hpp>
#include <string>

namespace sfxpack {

using Json = nlohmann::ordered_json;

// A text, or null when it is empty.
Json TextOrNull(const std::string& text);

// The document as the commands print it, ending in a newline. The outer
// object or array has one member per line, and so has an array of objects
// that is a member of the outer object (the problems, diff's records); every
// other value is written on one line, as {"name": value, "other": value}.
std::string JsonDocument(const Json& document);

// A JSON string of UTF-8 text: quotes, backslashes and control characters
// escaped; a text that is not UTF-8 (a path given so) as Shown() shows it.
std::string JsonString(const std::string& utf8);

}  // namespace sfxpack

#endif
