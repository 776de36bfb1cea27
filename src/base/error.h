// Error values.
//
// An Error is either "no error" (the default, false in a boolean context) or a
// message. Errors are compared by identity, so a sentinel made once with New() is
// equal only to copies of itself, never to another error with the same text; an
// error may have an empty message and still be an error. Copying is cheap and
// thread-safe: the message is shared and never changed.
#ifndef THRUM_BASE_ERROR_H_
#define THRUM_BASE_ERROR_H_

#include <memory>
#include <string>
#include <utility>

namespace thrum {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;

  // A new, distinct error with the given message.
  static Error New(std::string message) {
    Error e;
    e.rep_ = std::make_shared<const std::string>(std::move(message));
    return e;
  }

  explicit operator bool() const { return rep_ != nullptr; }

  // The message; empty for no error.
  const std::string& message() const;

  // Identity: true only for copies of the same error, or for two "no error"s.
  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }

 private:
  std::shared_ptr<const std::string> rep_;
};

// A value together with an error; the value is meaningful only when !err.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace thrum

#endif  // THRUM_BASE_ERROR_H_
