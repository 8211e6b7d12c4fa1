// Domain-warped fractal value noise: drifting clouds whose turbulence follows the bass.

#include <metal_stdlib>
using namespace metal;

static float hash12(float2 p)
{
    float3 p3 = fract(float3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

static float valueNoise(float2 p)
{
    float2 i = floor(p);
    float2 f = fract(p);
    float2 w = f * f * (3.0 - 2.0 * f);
    float a = hash12(i);
    float b = hash12(i + float2(1.0, 0.0));
    float c = hash12(i + float2(0.0, 1.0));
    float d = hash12(i + float2(1.0, 1.0));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

static float fbm(float2 p, int octaves)
{
    const float2x2 m = float2x2(1.6, 1.2, -1.2, 1.6);
    float sum = 0.0;
    float amp = 0.5;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * valueNoise(p);
        p = m * p;
        amp *= 0.5;
    }
    return sum;
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = in.position.xy / res.y;
    float t = u.iTime * 0.15;
    float bass = u.bass / (1.0 + u.bass);

    float2 q;
    q.x = fbm(uv * 3.0 + float2(0.0, t), 5);
    q.y = fbm(uv * 3.0 + float2(5.2, 1.3 - t), 5);

    float2 r = float2(fbm(uv * 3.0 + 4.0 * q + float2(1.7, 9.2) + t * 0.5, 5),
                      fbm(uv * 3.0 + 4.0 * q + float2(8.3, 2.8) - t * 0.3, 5));

    float f = fbm(uv * 3.0 + (3.0 + 3.0 * bass * u.moveToMusic) * r, 6);

    float3 col = mix(float3(0.1, 0.15, 0.35), float3(0.65, 0.7, 0.85), saturate(f * f * 2.5));
    col = mix(col, float3(0.0, 0.1, 0.2), saturate(length(q)));
    col = mix(col, float3(0.95, 0.85, 0.7), saturate(r.x * r.x) * (0.4 + 0.6 * bass));
    return float4(col * (0.9 + 0.6 * f), 1.0);
}
