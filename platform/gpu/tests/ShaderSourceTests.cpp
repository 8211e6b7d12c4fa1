/*
 * Checks prepareShaderSource, which rewrites shader text and reports errors at positions in the
 * original text, and also checks formatDiagnostic. The tests cover float literal suffixes and
 * column mapping, which preprocessor directives are let through, rejection of inline assembly, and
 * how entry points are found along with the glue code generated for their bindings. They also
 * cover renaming of colour swizzles and how a diagnostic is printed.
 */
#include "gpu/ShaderSource.h"

#include <gtest/gtest.h>

using namespace gpu;

namespace {

// Renders the first error as "line:column message", or returns an empty string when no error was
// reported, so accepted cases compare against "".
std::string firstError(std::string_view source)
{
    auto p = prepareShaderSource(source);
    if (p.errors.empty())
        return {};
    auto& e = p.errors.front();
    return std::to_string(e.location.line) + ":" + std::to_string(e.location.column) + " " + e.message;
}

}

TEST(ShaderSource, FloatingLiteralsBecomeSinglePrecision)
{
    auto p = prepareShaderSource("float a = 1.0 + 2.5e3 + .5 + 3.f + 2.0h + 0x1p3 + 7 + 1e-2;\n");
    ASSERT_TRUE(p.errors.empty());
    std::string firstLine = p.text.substr(0, p.text.find('\n'));
    EXPECT_EQ(firstLine, "float a = 1.0f + 2.5e3f + .5f + 3.f + 2.0f + 0x1p3f + 7 + 1e-2f;");
    // Columns after the inserted suffixes map back to the original text.
    EXPECT_EQ(p.toOriginal({ 1, 18 }).column, 17); // "2.5e3" in the original
    // By the 7, four f suffixes were added (after 1.0, 2.5e3, .5 and 0x1p3), while 2.0h only
    // swapped h for f and 3.f stayed as written, so output column 55 maps back to 51.
    EXPECT_EQ(p.toOriginal({ 1, 55 }).column, 51); // "7"
}

TEST(ShaderSource, PreprocessorUseIsChecked)
{
    struct Case {
        const char* source;
        const char* error; // empty = accepted
    } cases[] = {
        { "#include <metal_stdlib>\n#include <metal_math>\n", "" },
        { "#define N 4\n#if N > 2\n#pragma once\n#endif\n", "" },
        { "int x;\n  #include <stdio.h>\n", "2:3 'stdio.h' file not found" },
        { "#include \"/etc/passwd\"\n", "1:1 '/etc/passwd' file not found" },
        { "#include NAME\n", "1:1 #include expects \"FILENAME\" or <FILENAME>" },
        { "#include_next <metal_stdlib>\n", "1:1 invalid preprocessing directive" },
        { "#import <metal_stdlib>\n", "1:1 invalid preprocessing directive" },
    };
    for (auto& c : cases)
        EXPECT_EQ(firstError(c.source), c.error) << c.source;
    // The accepted include disappears without moving anything.
    auto p = prepareShaderSource("#include <metal_stdlib>\nint x;");
    // "#include <metal_stdlib>" is 23 characters, so replacing it with as many spaces keeps every
    // later line and column where it was.
    EXPECT_EQ(p.text.substr(0, p.text.find('\n')), std::string(23, ' '));
}

TEST(ShaderSource, InlineAssemblyIsRejected)
{
    EXPECT_EQ(firstError("void f() {\n    asm(\"syscall\");\n}\n"), "2:5 inline assembly is not supported in shaders");
    // The 11 characters of "void f() { " put __asm__ at column 12; in the case above, asm starts
    // at column 5 after a four-space indent.
    EXPECT_EQ(firstError("void f() { __asm__ volatile(\"nop\"); }"), "1:12 inline assembly is not supported in shaders");
}

TEST(ShaderSource, FindsEntryPointsAndTheirBindings)
{
    auto p = prepareShaderSource(
        "struct V { float4 p [[position]]; };\n"
        "vertex V vmain(uint id [[vertex_id]]) { V v; v.p = float4(0); return v; }\n"
        "namespace art {\n"
        "fragment float4 paint(constant int2 *size [[buffer(1)]], float4 at [[position]]) { return at; }\n"
        "}\n"
        "fragment float4 undeclared(float4 at) { return at; }\n");
    // The fragment with an unbound parameter is still listed as an entry, so there are three in
    // source order, and its fault is reported separately as an error.
    ASSERT_EQ(p.entries.size(), 3u);
    EXPECT_EQ(p.entries[0].name, "vmain");
    EXPECT_EQ(p.entries[0].type, FunctionType::Vertex);
    EXPECT_EQ(p.entries[1].name, "paint");
    // paint's buffer(1) parameter is read from slot 1 of __b into __k0, which becomes the first
    // argument of the generated call to the namespace-qualified art::paint.
    EXPECT_NE(p.text.find("__tsv::hoisted<__P::at<0>> __k0 = __tsv::hoist<__P::at<0>>(__b[1]);"), std::string::npos);
    EXPECT_NE(p.text.find("art::paint(__k0, __tsv::position_value"), std::string::npos);
    // A setter is generated for the struct member marked [[position]].
    EXPECT_NE(p.text.find("__tsv_set_position(V& s, float4 p) { s.p = p; }"), std::string::npos);
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0].message, "parameter 'at' of fragment function 'undeclared' needs a binding attribute");
    EXPECT_EQ(p.errors[0].location.line, 6);
}

TEST(ShaderSource, ColourSwizzlesAreSpeltWithCoordinates)
{
    auto p = prepareShaderSource("struct Paint { float rg; };\nvoid f(float4 c, Paint p, thread float4* q) { c.rgb = c.bgra.r + p.rg + q->ga + c.rb; }\n");
    std::string second = p.text.substr(p.text.find('\n') + 1);
    second = second.substr(0, second.find('\n'));
    // p.rg is a struct member and keeps its name, and the .r applied to the result of c.bgra is
    // expected unchanged.
    EXPECT_EQ(second, "void f(float4 c, Paint p, thread float4* q) { c.xyz = c.zyxw.r + p.rg + q->yw + c.xz; }");
}

TEST(ShaderSource, DiagnosticsShowTheLineAndACaret)
{
    // Column 5 is the d after the tab, b, c and space; the caret line repeats the leading tab so
    // the caret lines up under it.
    EXPECT_EQ(formatDiagnostic("a\n\tbc d\n", { 2, 5 }, "error", "oops"), "program_source:2:5: error: oops\n\tbc d\n\t   ^");
    // A default location leaves out both the line:column part and the source excerpt.
    EXPECT_EQ(formatDiagnostic("a", {}, "error", "oops"), "program_source: error: oops");
}
