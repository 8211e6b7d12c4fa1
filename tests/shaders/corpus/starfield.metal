// Starfield: several layers of stars rushing towards the viewer; the bass
// drives the warp speed and stretches the stars into streaks.
using namespace metal;

constant int kLayers = 6;

static float hash21(float2 p)
{
    p = fract(p * float2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

static float3 starLayer(float2 uv, float depth, float stretch)
{
    float2 cell = floor(uv);
    float2 local = fract(uv) - 0.5;
    float3 col = float3(0.0);
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            float2 offset = float2(float(x), float(y));
            float n = hash21(cell + offset);
            float2 star = offset + float2(n, fract(n * 34.0)) - 0.5 - local;
            star.y *= 1.0 + stretch;
            float size = fract(n * 345.32);
            float d = length(star);
            float glow = 0.02 * size / max(d, 1e-3);
            glow *= smoothstep(0.9, 0.2, d);
            float3 hue = 0.6 + 0.4 * sin(float3(0.2, 0.3, 0.9) * fract(n * 2345.2) * 12.0);
            col += glow * hue;
        }
    }
    return col * smoothstep(1.0, 0.8, depth) * smoothstep(0.0, 0.2, depth);
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms *u [[buffer(0)]],
                          constant int *size [[buffer(1)]])
{
    float2 res = float2(float(size[0]), float(size[1]));
    float2 uv = (in.position.xy - 0.5 * res) / res.y;
    float bass = u->bass / (1.0 + u->bass);
    float travel = u->iTime * 0.05 + u->cumulativeBass * 0.002 * u->moveToMusic;

    float3 col = float3(0.0);
    for (int i = 0; i < kLayers; ++i) {
        float depth = fract(float(i) / float(kLayers) + travel);
        float scale = mix(20.0 + 20.0 * saturate(u->varFloat3), 0.5, depth);
        float fade = depth;
        col += starLayer(uv * scale + float(i) * 453.2, depth, bass * 2.0) * fade;
    }
    col += float3(0.1, 0.05, 0.2) * (1.0 - length(uv)) * (0.3 + bass);
    return float4(saturate(col), 1.0);
}
