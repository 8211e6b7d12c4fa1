#pragma once
// The uniform record that every fragment shader receives at buffer 0, its
// 64-element array type, and the declaration text of the same layout that is
// placed in front of every shader source.

#include <cstddef>
#include <string_view>
#include <type_traits>

// A fixed array of exactly 64 elements stored inline.
template<typename Element>
struct FixedArray64 {
    Element elements[64];

    explicit constexpr FixedArray64(Element value)
    {
        for (auto& e : elements)
            e = value;
    }

    constexpr Element& operator[](size_t index) { return elements[index]; }
    constexpr const Element& operator[](size_t index) const { return elements[index]; }
    static constexpr size_t size() { return 64; }
    bool operator==(const FixedArray64&) const = default;
};

// Vectors with the shading language's size and alignment: two floats aligned
// to 8, three floats in a 16-byte slot aligned to 16.
struct alignas(8) Float2 {
    float x = 0;
    float y = 0;
    bool operator==(const Float2&) const = default;
};

struct alignas(16) Float3 {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const Float3& other) const { return x == other.x && y == other.y && z == other.z; }
};

struct alignas(16) Uniforms {
    float iTime = 0;
    Float2 iResolution { 1024.0f, 768.0f };
    float varFloat1 = 0;
    float varFloat2 = 0;
    float varFloat3 = 0;
    float varCumulativeFloat1 = 0;
    float varCumulativeFloat2 = 0;
    float varCumulativeFloat3 = 0;
    Float3 color1 {};
    Float3 color2 {};
    Float3 color3 {};
    float intensity1 = 0;
    float intensity2 = 0;
    float intensity3 = 0;
    float bass = 0;
    float cumulativeBass = 0;
    float moveToMusic = 1.0f;
    FixedArray64<float> spectrum { 0.0f };

    // The record every view starts with: all zero but the resolution
    // (1024, 768) and moveToMusic 1.
    static constexpr Uniforms defaults() { return Uniforms {}; }
};

// Bytes of members, and the stride handed to the GPU.
inline constexpr size_t uniformsMemberBytes = 376;
inline constexpr size_t uniformsStride = 384;

static_assert(std::is_trivially_copyable_v<FixedArray64<float>>);
static_assert(sizeof(FixedArray64<float>) == 256 && alignof(FixedArray64<float>) == 4);
static_assert(std::is_trivially_copyable_v<Uniforms>);
static_assert(alignof(Uniforms) == 16);
static_assert(sizeof(Uniforms) == uniformsStride);
static_assert(offsetof(Uniforms, iTime) == 0);
static_assert(offsetof(Uniforms, iResolution) == 8);
static_assert(offsetof(Uniforms, varFloat1) == 16);
static_assert(offsetof(Uniforms, varFloat2) == 20);
static_assert(offsetof(Uniforms, varFloat3) == 24);
static_assert(offsetof(Uniforms, varCumulativeFloat1) == 28);
static_assert(offsetof(Uniforms, varCumulativeFloat2) == 32);
static_assert(offsetof(Uniforms, varCumulativeFloat3) == 36);
static_assert(offsetof(Uniforms, color1) == 48);
static_assert(offsetof(Uniforms, color2) == 64);
static_assert(offsetof(Uniforms, color3) == 80);
static_assert(offsetof(Uniforms, intensity1) == 96);
static_assert(offsetof(Uniforms, intensity2) == 100);
static_assert(offsetof(Uniforms, intensity3) == 104);
static_assert(offsetof(Uniforms, bass) == 108);
static_assert(offsetof(Uniforms, cumulativeBass) == 112);
static_assert(offsetof(Uniforms, moveToMusic) == 116);
static_assert(offsetof(Uniforms, spectrum) == 120);
static_assert(offsetof(Uniforms, spectrum) + sizeof(FixedArray64<float>) == uniformsMemberBytes);

// The same record in the shading language: 27 lines, no line feed after the
// closing "};", so a source placed after it starts on that line.
inline constexpr std::string_view uniformsDeclaration =
    "struct Uniforms {\n"
    "    float   iTime;\n"
    "    float2  iResolution;\n"
    "\n"
    "    float   varFloat1;\n"
    "    float   varFloat2;\n"
    "    float   varFloat3;\n"
    "\n"
    "    float   varCumulativeFloat1;\n"
    "    float   varCumulativeFloat2;\n"
    "    float   varCumulativeFloat3;\n"
    "\n"
    "    float3 color1;\n"
    "    float3 color2;\n"
    "    float3 color3;\n"
    "\n"
    "    float intensity1;\n"
    "    float intensity2;\n"
    "    float intensity3;\n"
    "\n"
    "    float bass;\n"
    "    float cumulativeBass;\n"
    "\n"
    "    float moveToMusic;\n"
    "\n"
    "    float spectrum[64];\n"
    "};";

static_assert(uniformsDeclaration.size() == 451);
