// Kaleidoscope: repeated mirror folds of a rotating layer of circles and lines.
using namespace metal;

static float2x2 rot(float a)
{
    float c = cos(a);
    float s = sin(a);
    return float2x2(float2(c, s), float2(-s, c));
}

static float2 fold(float2 p, float segments)
{
    float sector = 6.28318 / segments;
    float a = atan2(p.y, p.x);
    a = fmod(abs(a), sector);
    a = abs(a - sector * 0.5);
    return length(p) * float2(cos(a), sin(a));
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 p = (in.position.xy - 0.5 * res) / res.y;
    float bass = u.bass / (1.0 + u.bass);

    p = rot(u.iTime * 0.1) * p;
    float segments = 6.0 + 2.0 * floor(u.varFloat2 * 3.0);
    float3 col = float3(0.0);
    float scale = 1.0;

    for (int layer = 0; layer < 4; ++layer) {
        float2 q = fold(p * scale, segments);
        q = rot(u.iTime * 0.3 + float(layer)) * q;
        q.x -= 0.3 + 0.1 * bass * u.moveToMusic;
        float circle = abs(length(fract(q * 3.0) - 0.5) - 0.25);
        float line = abs(q.y);
        float glow = 0.004 / (circle * line + 0.002);
        float level = u.spectrum[layer * 12 + 4];
        float3 tint = 0.5 + 0.5 * cos(float3(0.0, 2.0, 4.0) + float(layer) + u.iTime * 0.5);
        col += tint * glow * (0.2 + level / (1.0 + level));
        scale *= 1.6;
    }
    col = 1.0 - exp(-col * 0.35 * (1.0 + u.intensity3));
    return float4(col, 1.0);
}
