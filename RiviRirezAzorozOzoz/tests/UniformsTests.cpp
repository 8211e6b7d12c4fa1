/*
 * Checks the Uniforms defaults, that copies of FixedArray64 are independent, and the exact line
 * layout, length and end of the uniformsDeclaration text.
 */
#include "Uniforms.h"

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <sstream>
#include <vector>

TEST(Uniforms, DefaultsAndCopies)
{
    Uniforms u = Uniforms::defaults();
    EXPECT_EQ(u.iResolution, (Float2 { 1024, 768 }));
    EXPECT_EQ(u.moveToMusic, 1.0f);
    Uniforms zero;
    std::memset(static_cast<void*>(&zero), 0, sizeof zero);
    zero.iResolution = { 1024, 768 };
    zero.moveToMusic = 1;
    // Every member but those two is zero; padding is not compared.
    EXPECT_EQ(0, std::memcmp(&u, &zero, offsetof(Uniforms, color1) - 8));
    EXPECT_EQ(0, std::memcmp(&u.color1, &zero.color1, 12));
    EXPECT_EQ(0, std::memcmp(&u.intensity1, &zero.intensity1, uniformsMemberBytes - offsetof(Uniforms, intensity1)));

    FixedArray64<float> a(2.5f);
    EXPECT_TRUE(std::all_of(std::begin(a.elements), std::end(a.elements), [](float v) { return v == 2.5f; }));
    // The copy has its own elements, so writing to b leaves a unchanged.
    FixedArray64<float> b = a;
    b[63] = 1;
    EXPECT_EQ(a[63], 2.5f);
}

TEST(Uniforms, DeclarationTextHasItsExactShape)
{
    std::vector<std::string> lines;
    std::istringstream in { std::string(uniformsDeclaration) };
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // 27 lines and 451 characters in all, with empty separator lines at zero-based indices 3, 7,
    // 11, 15, 19, 22 and 24.
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(uniformsDeclaration.size(), 451u);
    EXPECT_EQ(lines[0], "struct Uniforms {");
    EXPECT_EQ(lines[1], "    float   iTime;");
    EXPECT_EQ(lines[2], "    float2  iResolution;");
    EXPECT_EQ(lines[12], "    float3 color1;");
    EXPECT_EQ(lines[25], "    float spectrum[64];");
    EXPECT_EQ(lines[26], "};");
    for (int empty : { 4, 8, 12, 16, 20, 23, 25 })
        EXPECT_EQ(lines[size_t(empty - 1)], "") << empty;
    // The text ends at the closing semicolon, with no trailing newline.
    EXPECT_EQ(uniformsDeclaration.back(), ';');
}
