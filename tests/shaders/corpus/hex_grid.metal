// Hexagon grid: every hexagon listens to one band and lights up with it.
using namespace metal;

struct HexCell {
    float2 local;   // position inside the hexagon, centred
    float2 id;      // the hexagon's coordinates in the grid
};

static HexCell hexCell(float2 p)
{
    const float2 s = float2(1.0, 1.7320508);
    float4 centres = floor(float4(p, p - float2(0.5, 1.0)) / s.xyxy) + 0.5;
    float4 offs = float4(p - centres.xy * s, p - (centres.zw + 0.5) * s);
    HexCell c;
    if (dot(offs.xy, offs.xy) < dot(offs.zw, offs.zw)) {
        c.local = offs.xy;
        c.id = centres.xy;
    } else {
        c.local = offs.zw;
        c.id = centres.zw + 0.5;
    }
    return c;
}

static float hexDistance(float2 p)
{
    p = abs(p);
    return max(dot(p, normalize(float2(1.0, 1.7320508))), p.x);
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = (in.position.xy - 0.5 * res) / res.y * 9.0;
    HexCell cell = hexCell(uv);

    float key = fract(sin(dot(cell.id, float2(12.9898, 78.233))) * 43758.5453);
    int band = clamp(int(key * 48.0), 0, 63);
    float level = u.spectrum[band];
    level = level / (1.0 + level);

    float d = hexDistance(cell.local);
    float edge = smoothstep(0.5, 0.45, d);
    float inner = smoothstep(0.42 * level * u.moveToMusic + 0.05, 0.0, d);

    float wave = 0.5 + 0.5 * sin(length(cell.id) * 0.6 - u.iTime * 2.0);
    float3 a = length(u.color1) > 0.0 ? u.color1 : float3(0.0, 0.8, 0.9);
    float3 b = length(u.color2) > 0.0 ? u.color2 : float3(0.9, 0.1, 0.6);
    float3 col = mix(a, b, wave) * (0.15 + 0.85 * inner) * edge;
    col += float3(0.05, 0.05, 0.1) * (1.0 - edge);
    return float4(col, 1.0);
}
