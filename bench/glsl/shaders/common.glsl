#version 300 es
precision highp float;
precision highp int;

// The same inputs as the Metal record, as plain uniforms.
uniform float iTime;
uniform vec2 iResolution;
uniform float varFloat1;
uniform float varFloat2;
uniform float varFloat3;
uniform vec3 color1;
uniform vec3 color2;
uniform vec3 color3;
uniform float intensity1;
uniform float intensity2;
uniform float intensity3;
uniform float bass;
uniform float cumulativeBass;
uniform float moveToMusic;
uniform float spectrum[64];
uniform ivec2 drawableSize;

out vec4 fragColor;

// Metal's position has its origin at the top left; match it.
vec2 metalPosition()
{
    return vec2(gl_FragCoord.x, float(drawableSize.y) - gl_FragCoord.y);
}
