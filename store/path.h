// Path joining with lexical normalisation (the file system is not consulted).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Joins the parts with "/", skipping leading empty parts, then normalises:
// repeated "/" and "." elements dropped, ".." removes the element before it
// (kept at the start of a relative path, dropped at the root), no trailing
// "/", and "." for an empty result.
std::string path_join(std::initializer_list<std::string_view> parts);
std::string path_normalize(std::string_view path);

// A relative path taken from the current directory ("" and "." name that
// directory); unchanged when it is absolute or the directory cannot be read.
std::string path_absolute(const std::string& path);
