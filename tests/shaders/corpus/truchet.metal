// Truchet tiles: quarter-circle arcs that flip with a hash and flow with time;
// the line width breathes with the bass.
using namespace metal;

static float hash(float2 p)
{
    return fract(sin(dot(p, float2(269.5, 183.3))) * 43758.5453);
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 uv = in.position.xy / res.y * 10.0 + float2(u.iTime * 0.3, 0.0);
    float2 cell = floor(uv);
    float2 f = fract(uv) - 0.5;

    if (hash(cell) > 0.5) {
        f.x = -f.x;                       // mirrored tile
    }
    float2 corner = f.x > -f.y ? float2(0.5) : float2(-0.5);
    float d = abs(length(f - corner) - 0.5);

    float bass = u.bass / (1.0 + u.bass);
    float width = 0.06 + 0.08 * bass * u.moveToMusic;
    float arc = smoothstep(width, width - 0.03, d);

    // Dashes running along the arcs.
    float along = atan2(f.y - corner.y, f.x - corner.x);
    float checker = fmod(cell.x + cell.y + 100.0, 2.0);
    float dash = step(0.0, sin(along * 8.0 + (checker > 0.5 ? 1.0 : -1.0) * u.iTime * 4.0));

    int band = clamp(int(hash(cell + 7.0) * 63.0), 0, 63);
    float level = u.spectrum[band] / (1.0 + u.spectrum[band]);
    float3 lineColour = mix(float3(0.2, 0.7, 1.0), float3(1.0, 0.4, 0.7), level);
    float3 col = float3(0.04, 0.03, 0.07) + arc * lineColour * (0.4 + 0.6 * dash);
    return float4(col, 1.0);
}
