// 2D simplex noise flow field: bands of colour stream along the gradient of the noise.
using namespace metal;

static float3 permute(float3 x)
{
    return fmod(((x * 34.0) + 1.0) * x, 289.0);
}

static float simplex(float2 v)
{
    const float4 C = float4(0.211324865405187, 0.366025403784439,
                            -0.577350269189626, 0.024390243902439);
    float2 i = floor(v + dot(v, C.yy));
    float2 x0 = v - i + dot(i, C.xx);
    float2 i1 = (x0.x > x0.y) ? float2(1.0, 0.0) : float2(0.0, 1.0);
    float4 x12 = x0.xyxy + C.xxzz;
    x12.xy -= i1;
    i = fmod(i, 289.0);
    float3 p = permute(permute(i.y + float3(0.0, i1.y, 1.0)) + i.x + float3(0.0, i1.x, 1.0));
    float3 m = max(0.5 - float3(dot(x0, x0), dot(x12.xy, x12.xy), dot(x12.zw, x12.zw)), float3(0.0));
    m = m * m;
    m = m * m;
    float3 x = 2.0 * fract(p * C.www) - 1.0;
    float3 h = abs(x) - 0.5;
    float3 a0 = x - floor(x + 0.5);
    m *= 1.79284291400159 - 0.85373472095314 * (a0 * a0 + h * h);
    float3 g;
    g.x = a0.x * x0.x + h.x * x0.y;
    g.yz = a0.yz * x12.xz + h.yz * x12.yw;
    return 130.0 * dot(m, g);
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = in.position.xy / res.y * 2.5 + 20.0;   // stay away from negative cells
    float t = u.iTime * 0.2;

    float n1 = simplex(uv + float2(t, 0.0));
    float n2 = simplex(uv * 2.0 - float2(0.0, t) + n1);
    float mids = 0.0;
    for (int i = 8; i < 32; ++i) mids += u.spectrum[i];
    mids = mids / 24.0;
    mids = mids / (1.0 + mids);

    float stripes = sin((n1 + 0.5 * n2) * (8.0 + 10.0 * mids) + u.iTime);
    float3 a = length(u.color1) > 0.0 ? u.color1 : float3(0.1, 0.6, 0.9);
    float3 b = length(u.color2) > 0.0 ? u.color2 : float3(0.95, 0.4, 0.1);
    float3 col = mix(a, b, 0.5 + 0.5 * stripes);
    col *= 0.6 + 0.4 * smoothstep(-0.5, 0.8, n2);
    return float4(col, 1.0);
}
