// Aurora: curtains of light over a night sky; the spectrum's mids move the folds.
using namespace metal;

static float noise1(float x)
{
    float i = floor(x);
    float f = fract(x);
    float a = fract(sin(i * 127.1) * 43758.5453);
    float b = fract(sin((i + 1.0) * 127.1) * 43758.5453);
    return mix(a, b, f * f * (3.0 - 2.0 * f));
}

static float curtain(float x, float y, float t, float amount)
{
    float fold = noise1(x * 3.0 + t) * 0.3 + noise1(x * 7.0 - t * 1.3) * 0.1;
    float base = 0.55 + fold * (1.0 + amount);
    float height = 0.25 + 0.1 * noise1(x * 5.0 + 10.0);
    float body = smoothstep(base - 0.02, base, y) * exp(-(y - base) / height);
    return body * (0.6 + 0.4 * noise1(x * 40.0 + t * 4.0));
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = in.position.xy / res;
    uv.y = 1.0 - uv.y;
    float x = uv.x * res.x / res.y;

    float mids = 0.0;
    for (int i = 12; i < 40; i += 2) mids += u.spectrum[i];
    mids /= 14.0;
    mids = mids / (1.0 + mids) * u.moveToMusic;

    float t = u.iTime * 0.2;
    float3 green = length(u.color1) > 0.0 ? u.color1 : float3(0.1, 1.0, 0.5);
    float3 violet = length(u.color2) > 0.0 ? u.color2 : float3(0.6, 0.2, 1.0);

    float3 col = mix(float3(0.0, 0.02, 0.06), float3(0.02, 0.05, 0.15), uv.y);
    for (int layer = 0; layer < 3; ++layer) {
        float fl = float(layer);
        float c = curtain(x + fl * 1.7, uv.y + fl * 0.05, t * (1.0 + 0.3 * fl), mids);
        float3 tint = mix(green, violet, saturate((uv.y - 0.55) * 2.5 + fl * 0.2));
        col += tint * c * (0.5 - 0.12 * fl) * (1.0 + u.intensity2);
    }

    // Sparse stars behind the curtains.
    float2 cell = floor(in.position.xy / 3.0);
    float star = step(0.997, fract(sin(dot(cell, float2(41.3, 289.1))) * 4937.7));
    col += star * 0.7 * smoothstep(0.3, 0.8, uv.y);
    return float4(saturate(col), 1.0);
}
