// Raymarched shapes: a pulsing sphere melted into a spinning torus above a
// checkered floor, with soft shadows and ambient occlusion.
using namespace metal;

struct Hit {
    float dist;
    int material;
};

static float2x2 rotate2(float a)
{
    float c = cos(a), s = sin(a);
    return float2x2(c, s, -s, c);
}

static float smoothUnion(float a, float b, float k)
{
    float h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return mix(b, a, h) - k * h * (1.0 - h);
}

static float sdTorus(float3 p, float2 t)
{
    float2 q = float2(length(p.xz) - t.x, p.y);
    return length(q) - t.y;
}

static Hit scene(float3 p, float time, float pulse)
{
    float3 q = p - float3(0.0, 1.0, 0.0);
    q.xy = rotate2(time * 0.7) * q.xy;
    q.yz = rotate2(time * 0.4) * q.yz;
    float torus = sdTorus(q, float2(0.9, 0.22));
    float sphere = length(p - float3(0.0, 1.0, 0.0)) - (0.4 + 0.2 * pulse);
    float shape = smoothUnion(torus, sphere, 0.3);
    float ground = p.y;

    Hit h;
    h.dist = min(shape, ground);
    h.material = shape < ground ? 1 : 0;
    return h;
}

static float3 normalAt(float3 p, float time, float pulse)
{
    const float e = 0.002;
    return normalize(float3(
        scene(p + float3(e, 0, 0), time, pulse).dist - scene(p - float3(e, 0, 0), time, pulse).dist,
        scene(p + float3(0, e, 0), time, pulse).dist - scene(p - float3(0, e, 0), time, pulse).dist,
        scene(p + float3(0, 0, e), time, pulse).dist - scene(p - float3(0, 0, e), time, pulse).dist));
}

static float softShadow(float3 ro, float3 rd, float time, float pulse)
{
    float res = 1.0;
    float t = 0.02;
    for (int i = 0; i < 24 && t < 6.0; ++i) {
        float h = scene(ro + rd * t, time, pulse).dist;
        res = min(res, 8.0 * h / t);
        if (res < 0.001) break;
        t += clamp(h, 0.02, 0.3);
    }
    return saturate(res);
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = (in.position.xy - 0.5 * res) / res.y;
    uv.y = -uv.y;

    float time = u.iTime;
    float pulse = u.moveToMusic * u.bass / (1.0 + u.bass);

    float3 ro = float3(3.2 * sin(time * 0.2), 1.6, 3.2 * cos(time * 0.2));
    float3 target = float3(0.0, 0.9, 0.0);
    float3 fw = normalize(target - ro);
    float3 rt = normalize(cross(fw, float3(0, 1, 0)));
    float3 up = cross(rt, fw);
    float3x3 camera = float3x3(rt, up, fw);
    float3 rd = normalize(camera * float3(uv, 1.6));

    float t = 0.0;
    Hit hit;
    hit.material = -1;
    for (int i = 0; i < 80; ++i) {
        Hit h = scene(ro + rd * t, time, pulse);
        if (h.dist < 0.001) { hit = h; break; }
        t += h.dist;
        if (t > 20.0) break;
    }

    float3 sky = mix(float3(0.55, 0.65, 0.9), float3(0.1, 0.12, 0.3), saturate(rd.y * 2.0));
    float3 col = sky;
    if (hit.material >= 0) {
        float3 p = ro + rd * t;
        float3 n = normalAt(p, time, pulse);
        float3 light = normalize(float3(0.6, 0.8, 0.4));
        float diff = saturate(dot(n, light)) * softShadow(p + n * 0.01, light, time, pulse);
        float spec = pow(saturate(dot(reflect(rd, n), light)), 32.0);

        float3 albedo;
        if (hit.material == 1) {
            albedo = length(u.color1) > 0.0 ? u.color1 : float3(0.9, 0.35, 0.2);
        } else {
            float2 cell = floor(p.xz * 2.0);
            float checker = fmod(abs(cell.x + cell.y), 2.0);
            albedo = mix(float3(0.25), float3(0.6), checker);
        }
        float ao = saturate(scene(p + n * 0.15, time, pulse).dist / 0.15);
        col = albedo * (0.15 + 0.85 * diff) * (0.5 + 0.5 * ao) + spec * 0.6;
        col = mix(col, sky, 1.0 - exp(-0.004 * t * t));
    }
    col = pow(col, float3(1.0 / 2.2));
    return float4(col, 1.0);
}
