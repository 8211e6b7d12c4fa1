// Waveform rings: concentric rings, each bent by the spectrum so that the
// outermost ring shows the treble and the innermost the bass.
using namespace metal;

constant int kRings = 6;
constant float3 kRingColours[kRings] = {
    float3(1.0, 0.2, 0.3), float3(1.0, 0.6, 0.1), float3(0.9, 1.0, 0.2),
    float3(0.2, 1.0, 0.5), float3(0.2, 0.6, 1.0), float3(0.7, 0.3, 1.0),
};

static float spectrumAt(constant Uniforms &u, float x)
{
    float f = clamp(x, 0.0, 1.0) * 63.0;
    int i = int(f);
    int j = min(i + 1, 63);
    return mix(u.spectrum[i], u.spectrum[j], f - float(i));
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 p = (in.position.xy - 0.5 * res) / res.y;
    float r = length(p);
    float a = atan2(p.y, p.x);
    float around = abs(a) / 3.14159;          // 0..1, symmetric left/right

    float3 col = float3(0.01, 0.01, 0.03);
    for (int i = 0; i < kRings; ++i) {
        float fi = float(i);
        float base = 0.08 + 0.06 * fi;
        float start = fi / float(kRings);
        float s = spectrumAt(u, start + around / float(kRings));
        float wave = 0.03 * s / (1.0 + s) * u.moveToMusic
                   + 0.004 * sin(a * (3.0 + fi) + u.iTime * (1.0 + 0.3 * fi));
        float d = abs(r - base - wave);
        col += kRingColours[i] * (0.0025 / (d + 0.002));
    }
    col = 1.0 - exp(-col * 0.6);
    return float4(col, 1.0);
}
