struct Hit {
    float dist;
    int material;
};

mat2 rotate2(float a)
{
    float c = cos(a), s = sin(a);
    return mat2(c, s, -s, c);
}

float smoothUnion(float a, float b, float k)
{
    float h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return mix(b, a, h) - k * h * (1.0 - h);
}

float sdTorus(vec3 p, vec2 t)
{
    vec2 q = vec2(length(p.xz) - t.x, p.y);
    return length(q) - t.y;
}

Hit scene(vec3 p, float time, float pulse)
{
    vec3 q = p - vec3(0.0, 1.0, 0.0);
    q.xy = rotate2(time * 0.7) * q.xy;
    q.yz = rotate2(time * 0.4) * q.yz;
    float torus = sdTorus(q, vec2(0.9, 0.22));
    float sphere = length(p - vec3(0.0, 1.0, 0.0)) - (0.4 + 0.2 * pulse);
    float shape = smoothUnion(torus, sphere, 0.3);
    float ground = p.y;

    Hit h;
    h.dist = min(shape, ground);
    h.material = shape < ground ? 1 : 0;
    return h;
}

vec3 normalAt(vec3 p, float time, float pulse)
{
    const float e = 0.002;
    return normalize(vec3(
        scene(p + vec3(e, 0, 0), time, pulse).dist - scene(p - vec3(e, 0, 0), time, pulse).dist,
        scene(p + vec3(0, e, 0), time, pulse).dist - scene(p - vec3(0, e, 0), time, pulse).dist,
        scene(p + vec3(0, 0, e), time, pulse).dist - scene(p - vec3(0, 0, e), time, pulse).dist));
}

float softShadow(vec3 ro, vec3 rd, float time, float pulse)
{
    float res = 1.0;
    float t = 0.02;
    for (int i = 0; i < 24 && t < 6.0; ++i) {
        float h = scene(ro + rd * t, time, pulse).dist;
        res = min(res, 8.0 * h / t);
        if (res < 0.001) break;
        t += clamp(h, 0.02, 0.3);
    }
    return clamp(res, 0.0, 1.0);
}

void main()
{
    vec2 res = vec2(drawableSize);
    vec2 uv = (metalPosition() - 0.5 * res) / res.y;
    uv.y = -uv.y;

    float time = iTime;
    float pulse = moveToMusic * bass / (1.0 + bass);

    vec3 ro = vec3(3.2 * sin(time * 0.2), 1.6, 3.2 * cos(time * 0.2));
    vec3 target = vec3(0.0, 0.9, 0.0);
    vec3 fw = normalize(target - ro);
    vec3 rt = normalize(cross(fw, vec3(0, 1, 0)));
    vec3 up = cross(rt, fw);
    mat3 camera = mat3(rt, up, fw);
    vec3 rd = normalize(camera * vec3(uv, 1.6));

    float t = 0.0;
    Hit hit;
    hit.material = -1;
    for (int i = 0; i < 80; ++i) {
        Hit h = scene(ro + rd * t, time, pulse);
        if (h.dist < 0.001) { hit = h; break; }
        t += h.dist;
        if (t > 20.0) break;
    }

    vec3 sky = mix(vec3(0.55, 0.65, 0.9), vec3(0.1, 0.12, 0.3), clamp(rd.y * 2.0, 0.0, 1.0));
    vec3 col = sky;
    if (hit.material >= 0) {
        vec3 p = ro + rd * t;
        vec3 n = normalAt(p, time, pulse);
        vec3 light = normalize(vec3(0.6, 0.8, 0.4));
        float diff = clamp(dot(n, light), 0.0, 1.0) * softShadow(p + n * 0.01, light, time, pulse);
        float spec = pow(clamp(dot(reflect(rd, n), light), 0.0, 1.0), 32.0);

        vec3 albedo;
        if (hit.material == 1) {
            albedo = length(color1) > 0.0 ? color1 : vec3(0.9, 0.35, 0.2);
        } else {
            vec2 cell = floor(p.xz * 2.0);
            float checker = mod(abs(cell.x + cell.y), 2.0);
            albedo = mix(vec3(0.25), vec3(0.6), checker);
        }
        float ao = clamp(scene(p + n * 0.15, time, pulse).dist / 0.15, 0.0, 1.0);
        col = albedo * (0.15 + 0.85 * diff) * (0.5 + 0.5 * ao) + spec * 0.6;
        col = mix(col, sky, 1.0 - exp(-0.004 * t * t));
    }
    col = pow(col, vec3(1.0 / 2.2));
    fragColor = vec4(col, 1.0);
}
