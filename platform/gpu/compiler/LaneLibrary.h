/*
 * Holds the lane count and, as one raw string, a C++ library that is compiled with the lane
 * versions of shaders, not with this program. The text defines eight-wide float, int and uint lane
 * vectors, a mask type M that shares the int type, small aggregates V<E,N> of lane vectors, and
 * column matrices Mt<N>. On top of these it builds per-lane selection, conversions, operators,
 * swizzles, gathers, math, matrix products and colour packing. Most functions on V and Mt come
 * from macros that loop over the components and call the eight-wide overload for each one. The
 * __lup functions at the end spread one uniform value across all eight lanes.
 */
#pragma once
// The lane library that lane versions of shaders are written against: one
// value per pixel of a group of eight, in clang's vector extensions. Masks
// hold -1 for a live lane and 0 for a dead one. The math follows the
// compatibility header's scalar formulas step for step, so both paths give
// the same pixels. Appended to a shader's source after its own code.

namespace gpu::lanes {

// Must match the width written into the library text. That text hardcodes 8 in its ext_vector_type
// typedefs, in W, and in the iota and iotaf lists, so changing this constant alone does not change
// how many lanes the library handles.
inline constexpr int laneCount = 8;

// The text expects __TSV_INL and the metal vector and matrix types to be declared before it in the
// same source. It must never contain the sequence that closes this raw string. Worked cases:
// gather with n = 4 clamps lane indexes -1 and 9 to 0 and 3, while n = 0 reads them unclamped.
// idiv turns a zero divisor into 1, so 7 / 0 gives 7. channel maps 0.5 to int(128.0) = 128. pack
// puts w in the top byte, then x, y and z. store writes min(n, 8) words. mkm given one scalar
// builds a diagonal matrix.
inline constexpr const char* libraryText = R"__(
namespace __l {
typedef float F __attribute__((ext_vector_type(8)));
typedef int I __attribute__((ext_vector_type(8)));
typedef unsigned U __attribute__((ext_vector_type(8)));
typedef I M;
enum { W = 8 };
template<class E, int N> struct V;
template<class E> struct V<E, 2> { E x, y; __TSV_INL E& operator[](int i) { return (&x)[i]; } __TSV_INL const E& operator[](int i) const { return (&x)[i]; } };
template<class E> struct V<E, 3> { E x, y, z; __TSV_INL E& operator[](int i) { return (&x)[i]; } __TSV_INL const E& operator[](int i) const { return (&x)[i]; } };
template<class E> struct V<E, 4> { E x, y, z, w; __TSV_INL E& operator[](int i) { return (&x)[i]; } __TSV_INL const E& operator[](int i) const { return (&x)[i]; } };
template<int N> struct Mt { V<F, N> c[N]; __TSV_INL V<F, N>& operator[](int i) { return c[i]; } __TSV_INL const V<F, N>& operator[](int i) const { return c[i]; } };

__TSV_INL bool some(M m) { return __builtin_reduce_or(m) != 0; }
__TSV_INL M iota() { return M { 0, 1, 2, 3, 4, 5, 6, 7 }; }
__TSV_INL F iotaf() { return F { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f }; }

// Selection: m ? a : b per lane.
__TSV_INL F sel(M m, F a, F b) { return m ? a : b; }
__TSV_INL I sel(M m, I a, I b) { return m ? a : b; }
__TSV_INL U sel(M m, U a, U b) { return m ? a : b; }
template<class E, int N> __TSV_INL V<E, N> sel(M m, const V<E, N>& a, const V<E, N>& b) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = sel(m, a[i], b[i]); return r; }
template<int N> __TSV_INL Mt<N> sel(M m, const Mt<N>& a, const Mt<N>& b) { Mt<N> r; for (int i = 0; i < N; ++i) r[i] = sel(m, a[i], b[i]); return r; }
template<class T, int K> __TSV_INL void selInto(M m, T (&r)[K], const T (&a)[K]) { for (int i = 0; i < K; ++i) r[i] = sel(m, a[i], r[i]); }

// Conversions: cv_<from><to>, f float, i int, u uint, b bool.
__TSV_INL I cv_fi(F a) { return __builtin_convertvector(a, I); }
__TSV_INL U cv_fu(F a) { return __builtin_convertvector(a, U); }
__TSV_INL F cv_if(I a) { return __builtin_convertvector(a, F); }
__TSV_INL F cv_uf(U a) { return __builtin_convertvector(a, F); }
__TSV_INL U cv_iu(I a) { return __builtin_convertvector(a, U); }
__TSV_INL I cv_ui(U a) { return __builtin_convertvector(a, I); }
__TSV_INL M cv_fb(F a) { return a != 0.0f; }
__TSV_INL M cv_ib(I a) { return a != 0; }
__TSV_INL M cv_ub(U a) { return a != 0u; }
__TSV_INL F cv_bf(M a) { return a ? F(1.0f) : F(0.0f); }
__TSV_INL I cv_bi(M a) { return a & 1; }
__TSV_INL U cv_bu(M a) { return __builtin_convertvector(a & 1, U); }
#define __LCV(n) template<class E, int N> __TSV_INL auto n(const V<E, N>& a) { V<decltype(n(a[0])), N> r; for (int i = 0; i < N; ++i) r[i] = n(a[i]); return r; }
__LCV(cv_fi) __LCV(cv_fu) __LCV(cv_if) __LCV(cv_uf) __LCV(cv_iu) __LCV(cv_ui) __LCV(cv_fb) __LCV(cv_ib) __LCV(cv_ub) __LCV(cv_bf) __LCV(cv_bi) __LCV(cv_bu)
#undef __LCV

// Vector operators.
#define __LOP(op) \
template<class E, int N> __TSV_INL V<E, N> operator op(const V<E, N>& a, const V<E, N>& b) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = a[i] op b[i]; return r; } \
template<class E, int N> __TSV_INL V<E, N> operator op(const V<E, N>& a, const E& b) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = a[i] op b; return r; } \
template<class E, int N> __TSV_INL V<E, N> operator op(const E& a, const V<E, N>& b) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = a op b[i]; return r; }
__LOP(+) __LOP(-) __LOP(*) __LOP(/) __LOP(&) __LOP(|) __LOP(^) __LOP(<<) __LOP(>>)
#undef __LOP
#define __LCMP(op) \
template<class E, int N> __TSV_INL V<M, N> operator op(const V<E, N>& a, const V<E, N>& b) { V<M, N> r; for (int i = 0; i < N; ++i) r[i] = a[i] op b[i]; return r; } \
template<class E, int N> __TSV_INL V<M, N> operator op(const V<E, N>& a, const E& b) { V<M, N> r; for (int i = 0; i < N; ++i) r[i] = a[i] op b; return r; } \
template<class E, int N> __TSV_INL V<M, N> operator op(const E& a, const V<E, N>& b) { V<M, N> r; for (int i = 0; i < N; ++i) r[i] = a op b[i]; return r; }
__LCMP(<) __LCMP(>) __LCMP(<=) __LCMP(>=) __LCMP(==) __LCMP(!=)
#undef __LCMP
template<class E, int N> __TSV_INL V<E, N> operator-(const V<E, N>& a) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = -a[i]; return r; }
template<class E, int N> __TSV_INL V<E, N> operator~(const V<E, N>& a) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = ~a[i]; return r; }
__TSV_INL M lnot(M a) { return ~a; }
template<int N> __TSV_INL V<M, N> lnot(const V<M, N>& a) { V<M, N> r; for (int i = 0; i < N; ++i) r[i] = ~a[i]; return r; }

// Integer division without traps in dead lanes or on zero.
__TSV_INL I idiv(I a, I b) { b = b == 0 ? I(1) : b; return a / b; }
__TSV_INL U idiv(U a, U b) { b = (b == 0u) ? U(1u) : b; return a / b; }
__TSV_INL I imod(I a, I b) { b = b == 0 ? I(1) : b; return a % b; }
__TSV_INL U imod(U a, U b) { b = (b == 0u) ? U(1u) : b; return a % b; }
template<class E, int N> __TSV_INL V<E, N> idiv(const V<E, N>& a, const V<E, N>& b) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = idiv(a[i], b[i]); return r; }
template<class E, int N> __TSV_INL V<E, N> imod(const V<E, N>& a, const V<E, N>& b) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = imod(a[i], b[i]); return r; }

// Construction from components and smaller vectors.
template<class E> __TSV_INL void put(E* c, int& n, const E& a) { c[n++] = a; }
template<class E, int K> __TSV_INL void put(E* c, int& n, const V<E, K>& a) { for (int i = 0; i < K; ++i) c[n++] = a[i]; }
template<class E, int N, class... A> __TSV_INL V<E, N> mk(const A&... a) { E c[4]; int n = 0; (put<E>(c, n, a), ...); V<E, N> r; for (int i = 0; i < N; ++i) r[i] = c[i]; return r; }
template<class E, int N> __TSV_INL V<E, N> splat(const E& a) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = a; return r; }
template<int N> __TSV_INL void putm(F* c, int& n, const F& a) { c[n++] = a; }
template<int N> __TSV_INL void putm(F* c, int& n, const V<F, N>& a) { for (int i = 0; i < N; ++i) c[n++] = a[i]; }
template<int N, class... A> __TSV_INL Mt<N> mkm(const A&... a) {
    F c[16]; int n = 0; (putm<N>(c, n, a), ...);
    Mt<N> r;
    for (int i = 0; i < N; ++i) for (int j = 0; j < N; ++j) r[i][j] = n == 1 ? (i == j ? c[0] : F(0.0f)) : c[i * N + j];
    return r;
}

// Swizzles: read, write, masked write.
template<int A, class E, int N> __TSV_INL E sw(const V<E, N>& v) { return v[A]; }
template<int A, int B, class E, int N> __TSV_INL V<E, 2> sw(const V<E, N>& v) { return { v[A], v[B] }; }
template<int A, int B, int C, class E, int N> __TSV_INL V<E, 3> sw(const V<E, N>& v) { return { v[A], v[B], v[C] }; }
template<int A, int B, int C, int D, class E, int N> __TSV_INL V<E, 4> sw(const V<E, N>& v) { return { v[A], v[B], v[C], v[D] }; }
template<int... K, class E, int N, class X> __TSV_INL void sws(V<E, N>& v, const X& x) { int idx[] = { K... }; const E* s = (const E*)&x; for (unsigned i = 0; i < sizeof...(K); ++i) v[idx[i]] = s[i]; }
template<int... K, class E, int N, class X> __TSV_INL void swsm(V<E, N>& v, const X& x, M m) { int idx[] = { K... }; const E* s = (const E*)&x; for (unsigned i = 0; i < sizeof...(K); ++i) v[idx[i]] = sel(m, s[i], v[idx[i]]); }

// Reads of uniform arrays and buffers at per-lane indexes; indexes are kept
// inside the array when its length is known (n > 0).
__TSV_INL void setLane(F& r, int k, float v) { r[k] = v; }
__TSV_INL void setLane(I& r, int k, int v) { r[k] = v; }
__TSV_INL void setLane(U& r, int k, unsigned v) { r[k] = v; }
template<class E, int N, class S> __TSV_INL void setLane(V<E, N>& r, int k, const S& v) { for (int i = 0; i < N; ++i) setLane(r[i], k, v[i]); }
template<class R, class T> __TSV_INL R gather(const T* p, int n, I idx) {
    R r {};
    for (int k = 0; k < W; ++k) { int j = idx[k]; if (n > 0) j = j < 0 ? 0 : (j >= n ? n - 1 : j); setLane(r, k, p[j]); }
    return r;
}

// Math, following the header's scalar formulas.
__TSV_INL F bits_to_float(I i) { return __builtin_bit_cast(F, i); }
__TSV_INL I float_to_bits(F f) { return __builtin_bit_cast(I, f); }
__TSV_INL F fmin(F a, F b) { return __builtin_elementwise_min(a, b); }
__TSV_INL F fmax(F a, F b) { return __builtin_elementwise_max(a, b); }
__TSV_INL F floor(F a) { return __builtin_elementwise_floor(a); }
__TSV_INL F ceil(F a) { return __builtin_elementwise_ceil(a); }
__TSV_INL F trunc(F a) { return __builtin_elementwise_trunc(a); }
__TSV_INL F rint(F a) { return __builtin_elementwise_roundeven(a); }
__TSV_INL F fabs(F a) { return __builtin_elementwise_abs(a); }
__TSV_INL F abs(F a) { return __builtin_elementwise_abs(a); }
__TSV_INL F sqrt(F a) { F r; for (int k = 0; k < W; ++k) r[k] = __builtin_sqrtf(a[k]); return r; }
__TSV_INL F copysign(F a, F b) { return bits_to_float((float_to_bits(a) & 0x7fffffff) | (float_to_bits(b) & (int)0x80000000)); }
__TSV_INL F round(F a) { F t = trunc(a); return sel(fabs(a - t) >= 0.5f, t + copysign(F(1.0f), a), t); }
__TSV_INL F sin_cos(F x, int offset) {
    F j = rint(x * 0.636619772367581343f);
    I q = cv_fi(j) + offset;
    F r = x - j * 1.5703125f;
    r = r - j * 4.837512969970703125e-4f;
    r = r - j * 7.54978995489188216e-8f;
    F r2 = r * r;
    F s = r + r * r2 * (-1.6666654611e-1f + r2 * (8.3321608736e-3f + r2 * -1.9515295891e-4f));
    F c = 1.0f - 0.5f * r2 + r2 * r2 * (4.166664568298827e-2f + r2 * (-1.388731625493765e-3f + r2 * 2.443315711809948e-5f));
    F v = sel((q & 1) != 0, c, s);
    return sel((q & 2) != 0, -v, v);
}
__TSV_INL F sin(F x) { return sin_cos(x, 0); }
__TSV_INL F cos(F x) { return sin_cos(x, 1); }
__TSV_INL F tan(F x) { return sin_cos(x, 0) / sin_cos(x, 1); }
__TSV_INL F exp2(F x) {
    x = fmin(fmax(x, -127.0f), 128.0f);
    F i = floor(x);
    F f = x - i;
    F p = 1.0f + f * (0.693147182f + f * (0.240226507f + f * (0.0555041087f + f * (0.00961812911f + f * (0.00133335581f + f * 0.000154035304f)))));
    return p * bits_to_float((cv_fi(i) + 127) << 23);
}
__TSV_INL F exp(F x) { return exp2(x * 1.44269504088896341f); }
__TSV_INL F exp10(F x) { return exp2(x * 3.32192809488736235f); }
__TSV_INL F log2(F x) {
    I b = float_to_bits(x);
    I e = ((b >> 23) & 255) - 127;
    F m = bits_to_float((b & 0x7fffff) | 0x3f800000);
    M big = m > 1.41421356f;
    m = sel(big, m * 0.5f, m);
    F ef = cv_if(sel(big, e + 1, e));
    F t = (m - 1.0f) / (m + 1.0f);
    F t2 = t * t;
    F l = t * (2.88539008f + t2 * (0.961796694f + t2 * (0.577078016f + t2 * (0.412198571f + t2 * 0.320598798f))));
    F r = ef + l;
    r = sel(x == 0.0f, F(-__builtin_inff()), r);
    r = sel(x < 0.0f, F(__builtin_nanf("")), r);
    return sel(x == __builtin_inff(), x, r);
}
__TSV_INL F log(F x) { return log2(x) * 0.693147180559945309f; }
__TSV_INL F log10(F x) { return log2(x) * 0.301029995663981195f; }
__TSV_INL F pow(F x, F y) { return exp2(y * log2(x)); }
__TSV_INL F powr(F x, F y) { return exp2(y * log2(x)); }
__TSV_INL F atan_unit(F a) {
    M mid = a > 0.414213562f;
    F z = sel(mid, (a - 1.0f) / (a + 1.0f), a);
    F z2 = z * z;
    F y = (((8.05374449538e-2f * z2 - 1.38776856032e-1f) * z2 + 1.99777106478e-1f) * z2 - 3.33329491539e-1f) * z2 * z + z;
    return sel(mid, y + 0.785398163397448310f, y);
}
__TSV_INL F atan2(F y, F x) {
    F ax = fabs(x), ay = fabs(y);
    F hi = fmax(ax, ay), lo = fmin(ax, ay);
    F r = atan_unit(sel(hi == 0.0f, F(0.0f), lo / hi));
    r = sel(ay > ax, 1.57079632679489662f - r, r);
    r = sel(x < 0.0f, 3.14159265358979324f - r, r);
    return copysign(r, y);
}
__TSV_INL F atan(F x) { return atan2(x, F(1.0f)); }
__TSV_INL F asin(F x) { return atan2(x, sqrt(fmax(1.0f - x * x, 0.0f))); }
__TSV_INL F acos(F x) { return atan2(sqrt(fmax(1.0f - x * x, 0.0f)), x); }
__TSV_INL F sinh(F x) { F e = exp(x); return 0.5f * (e - 1.0f / e); }
__TSV_INL F cosh(F x) { F e = exp(x); return 0.5f * (e + 1.0f / e); }
__TSV_INL F tanh(F x) { F c = fmin(fmax(x, -9.0f), 9.0f); F e = exp(2.0f * c); return (e - 1.0f) / (e + 1.0f); }
__TSV_INL F asinh(F x) { F a = fabs(x); return copysign(log(a + sqrt(a * a + 1.0f)), x); }
__TSV_INL F acosh(F x) { return log(x + sqrt(x * x - 1.0f)); }
__TSV_INL F atanh(F x) { return 0.5f * log((1.0f + x) / (1.0f - x)); }
__TSV_INL F sinpi(F a) { return sin(a * 3.14159265358979324f); }
__TSV_INL F cospi(F a) { return cos(a * 3.14159265358979324f); }
__TSV_INL F tanpi(F a) { return tan(a * 3.14159265358979324f); }
__TSV_INL F rsqrt(F a) { return 1.0f / sqrt(a); }
__TSV_INL F fract(F a) { return fmin(a - floor(a), 0x1.fffffep-1f); }
__TSV_INL F saturate(F a) { return fmin(fmax(a, 0.0f), 1.0f); }
__TSV_INL F sign(F a) { return sel(a > 0.0f, F(1.0f), sel(a < 0.0f, F(-1.0f), F(0.0f))); }
__TSV_INL F fmod(F a, F b) { return a - b * trunc(a / b); }
__TSV_INL F fdim(F a, F b) { return fmax(a - b, 0.0f); }
__TSV_INL F step(F a, F b) { return sel(b < a, F(0.0f), F(1.0f)); }
__TSV_INL F divide(F a, F b) { return a / b; }
__TSV_INL F fma(F a, F b, F c) { return a * b + c; }
__TSV_INL F mad(F a, F b, F c) { return a * b + c; }
__TSV_INL F min(F a, F b) { return fmin(a, b); }
__TSV_INL F max(F a, F b) { return fmax(a, b); }
__TSV_INL I min(I a, I b) { return sel(a < b, a, b); }
__TSV_INL I max(I a, I b) { return sel(a > b, a, b); }
__TSV_INL U min(U a, U b) { return sel(a < b, a, b); }
__TSV_INL U max(U a, U b) { return sel(a > b, a, b); }
__TSV_INL F clamp(F x, F lo, F hi) { return min(max(x, lo), hi); }
__TSV_INL I clamp(I x, I lo, I hi) { return min(max(x, lo), hi); }
__TSV_INL U clamp(U x, U lo, U hi) { return min(max(x, lo), hi); }
__TSV_INL I abs(I a) { return sel(a < 0, -a, a); }
__TSV_INL F mix(F x, F y, F a) { return x + (y - x) * a; }
__TSV_INL F smoothstep(F e0, F e1, F x) { F t = clamp((x - e0) / (e1 - e0), F(0.0f), F(1.0f)); return t * t * (3.0f - 2.0f * t); }
#define __LU(f) template<class E, int N> __TSV_INL V<E, N> f(const V<E, N>& a) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = f(a[i]); return r; }
#define __LB(f) template<class E, int N> __TSV_INL V<E, N> f(const V<E, N>& a, const V<E, N>& b) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = f(a[i], b[i]); return r; } \
    template<class E, int N> __TSV_INL V<E, N> f(const V<E, N>& a, const E& b) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = f(a[i], b); return r; }
#define __LT(f) template<class E, int N> __TSV_INL V<E, N> f(const V<E, N>& a, const V<E, N>& b, const V<E, N>& c) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = f(a[i], b[i], c[i]); return r; }
__LU(sin) __LU(cos) __LU(tan) __LU(asin) __LU(acos) __LU(atan) __LU(sinh) __LU(cosh) __LU(tanh) __LU(asinh) __LU(acosh) __LU(atanh)
__LU(sinpi) __LU(cospi) __LU(tanpi) __LU(exp) __LU(exp2) __LU(exp10) __LU(log) __LU(log2) __LU(log10) __LU(sqrt) __LU(rsqrt)
__LU(floor) __LU(ceil) __LU(trunc) __LU(round) __LU(rint) __LU(fract) __LU(fabs) __LU(abs) __LU(saturate) __LU(sign)
__LB(pow) __LB(powr) __LB(atan2) __LB(fmod) __LB(fmin) __LB(fmax) __LB(fdim) __LB(copysign) __LB(step) __LB(divide) __LB(min) __LB(max)
__LT(fma) __LT(mad) __LT(clamp) __LT(mix) __LT(smoothstep)
#undef __LU
#undef __LB
#undef __LT
template<class E, int N> __TSV_INL V<E, N> clamp(const V<E, N>& x, const E& lo, const E& hi) { return min(max(x, lo), hi); }
template<int N> __TSV_INL V<F, N> mix(const V<F, N>& x, const V<F, N>& y, const F& a) { return x + (y - x) * a; }
template<int N> __TSV_INL V<F, N> step(const F& a, const V<F, N>& b) { return step(splat<F, N>(a), b); }
template<int N> __TSV_INL V<F, N> smoothstep(const F& e0, const F& e1, const V<F, N>& x) { return smoothstep(splat<F, N>(e0), splat<F, N>(e1), x); }
template<int N> __TSV_INL F dot(const V<F, N>& a, const V<F, N>& b) { F s = a[0] * b[0]; for (int i = 1; i < N; ++i) s = s + a[i] * b[i]; return s; }
__TSV_INL F dot(F a, F b) { return a * b; }
template<int N> __TSV_INL F length_squared(const V<F, N>& a) { return dot(a, a); }
template<int N> __TSV_INL F length(const V<F, N>& a) { return sqrt(dot(a, a)); }
__TSV_INL F length(F a) { return fabs(a); }
template<int N> __TSV_INL F distance(const V<F, N>& a, const V<F, N>& b) { return length(a - b); }
__TSV_INL F distance(F a, F b) { return fabs(a - b); }
template<int N> __TSV_INL F distance_squared(const V<F, N>& a, const V<F, N>& b) { return length_squared(a - b); }
template<int N> __TSV_INL V<F, N> normalize(const V<F, N>& a) { return a * (1.0f / sqrt(dot(a, a))); }
template<int N> __TSV_INL V<F, N> reflect(const V<F, N>& i, const V<F, N>& n) { return i - 2.0f * dot(n, i) * n; }
template<int N> __TSV_INL V<F, N> refract(const V<F, N>& i, const V<F, N>& n, const F& eta) {
    F d = dot(n, i);
    F k = 1.0f - eta * eta * (1.0f - d * d);
    return sel(k < 0.0f, splat<F, N>(F(0.0f)), eta * i - (eta * d + sqrt(k)) * n);
}
template<int N> __TSV_INL V<F, N> faceforward(const V<F, N>& n, const V<F, N>& i, const V<F, N>& nref) { return sel(dot(nref, i) < 0.0f, n, -n); }
__TSV_INL V<F, 3> cross(const V<F, 3>& a, const V<F, 3>& b) { return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x }; }
__TSV_INL M any(M a) { return a; }
__TSV_INL M all(M a) { return a; }
template<int N> __TSV_INL M any(const V<M, N>& a) { M r = a[0]; for (int i = 1; i < N; ++i) r = r | a[i]; return r; }
template<int N> __TSV_INL M all(const V<M, N>& a) { M r = a[0]; for (int i = 1; i < N; ++i) r = r & a[i]; return r; }
__TSV_INL M isnan(F a) { return a != a; }
__TSV_INL F select(F a, F b, M c) { return sel(c, b, a); }
__TSV_INL I select(I a, I b, M c) { return sel(c, b, a); }
template<class E, int N> __TSV_INL V<E, N> select(const V<E, N>& a, const V<E, N>& b, const V<M, N>& c) { V<E, N> r; for (int i = 0; i < N; ++i) r[i] = sel(c[i], b[i], a[i]); return r; }
template<class E, int N> __TSV_INL V<E, N> select(const V<E, N>& a, const V<E, N>& b, const M& c) { return sel(c, b, a); }

// Matrices.
template<int N> __TSV_INL V<F, N> operator*(const Mt<N>& m, const V<F, N>& v) { V<F, N> r = m[0] * v[0]; for (int c = 1; c < N; ++c) r = r + m[c] * v[c]; return r; }
template<int N> __TSV_INL V<F, N> operator*(const V<F, N>& v, const Mt<N>& m) { V<F, N> r; for (int c = 0; c < N; ++c) r[c] = dot(v, m[c]); return r; }
template<int N> __TSV_INL Mt<N> operator*(const Mt<N>& a, const Mt<N>& b) { Mt<N> r; for (int c = 0; c < N; ++c) r[c] = a * b[c]; return r; }
template<int N> __TSV_INL Mt<N> operator*(const Mt<N>& a, const F& s) { Mt<N> r; for (int c = 0; c < N; ++c) r[c] = a[c] * s; return r; }
template<int N> __TSV_INL Mt<N> operator*(const F& s, const Mt<N>& a) { Mt<N> r; for (int c = 0; c < N; ++c) r[c] = a[c] * s; return r; }
template<int N> __TSV_INL Mt<N> operator+(const Mt<N>& a, const Mt<N>& b) { Mt<N> r; for (int c = 0; c < N; ++c) r[c] = a[c] + b[c]; return r; }
template<int N> __TSV_INL Mt<N> operator-(const Mt<N>& a, const Mt<N>& b) { Mt<N> r; for (int c = 0; c < N; ++c) r[c] = a[c] - b[c]; return r; }
template<int N> __TSV_INL Mt<N> operator-(const Mt<N>& a) { Mt<N> r; for (int c = 0; c < N; ++c) r[c] = -a[c]; return r; }

// The pixel's colour as the scalar path packs it.
__TSV_INL U channel(F c) { c = fmin(fmax(c, 0.0f), 1.0f); return cv_iu(cv_fi(c * 255.0f + 0.5f)) & 255u; }
__TSV_INL U pack(const V<F, 4>& c) { return (channel(c.w) << 24) | (channel(c.x) << 16) | (channel(c.y) << 8) | channel(c.z); }
__TSV_INL void store(unsigned* out, U v, int n) { if (n >= W) { for (int k = 0; k < W; ++k) out[k] = v[k]; } else { for (int k = 0; k < n; ++k) out[k] = v[k]; } }
__TSV_INL void storeProbe(float* out, const V<F, 4>& c, int n) { for (int k = 0; k < W && k < n; ++k) { out[4 * k] = c.x[k]; out[4 * k + 1] = c.y[k]; out[4 * k + 2] = c.z[k]; out[4 * k + 3] = c.w[k]; } }
}

// Values the same for every pixel, given to the lanes.
__TSV_INL __l::F __lup(float v) { return __l::F(v); }
__TSV_INL __l::I __lup(int v) { return __l::I(v); }
__TSV_INL __l::U __lup(unsigned v) { return __l::U(v); }
__TSV_INL __l::M __lupb(bool v) { return __l::M(v ? -1 : 0); }
#define __LUPV(T, E, n, f) __TSV_INL __l::V<__l::E, n> f(const metal::T##n& v) { __l::V<__l::E, n> r; for (int i = 0; i < n; ++i) r[i] = f(v[i]); return r; }
__LUPV(float, F, 2, __lup) __LUPV(float, F, 3, __lup) __LUPV(float, F, 4, __lup)
__LUPV(int, I, 2, __lup) __LUPV(int, I, 3, __lup) __LUPV(int, I, 4, __lup)
__LUPV(uint, U, 2, __lup) __LUPV(uint, U, 3, __lup) __LUPV(uint, U, 4, __lup)
__LUPV(bool, M, 2, __lupb) __LUPV(bool, M, 3, __lupb) __LUPV(bool, M, 4, __lupb)
#undef __LUPV
__TSV_INL __l::Mt<2> __lup(const metal::float2x2& m) { __l::Mt<2> r; for (int i = 0; i < 2; ++i) r[i] = __lup(m[i]); return r; }
__TSV_INL __l::Mt<3> __lup(const metal::float3x3& m) { __l::Mt<3> r; for (int i = 0; i < 3; ++i) r[i] = __lup(m[i]); return r; }
__TSV_INL __l::Mt<4> __lup(const metal::float4x4& m) { __l::Mt<4> r; for (int i = 0; i < 4; ++i) r[i] = __lup(m[i]); return r; }
)__";

}
