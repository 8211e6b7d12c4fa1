// Tunnel: polar mapping into an endless tube; the walls scroll with the
// accumulated bass and ripple with the spectrum.
using namespace metal;

constant float kPi = 3.14159265;

static float wallPattern(float2 tc)
{
    float2 g = abs(fract(tc * float2(8.0, 2.0)) - 0.5);
    return smoothstep(0.42, 0.5, max(g.x, g.y));
}

fragment float4 mainImage(float4 fragCoord [[position]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 p = (2.0 * fragCoord.xy - res) / res.y;

    // The centre wanders slowly so the tube seems to bend.
    p += 0.25 * float2(sin(u.iTime * 0.5), cos(u.iTime * 0.37));

    float r = length(p);
    float a = atan2(p.y, p.x);

    int band = clamp(int((a / kPi * 0.5 + 0.5) * 63.0), 0, 63);
    float ripple = u.spectrum[band] / (1.0 + u.spectrum[band]);
    r *= 1.0 + 0.15 * ripple * u.moveToMusic;

    float2 tc;
    tc.x = a / kPi;
    tc.y = 0.6 / max(r, 1e-3) + u.iTime * 0.4 + u.cumulativeBass * 0.01 + u.varCumulativeFloat2;

    float lines = wallPattern(tc);
    float3 base = mix(float3(0.1, 0.05, 0.25), float3(0.9, 0.3, 0.6), 0.5 + 0.5 * sin(tc.y * 2.0));
    if (length(u.color1) > 0.0) base = mix(base, u.color1, 0.6);
    float3 col = base * (0.35 + 0.65 * lines);
    col *= smoothstep(0.0, 0.6, r);          // the far end fades into the dark
    col += float3(1.0, 0.8, 0.6) * u.bass / (1.0 + u.bass) * exp(-r * 6.0);
    return float4(col, 1.0);
}
