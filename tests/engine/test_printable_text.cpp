// The printable-text filter at the edges of every range it escapes: the first and last
// code point of each are shown as escapes, their neighbours outside stay as they are.

#include "Core.PrintableText.h"

#include <gtest/gtest.h>

#include <string>

namespace orbitrace {
namespace {

TEST(PrintableText, EscapesEachRangeToItsEdgesAndNoFurther) {
  struct Case {
    const char* CodePoint;
    std::string Text;  // UTF-8 between brackets
    const char* Expected;
  } Cases[] = {
      // C0 controls
      {"U+0000", std::string("<\0>", 3), "<\\x00>"},
      {"U+001F", "<\x1f>", "<\\x1f>"},
      {"U+0020", "< >", "< >"},
      // DEL and the C1 controls
      {"U+007E", "<~>", "<~>"},
      {"U+007F", "<\x7f>", "<\\x7f>"},
      {"U+0080", "<\xc2\x80>", "<\\x80>"},
      {"U+009F", "<\xc2\x9f>", "<\\x9f>"},
      {"U+00A0", "<\xc2\xa0>", "<\xc2\xa0>"},
      // the directional marks
      {"U+200D", "<\xe2\x80\x8d>", "<\xe2\x80\x8d>"},
      {"U+200E", "<\xe2\x80\x8e>", "<\\u200e>"},
      {"U+200F", "<\xe2\x80\x8f>", "<\\u200f>"},
      {"U+2010", "<\xe2\x80\x90>", "<\xe2\x80\x90>"},
      // the line and paragraph separators, then the embeddings and overrides
      {"U+2027", "<\xe2\x80\xa7>", "<\xe2\x80\xa7>"},
      {"U+2028", "<\xe2\x80\xa8>", "<\\u2028>"},
      {"U+2029", "<\xe2\x80\xa9>", "<\\u2029>"},
      {"U+202A", "<\xe2\x80\xaa>", "<\\u202a>"},
      {"U+202E", "<\xe2\x80\xae>", "<\\u202e>"},
      {"U+202F", "<\xe2\x80\xaf>", "<\xe2\x80\xaf>"},
      // the isolates
      {"U+2065", "<\xe2\x81\xa5>", "<\xe2\x81\xa5>"},
      {"U+2066", "<\xe2\x81\xa6>", "<\\u2066>"},
      {"U+2069", "<\xe2\x81\xa9>", "<\\u2069>"},
      {"U+206A", "<\xe2\x81\xaa>", "<\xe2\x81\xaa>"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(PrintableText(C.Text), C.Expected) << C.CodePoint;
}

}  // namespace
}  // namespace orbitrace
