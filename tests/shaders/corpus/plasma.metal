// Plasma: four interfering sine fields, coloured through the three user colours.
using namespace metal;

static float plasmaField(float2 p, float t)
{
    float v = sin(p.x * 1.7 + t);
    v += sin(1.3 * (p.y + t * 0.6));
    v += sin(0.9 * (p.x + p.y) + t * 1.4);
    float2 c = p + 0.8 * float2(sin(t / 3.0), cos(t / 2.0));
    v += sin(sqrt(dot(c, c) * 4.0 + 1.0) + t);
    return v * 0.25;
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = (in.position.xy - 0.5 * res) / res.y;
    float energy = u.bass / (1.0 + u.bass);
    float t = u.iTime * (0.6 + u.varFloat1) + u.cumulativeBass * 0.02 * u.moveToMusic;

    float v = plasmaField(uv * (3.0 + 2.0 * energy), t);

    float3 col;
    col.r = 0.5 + 0.5 * sin(3.14159 * v + 0.0);
    col.g = 0.5 + 0.5 * sin(3.14159 * v + 2.094);
    col.b = 0.5 + 0.5 * sin(3.14159 * v + 4.188);

    float3 tint = u.color1 * col.r + u.color2 * col.g + u.color3 * col.b;
    col = mix(col, tint, saturate(u.intensity1));
    col *= 0.75 + 0.5 * energy;
    return float4(saturate(col), 1.0);
}
