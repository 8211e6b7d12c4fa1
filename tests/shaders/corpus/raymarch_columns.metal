// An endless hall of columns built by domain repetition, flown through
// with a camera that banks with the bass.
using namespace metal;

static float3x3 rotationY(float a)
{
    float c = cos(a), s = sin(a);
    return float3x3(float3(c, 0.0, -s), float3(0.0, 1.0, 0.0), float3(s, 0.0, c));
}

static float3x3 rotationZ(float a)
{
    float c = cos(a), s = sin(a);
    return float3x3(float3(c, s, 0.0), float3(-s, c, 0.0), float3(0.0, 0.0, 1.0));
}

static float sdBox(float3 p, float3 b)
{
    float3 q = abs(p) - b;
    return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0);
}

static float repeatAxis(float x, float period)
{
    return x - period * floor(x / period + 0.5);
}

static float hall(float3 p, float swell)
{
    float3 q = p;
    q.x = repeatAxis(q.x, 3.0);
    q.z = repeatAxis(q.z, 3.0);
    float column = sdBox(q, float3(0.3 + 0.1 * swell, 3.0, 0.3 + 0.1 * swell)) - 0.05;
    float ground = p.y + 1.5;
    float ceiling = 2.5 - p.y;
    return min(column, min(ground, ceiling));
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = (in.position.xy - 0.5 * res) / res.y;
    uv.y = -uv.y;

    float bass = u.bass / (1.0 + u.bass);
    float swell = bass * u.moveToMusic;
    float3 ro = float3(1.5, 0.2, u.iTime * 1.5 + u.cumulativeBass * 0.01);
    float3x3 view = rotationY(0.3 * sin(u.iTime * 0.2)) * rotationZ(0.2 * swell * sin(u.iTime));
    float3 rd = normalize(view * float3(uv, 1.0));

    float t = 0.0;
    int steps = 0;
    for (; steps < 72; ++steps) {
        float d = hall(ro + rd * t, swell);
        if (d < 0.002 || t > 30.0) break;
        t += d;
    }

    float3 p = ro + rd * t;
    float2 e = float2(0.003, 0.0);
    float3 n = normalize(float3(hall(p + e.xyy, swell) - hall(p - e.xyy, swell),
                                hall(p + e.yxy, swell) - hall(p - e.yxy, swell),
                                hall(p + e.yyx, swell) - hall(p - e.yyx, swell)));

    float3 base = length(u.color1) > 0.0 ? u.color1 : float3(0.8, 0.75, 0.65);
    float light = 0.3 + 0.7 * saturate(dot(n, normalize(float3(0.3, 0.8, -0.5))));
    float glowBand = u.spectrum[clamp(int(fract(p.z * 0.05) * 63.0), 0, 63)];
    float3 col = base * light;
    col += float3(0.3, 0.5, 1.0) * glowBand / (1.0 + glowBand) * smoothstep(2.4, 2.5, p.y);
    col *= 1.0 - float(steps) / 90.0;                       // cheap occlusion
    col = mix(col, float3(0.05, 0.04, 0.08), smoothstep(5.0, 30.0, t));
    return float4(col, 1.0);
}
