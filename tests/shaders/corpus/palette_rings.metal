// Cosine-palette rings: concentric bands whose palette is picked from a
// table and blended by the music.
using namespace metal;

struct Palette {
    float3 a;
    float3 b;
    float3 c;
    float3 d;
};

constant Palette palettes[3] = {
    { float3(0.5, 0.5, 0.5), float3(0.5, 0.5, 0.5), float3(1.0, 1.0, 1.0), float3(0.00, 0.33, 0.67) },
    { float3(0.5, 0.5, 0.5), float3(0.5, 0.5, 0.5), float3(1.0, 1.0, 0.5), float3(0.80, 0.90, 0.30) },
    { float3(0.8, 0.5, 0.4), float3(0.2, 0.4, 0.2), float3(2.0, 1.0, 1.0), float3(0.00, 0.25, 0.25) },
};

static float3 cosinePalette(float t, Palette p)
{
    return p.a + p.b * cos(6.28318 * (p.c * t + p.d));
}

fragment float4 mainImage(constant Uniforms &u [[buffer(0)]],
                          FragmentIn in [[stage_in]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = (in.position.xy * 2.0 - res) / res.y;
    float d = length(uv);

    float which = fract(u.varFloat1 + u.cumulativeBass * 0.002) * 3.0;
    int i0 = int(which) % 3;
    int i1 = (i0 + 1) % 3;
    float k = fract(which);

    float band = u.spectrum[clamp(int(d * 24.0), 0, 63)];
    float t = d * 1.5 - u.iTime * 0.3 + 0.25 * band / (1.0 + band);
    float3 col = mix(cosinePalette(t, palettes[i0]), cosinePalette(t, palettes[i1]), k);

    float ring = abs(fract(d * 6.0 - u.iTime * 0.5 - u.varCumulativeFloat1) - 0.5);
    col *= 0.55 + 0.45 * smoothstep(0.0, 0.15, ring);
    col *= 1.0 - 0.3 * d * d;
    return float4(max(col, 0.0), 1.0);
}
