// Oscilloscope: the spectrum drawn as a glowing trace over a phosphor grid,
// with a fading echo of itself below.
using namespace metal;

static float trace(constant Uniforms &u, float x)
{
    float f = clamp(x, 0.0, 1.0) * 63.0;
    int i = int(f);
    float a = u.spectrum[i];
    float b = u.spectrum[min(i + 1, 63)];
    float s = mix(a, b, smoothstep(0.0, 1.0, fract(f)));
    return s / (1.0 + s);
}

static float grid(float2 uv)
{
    float2 g = abs(fract(uv * float2(16.0, 10.0)) - 0.5);
    return max(smoothstep(0.47, 0.5, g.x), smoothstep(0.46, 0.5, g.y));
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant int2 &size [[buffer(1)]],
                          constant Uniforms &u [[buffer(0)]])
{
    float2 res = float2(size);
    float2 uv = in.position.xy / res;
    uv.y = 1.0 - uv.y;

    float3 phosphor = length(u.color1) > 0.0 ? u.color1 : float3(0.3, 1.0, 0.4);
    float3 col = phosphor * 0.08 * grid(uv);

    float wobble = 0.01 * sin(uv.x * 30.0 + u.iTime * 6.0);
    float level = 0.5 + 0.4 * trace(u, uv.x) * u.moveToMusic + wobble;
    float d = abs(uv.y - level);
    col += phosphor * (0.004 / (d + 0.003));

    float echo = 0.5 - 0.3 * trace(u, uv.x) + wobble;
    col += phosphor * 0.35 * (0.003 / (abs(uv.y - echo) + 0.004));

    // Scanlines and a vignette, like an old tube.
    col *= 0.85 + 0.15 * sin(in.position.y * 3.14159);
    float2 v = uv - 0.5;
    col *= 1.0 - dot(v, v) * 1.2;
    return float4(saturate(col), 1.0);
}
