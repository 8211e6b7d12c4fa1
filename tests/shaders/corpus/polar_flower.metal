// Polar flower: a rose curve whose petals open with the bass and whose
// outline is traced by the spectrum around the circle.
using namespace metal;

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 p = (in.position.xy - 0.5 * res) / min(res.x, res.y) * 2.2;
    float r = length(p);
    float a = atan2(p.y, p.x) + u.iTime * 0.2;

    float petals = 5.0 + floor(u.varFloat1 * 4.0);
    float bass = u.bass / (1.0 + u.bass);
    float rose = 0.45 + 0.35 * abs(cos(a * petals * 0.5)) * (0.6 + 0.6 * bass * u.moveToMusic);

    // Spectrum around the rim, mirrored so the left and right halves match.
    float around = abs(fract(a / 6.28318) * 2.0 - 1.0);
    float s = u.spectrum[clamp(int(around * 63.0), 0, 63)];
    float rim = rose + 0.12 * s / (1.0 + s);

    float inside = smoothstep(rim + 0.01, rim - 0.01, r);
    float edge = exp(-abs(r - rim) * 60.0);

    float3 petal = length(u.color1) > 0.0 ? u.color1 : float3(0.95, 0.35, 0.55);
    float3 heart = length(u.color2) > 0.0 ? u.color2 : float3(1.0, 0.85, 0.3);
    float3 col = mix(float3(0.03, 0.02, 0.06), mix(heart, petal, smoothstep(0.0, rim, r)), inside);
    col += edge * float3(1.0, 0.9, 0.95) * (0.4 + bass);
    col += 0.04 * sin(r * 40.0 - u.iTime * 3.0) * (1.0 - inside);
    return float4(saturate(col), 1.0);
}
