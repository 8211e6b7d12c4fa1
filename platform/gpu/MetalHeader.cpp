/*
 * Builds, as one string, the C++ header that Metal-language shaders are compiled against.
 * generateMetalHeader calls the section writers in a fixed order, and each appends to the same
 * Writer. The prelude opens namespace metal. All twelve vector structs are forward-declared, then
 * declared, then given out-of-line swizzles and conversions. Operators, scalar math, the function
 * library, matrices and the fast and precise namespaces follow, and the binding glue closes metal.
 * Most text is a template: Writer::put fills $K placeholders, and componentwise expands '@' into
 * each component letter.
 */
#include "gpu/MetalHeader.h"

#include <array>
#include <string>
#include <vector>

// Generates the compatibility header that shader sources are compiled
// against: vector and matrix types with swizzles, operators, the metal::
// function set and the glue that binds entry-point parameters. The header is
// self-contained (no system headers), so a shader can reach nothing but what
// is written here.

namespace gpu {

namespace {

// Every section writer appends to the same out string, so the order of calls is the order of the
// text.
struct Writer {
    std::string out;

    // Appends `text` with each "$K" replaced by its value from `subs`.
    void put(std::string_view text, std::initializer_list<std::pair<const char*, std::string>> subs = {})
    {
        // Scans left to right. At a '$' the keys are tried in list order, and the first key whose
        // name follows is replaced, so the key listed first decides between names with a shared
        // prefix. Substituted values are not rescanned, and a '$' with no matching key is copied
        // as is. Example: put("struct $V;", {{"V", "float2"}}) appends "struct float2;".
        for (size_t i = 0; i < text.size();) {
            if (text[i] == '$') {
                bool replaced = false;
                for (auto& [key, value] : subs) {
                    std::string_view k(key);
                    if (text.substr(i + 1, k.size()) == k) {
                        out += value;
                        i += 1 + k.size();
                        replaced = true;
                        break;
                    }
                }
                if (replaced)
                    continue;
            }
            out += text[i++];
        }
    }
};

// Component names by index. xyzw also names the members in generated initializers; rgba is used
// only for single-component swizzles.
const char* xyzw[] = { "x", "y", "z", "w" };
const char* rgba[] = { "r", "g", "b", "a" };

// Each entry sets exactly one flag, and the flags choose which operators and functions each type
// receives.
struct ElementType {
    const char* name;
    bool isFloat;
    bool isInteger;
    bool isBool;
};

// The four element types times the sizes 2 to 4 give the twelve vector structs.
const ElementType elementTypes[] = {
    { "float", true, false, false },
    { "int", false, true, false },
    { "uint", false, true, false },
    { "bool", false, false, true },
};

// vec(int, 3) gives "int3". vecOrScalar returns the bare element name for one component, as
// swizzle return types and constructor parameters need.
std::string vec(const ElementType& t, int n) { return std::string(t.name) + std::to_string(n); }
std::string vecOrScalar(const ElementType& t, int n) { return n == 1 ? std::string(t.name) : vec(t, n); }

// Every combination of component counts summing to n (each part 1..n-1 or n
// itself as a single part of another vector type handled elsewhere).
void compositions(int n, std::vector<int>& current, std::vector<std::vector<int>>& out)
{
    // Only compositions with two or more parts are kept, because the single part n would duplicate
    // the copy constructor.
    if (n == 0) {
        if (current.size() > 1)
            out.push_back(current);
        return;
    }
    // For n = 3 this yields (1,1,1), (1,2) and (2,1); for n = 4, seven of the eight compositions
    // remain.
    for (int part = 1; part <= n; ++part) {
        current.push_back(part);
        compositions(n - part, current, out);
        current.pop_back();
    }
}

// Opens namespace metal without closing it; bindingGlue closes it, so every section in between
// lands inside metal. The stage and address-space keywords become empty macros, and constant
// becomes const, so Metal declarations parse as plain C++.
void prelude(Writer& w)
{
    w.put(R"(#pragma once
// Compatibility header for shaders in the Metal shading language, compiled as C++.
#define vertex
#define fragment
#define kernel
#define constant const
#define device
#define thread
#define threadgroup
#define __TSV_INL inline __attribute__((always_inline))

typedef unsigned int uint;
typedef unsigned short ushort;
typedef unsigned char uchar;
typedef float half;
typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;

#define M_E_F 2.71828182845904523536f
#define M_LOG2E_F 1.44269504088896340736f
#define M_LOG10E_F 0.434294481903251827651f
#define M_LN2_F 0.693147180559945309417f
#define M_LN10_F 2.30258509299404568402f
#define M_PI_F 3.14159265358979323846f
#define M_PI_2_F 1.57079632679489661923f
#define M_PI_4_F 0.785398163397448309616f
#define M_1_PI_F 0.318309886183790671538f
#define M_2_PI_F 0.636619772367581343076f
#define M_2_SQRTPI_F 1.12837916709551257390f
#define M_SQRT2_F 1.41421356237309504880f
#define M_SQRT1_2_F 0.707106781186547524401f
#define M_E_H M_E_F
#define M_PI_H M_PI_F
#define M_PI_2_H M_PI_2_F
#define M_PI_4_H M_PI_4_F
#define M_1_PI_H M_1_PI_F
#define M_2_PI_H M_2_PI_F
#define M_SQRT2_H M_SQRT2_F
#define MAXFLOAT 0x1.fffffep+127f
#define HUGE_VALF __builtin_huge_valf()
#define INFINITY __builtin_inff()
#define NAN __builtin_nanf("")
#define FLT_MAX 0x1.fffffep+127f
#define FLT_MIN 0x1p-126f
#define FLT_EPSILON 0x1p-23f
#define HALF_MAX 65504.0f
#define HALF_MIN 0x1p-14f
#define HALF_EPSILON 0x1p-10f
#define INT_MAX 2147483647
#define INT_MIN (-2147483647 - 1)
#define UINT_MAX 4294967295u

namespace metal {
)");
}

void declareVector(Writer& w, const ElementType& t, int n)
{
    std::string name = vec(t, n);
    // Two-component vectors align to 8 bytes and three- and four-component ones to 16 (bool: 2 and
    // 4), so a float3 takes the same 16 bytes as a float4.
    int align = n == 2 ? (t.isBool ? 2 : 8) : (t.isBool ? 4 : 16);
    w.put("struct alignas($A) $V {\n", { { "A", std::to_string(align) }, { "V", name } });
    w.put("    $T x, y", { { "T", t.name } });
    if (n >= 3)
        w.put(", z");
    if (n >= 4)
        w.put(", w");
    w.put(";\n");
    w.put("    $V() = default;\n", { { "V", name } });
    // A copy constructor of our own makes the calling convention pass vectors
    // by address: no call leaves packed register halves (<2 x float>) behind
    // after inlining, which the pixel loop's vectorizer cannot widen.
    {
        std::string copy = "x(o.x), y(o.y)";
        if (n >= 3)
            copy += ", z(o.z)";
        if (n >= 4)
            copy += ", w(o.w)";
        w.put("    constexpr $V(const $V& o) : $C { }\n    constexpr $V& operator=(const $V& o) = default;\n", { { "V", name }, { "C", copy } });
    }
    // Splat.
    w.put("    constexpr $V($T s) : x(s), y(s)", { { "V", name }, { "T", t.name } });
    if (n >= 3)
        w.put(", z(s)");
    if (n >= 4)
        w.put(", w(s)");
    w.put(" { }\n");
    // Every mix of scalars and smaller vectors.
    std::vector<std::vector<int>> combos;
    std::vector<int> current;
    // Each composition becomes one constructor. For float3 and (1,2) it is float3(float a0, float2
    // a1) : x(a0), y(a1.x), z(a1.y).
    compositions(n, current, combos);
    for (auto& combo : combos) {
        std::string params, inits;
        int component = 0;
        for (size_t i = 0; i < combo.size(); ++i) {
            std::string arg = "a" + std::to_string(i);
            if (i)
                params += ", ";
            params += vecOrScalar(t, combo[i]) + " " + arg;
            for (int c = 0; c < combo[i]; ++c) {
                if (!inits.empty())
                    inits += ", ";
                // component walks the target's x, y, z, w in order across all arguments, while c
                // picks within the current argument.
                inits += std::string(xyzw[component++]) + "(" + arg + (combo[i] == 1 ? "" : std::string(".") + xyzw[c]) + ")";
            }
        }
        w.put("    constexpr $V($P) : $I { }\n", { { "V", name }, { "P", params }, { "I", inits } });
    }
    // Conversions from the other element types, defined once all types exist.
    for (auto& other : elementTypes) {
        if (&other == &t)
            continue;
        w.put("    explicit constexpr $V(const $O& v);\n", { { "V", name }, { "O", vec(other, n) } });
    }
    // Indexes from x's address, treating the members as consecutive; i is used unchecked.
    w.put("    __TSV_INL $T& operator[](int i) { return (&x)[i]; }\n", { { "T", t.name } });
    w.put("    __TSV_INL const $T& operator[](int i) const { return (&x)[i]; }\n", { { "T", t.name } });
    // Swizzles: every selection of 2 to 4 of x, y, z, w, readable, and
    // assignable when no component repeats; r, g, b, a name single
    // components. Longer colour swizzles (.rgb) are spelt with x, y, z, w by
    // the source pass, which keeps these classes small and quick to compile.
    for (int set = 0; set < 2; ++set) {
        const char** letters = set == 0 ? xyzw : rgba;
        for (int len = 1; len <= 4; ++len) {
            if ((len == 1) != (set == 1))
                continue;
            int total = 1;
            for (int i = 0; i < len; ++i)
                total *= n;
            // code counts in base n, with the first letter most significant. For n = 3 and length
            // 2, code 5 gives indices 1 and 2, which is the swizzle yz. There are n to the power
            // len of them, so a float2 also gets four-letter forms such as xyxy.
            for (int code = 0; code < total; ++code) {
                int idx[4];
                int c = code;
                for (int i = len - 1; i >= 0; --i) {
                    idx[i] = c % n;
                    c /= n;
                }
                std::string sw;
                bool repeats = false;
                for (int i = 0; i < len; ++i) {
                    sw += letters[idx[i]];
                    for (int j = 0; j < i; ++j)
                        repeats |= idx[j] == idx[i];
                }
                std::string type = vecOrScalar(t, len);
                // A declspec property: reading v.xy calls __get_xy, and assignment, where offered,
                // calls __set_xy. Only declarations are written here, because the return type may
                // be a larger vector that is not yet complete.
                if (repeats)
                    w.put("    __declspec(property(get = __get_$S)) $R $S;\n    __TSV_INL $R __get_$S() const;\n", { { "S", sw }, { "R", type } });
                else
                    w.put("    __declspec(property(get = __get_$S, put = __set_$S)) $R $S;\n    __TSV_INL $R __get_$S() const;\n    __TSV_INL void __set_$S($R v);\n", { { "S", sw }, { "R", type } });
            }
        }
    }
    w.put("};\n");
}

// Repeats the enumeration of declareVector exactly, so every declared getter and setter gets a
// body; the two loops must stay in step.
void defineSwizzles(Writer& w, const ElementType& t, int n)
{
    std::string name = vec(t, n);
    for (int set = 0; set < 2; ++set) {
        const char** letters = set == 0 ? xyzw : rgba;
        for (int len = 1; len <= 4; ++len) {
            if ((len == 1) != (set == 1))
                continue;
            int total = 1;
            for (int i = 0; i < len; ++i)
                total *= n;
            for (int code = 0; code < total; ++code) {
                int idx[4];
                int c = code;
                for (int i = len - 1; i >= 0; --i) {
                    idx[i] = c % n;
                    c /= n;
                }
                std::string sw, args, sets;
                bool repeats = false;
                for (int i = 0; i < len; ++i) {
                    sw += letters[idx[i]];
                    for (int j = 0; j < i; ++j)
                        repeats |= idx[j] == idx[i];
                    if (i)
                        args += ", ";
                    args += xyzw[idx[i]];
                    // For zy on a float3 the setter body is "z = v.x; y = v.y;"; for a single
                    // letter it is "x = v;".
                    sets += std::string(" ") + xyzw[idx[i]] + " = " + (len == 1 ? std::string("v") : std::string("v.") + xyzw[i]) + ";";
                }
                std::string type = vecOrScalar(t, len);
                // The getter builds the result from the selected members; for example,
                // float3::__get_zy returns float2(z, y).
                w.put("__TSV_INL $R $V::__get_$S() const { return $R($A); }\n", { { "R", type }, { "V", name }, { "S", sw }, { "A", args } });
                if (!repeats)
                    w.put("__TSV_INL void $V::__set_$S($R v) {$B }\n", { { "R", type }, { "V", name }, { "S", sw }, { "B", sets } });
            }
        }
    }
    for (auto& other : elementTypes) {
        if (&other == &t)
            continue;
        std::string inits;
        for (int c = 0; c < n; ++c) {
            if (c)
                inits += ", ";
            // Each component converts by a scalar cast: int2 to float2 gives x(float(v.x)),
            // y(float(v.y)).
            inits += std::string(xyzw[c]) + "(" + t.name + "(v." + xyzw[c] + "))";
        }
        w.put("constexpr $V::$V(const $O& v) : $I { }\n", { { "V", name }, { "O", vec(other, n) }, { "I", inits } });
    }
}

// Component-wise expression: "$V(f(a.x, b.x), f(a.y, b.y), ...)".
std::string componentwise(int n, const std::string& type, const std::string& pattern)
{
    std::string out = type + "(";
    for (int c = 0; c < n; ++c) {
        if (c)
            out += ", ";
        std::string e = pattern;
        // Replaces every '@', not only the first, so patterns that name two or three operands
        // work.
        for (size_t p; (p = e.find('@')) != std::string::npos;)
            e.replace(p, 1, xyzw[c]);
        out += e;
    }
    return out + ")";
}

void vectorOperators(Writer& w, const ElementType& t, int n)
{
    std::string V = vec(t, n);
    std::string T = t.name;
    std::string B = "bool" + std::to_string(n);
    // int, uint and float get arithmetic. int and uint also get shifts, % and the bitwise
    // operators. bool gets only &, | and ^, plus the logical operators further on.
    std::vector<std::string> ops;
    if (!t.isBool)
        ops = { "+", "-", "*", "/" };
    if (t.isInteger)
        for (auto o : { "%", "&", "|", "^", "<<", ">>" })
            ops.push_back(o);
    if (t.isBool)
        for (auto o : { "&", "|", "^" })
            ops.push_back(o);
    for (auto& op : ops) {
        auto sub = std::initializer_list<std::pair<const char*, std::string>> {};
        (void)sub;
        // componentwise runs first and leaves $O and $V in the text for put. For float2 and + this
        // becomes float2 operator+(float2 a, float2 b) { return float2(a.x + b.x, a.y + b.y); }.
        w.put("__TSV_INL $V operator$O($V a, $V b) { return " + componentwise(n, V, "a.@ $O b.@") + "; }\n", { { "V", V }, { "O", op } });
        w.put("__TSV_INL $V operator$O($V a, $T b) { return " + componentwise(n, V, "a.@ $O b") + "; }\n", { { "V", V }, { "O", op }, { "T", T } });
        w.put("__TSV_INL $V operator$O($T a, $V b) { return " + componentwise(n, V, "a $O b.@") + "; }\n", { { "V", V }, { "O", op }, { "T", T } });
        // Compound forms reuse the binary operator just written, so they follow its per-component
        // rules.
        w.put("__TSV_INL $V& operator$O=($V& a, $V b) { a = a $O b; return a; }\n", { { "V", V }, { "O", op } });
        w.put("__TSV_INL $V& operator$O=($V& a, $T b) { a = a $O b; return a; }\n", { { "V", V }, { "O", op }, { "T", T } });
    }
    if (!t.isBool) {
        w.put("__TSV_INL $V operator-($V a) { return " + componentwise(n, V, "-a.@") + "; }\n", { { "V", V } });
        w.put("__TSV_INL $V operator+($V a) { return a; }\n", { { "V", V } });
        // Increments go through the vector-plus-scalar += with a one of the element type, so float
        // vectors get them too.
        w.put("__TSV_INL $V& operator++($V& a) { a += $T(1); return a; }\n", { { "V", V }, { "T", T } });
        w.put("__TSV_INL $V& operator--($V& a) { a -= $T(1); return a; }\n", { { "V", V }, { "T", T } });
        w.put("__TSV_INL $V operator++($V& a, int) { $V r = a; a += $T(1); return r; }\n", { { "V", V }, { "T", T } });
        w.put("__TSV_INL $V operator--($V& a, int) { $V r = a; a -= $T(1); return r; }\n", { { "V", V }, { "T", T } });
    }
    if (t.isInteger)
        w.put("__TSV_INL $V operator~($V a) { return " + componentwise(n, V, "~a.@") + "; }\n", { { "V", V } });
    if (t.isBool) {
        w.put("__TSV_INL $V operator!($V a) { return " + componentwise(n, V, "!a.@") + "; }\n", { { "V", V } });
        w.put("__TSV_INL $V operator&&($V a, $V b) { return " + componentwise(n, V, "a.@ && b.@") + "; }\n", { { "V", V } });
        w.put("__TSV_INL $V operator||($V a, $V b) { return " + componentwise(n, V, "a.@ || b.@") + "; }\n", { { "V", V } });
    }
    std::vector<std::string> compares = { "==", "!=" };
    if (!t.isBool)
        for (auto o : { "<", ">", "<=", ">=" })
            compares.push_back(o);
    for (auto& op : compares) {
        // Comparisons yield a boolN of the same width, one result per component; bool vectors
        // compare only for equality.
        w.put("__TSV_INL $B operator$O($V a, $V b) { return " + componentwise(n, B, "a.@ $O b.@") + "; }\n", { { "V", V }, { "O", op }, { "B", B } });
        w.put("__TSV_INL $B operator$O($V a, $T b) { return " + componentwise(n, B, "a.@ $O b") + "; }\n", { { "V", V }, { "O", op }, { "B", B }, { "T", T } });
        w.put("__TSV_INL $B operator$O($T a, $V b) { return " + componentwise(n, B, "a $O b.@") + "; }\n", { { "V", V }, { "O", op }, { "B", B }, { "T", T } });
    }
}

void matrices(Writer& w)
{
    // Matrices are square, float only, and stored as n column vectors.
    for (int n = 2; n <= 4; ++n) {
        std::string M = "float" + std::to_string(n) + "x" + std::to_string(n);
        std::string V = "float" + std::to_string(n);
        w.put("struct $M {\n    $V columns[$N];\n    $M() = default;\n", { { "M", M }, { "V", V }, { "N", std::to_string(n) } });
        // Diagonal.
        std::string diag;
        for (int c = 0; c < n; ++c) {
            if (c)
                diag += ", ";
            diag += V + "(";
            for (int r = 0; r < n; ++r)
                diag += std::string(r ? ", " : "") + (r == c ? "s" : "0.0f");
            diag += ")";
        }
        w.put("    explicit constexpr $M(float s) : columns { $D } { }\n", { { "M", M }, { "D", diag } });
        std::string colParams, colInits;
        for (int c = 0; c < n; ++c) {
            colParams += std::string(c ? ", " : "") + V + " c" + std::to_string(c);
            colInits += std::string(c ? ", " : "") + "c" + std::to_string(c);
        }
        w.put("    constexpr $M($P) : columns { $I } { }\n", { { "M", M }, { "P", colParams }, { "I", colInits } });
        std::string scalarParams, scalarInits;
        for (int c = 0; c < n; ++c) {
            scalarInits += std::string(c ? ", " : "") + V + "(";
            for (int r = 0; r < n; ++r) {
                // Parameter mCR names column C and row R, so scalars are taken column by column:
                // float2x2(1, 2, 3, 4) has columns (1, 2) and (3, 4).
                std::string p = "m" + std::to_string(c) + std::to_string(r);
                scalarParams += std::string(scalarParams.empty() ? "" : ", ") + "float " + p;
                scalarInits += std::string(r ? ", " : "") + p;
            }
            scalarInits += ")";
        }
        w.put("    constexpr $M($P) : columns { $I } { }\n", { { "M", M }, { "P", scalarParams }, { "I", scalarInits } });
        w.put("    __TSV_INL $V& operator[](int i) { return columns[i]; }\n    __TSV_INL const $V& operator[](int i) const { return columns[i]; }\n};\n", { { "V", V } });

        std::string N = std::to_string(n);
        // m * v: sum of columns scaled by the components.
        std::string mv = "m.columns[0] * v.x";
        for (int c = 1; c < n; ++c)
            mv += " + m.columns[" + std::to_string(c) + "] * v." + xyzw[c];
        w.put("__TSV_INL $V operator*(const $M& m, $V v) { return $E; }\n", { { "V", V }, { "M", M }, { "E", mv } });
        std::string vm = V + "(";
        for (int c = 0; c < n; ++c)
            vm += std::string(c ? ", " : "") + "dot(v, m.columns[" + std::to_string(c) + "])";
        vm += ")";
        w.put("__TSV_INL float dot($V a, $V b);\n", { { "V", V } });
        w.put("__TSV_INL $V operator*($V v, const $M& m) { return $E; }\n", { { "V", V }, { "M", M }, { "E", vm } });
        std::string mm = M + "(";
        for (int c = 0; c < n; ++c)
            mm += std::string(c ? ", " : "") + "a * b.columns[" + std::to_string(c) + "]";
        mm += ")";
        w.put("__TSV_INL $M operator*(const $M& a, const $M& b) { return $E; }\n", { { "M", M }, { "E", mm } });
        for (auto op : { "+", "-" }) {
            std::string e = M + "(";
            for (int c = 0; c < n; ++c)
                e += std::string(c ? ", " : "") + "a.columns[" + std::to_string(c) + "] " + op + " b.columns[" + std::to_string(c) + "]";
            e += ")";
            w.put("__TSV_INL $M operator$O(const $M& a, const $M& b) { return $E; }\n", { { "M", M }, { "O", op }, { "E", e } });
        }
        std::string ms = M + "(", neg = M + "(";
        for (int c = 0; c < n; ++c) {
            ms += std::string(c ? ", " : "") + "a.columns[" + std::to_string(c) + "] * s";
            neg += std::string(c ? ", " : "") + "-a.columns[" + std::to_string(c) + "]";
        }
        ms += ")";
        neg += ")";
        w.put("__TSV_INL $M operator*(const $M& a, float s) { return $E; }\n", { { "M", M }, { "E", ms } });
        w.put("__TSV_INL $M operator*(float s, const $M& a) { return $E; }\n", { { "M", M }, { "E", ms } });
        w.put("__TSV_INL $M operator-(const $M& a) { return $E; }\n", { { "M", M }, { "E", neg } });
        w.put("__TSV_INL $M& operator*=($M& a, const $M& b) { a = a * b; return a; }\n", { { "M", M } });
        w.put("__TSV_INL $M& operator*=($M& a, float s) { a = a * s; return a; }\n", { { "M", M } });
        w.put("__TSV_INL $M& operator+=($M& a, const $M& b) { a = a + b; return a; }\n", { { "M", M } });
        w.put("__TSV_INL $M& operator-=($M& a, const $M& b) { a = a - b; return a; }\n", { { "M", M } });
        w.put("__TSV_INL $V& operator*=($V& v, const $M& m) { v = v * m; return v; }\n", { { "V", V }, { "M", M } });
        std::string tr = M + "(";
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r)
                tr += std::string(c || r ? ", " : "") + "m.columns[" + std::to_string(r) + "]." + xyzw[c];
        tr += ")";
        w.put("__TSV_INL $M transpose(const $M& m) { return $E; }\n", { { "M", M }, { "E", tr } });
        (void)N;
    }
    // The 3x3 case expands along the first row (the x of each column). The 4x4 case does the same
    // with 3x3 minors built from the yzw swizzles of the other three columns. The half matrices
    // are the float matrices, since half itself is a float typedef.
    w.put(R"(__TSV_INL float determinant(const float2x2& m) { return m[0].x * m[1].y - m[1].x * m[0].y; }
__TSV_INL float determinant(const float3x3& m) {
    return m[0].x * (m[1].y * m[2].z - m[2].y * m[1].z) - m[1].x * (m[0].y * m[2].z - m[2].y * m[0].z) + m[2].x * (m[0].y * m[1].z - m[1].y * m[0].z);
}
__TSV_INL float determinant(const float4x4& m) {
    float3x3 a(m[1].yzw, m[2].yzw, m[3].yzw), b(m[0].yzw, m[2].yzw, m[3].yzw), c(m[0].yzw, m[1].yzw, m[3].yzw), d(m[0].yzw, m[1].yzw, m[2].yzw);
    return m[0].x * determinant(a) - m[1].x * determinant(b) + m[2].x * determinant(c) - m[3].x * determinant(d);
}
typedef float2x2 half2x2;
typedef float3x3 half3x3;
typedef float4x4 half4x4;
)");
}

// Scalar math that the loop vectorizer can widen: no calls, no branches.
void scalarMath(Writer& w)
{
    // sin_cos rounds x scaled by the M_2_PI_F value to a whole count j, subtracts j times a
    // constant split into three parts to keep the remainder r accurate, and picks and signs a
    // polynomial by j's low bits. Offset 1 shifts that choice, so the same code gives cos. exp2
    // clamps to [-127, 128] and scales a polynomial in the fraction by a float built from exponent
    // bits: exp2(3.5) uses (3 + 127) << 23, which is 8. log2 halves mantissas above 1.41421356 and
    // bumps the exponent; 0 gives -infinity, negatives NaN, and +infinity itself.
    w.put(R"(namespace __math {
__TSV_INL float bits_to_float(int i) { return __builtin_bit_cast(float, i); }
__TSV_INL int float_to_bits(float f) { return __builtin_bit_cast(int, f); }
__TSV_INL float sel(bool c, float a, float b) { return c ? a : b; }
__TSV_INL float sin_cos(float x, int offset) {
    float j = __builtin_rintf(x * 0.636619772367581343f);
    int q = int(j) + offset;
    float r = x - j * 1.5703125f;
    r = r - j * 4.837512969970703125e-4f;
    r = r - j * 7.54978995489188216e-8f;
    float r2 = r * r;
    float s = r + r * r2 * (-1.6666654611e-1f + r2 * (8.3321608736e-3f + r2 * -1.9515295891e-4f));
    float c = 1.0f - 0.5f * r2 + r2 * r2 * (4.166664568298827e-2f + r2 * (-1.388731625493765e-3f + r2 * 2.443315711809948e-5f));
    float v = (q & 1) ? c : s;
    return (q & 2) ? -v : v;
}
__TSV_INL float sin(float x) { return sin_cos(x, 0); }
__TSV_INL float cos(float x) { return sin_cos(x, 1); }
__TSV_INL float tan(float x) { return sin_cos(x, 0) / sin_cos(x, 1); }
__TSV_INL float exp2(float x) {
    x = __builtin_fminf(__builtin_fmaxf(x, -127.0f), 128.0f);
    float i = __builtin_floorf(x);
    float f = x - i;
    float p = 1.0f + f * (0.693147182f + f * (0.240226507f + f * (0.0555041087f + f * (0.00961812911f + f * (0.00133335581f + f * 0.000154035304f)))));
    return p * bits_to_float((int(i) + 127) << 23);
}
__TSV_INL float exp(float x) { return exp2(x * 1.44269504088896341f); }
__TSV_INL float exp10(float x) { return exp2(x * 3.32192809488736235f); }
__TSV_INL float log2(float x) {
    int b = float_to_bits(x);
    int e = ((b >> 23) & 255) - 127;
    float m = bits_to_float((b & 0x7fffff) | 0x3f800000);
    bool big = m > 1.41421356f;
    m = big ? m * 0.5f : m;
    float ef = float(big ? e + 1 : e);
    float t = (m - 1.0f) / (m + 1.0f);
    float t2 = t * t;
    float l = t * (2.88539008f + t2 * (0.961796694f + t2 * (0.577078016f + t2 * (0.412198571f + t2 * 0.320598798f))));
    float r = ef + l;
    r = x == 0.0f ? -__builtin_inff() : r;
    r = x < 0.0f ? __builtin_nanf("") : r;
    return x == __builtin_inff() ? x : r;
}
__TSV_INL float log(float x) { return log2(x) * 0.693147180559945309f; }
__TSV_INL float log10(float x) { return log2(x) * 0.301029995663981195f; }
__TSV_INL float pow(float x, float y) { return exp2(y * log2(x)); }
__TSV_INL float atan_unit(float a) {
    // atan on [0, 1].
    bool mid = a > 0.414213562f;
    float z = mid ? (a - 1.0f) / (a + 1.0f) : a;
    float z2 = z * z;
    float y = (((8.05374449538e-2f * z2 - 1.38776856032e-1f) * z2 + 1.99777106478e-1f) * z2 - 3.33329491539e-1f) * z2 * z + z;
    return mid ? y + 0.785398163397448310f : y;
}
__TSV_INL float atan2(float y, float x) {
    float ax = __builtin_fabsf(x), ay = __builtin_fabsf(y);
    float hi = __builtin_fmaxf(ax, ay), lo = __builtin_fminf(ax, ay);
    float r = atan_unit(hi == 0.0f ? 0.0f : lo / hi);
    r = ay > ax ? 1.57079632679489662f - r : r;
    r = x < 0.0f ? 3.14159265358979324f - r : r;
    return __builtin_copysignf(r, y);
}
__TSV_INL float atan(float x) { return atan2(x, 1.0f); }
__TSV_INL float asin(float x) { return atan2(x, __builtin_sqrtf(__builtin_fmaxf(1.0f - x * x, 0.0f))); }
__TSV_INL float acos(float x) { return atan2(__builtin_sqrtf(__builtin_fmaxf(1.0f - x * x, 0.0f)), x); }
__TSV_INL float sinh(float x) { float e = exp(x); return 0.5f * (e - 1.0f / e); }
__TSV_INL float cosh(float x) { float e = exp(x); return 0.5f * (e + 1.0f / e); }
__TSV_INL float tanh(float x) {
    float c = __builtin_fminf(__builtin_fmaxf(x, -9.0f), 9.0f);
    float e = exp(2.0f * c);
    return (e - 1.0f) / (e + 1.0f);
}
__TSV_INL float asinh(float x) { float a = __builtin_fabsf(x); return __builtin_copysignf(log(a + __builtin_sqrtf(a * a + 1.0f)), x); }
__TSV_INL float acosh(float x) { return log(x + __builtin_sqrtf(x * x - 1.0f)); }
__TSV_INL float atanh(float x) { return 0.5f * log((1.0f + x) / (1.0f - x)); }
}
)");
}

// One row of a function table: the generated float function is called name, takes arity of the
// parameters a, b, c and returns scalarBody.
struct Fn {
    const char* name;
    const char* scalarBody; // in terms of a, b, c (floats)
    int arity;
};

void floatFunctions(Writer& w)
{
    // Unary float functions: scalar body, then component-wise for vectors.
    const Fn unary[] = {
        { "sin", "__math::sin(a)", 1 },
        { "cos", "__math::cos(a)", 1 },
        { "tan", "__math::tan(a)", 1 },
        { "asin", "__math::asin(a)", 1 },
        { "acos", "__math::acos(a)", 1 },
        { "atan", "__math::atan(a)", 1 },
        { "sinh", "__math::sinh(a)", 1 },
        { "cosh", "__math::cosh(a)", 1 },
        { "tanh", "__math::tanh(a)", 1 },
        { "asinh", "__math::asinh(a)", 1 },
        { "acosh", "__math::acosh(a)", 1 },
        { "atanh", "__math::atanh(a)", 1 },
        { "sinpi", "__math::sin(a * 3.14159265358979324f)", 1 },
        { "cospi", "__math::cos(a * 3.14159265358979324f)", 1 },
        { "tanpi", "__math::tan(a * 3.14159265358979324f)", 1 },
        { "exp", "__math::exp(a)", 1 },
        { "exp2", "__math::exp2(a)", 1 },
        { "exp10", "__math::exp10(a)", 1 },
        { "log", "__math::log(a)", 1 },
        { "log2", "__math::log2(a)", 1 },
        { "log10", "__math::log10(a)", 1 },
        { "sqrt", "__builtin_sqrtf(a)", 1 },
        { "rsqrt", "1.0f / __builtin_sqrtf(a)", 1 },
        { "floor", "__builtin_floorf(a)", 1 },
        { "ceil", "__builtin_ceilf(a)", 1 },
        { "trunc", "__builtin_truncf(a)", 1 },
        { "round", "__builtin_roundf(a)", 1 },
        { "rint", "__builtin_rintf(a)", 1 },
        { "fract", "__builtin_fminf(a - __builtin_floorf(a), 0x1.fffffep-1f)", 1 },
        { "fabs", "__builtin_fabsf(a)", 1 },
        { "abs", "__builtin_fabsf(a)", 1 },
        { "saturate", "__builtin_fminf(__builtin_fmaxf(a, 0.0f), 1.0f)", 1 },
        { "sign", "(a > 0.0f ? 1.0f : (a < 0.0f ? -1.0f : 0.0f))", 1 },
        { "pow", "__math::pow(a, b)", 2 },
        { "powr", "__math::pow(a, b)", 2 },
        { "atan2", "__math::atan2(a, b)", 2 },
        { "fmod", "(a - b * __builtin_truncf(a / b))", 2 },
        { "fmin", "__builtin_fminf(a, b)", 2 },
        { "fmax", "__builtin_fmaxf(a, b)", 2 },
        { "fdim", "__builtin_fmaxf(a - b, 0.0f)", 2 },
        { "copysign", "__builtin_copysignf(a, b)", 2 },
        { "step", "(b < a ? 0.0f : 1.0f)", 2 },
        { "divide", "(a / b)", 2 },
        { "fma", "(a * b + c)", 3 },
        { "mad", "(a * b + c)", 3 },
    };
    // In the table, fract is capped just below 1, because a - floor(a) rounds to 1.0 for tiny
    // negative a. fmod keeps the sign of a (fmod(-7, 3) = -1). step(a, b) is 0 when b lies below
    // the edge a. sign gives 0 for 0 and for NaN. params is indexed by arity, so index 0 stays
    // unused.
    const char* params[] = { "", "float a", "float a, float b", "float a, float b, float c" };
    // Scalar overloads come first, because the vector forms below call them per component by the
    // same name.
    for (auto& f : unary)
        w.put("__TSV_INL float $F($P) { return $B; }\n", { { "F", f.name }, { "P", params[f.arity] }, { "B", f.scalarBody } });
    for (int n = 2; n <= 4; ++n) {
        std::string V = "float" + std::to_string(n);
        for (auto& f : unary) {
            // For pow on float3 the result is float3 pow(float3 a, float3 b) { return
            // float3(pow(a.x, b.x), pow(a.y, b.y), pow(a.z, b.z)); }.
            std::string vparams = f.arity == 1 ? V + " a" : f.arity == 2 ? V + " a, " + V + " b" : V + " a, " + V + " b, " + V + " c";
            std::string pattern = std::string(f.name) + (f.arity == 1 ? "(a.@)" : f.arity == 2 ? "(a.@, b.@)" : "(a.@, b.@, c.@)");
            w.put("__TSV_INL $V $F($P) { return $E; }\n", { { "V", V }, { "F", f.name }, { "P", vparams }, { "E", componentwise(n, V, pattern) } });
        }
        // Mixed vector and scalar forms.
        w.put("__TSV_INL $V pow($V a, float b) { return pow(a, $V(b)); }\n", { { "V", V } });
        // Like pow just above, these splat the scalar into every component; step takes its scalar
        // as the edge, which is the first argument.
        w.put("__TSV_INL $V fmod($V a, float b) { return fmod(a, $V(b)); }\n", { { "V", V } });
        w.put("__TSV_INL $V step(float a, $V b) { return step($V(a), b); }\n", { { "V", V } });
        w.put("__TSV_INL $V fmin($V a, float b) { return fmin(a, $V(b)); }\n", { { "V", V } });
        w.put("__TSV_INL $V fmax($V a, float b) { return fmax(a, $V(b)); }\n", { { "V", V } });
    }
}

void commonFunctions(Writer& w)
{
    // min, max, clamp for every numeric type; mix and smoothstep for float.
    for (auto& t : elementTypes) {
        // bool has no ordering, so it gets none of min, max or clamp.
        if (t.isBool)
            continue;
        std::string T = t.name;
        if (t.isFloat) {
            // Float min and max go through fminf and fmaxf, which return the other operand when
            // one is NaN; integer types compare directly.
            w.put("__TSV_INL float min(float a, float b) { return __builtin_fminf(a, b); }\n");
            w.put("__TSV_INL float max(float a, float b) { return __builtin_fmaxf(a, b); }\n");
        } else {
            w.put("__TSV_INL $T min($T a, $T b) { return a < b ? a : b; }\n", { { "T", T } });
            w.put("__TSV_INL $T max($T a, $T b) { return a > b ? a : b; }\n", { { "T", T } });
        }
        // clamp is min(max(x, lo), hi), so when lo is above hi the result is hi.
        w.put("__TSV_INL $T clamp($T x, $T lo, $T hi) { return min(max(x, lo), hi); }\n", { { "T", T } });
        for (int n = 2; n <= 4; ++n) {
            std::string V = vec(t, n);
            for (auto f : { "min", "max" }) {
                w.put("__TSV_INL $V $F($V a, $V b) { return " + componentwise(n, V, std::string(f) + "(a.@, b.@)") + "; }\n", { { "V", V }, { "F", f } });
                // Mixed forms splat the scalar: max(int3 v, 0) compares each component with 0.
                w.put("__TSV_INL $V $F($V a, $T b) { return $F(a, $V(b)); }\n", { { "V", V }, { "F", f }, { "T", T } });
            }
            w.put("__TSV_INL $V clamp($V x, $V lo, $V hi) { return min(max(x, lo), hi); }\n", { { "V", V } });
            w.put("__TSV_INL $V clamp($V x, $T lo, $T hi) { return min(max(x, $V(lo)), $V(hi)); }\n", { { "V", V }, { "T", T } });
        }
        if (t.isInteger) {
            // abs is written here only for int; float abs comes from floatFunctions, and uint gets
            // none.
            if (T == "int")
                w.put("__TSV_INL int abs(int a) { return a < 0 ? -a : a; }\n");
            // Counting goes through uint, so popcount(-1) as an int is 32.
            w.put("__TSV_INL $T popcount($T a) { return $T(__builtin_popcount(uint(a))); }\n", { { "T", T } });
            // Zero is handled first because __builtin_clz and __builtin_ctz are undefined for 0;
            // both functions then report 32.
            w.put("__TSV_INL $T clz($T a) { return a == 0 ? $T(32) : $T(__builtin_clz(uint(a))); }\n", { { "T", T } });
            w.put("__TSV_INL $T ctz($T a) { return a == 0 ? $T(32) : $T(__builtin_ctz(uint(a))); }\n", { { "T", T } });
            for (int n = 2; n <= 4; ++n) {
                std::string V = vec(t, n);
                if (T == "int")
                    w.put("__TSV_INL $V abs($V a) { return " + componentwise(n, V, "abs(a.@)") + "; }\n", { { "V", V } });
                for (auto f : { "popcount", "clz", "ctz" })
                    w.put("__TSV_INL $V $F($V a) { return " + componentwise(n, V, std::string(f) + "(a.@)") + "; }\n", { { "V", V }, { "F", f } });
            }
        }
    }
    // mix is linear: mix(2, 4, 0.25) = 2 + 2 × 0.25 = 2.5. smoothstep clamps the position between
    // the edges to [0, 1] and applies 3t² − 2t³, so it is 0 below e0 and 1 above e1.
    w.put(R"(__TSV_INL float mix(float x, float y, float a) { return x + (y - x) * a; }
__TSV_INL float smoothstep(float e0, float e1, float x) { float t = clamp((x - e0) / (e1 - e0), 0.0f, 1.0f); return t * t * (3.0f - 2.0f * t); }
)");
    for (int n = 2; n <= 4; ++n) {
        std::string V = "float" + std::to_string(n);
        w.put("__TSV_INL $V mix($V x, $V y, $V a) { return x + (y - x) * a; }\n", { { "V", V } });
        // The float-weight form blends every component by the same a.
        w.put("__TSV_INL $V mix($V x, $V y, float a) { return x + (y - x) * a; }\n", { { "V", V } });
        w.put("__TSV_INL $V smoothstep($V e0, $V e1, $V x) { return " + componentwise(n, V, "smoothstep(e0.@, e1.@, x.@)") + "; }\n", { { "V", V } });
        w.put("__TSV_INL $V smoothstep(float e0, float e1, $V x) { return smoothstep($V(e0), $V(e1), x); }\n", { { "V", V } });
        // Geometric functions.
        std::string dot = "a.x * b.x + a.y * b.y";
        if (n >= 3)
            dot += " + a.z * b.z";
        if (n >= 4)
            dot += " + a.w * b.w";
        // dot is written out per width rather than through componentwise, because it yields a
        // single sum, not a vector.
        w.put("__TSV_INL float dot($V a, $V b) { return $D; }\n", { { "V", V }, { "D", dot } });
        // refract returns the zero vector when k is negative, the total-reflection case.
        // faceforward returns n when nref points against i, and -n otherwise. normalize multiplies
        // by the reciprocal of the length.
        w.put(R"(__TSV_INL float length_squared($V a) { return dot(a, a); }
__TSV_INL float length($V a) { return __builtin_sqrtf(dot(a, a)); }
__TSV_INL float distance($V a, $V b) { return length(a - b); }
__TSV_INL float distance_squared($V a, $V b) { return length_squared(a - b); }
__TSV_INL $V normalize($V a) { return a * (1.0f / __builtin_sqrtf(dot(a, a))); }
__TSV_INL $V reflect($V i, $V n) { return i - 2.0f * dot(n, i) * n; }
__TSV_INL $V refract($V i, $V n, float eta) {
    float d = dot(n, i);
    float k = 1.0f - eta * eta * (1.0f - d * d);
    return k < 0.0f ? $V(0.0f) : eta * i - (eta * d + __builtin_sqrtf(k)) * n;
}
__TSV_INL $V faceforward($V n, $V i, $V nref) { return dot(nref, i) < 0.0f ? n : -n; }
)",
            { { "V", V } });
    }
    // The scalar geometric forms reduce to absolute values and products. normalize of a scalar
    // gives its sign, with 0 mapping to 1. ldexp scales by __math::exp2 of the exponent, so it
    // inherits that function's clamp to [-127, 128].
    w.put(R"(__TSV_INL float length(float a) { return __builtin_fabsf(a); }
__TSV_INL float distance(float a, float b) { return __builtin_fabsf(a - b); }
__TSV_INL float dot(float a, float b) { return a * b; }
__TSV_INL float normalize(float a) { return a < 0.0f ? -1.0f : 1.0f; }
__TSV_INL float3 cross(float3 a, float3 b) { return float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
__TSV_INL float sincos(float x, thread float& c) { c = cos(x); return sin(x); }
__TSV_INL float modf(float x, thread float& i) { i = __builtin_truncf(x); return x - i; }
__TSV_INL float ldexp(float x, int e) { return x * __math::exp2(float(e)); }
)");
    for (int n = 2; n <= 4; ++n) {
        std::string V = "float" + std::to_string(n);
        // These vector sincos and modf use the vector cos, sin and trunc that floatFunctions has
        // already written.
        w.put("__TSV_INL $V sincos($V x, thread $V& c) { c = cos(x); return sin(x); }\n", { { "V", V } });
        w.put("__TSV_INL $V modf($V x, thread $V& i) { i = trunc(x); return x - i; }\n", { { "V", V } });
    }
}

void relationalFunctions(Writer& w)
{
    // any and all of a scalar bool return it unchanged; isordered is true only when neither
    // argument is NaN.
    w.put(R"(__TSV_INL bool any(bool a) { return a; }
__TSV_INL bool all(bool a) { return a; }
__TSV_INL bool isnan(float a) { return __builtin_isnan(a); }
__TSV_INL bool isinf(float a) { return __builtin_isinf(a); }
__TSV_INL bool isfinite(float a) { return __builtin_isfinite(a); }
__TSV_INL bool signbit(float a) { return __builtin_signbit(a); }
__TSV_INL bool isordered(float a, float b) { return !__builtin_isnan(a) && !__builtin_isnan(b); }
__TSV_INL bool isunordered(float a, float b) { return __builtin_isnan(a) || __builtin_isnan(b); }
)");
    for (int n = 2; n <= 4; ++n) {
        std::string B = "bool" + std::to_string(n);
        std::string anyE = "a.x || a.y", allE = "a.x && a.y";
        // The comma operator extends both strings in one statement: for n = 3, anyE becomes a.x ||
        // a.y || a.z.
        if (n >= 3)
            anyE += " || a.z", allE += " && a.z";
        if (n >= 4)
            anyE += " || a.w", allE += " && a.w";
        w.put("__TSV_INL bool any($B a) { return $E; }\n", { { "B", B }, { "E", anyE } });
        w.put("__TSV_INL bool all($B a) { return $E; }\n", { { "B", B }, { "E", allE } });
        std::string V = "float" + std::to_string(n);
        for (auto f : { "isnan", "isinf", "isfinite", "signbit" })
            w.put("__TSV_INL $B $F($V a) { return " + componentwise(n, B, std::string(f) + "(a.@)") + "; }\n", { { "B", B }, { "V", V }, { "F", f } });
    }
    for (auto& t : elementTypes) {
        std::string T = t.name;
        // select returns b where c holds and a otherwise, the same argument order as the vector
        // forms.
        w.put("__TSV_INL $T select($T a, $T b, bool c) { return c ? b : a; }\n", { { "T", T } });
        for (int n = 2; n <= 4; ++n) {
            std::string V = vec(t, n), B = "bool" + std::to_string(n);
            // With a boolN each component chooses on its own; the single-bool form below takes the
            // whole vector from b or a.
            w.put("__TSV_INL $V select($V a, $V b, $B c) { return " + componentwise(n, V, "c.@ ? b.@ : a.@") + "; }\n", { { "V", V }, { "B", B } });
            w.put("__TSV_INL $V select($V a, $V b, bool c) { return c ? b : a; }\n", { { "V", V } });
        }
    }
    // as_type reinterprets bits through __builtin_memcpy. The static_assert rejects types of
    // different sizes at compile time: float3 to float4 passes because both are 16 bytes, while
    // float2 to float4 fails.
    w.put(R"(template<typename To, typename From> __TSV_INL To as_type(From v) {
    static_assert(sizeof(To) == sizeof(From), "as_type needs types of the same size");
    To out;
    __builtin_memcpy(&out, &v, sizeof out);
    return out;
}
)");
}

// metal::fast uses the same approximations as the default; metal::precise
// goes through the math library.
void precisionNamespaces(Writer& w)
{
    // These names are re-exported into fast, and into precise wherever precise has no version of
    // its own. Each must already be declared in metal, because a using-declaration brings in only
    // the overloads that exist at that point.
    const char* names[] = { "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh",
        "sinpi", "cospi", "tanpi", "exp", "exp2", "exp10", "log", "log2", "log10", "sqrt", "rsqrt", "floor", "ceil", "trunc",
        "round", "rint", "fract", "fabs", "abs", "saturate", "sign", "pow", "powr", "atan2", "fmod", "fmin", "fmax", "fdim",
        "copysign", "step", "divide", "fma", "mad", "min", "max", "clamp", "mix", "smoothstep", "dot", "length",
        "length_squared", "distance", "distance_squared", "normalize", "reflect", "refract", "faceforward", "cross",
        "sincos", "modf", "ldexp" };
    w.put("namespace fast {\n");
    for (auto n : names)
        w.put("using metal::$N;\n", { { "N", n } });
    w.put("}\nnamespace precise {\n");
    // Each libm entry gets a scalar overload and three component-wise vector overloads; arity here
    // is at most 2, so params stops at index 2.
    const Fn libm[] = {
        { "sin", "__builtin_sinf(a)", 1 }, { "cos", "__builtin_cosf(a)", 1 }, { "tan", "__builtin_tanf(a)", 1 },
        { "asin", "__builtin_asinf(a)", 1 }, { "acos", "__builtin_acosf(a)", 1 }, { "atan", "__builtin_atanf(a)", 1 },
        { "sinh", "__builtin_sinhf(a)", 1 }, { "cosh", "__builtin_coshf(a)", 1 }, { "tanh", "__builtin_tanhf(a)", 1 },
        { "exp", "__builtin_expf(a)", 1 }, { "exp2", "__builtin_exp2f(a)", 1 }, { "log", "__builtin_logf(a)", 1 },
        { "log2", "__builtin_log2f(a)", 1 }, { "log10", "__builtin_log10f(a)", 1 }, { "pow", "__builtin_powf(a, b)", 2 },
        { "powr", "__builtin_powf(a, b)", 2 }, { "atan2", "__builtin_atan2f(a, b)", 2 }, { "fmod", "__builtin_fmodf(a, b)", 2 },
    };
    const char* params[] = { "", "float a", "float a, float b" };
    for (auto& f : libm) {
        w.put("__TSV_INL float $F($P) { return $B; }\n", { { "F", f.name }, { "P", params[f.arity] }, { "B", f.scalarBody } });
        for (int n = 2; n <= 4; ++n) {
            std::string V = "float" + std::to_string(n);
            std::string vparams = f.arity == 1 ? V + " a" : V + " a, " + V + " b";
            std::string pattern = std::string(f.name) + (f.arity == 1 ? "(a.@)" : "(a.@, b.@)");
            w.put("__TSV_INL $V $F($P) { return $E; }\n", { { "V", V }, { "F", f.name }, { "P", vparams }, { "E", componentwise(n, V, pattern) } });
        }
    }
    for (auto n : names) {
        // A name that precise defines itself is skipped, because a using-declaration of metal's
        // function with the same parameter types would conflict with it.
        bool own = false;
        for (auto& f : libm)
            own |= std::string(f.name) == n;
        if (!own)
            w.put("using metal::$N;\n", { { "N", n } });
    }
    w.put("}\n");
}

// Glue used by the entry points that the compiler appends to each source.
void bindingGlue(Writer& w)
{
    // Closes namespace metal, then rebuilds in __tsv the few type traits the glue needs, since the
    // header includes no system headers. params<F>::at<I> names the I-th parameter type of a
    // function pointer type. Unlike hoist, buffer returns a reference parameter as a reference
    // into the buffer, so writes reach it. stage_in value-initialises the input and stores the
    // position only for a float4, where the non-template set_position wins. channel clamps and
    // rounds: 0.5 becomes 128 and NaN becomes 0. pack yields 0xAARRGGBB.
    w.put(R"(} // namespace metal

namespace __tsv {
using namespace metal;
template<typename T> struct remove_ref { typedef T type; };
template<typename T> struct remove_ref<T&> { typedef T type; };
template<typename T> struct remove_cv { typedef T type; };
template<typename T> struct remove_cv<const T> { typedef T type; };
template<typename T> struct remove_cv<volatile T> { typedef T type; };
template<typename T> struct remove_cv<const volatile T> { typedef T type; };
template<typename T> using plain = typename remove_cv<typename remove_ref<T>::type>::type;
template<typename T> struct is_pointer { static constexpr bool value = false; };
template<typename T> struct is_pointer<T*> { static constexpr bool value = true; };
template<typename T> struct is_reference { static constexpr bool value = false; };
template<typename T> struct is_reference<T&> { static constexpr bool value = true; };

template<int I, typename... A> struct nth;
template<typename H, typename... A> struct nth<0, H, A...> { typedef H type; };
template<int I, typename H, typename... A> struct nth<I, H, A...> { typedef typename nth<I - 1, A...>::type type; };
template<typename F> struct params;
template<typename R, typename... A> struct params<R (*)(A...)> {
    template<int I> using at = typename nth<I, A...>::type;
    typedef R result;
};

struct Span {
    const void* const* buffers;
    unsigned* out;
    int y, x0, x1;
    float z0, dzdx;
};

template<bool C, typename A, typename B> struct conditional { typedef A type; };
template<typename A, typename B> struct conditional<false, A, B> { typedef B type; };
// A fragment's buffer argument as the pixel loop holds it: pointers as they
// are, references and values as a copy of the buffer's record.
template<typename P> using hoisted = typename conditional<is_pointer<P>::value, P, plain<P>>::type;
template<typename P> __TSV_INL hoisted<P> hoist(const void* p) {
    if constexpr (is_pointer<P>::value)
        return (P)(p);
    else
        return *(const plain<P>*)(p);
}
template<typename P> __TSV_INL P buffer(const void* p) {
    if constexpr (is_pointer<P>::value)
        return (P)(p);
    else
        return *(plain<P>*)(p);
}
template<typename T> __TSV_INL void set_position(T&, float4) { }
__TSV_INL void set_position(float4& v, float4 p) { v = p; }
template<typename T> __TSV_INL plain<T> stage_in(float4 p) { plain<T> v {}; set_position(v, p); return v; }
template<typename T> __TSV_INL T position_value(float4 p) { return T(p); }
__TSV_INL float4 position_of(float4 p) { return p; }
__TSV_INL float4 color_of(float4 c) { return c; }
__TSV_INL unsigned channel(float c) {
    c = __builtin_fminf(__builtin_fmaxf(c, 0.0f), 1.0f);
    return unsigned(int(c * 255.0f + 0.5f)) & 255u;
}
__TSV_INL unsigned pack(float4 c) { return (channel(c.w) << 24) | (channel(c.x) << 16) | (channel(c.y) << 8) | channel(c.z); }
}
)");
}

} // namespace

// Each pass loops over all twelve vector types before the next begins. This order lets the header
// compile: names exist before bodies refer to them, and all structs are complete before the
// out-of-line swizzles and conversions. scalarMath also comes before the functions that call
// __math.
std::string generateMetalHeader()
{
    Writer w;
    prelude(w);
    // The forward declarations let every struct body name the others in its conversion
    // constructors and swizzle return types.
    for (int n = 2; n <= 4; ++n)
        for (auto& t : elementTypes)
            w.put("struct $V;\n", { { "V", vec(t, n) } });
    for (int n = 2; n <= 4; ++n)
        for (auto& t : elementTypes)
            declareVector(w, t, n);
    for (int n = 2; n <= 4; ++n)
        for (auto& t : elementTypes)
            defineSwizzles(w, t, n);
    for (int n = 2; n <= 4; ++n)
        for (auto& t : elementTypes)
            vectorOperators(w, t, n);
    // The half vectors are the float vectors themselves, as half is float.
    w.put("typedef float2 half2;\ntypedef float3 half3;\ntypedef float4 half4;\n");
    scalarMath(w);
    floatFunctions(w);
    commonFunctions(w);
    relationalFunctions(w);
    matrices(w);
    // Runs after all function sections, because its using-declarations pick up only the overloads
    // already written.
    precisionNamespaces(w);
    bindingGlue(w);
    // The types are built in: visible without the namespace.
    w.put("using metal::half2; using metal::half3; using metal::half4;\n");
    for (auto& t : elementTypes)
        for (int n = 2; n <= 4; ++n)
            w.put("using metal::$V;\n", { { "V", vec(t, n) } });
    // Matrices and their half aliases are lifted the same way; the functions stay in metal.
    for (int n = 2; n <= 4; ++n)
        w.put("using metal::float$Nx$N; using metal::half$Nx$N;\n", { { "N", std::to_string(n) } });
    return w.out;
}

}
