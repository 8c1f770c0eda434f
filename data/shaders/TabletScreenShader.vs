#version 330 core
// The status screen of a tool's controller: the mesh of the controller model's "display" node, showing the
// scene's text texture at the mesh's texture coordinates.
in vec3 a_pos;
in vec2 a_uv;

uniform mat4 u_WVP;

out vec2 v_uv;

void main()
{
    v_uv = a_uv;
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
