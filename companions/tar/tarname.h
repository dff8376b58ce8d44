// The name of an entry as the tar stream writes it, and the rule that keeps
// a stream from naming the directory it is extracted into.
#pragma once

#include <string>

// `name` as it goes into the stream: a directory's ends in a slash, which
// libarchive adds where it is missing, as tar tools expect.
std::string streamname(const std::string& name, bool directory);

// Whether a tar tool would take `streamed`, a name as the stream writes it,
// for the directory the stream is extracted into, and give that directory
// the entry's mode and time: both take a name of nothing but empty and "."
// components for it. bsdtar also strips from the front of a name what
// Windows puts there (a prefix such as "\\?\", drive letters, backslashes),
// and takes what is left for the directory too when it holds nothing but
// dots and slashes; such a name is taken for the directory here whatever
// bsdtar would make of the dots.
bool namesextractiondirectory(const std::string& streamed);
