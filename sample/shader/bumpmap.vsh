; bumpmap: bump pass lit by a directional light.
; Reads  v0 position, v1 tangent, v2 binormal, v3 normal, v4 texture
;        coordinates; c0-c3 (World x View x Projection) transposed;
;        c4 minus the unit object-space direction to the light;
;        c5 (-0.5, -0.5, -0.5, 0) and c6 (0.5, 0.5, 0.5, 0) turn a vector
;        into a colour; c7 depth bias; c10 fog (0, 1, end, 1 / (end - start));
;        c11-c13 (World x View) transposed.
; Writes oPos, oD0 (the light in tangent space as a colour), oT0 and oT1
;        (normal map and texture), oFog.
vs.1.1
m4x4 r0, v0, c0
mad oPos, c7, r0.w, r0
dp3 r1.x, v1, c4
dp3 r1.y, v2, c4
dp3 r1.z, v3, c4
mul r1.xyz, r1, c5
add oD0.xyz, r1, c6
mov oT0, v4
mov oT1, v4
dp4 r2.z, v0, c13        ; camera-space depth
add r2.z, c10.z, -r2.z
mul oFog.x, r2.z, c10.w
