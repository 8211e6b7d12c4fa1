float plasmaField(vec2 p, float t)
{
    float v = sin(p.x * 1.7 + t);
    v += sin(1.3 * (p.y + t * 0.6));
    v += sin(0.9 * (p.x + p.y) + t * 1.4);
    vec2 c = p + 0.8 * vec2(sin(t / 3.0), cos(t / 2.0));
    v += sin(sqrt(dot(c, c) * 4.0 + 1.0) + t);
    return v * 0.25;
}

void main()
{
    vec2 res = vec2(drawableSize);
    vec2 uv = (metalPosition() - 0.5 * res) / res.y;
    float energy = bass / (1.0 + bass);
    float t = iTime * (0.6 + varFloat1) + cumulativeBass * 0.02 * moveToMusic;

    float v = plasmaField(uv * (3.0 + 2.0 * energy), t);

    vec3 col;
    col.r = 0.5 + 0.5 * sin(3.14159 * v + 0.0);
    col.g = 0.5 + 0.5 * sin(3.14159 * v + 2.094);
    col.b = 0.5 + 0.5 * sin(3.14159 * v + 4.188);

    vec3 tint = color1 * col.r + color2 * col.g + color3 * col.b;
    col = mix(col, tint, clamp(intensity1, 0.0, 1.0));
    col *= 0.75 + 0.5 * energy;
    fragColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}
