// Voronoi cells with glowing borders; the cell points dance with the music.
using namespace metal;

static float2 hash22(float2 p)
{
    float3 p3 = fract(float3(p.xyx) * float3(0.1031, 0.1030, 0.0973));
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.xx + p3.yz) * p3.zy);
}

struct Cells {
    float nearest;
    float border;
    float2 id;
};

static Cells voronoi(float2 x, float time, float wobble)
{
    float2 n = floor(x);
    float2 f = fract(x);

    Cells c;
    c.nearest = 8.0;
    float2 mg = float2(0.0);
    float2 mr = float2(0.0);
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            float2 g = float2(float(i), float(j));
            float2 o = hash22(n + g);
            o = 0.5 + (0.4 + 0.1 * wobble) * sin(time + 6.2831 * o);
            float2 r = g + o - f;
            float d = dot(r, r);
            if (d < c.nearest) {
                c.nearest = d;
                mr = r;
                mg = g;
            }
        }
    }
    c.id = n + mg;

    // Second pass: exact distance to the nearest border.
    c.border = 8.0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            float2 g = mg + float2(float(i), float(j));
            float2 o = hash22(n + g);
            o = 0.5 + (0.4 + 0.1 * wobble) * sin(time + 6.2831 * o);
            float2 r = g + o - f;
            if (dot(mr - r, mr - r) > 1e-5) {
                c.border = min(c.border, dot(0.5 * (mr + r), normalize(r - mr)));
            }
        }
    }
    c.nearest = sqrt(c.nearest);
    return c;
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = in.position.xy / res.y * 5.0 + float2(u.varCumulativeFloat3, 0.0);
    float bass = u.bass / (1.0 + u.bass);

    Cells c = voronoi(uv, u.iTime * 0.8, bass * u.moveToMusic);
    float2 h = hash22(c.id);
    float level = u.spectrum[clamp(int(h.x * 63.0), 0, 63)];
    level = level / (1.0 + level);

    float3 cellColor = 0.5 + 0.5 * cos(6.28318 * (h.y + float3(0.0, 0.33, 0.67)));
    float3 col = cellColor * (0.25 + 0.75 * level) * (1.0 - 0.5 * c.nearest);
    col = mix(float3(1.0, 0.95, 0.8), col, smoothstep(0.0, 0.06 + 0.04 * bass, c.border));
    return float4(col, 1.0);
}
