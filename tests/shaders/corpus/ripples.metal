// Ripples: raindrops on a pond; every beat of the bass adds a brighter ring.
using namespace metal;

constant int kDrops = 10;

static float2 dropCentre(int i)
{
    float fi = float(i);
    return fract(float2(sin(fi * 12.9898), sin(fi * 78.233)) * 43758.5453);
}

fragment float4 mainImage(float4 position [[position]],
                          constant Uniforms &u [[buffer(0)]])
{
    // This one sizes itself by the resolution that the app sets.
    float2 res = max(u.iResolution, float2(1.0));
    float2 uv = position.xy / res.y;
    float aspect = res.x / res.y;
    float bass = u.bass / (1.0 + u.bass);

    float height = 0.0;
    for (int i = 0; i < kDrops; ++i) {
        float2 c = dropCentre(i) * float2(aspect, 1.0);
        float period = 2.0 + fract(float(i) * 0.618) * 2.0;
        float age = fract((u.iTime + float(i) * 0.37) / period) * period;
        float r = length(uv - c);
        float front = r - age * 0.35;
        float ring = sin(front * 60.0) * exp(-front * front * 400.0);
        height += ring * exp(-age * 0.8) * (0.5 + bass * u.moveToMusic);
    }

    float3 water = length(u.color1) > 0.0 ? u.color1 : float3(0.05, 0.25, 0.35);
    float3 sky = float3(0.7, 0.85, 1.0);
    float3 col = mix(water, sky, saturate(0.5 + height * 0.8) * 0.5);
    col += pow(saturate(height), 4.0) * float3(1.0);
    return float4(col, 1.0);
}
