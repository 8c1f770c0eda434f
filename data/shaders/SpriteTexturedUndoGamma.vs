#version 330 core
// A textured sprite for pictures stored with gamma applied in a 2-D target: the unit quad's corners (-1 .. 1) scaled and moved by u_local2dTransform
// (clip units), then u_WVP.
in vec3 a_pos;
in vec2 a_uv;

uniform mat4 u_WVP;
uniform mat3 u_local2dTransform;

out vec2 v_uv;

void main()
{
    v_uv = a_uv;
    vec3 p = u_local2dTransform * vec3(a_pos.xy, 1.0);
    gl_Position = u_WVP * vec4(p.xy, 0.0, 1.0);
}
