; skin8: skinned body, up to eight weights a vertex, lit by four lights without
;        specular (the slots allow no more).
; Reads  v0 position, v1 normal, v2 texture coordinates, v3 weights 1-4,
;        v4 weights 5-8, v5 bone register offsets 1-4, v6 offsets 5-8;
;        c0-c3 (View x Projection) transposed; c4 (w 1); c5 the first registers of
;        the four light blocks (the way to the light, ambient, diffuse);
;        c22 on, three registers a bone slot (c22 + 3s to c24 + 3s: the
;        first three rows of the bone's placement, transposed), reached
;        through a0 with the register offsets of the vertex.
; Writes oPos, oD0 (ambient and diffuse), oT0.
vs.1.1
mov a0.x, v5.x
m4x3 r0.xyz, v0, c[a0.x + 0]
mul r0.xyz, r0, v3.x
m3x3 r1.xyz, v1, c[a0.x + 0]
mul r1.xyz, r1, v3.x
mov a0.x, v5.y
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v3.y, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v3.y, r1
mov a0.x, v5.z
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v3.z, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v3.z, r1
mov a0.x, v5.w
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v3.w, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v3.w, r1
mov a0.x, v6.x
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v4.x, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v4.x, r1
mov a0.x, v6.y
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v4.y, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v4.y, r1
mov a0.x, v6.z
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v4.z, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v4.z, r1
mov a0.x, v6.w
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v4.w, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v4.w, r1
mov r0.w, v0.w            ; 1: positions are declared with three floats
m4x4 oPos, r0, c0
dp3 r1.w, r1, r1
rsq r1.w, r1.w
mul r1.xyz, r1, r1.w
mov a0.x, c5.x          ; light block 1
dp3 r7.x, r1, c[a0.x + 0]
lit r7, r7
mov r4, c[a0.x + 1]
mul r5, r7.y, c[a0.x + 2]
mov a0.x, c5.y          ; light block 2
dp3 r7.x, r1, c[a0.x + 0]
lit r7, r7
add r4, r4, c[a0.x + 1]
mad r5, r7.y, c[a0.x + 2], r5
mov a0.x, c5.z          ; light block 3
dp3 r7.x, r1, c[a0.x + 0]
lit r7, r7
add r4, r4, c[a0.x + 1]
mad r5, r7.y, c[a0.x + 2], r5
mov a0.x, c5.w          ; light block 4
dp3 r7.x, r1, c[a0.x + 0]
lit r7, r7
add r4, r4, c[a0.x + 1]
mad r5, r7.y, c[a0.x + 2], r5
add oD0.xyz, r4, r5
mov oD0.w, c4.w
mov oT0, v2
