// Lava lamp in half precision: warm blobs rise and merge; the bands between
// 2 and 10 decide how fast they climb.
using namespace metal;

static half blob(half2 p, half2 c, half r)
{
    half2 d = p - c;
    return r * r / max(dot(d, d), half(0.001));
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    half2 p = half2((in.position.xy - 0.5 * res) / res.y);
    p.y = -p.y;

    float lows = 0.0;
    for (int i = 2; i < 10; ++i) lows += u.spectrum[i];
    lows = lows / 8.0;
    float climb = u.iTime * 0.1 + lows * 0.5 * u.moveToMusic;

    half field = 0.0h;
    for (int i = 0; i < 6; ++i) {
        float fi = float(i);
        float y = fract(climb * (0.5 + 0.1 * fi) + fi * 0.3) * 1.6 - 0.8;
        float x = 0.25 * sin(u.iTime * 0.3 + fi * 2.0);
        field += blob(p, half2(half(x), half(y)), half(0.12 + 0.02 * fi));
    }

    half3 warm = half3(1.0h, 0.35h, 0.1h);
    half3 glass = half3(0.25h, 0.05h, 0.2h);
    half inside = smoothstep(half(0.9), half(1.1), field);
    half3 col = mix(glass, warm, inside);
    col += warm * half(0.15) * saturate(field);
    return float4(float3(col), 1.0);
}
