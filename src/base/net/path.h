// Lexical cleaning of slash-separated paths.
//
// Thread-safety: a pure function.
#ifndef THRUM_BASE_NET_PATH_H_
#define THRUM_BASE_NET_PATH_H_

#include <string>
#include <string_view>

namespace thrum::net {

// The shortest path equal to `path` by purely lexical processing: runs of "/"
// become one; "." elements are removed; ".." removes the element before it; a
// ".." at the start of a rooted path is dropped, at the start of a relative path
// it stays; a trailing "/" is removed except for the root "/". A path that cleans
// to nothing, the empty path included, becomes ".". The file system is never
// consulted, and bytes other than "/" and "." carry no meaning, so a query string
// without "/" passes unchanged.
std::string CleanPath(std::string_view path);

}  // namespace thrum::net

#endif  // THRUM_BASE_NET_PATH_H_
