#version 330 core
// A solid box: the cube from -0.5 to 0.5 on each axis through the box's transform, six faces with their
// world-space normals.
layout(points) in;
layout(triangle_strip, max_vertices = 24) out;

in vec4 v_column0[];
in vec4 v_column1[];
in vec4 v_column2[];
in vec4 v_column3[];
in vec4 v_color[];

uniform mat4 u_W;
uniform mat4 u_WV;
uniform mat4 u_P;

out vec3 g_normal;
out vec4 g_color;

void main()
{
    mat4 box = mat4(v_column0[0], v_column1[0], v_column2[0], v_column3[0]);
    mat4 toClip = u_P * u_WV * box;
    mat3 normalMatrix = transpose(inverse(mat3(u_W * box)));
    for (int axis = 0; axis < 3; ++axis)
    {
        for (int sign = -1; sign <= 1; sign += 2)
        {
            vec3 normal = vec3(0.0);
            normal[axis] = float(sign);
            vec3 u = vec3(0.0);
            vec3 v = vec3(0.0);
            u[(axis + 1) % 3] = 0.5;
            v[(axis + 2) % 3] = 0.5;
            vec3 centre = normal * 0.5;
            vec3 worldNormal = normalize(normalMatrix * normal);
            for (int corner = 0; corner < 4; ++corner)
            {
                float a = (corner & 1) == 0 ? -1.0 : 1.0;
                float b = (corner & 2) == 0 ? -1.0 : 1.0;
                gl_Position = toClip * vec4(centre + a * u + b * v, 1.0);
                g_normal = worldNormal;
                g_color = v_color[0];
                EmitVertex();
            }
            EndPrimitive();
        }
    }
}
