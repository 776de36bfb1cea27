// What the reader takes from nlohmann-json without the library promising it: the
// events carry no offsets, so reader.cc finds each value's bytes from where the
// lexer stands at each event. These tests pin that, so that an upgrade of the
// library that reads ahead differently fails here, by name, rather than as values
// cut at the wrong byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/counting_iterator.h"

namespace thrum::json {
namespace {

// Writes down each event with the position right after the last byte the lexer
// took when it came ("event@position").
class Recorder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Recorder(const std::string& text) : begin_(text.data()), taken_(text.data()) {}

  std::vector<std::string> Run(const std::string& text) {
    CountingIterator first(text.data(), &taken_), last(text.data() + text.size(), &taken_);
    nlohmann::json::sax_parse(first, last, this);
    return events_;
  }

  bool null() override { return Add("null"); }
  bool boolean(bool b) override { return Add(b ? "true" : "false"); }
  bool number_integer(number_integer_t n) override { return Add("int " + std::to_string(n)); }
  bool number_unsigned(number_unsigned_t n) override { return Add("uint " + std::to_string(n)); }
  bool number_float(number_float_t, const string_t& s) override { return Add("float " + s); }
  bool string(string_t& s) override { return Add("string " + s); }
  bool binary(binary_t&) override { return Add("binary"); }
  bool start_object(std::size_t) override { return Add("{"); }
  bool end_object() override { return Add("}"); }
  bool start_array(std::size_t) override { return Add("["); }
  bool end_array() override { return Add("]"); }
  bool key(string_t& k) override { return Add("key " + k); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    events_.push_back(std::string("error ") + e.what());
    return false;
  }

 private:
  bool Add(const std::string& event) {
    events_.push_back(event + "@" + std::to_string(taken_ - begin_));
    return true;
  }

  const char* begin_;
  const char* taken_;
  std::vector<std::string> events_;
};

std::vector<std::string> Events(const std::string& text) { return Recorder(text).Run(text); }

// At a string, key, literal or bracket the lexer stands right after its last byte
// (a key's ":" not yet read); at a number it has read one byte past it, unless
// the text ends there. An integer's event gives a number whose decimal form is as
// long as its text ("-0" aside, which reads as 0); a float's gives its text.
TEST(ReaderLibraryTest, WhereTheLexerStandsAtEachEvent) {
  const std::string text = R"({"a" : [null,true, false ,"s\"x",-0,12 ,-3,)"
                           R"(18446744073709551615,1.5e+2],"b":{},"c":[],"d":7})";
  const std::vector<std::string> want = {
      "{@1",
      "key a@4",
      "[@8",
      "null@12",
      "true@17",
      "false@24",
      R"(string s"x@32)",
      "int 0@36",    // "-0", one byte past: the ","
      "uint 12@39",  // one byte past: the blank
      "int -3@43",
      "uint 18446744073709551615@64",
      "float 1.5e+2@71",
      "]@71",  // the "]" was taken with the number
      "key b@75",
      "{@77",
      "}@78",
      "key c@82",
      "[@84",
      "]@85",
      "key d@89",
      "uint 7@92",
      "}@92",
  };
  EXPECT_EQ(Events(text), want);
}

// A number that ends the text is not read past; a byte order mark at the start
// is taken as the library skips it.
TEST(ReaderLibraryTest, TheEndOfTheTextAndAByteOrderMark) {
  EXPECT_EQ(Events("-12"), std::vector<std::string>{"int -12@3"});
  EXPECT_EQ(Events("1e3"), std::vector<std::string>{"float 1e3@3"});
  EXPECT_EQ(Events("\xEF\xBB\xBF[1]"), (std::vector<std::string>{"[@4", "uint 1@6", "]@6"}));
  EXPECT_EQ(Events("\xEF\xBB\xBF \"x\""), std::vector<std::string>{"string x@7"});
}

}  // namespace
}  // namespace thrum::json
