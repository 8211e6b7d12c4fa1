// Circular spectrum: the 64 bands as radial bars around a throbbing disc,
// mirrored so both halves of the circle show the whole spectrum.
using namespace metal;

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant uint2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 p = (in.position.xy - 0.5 * res) / res.y;
    float r = length(p);
    float a = atan2(p.x, -p.y);                  // 0 at the top
    float turn = abs(a) / 3.14159;               // bass at the top, mirrored left and right

    float bass = u.bass / (1.0 + u.bass);
    float inner = 0.16 + 0.05 * bass * u.moveToMusic;

    float slot = turn * 64.0;
    int bar = int(slot) & 63;
    float level = u.spectrum[bar];
    level = level / (1.0 + level);
    float inSlot = fract(slot);
    float outer = inner + 0.02 + 0.28 * level;

    float3 hot = length(u.color1) > 0.0 ? u.color1 : float3(1.0, 0.3, 0.5);
    float3 cool = length(u.color2) > 0.0 ? u.color2 : float3(0.3, 0.6, 1.0);
    float3 barColor = mix(cool, hot, level);

    float inBar = step(inner + 0.01, r) * step(r, outer) * step(0.15, inSlot) * step(inSlot, 0.85);
    float disc = smoothstep(inner, inner - 0.01, r);
    float halo = exp(-abs(r - inner) * 30.0) * (0.3 + bass);

    float3 col = float3(0.02, 0.01, 0.04);
    col = mix(col, barColor, inBar);
    col = mix(col, mix(cool, hot, bass) * (0.6 + 0.4 * sin(u.iTime * 2.0 + r * 30.0)), disc);
    col += halo * hot;
    return float4(saturate(col), 1.0);
}
