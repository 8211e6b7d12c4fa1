const int kBars = 64;

vec3 barGradient(float h, vec3 low, vec3 mid, vec3 high)
{
    return h < 0.5 ? mix(low, mid, h * 2.0) : mix(mid, high, (h - 0.5) * 2.0);
}

void main()
{
    vec2 res = vec2(drawableSize);
    vec2 uv = metalPosition() / res;
    uv.y = 1.0 - uv.y;

    float floorY = 0.18;
    bool mirrored = uv.y < floorY;
    float y = mirrored ? (floorY - uv.y) * 1.6 : uv.y - floorY;

    float slot = uv.x * float(kBars);
    int bar = clamp(int(slot), 0, kBars - 1);
    float inSlot = fract(slot);

    float level = spectrum[bar];
    float h = (level / (1.0 + level)) * (1.0 - floorY) * (0.6 + 0.4 * moveToMusic);
    h = max(h, 0.004);

    float gap = smoothstep(0.08, 0.16, inSlot) * smoothstep(0.92, 0.84, inSlot);
    float body = step(y, h) * gap;

    vec3 low = length(color1) > 0.0 ? color1 : vec3(0.1, 0.3, 1.0);
    vec3 mid = length(color2) > 0.0 ? color2 : vec3(0.2, 1.0, 0.5);
    vec3 high = length(color3) > 0.0 ? color3 : vec3(1.0, 0.25, 0.2);
    vec3 barColor = barGradient(clamp(y / (1.0 - floorY), 0.0, 1.0), low, mid, high);

    vec3 bg = mix(vec3(0.02, 0.02, 0.05), vec3(0.07, 0.03, 0.12), uv.y);
    bg += 0.08 * bass / (1.0 + bass) * vec3(0.4, 0.2, 0.9);

    float glow = exp(-abs(y - h) * 40.0) * gap * 0.6;
    vec3 col = mix(bg, barColor, body) + glow * barColor;
    if (mirrored) {
        col = mix(bg, col, 0.35 * exp(-y * 3.0));
    }
    fragColor = vec4(col, 1.0);
}
