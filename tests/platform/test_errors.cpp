/*
 * Checks the error texts and the cutting of long texts. ErrorText turns a numeric code into a
 * Dutch text and falls back to "Onbekende fout: " with the number for a code it does not know.
 * ShortString cuts a text to 255 bytes and CutUtf8 to a given number of bytes, both going back to
 * the start of a UTF-8 character that would be split. The two halves meet in the sweep over the
 * codes, which holds each error text to ShortStringMax.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Errors.h"

namespace vonkel {
namespace {

// The comparison is byte for byte, down to the two blanks in the text for 111, so a change of
// wording must be made here too.
TEST(ErrorText, KnownCodesLetterForLetter) {
    EXPECT_EQ(ErrorText(1), "Foutieve functie");
    EXPECT_EQ(ErrorText(2), "Bestand niet gevonden");
    EXPECT_EQ(ErrorText(5), "Toegang geweigerd");
    EXPECT_EQ(ErrorText(32), "Share fout");
    EXPECT_EQ(ErrorText(51), "De remote computer is niet beschikaar");
    EXPECT_EQ(ErrorText(88), "Er is een schrijfout op het netwerk opgetreden");
    EXPECT_EQ(ErrorText(111), "De bestandsnaam  is te lang");
    EXPECT_EQ(ErrorText(117), "Ongeldige IOTCL call");
    EXPECT_EQ(ErrorText(1112), "Het station is leeg");
    EXPECT_EQ(ErrorText(2250), "De netwerkverbinding bestaat niet");
}

TEST(ErrorText, DiskFullSharedByTwoCodes) {
    EXPECT_EQ(ErrorText(39), "De schijf is vol");
    EXPECT_EQ(ErrorText(112), "De schijf is vol");
}

TEST(ErrorText, UnknownCodesGiveTheNumber) {
    EXPECT_EQ(ErrorText(0), "Onbekende fout: 0");
    EXPECT_EQ(ErrorText(7), "Onbekende fout: 7");
    EXPECT_EQ(ErrorText(-1), "Onbekende fout: -1");
    EXPECT_EQ(ErrorText(10095), "Onbekende fout: 10095");  // 10000 + an unmapped errno
    // The smallest int is written as a sum because 2147483648 by itself does not fit an int.
    EXPECT_EQ(ErrorText(-2147483647 - 1), "Onbekende fout: -2147483648");
}

TEST(ErrorText, NoTextEndsInAFullStopAndAllAreShort) {
    int known = 0;
    for (int code = -5; code <= 3000; ++code) {
        const std::string t = ErrorText(code);
        ASSERT_FALSE(t.empty());
        EXPECT_NE(t.back(), '.') << code;
        EXPECT_LE(t.size(), ShortStringMax);
        if (t.rfind("Onbekende fout: ", 0) != 0) ++known;
    }
    // Codes are counted, not different texts: 39 and 112 share one text and count twice. A code
    // added within the range raises this number.
    EXPECT_EQ(known, 75);
}

TEST(ShortString, ShortTextsUnchanged) {
    EXPECT_EQ(ShortString(""), "");
    EXPECT_EQ(ShortString("beëindigd"), "beëindigd");
    const std::string exact(255, 'a');
    EXPECT_EQ(ShortString(exact), exact);
}

TEST(ShortString, CutsAtTheByteLimit) {
    EXPECT_EQ(ShortString(std::string(300, 'x')), std::string(255, 'x'));
    // A two-byte character ending exactly at the limit stays.
    const std::string fits = std::string(253, 'a') + "ë" + "zz";
    // 253 + 2 = 255 bytes, so only the "zz" is cut.
    EXPECT_EQ(ShortString(fits), std::string(253, 'a') + "ë");
}

TEST(ShortString, NeverSplitsAMultibyteCharacter) {
    // "ë" (C3 AB) at bytes 254..255: it straddles the limit and goes whole.
    const std::string two = std::string(254, 'a') + "ë" + "tail";
    EXPECT_EQ(ShortString(two), std::string(254, 'a'));
    // A three-byte "€" (E2 82 AC) at 253..255 and 254..256.
    EXPECT_EQ(ShortString(std::string(253, 'a') + "€b"), std::string(253, 'a'));
    EXPECT_EQ(ShortString(std::string(254, 'a') + "€b"), std::string(254, 'a'));
    // A four-byte character at 252..255.
    EXPECT_EQ(ShortString(std::string(252, 'a') + "\xF0\x9F\x93\xB7" + "b"), std::string(252, 'a'));
    // A long text of "ë"s only: 127 whole characters, 254 bytes.
    std::string many;
    // 400 bytes in all. Byte 255 would be the first half of the 128th "ë", so the cut goes back to
    // 254.
    for (int i = 0; i < 200; ++i) many += "ë";
    const std::string cut = ShortString(many);
    EXPECT_EQ(cut.size(), 254u);
    EXPECT_EQ(cut, many.substr(0, 254));
}

TEST(ShortString, BytesThatAreNotUtf8AreCutAtTheLimit) {
    // Latin-1 "ë" (0xEB) bytes: no sequence structure, plain byte cut.
    EXPECT_EQ(ShortString(std::string(300, '\xEB')), std::string(255, '\xEB'));
    // 0x80 is a continuation byte, so a cut that kept stepping back to find a character's start
    // would end with nothing.
    EXPECT_EQ(ShortString(std::string(300, '\x80')), std::string(255, '\x80'));
}

TEST(CutUtf8, AnyLimit) {
    // "ë" takes bytes 3 and 4: a limit of 3 would split it, 4 just holds it.
    EXPECT_EQ(CutUtf8("beëindigd", 3), "be");
    EXPECT_EQ(CutUtf8("beëindigd", 4), "beë");
    EXPECT_EQ(CutUtf8("ëë", 1), "");
    EXPECT_EQ(CutUtf8("abc", 0), "");
}

}  // namespace
}  // namespace vonkel
