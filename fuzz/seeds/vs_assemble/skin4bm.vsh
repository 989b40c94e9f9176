; skin4bm: skinned body, bump pass.
; Reads  v0 position, v1 normal, v2 texture coordinates, v3 weights, v4
;        bone register offsets, v5 tangent, v6 binormal; c0-c3 (View x
;        Projection) transposed; c4 minus the unit world direction to the
;        light; c5 (-0.5, -0.5, -0.5, 0) and c6 (0.5, 0.5, 0.5, 0) turn a
;        vector into a colour; c7 depth bias (z) and w 0;
;        c22 on, three registers a bone slot, reached through a0.
; Writes oPos, oD0 (the light in tangent space as a colour), oT0, oT1.
vs.1.1
mov a0.x, v4.x
m4x3 r0.xyz, v0, c[a0.x + 0]
mul r0.xyz, r0, v3.x
m3x3 r1.xyz, v1, c[a0.x + 0]
mul r1.xyz, r1, v3.x
m3x3 r9.xyz, v5, c[a0.x + 0]
mul r9.xyz, r9, v3.x
m3x3 r10.xyz, v6, c[a0.x + 0]
mul r10.xyz, r10, v3.x
mov a0.x, v4.y
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v3.y, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v3.y, r1
m3x3 r2.xyz, v5, c[a0.x + 0]
mad r9.xyz, r2, v3.y, r9
m3x3 r2.xyz, v6, c[a0.x + 0]
mad r10.xyz, r2, v3.y, r10
mov a0.x, v4.z
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v3.z, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v3.z, r1
m3x3 r2.xyz, v5, c[a0.x + 0]
mad r9.xyz, r2, v3.z, r9
m3x3 r2.xyz, v6, c[a0.x + 0]
mad r10.xyz, r2, v3.z, r10
mov a0.x, v4.w
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v3.w, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v3.w, r1
m3x3 r2.xyz, v5, c[a0.x + 0]
mad r9.xyz, r2, v3.w, r9
m3x3 r2.xyz, v6, c[a0.x + 0]
mad r10.xyz, r2, v3.w, r10
mov r0.w, v0.w            ; 1: positions are declared with three floats
m4x4 r2, r0, c0
mad oPos, c7, r2.w, r2
dp3 r11.x, r9, c4
dp3 r11.y, r10, c4
dp3 r11.z, r1, c4
mul r11.xyz, r11, c5
add oD0.xyz, r11, c6
mov oT0, v2
mov oT1, v2
