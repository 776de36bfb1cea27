// The input iterator through which the reader hands text to nlohmann-json, so
// that the position of the library's lexer can be known at each of its events.
//
// Thread-safety: an iterator belongs to one parse on one thread.
#ifndef THRUM_BASE_JSON_COUNTING_ITERATOR_H_
#define THRUM_BASE_JSON_COUNTING_ITERATOR_H_

#include <cstddef>
#include <iterator>

namespace thrum::json {

// Walks the text for the parser, leaving in *taken the position right after the
// last byte taken.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using reference = const char&;

  CountingIterator(const char* p, const char** taken) : p_(p), taken_(taken) {}
  const char& operator*() const { return *p_; }
  CountingIterator& operator++() {
    *taken_ = ++p_;
    return *this;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_;
  const char** taken_;
};

}  // namespace thrum::json

#endif  // THRUM_BASE_JSON_COUNTING_ITERATOR_H_
