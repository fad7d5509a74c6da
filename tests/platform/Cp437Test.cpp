#include "platform/core/Cp437.h"

#include <gtest/gtest.h>

namespace {

// This also proves that no two codes share a glyph, since the way back could then give only one of
// them.
TEST(Cp437, EveryCodeComesBackFromItsGlyph) {
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode[code]), code) << "code " << code;
}

TEST(Cp437, GlyphsAreThePcs) {
    struct {
        int Code;
        char32_t Glyph;
    } const glyphs[] = {
        {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'}, {'A', U'A'},
        {0x7F, U'\u2302'}, {0x82, U'\u00E9'}, {0xB3, U'\u2502'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'},
        {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const auto& g : glyphs)
        EXPECT_EQ(Cp437ToUnicode[g.Code], g.Glyph) << "code " << g.Code;
    // A character outside the code page gives -1, which no code from 0 to 255 can be confused
    // with.
    EXPECT_EQ(UnicodeToCp437(U'\u4E00'), -1);
}

TEST(Cp437, TheAsciiFallbackIsPrintableAndKeepsAscii) {
    for (int code = 0; code < 256; ++code) {
        char c = Cp437ToAscii[code];
        EXPECT_TRUE(c >= ' ' && c < 0x7F) << "code " << code;
        if (code >= ' ' && code < 0x7F) {
            EXPECT_EQ(c, code);
        }
    }
    EXPECT_EQ(Cp437ToAscii[0xC4], '-');
    EXPECT_EQ(Cp437ToAscii[0xB3], '|');
}

} // namespace
