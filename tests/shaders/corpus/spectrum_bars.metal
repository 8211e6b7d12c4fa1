// Spectrum bars: 64 bars with a gradient, rounded caps and a floor reflection.
using namespace metal;

constant int kBars = 64;

static float3 barGradient(float h, float3 low, float3 mid, float3 high)
{
    return h < 0.5 ? mix(low, mid, h * 2.0) : mix(mid, high, (h - 0.5) * 2.0);
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = in.position.xy / res;
    uv.y = 1.0 - uv.y;                       // y up

    float floorY = 0.18;
    bool mirrored = uv.y < floorY;
    float y = mirrored ? (floorY - uv.y) * 1.6 : uv.y - floorY;

    float slot = uv.x * float(kBars);
    int bar = clamp(int(slot), 0, kBars - 1);
    float inSlot = fract(slot);

    float level = u.spectrum[bar];
    float h = (level / (1.0 + level)) * (1.0 - floorY) * (0.6 + 0.4 * u.moveToMusic);
    h = max(h, 0.004);

    // Bars leave a gap on both sides of their slot.
    float gap = smoothstep(0.08, 0.16, inSlot) * smoothstep(0.92, 0.84, inSlot);
    float body = step(y, h) * gap;

    float3 low = length(u.color1) > 0.0 ? u.color1 : float3(0.1, 0.3, 1.0);
    float3 mid = length(u.color2) > 0.0 ? u.color2 : float3(0.2, 1.0, 0.5);
    float3 high = length(u.color3) > 0.0 ? u.color3 : float3(1.0, 0.25, 0.2);
    float3 barColor = barGradient(saturate(y / (1.0 - floorY)), low, mid, high);

    float3 bg = mix(float3(0.02, 0.02, 0.05), float3(0.07, 0.03, 0.12), uv.y);
    bg += 0.08 * u.bass / (1.0 + u.bass) * float3(0.4, 0.2, 0.9);

    float glow = exp(-abs(y - h) * 40.0) * gap * 0.6;
    float3 col = mix(bg, barColor, body) + glow * barColor;
    if (mirrored) {
        col = mix(bg, col, 0.35 * exp(-y * 3.0));
    }
    return float4(col, 1.0);
}
