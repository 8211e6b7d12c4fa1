// Synthwave horizon: a striped sun over a perspective grid that scrolls
// with the accumulated bass; the grid glows with the kick.
using namespace metal;

constant float3 kSky[3] = {
    float3(0.05, 0.0, 0.15),
    float3(0.45, 0.05, 0.45),
    float3(1.0, 0.45, 0.35),
};

static float3 skyGradient(float y)
{
    float k = saturate(y) * 2.0;
    int i = min(int(k), 1);
    return mix(kSky[2 - i], kSky[1 - i], k - float(i));
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 p = (in.position.xy - 0.5 * res) / res.y;
    p.y = -p.y;
    float bass = u.bass / (1.0 + u.bass);
    float horizon = -0.05;

    float3 col;
    if (p.y > horizon) {
        col = skyGradient((p.y - horizon) * 2.0);
        float2 sunCentre = float2(0.0, 0.15);
        float r = length(p - sunCentre);
        float sunRadius = 0.22 + 0.02 * bass * u.moveToMusic;
        float stripes = step(0.0, sin((p.y - u.iTime * 0.05) * 120.0) + (p.y - 0.05) * 12.0);
        float sun = smoothstep(sunRadius, sunRadius - 0.005, r) * stripes;
        float3 sunColour = mix(float3(1.0, 0.2, 0.5), float3(1.0, 0.9, 0.3), saturate((p.y - 0.0) * 3.0));
        col = mix(col, sunColour, sun);
        col += sunColour * 0.15 * exp(-max(r - sunRadius, 0.0) * 8.0);
    } else {
        float depth = 0.3 / max(horizon - p.y, 1e-3);
        float2 g;
        g.x = p.x * depth;
        g.y = depth + u.iTime * 0.8 + u.cumulativeBass * 0.01;
        float2 lines = abs(fract(g * 2.0) - 0.5);
        float width = 0.03 * depth;
        float gridLine = smoothstep(width + 0.02, width, min(lines.x, lines.y));
        float level = u.spectrum[clamp(int(abs(p.x) * 63.0), 0, 63)];
        float3 lineColour = float3(0.9, 0.2, 1.0) * (0.6 + 0.8 * bass + 0.4 * level / (1.0 + level));
        col = float3(0.02, 0.0, 0.05) + lineColour * gridLine * exp(-depth * 0.05);
        col += float3(0.6, 0.1, 0.5) * exp(-(horizon - p.y) * 20.0) * 0.5;
    }
    return float4(col, 1.0);
}
