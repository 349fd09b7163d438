// UTF-8 / UTF-16 / Latin-1 conversions, including short buffers and bad input.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

TEST(Text, RoundTripsAndReturnValues) {
  // Each text is written in both encodings by hand, so an error shared by the two conversions
  // can't hide behind a clean round trip. A literal is split after \x9f because a hex escape takes
  // in every hex digit that follows, and "e" is one.
  struct {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"Varnel", u"Varnel"},
      {"Stra\xc3\x9f" "e", u"Stra\u00dfe"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x97\xba map", u"\U0001F5FA map"},
  };
  for (auto& c : cases) {
    WCHAR w[64];
    EXPECT_EQ(char2wchar(w, 64, c.utf8), static_cast<int>(c.utf16.size())) << c.utf8;
    EXPECT_EQ(std::u16string(w), c.utf16);
    char back[64];
    // The result counts UTF-16 units of the source, not bytes written: the last case gives 6 (a
    // surrogate pair and four more units) although its UTF-8 form has eight bytes.
    EXPECT_EQ(wchar2char(back, sizeof(back), w), static_cast<int>(c.utf16.size()));
    EXPECT_STREQ(back, c.utf8);
  }
}

TEST(Text, ShortBuffersCutAtCharacterBoundaries) {
  WCHAR w[4];
  // The capacity includes the terminator, so 4 units hold three characters.
  EXPECT_EQ(char2wchar(w, 4, "abcdef"), 3);
  EXPECT_EQ(std::u16string(w), u"abc");
  // Two units remain beside the terminator; "a" takes one and the pair needs two, so conversion
  // stops after "a".
  EXPECT_EQ(char2wchar(w, 3, "a\xf0\x9f\x97\xba"), 1) << "a surrogate pair is never split";
  EXPECT_EQ(std::u16string(w), u"a");
  // Without room for even a terminator the result is -1, which keeps this apart from an empty
  // text's 0.
  EXPECT_EQ(char2wchar(w, 0, "a"), -1);
  EXPECT_EQ(char2wchar(w, 4, nullptr), -1);

  char c[4];
  // The whole text needs five bytes: one for "a", three for the euro sign, one for the terminator.
  const WCHAR* euro = u"a\u20ac";
  EXPECT_EQ(wchar2char(c, 4, euro), 2) << "the UTF-16 length, not the bytes written";
  EXPECT_STREQ(c, "a");
  char big[300];
  std::u16string long_text(299, u'x');
  EXPECT_EQ(wchar2char(big, 256, long_text.c_str()), 299);
  EXPECT_EQ(strlen(big), 255u);
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  WCHAR w[16];
  // One unit each for "a", the stray \xff, "b" and the lead byte cut off by the end of the text.
  EXPECT_EQ(char2wchar(w, 16, "a\xff" "b\xc3"), 4);
  EXPECT_EQ(std::u16string(w), u"a\ufffdb\ufffd");
  EXPECT_EQ(char2wchar(w, 16, "\xc0\xaf"), 1) << "overlong form";
  EXPECT_EQ(w[0], 0xfffd);
  EXPECT_EQ(char2wchar(w, 16, "\xed\xa0\x80"), 1) << "encoded surrogate";
  EXPECT_EQ(w[0], 0xfffd);
  // 0xd800 needs a low surrogate after it. "b" is not one, so only the lone unit is replaced and
  // "b" survives.
  const WCHAR lone[] = {u'a', 0xd800, u'b', 0};
  char c[16];
  EXPECT_EQ(wchar2char(c, 16, lone), 3);
  EXPECT_STREQ(c, "a\xef\xbf\xbd" "b");
}

TEST(Text, CodePageIsLatin1OneBytePerUnit) {
  char c[16];
  // Seven letters, a space and the euro sign make nine units and nine bytes; the euro sign has no
  // Latin-1 code and becomes "?".
  EXPECT_EQ(wchar2oem(c, 16, u"M\u00fcnchen \u20ac"), 9);
  EXPECT_STREQ(c, "M\xfcnchen ?");
  EXPECT_EQ(wchar2oem(c, 3, u"abcd"), 4);
  EXPECT_STREQ(c, "ab");
}

// Both narrowing conversions: no source gives an empty text and 0; no room to write
// gives the source's length and leaves the buffer alone.
TEST(Text, NarrowingWithoutSourceOrRoom) {
  struct {
    const char* name;
    int (*conv)(char*, int, const WCHAR*);
  } const convs[] = {{"wchar2char", wchar2char}, {"wchar2oem", wchar2oem}};
  for (const auto& v : convs) {
    char c[8] = "keep";
    EXPECT_EQ(v.conv(c, sizeof c, nullptr), 0) << v.name;
    EXPECT_STREQ(c, "") << v.name;
    // The call without a source emptied the buffer, so it is refilled to show that the next one
    // writes nothing.
    snprintf(c, sizeof c, "keep");
    EXPECT_EQ(v.conv(c, 0, u"abc"), 3) << v.name;
    EXPECT_STREQ(c, "keep") << v.name;
    EXPECT_EQ(v.conv(nullptr, 8, u"abc"), 3) << v.name;
    // With neither source nor buffer, the missing source decides: 0.
    EXPECT_EQ(v.conv(nullptr, 8, nullptr), 0) << v.name;
  }
}
