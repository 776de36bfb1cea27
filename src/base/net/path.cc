/*
 * Cleans a path in one left-to-right pass: elements are copied into the output, and a floor marks
 * the part of the output that no later ".." may remove.
 */
#include "base/net/path.h"

namespace thrum::net {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[0:dotdot] may not be backtracked over by ".."
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  auto element_end = [&](size_t i) { return i == n || path[i] == '/'; };
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && element_end(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && element_end(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        // Remove the last element and its separator.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if (out.size() != (rooted ? 1u : 0u)) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  return out.empty() ? "." : out;
}

}  // namespace thrum::net
