// Julia set whose constant circles the main cardioid; the bass pushes it
// towards the chaotic edge. Smooth iteration count for banding-free colour.
using namespace metal;

static float2 complexSquare(float2 z)
{
    return float2(z.x * z.x - z.y * z.y, 2.0 * z.x * z.y);
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 z = (in.position.xy - 0.5 * res) / res.y * 2.6;
    float bass = u.bass / (1.0 + u.bass);

    float angle = u.iTime * 0.15;
    float2 c = 0.7885 * float2(cos(angle), sin(angle));
    c *= 1.0 + 0.04 * bass * u.moveToMusic;

    const int maxIter = 96;
    int i = 0;
    for (; i < maxIter; ++i) {
        z = complexSquare(z) + c;
        if (dot(z, z) > 256.0) break;
    }

    float3 col = float3(0.0);
    if (i < maxIter) {
        float smoothIter = float(i) - log2(log2(dot(z, z))) + 4.0;
        float t = smoothIter / float(maxIter);
        col = 0.5 + 0.5 * cos(3.0 + t * 12.0 + float3(0.0, 0.6, 1.0) + u.varFloat1);
        col *= 0.7 + 0.3 * bass;
    }
    return float4(col, 1.0);
}
