// Metaballs: eight blobs orbit the centre; each one's size follows one
// part of the spectrum, and their field is shaded like liquid metal.
using namespace metal;

struct Blob {
    float2 centre;
    float radius;
};

constant int kBlobs = 8;

static Blob blobAt(int i, float time, constant Uniforms &u)
{
    float fi = float(i);
    Blob b;
    b.centre = 0.55 * float2(sin(time * (0.3 + 0.07 * fi) + fi * 1.7),
                             cos(time * (0.4 + 0.05 * fi) + fi * 2.3));
    float level = u.spectrum[i * 7];
    b.radius = 0.12 + 0.12 * level / (1.0 + level) * u.moveToMusic;
    return b;
}

static float field(float2 p, float time, constant Uniforms &u)
{
    float sum = 0.0;
    for (int i = 0; i < kBlobs; ++i) {
        Blob b = blobAt(i, time, u);
        float2 d = p - b.centre;
        sum += b.radius * b.radius / max(dot(d, d), 1e-4);
    }
    return sum;
}

fragment float4 mainImage(FragmentIn in [[stage_in]],
                          constant Uniforms &u [[buffer(0)]],
                          constant int2 &size [[buffer(1)]])
{
    float2 res = float2(size);
    float2 p = (in.position.xy - 0.5 * res) / res.y * 2.0;
    float time = u.iTime;

    float f = field(p, time, u);
    float e = 0.01;
    float2 grad = float2(field(p + float2(e, 0.0), time, u) - f,
                         field(p + float2(0.0, e), time, u) - f) / e;
    float3 n = normalize(float3(-grad * 0.05, 1.0));

    float surface = smoothstep(0.95, 1.05, f);
    float3 light = normalize(float3(0.5, -0.6, 0.8));
    float diff = saturate(dot(n, light));
    float spec = pow(saturate(dot(reflect(-light, n), float3(0, 0, 1))), 24.0);

    float3 chrome = length(u.color1) > 0.0 ? u.color1 : float3(0.3, 0.75, 0.95);
    float3 bg = float3(0.02, 0.03, 0.06) + 0.05 * float3(0.3, 0.2, 0.5) * f;
    float3 col = mix(bg, chrome * (0.25 + 0.75 * diff) + spec, surface);
    return float4(col, 1.0);
}
