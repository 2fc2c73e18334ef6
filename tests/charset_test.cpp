// Texts shown as the locale can show them.

#include "text/charset.h"

#include <gtest/gtest.h>

namespace {

using bgi::Charset;

TEST(Charset, UeberlaufInEachCharacterSet) {
  // The expected literal is split after its escapes because a hex escape runs on through every hex
  // digit and would swallow the b and e of "berlauf".
  EXPECT_EQ(bgi::to_charset("Überlauf!", Charset::utf8),
            "\xc3\x9c"
            "berlauf!");
  EXPECT_EQ(bgi::to_charset("Überlauf!", Charset::latin1),
            "\xdc"
            "berlauf!");
  EXPECT_EQ(bgi::to_charset("Überlauf!", Charset::ascii), "Ueberlauf!");
}

TEST(Charset, OtherCharacters) {
  EXPECT_EQ(bgi::to_charset("größer", Charset::ascii), "groesser");
  EXPECT_EQ(bgi::to_charset("größer", Charset::latin1),
            "gr\xf6\xdf"
            "er");
  // Neither character has a Latin-1 code; each becomes a single question mark, not one for each of
  // its three UTF-8 bytes.
  EXPECT_EQ(bgi::to_charset("€ ⠁", Charset::latin1), "? ?");
  EXPECT_EQ(bgi::to_charset("a\xff"
                            "b",
                            Charset::ascii),
            "a?b");
  EXPECT_EQ(bgi::to_charset("x -> |x| - b*y + a\n", Charset::ascii), "x -> |x| - b*y + a\n");
}

TEST(Charset, EncodesCodePoints) {
  std::string out;
  // One character of each UTF-8 length, from one byte to four.
  for (char32_t c : {U'A', U'ä', U'⠈', U'😀'}) bgi::append_utf8(out, c);
  EXPECT_EQ(out, "A\xc3\xa4\xe2\xa0\x88\xf0\x9f\x98\x80");
}

}  // namespace
