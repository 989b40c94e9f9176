; bumpmapp: bump pass lit by a point light.
; Reads  v0 position, v1 tangent, v2 binormal, v3 normal, v4 texture
;        coordinates; c0-c3 (World x View x Projection) transposed;
;        c4 minus the light's object-space offset; c5, c6 vector to colour;
;        c7 depth bias; c8 the body's size (x, y, z); c10 fog;
;        c11-c13 (World x View) transposed.
; Writes oPos, oD0 (the light in tangent space as a colour), oT0, oT1, oFog.
vs.1.1
m4x4 r0, v0, c0
mad oPos, c7, r0.w, r0
mul r1.xyz, v0, c8       ; the vertex at the light's scale
add r1.xyz, r1, c4       ; minus the way to the light
dp3 r1.w, r1, r1
rsq r1.w, r1.w
mul r1.xyz, r1, r1.w
dp3 r2.x, v1, r1
dp3 r2.y, v2, r1
dp3 r2.z, v3, r1
mul r2.xyz, r2, c5
add oD0.xyz, r2, c6
mov oT0, v4
mov oT1, v4
dp4 r3.z, v0, c13
add r3.z, c10.z, -r3.z
mul oFog.x, r3.z, c10.w
