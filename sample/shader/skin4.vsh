; skin4: skinned body, up to four weights a vertex, lit by four lights.
; Reads  v0 position, v1 normal, v2 texture coordinates, v3 weights,
;        v4 bone register offsets;
;        c0-c3 (View x Projection) transposed; c4 the camera's world position
;        (w 1); c5 the first registers of the four light blocks; each block:
;        the unit way to the light (w: specular power), ambient, diffuse and
;        specular products;
;        c22 on, three registers a bone slot (c22 + 3s to c24 + 3s: the
;        first three rows of the bone's placement, transposed), reached
;        through a0 with the register offsets of the vertex.
; Writes oPos, oD0 (ambient and diffuse), oD1 (specular), oT0.
vs.1.1
mov a0.x, v4.x
m4x3 r0.xyz, v0, c[a0.x + 0]
mul r0.xyz, r0, v3.x
m3x3 r1.xyz, v1, c[a0.x + 0]
mul r1.xyz, r1, v3.x
mov a0.x, v4.y
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v3.y, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v3.y, r1
mov a0.x, v4.z
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v3.z, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v3.z, r1
mov a0.x, v4.w
m4x3 r2.xyz, v0, c[a0.x + 0]
mad r0.xyz, r2, v3.w, r0
m3x3 r2.xyz, v1, c[a0.x + 0]
mad r1.xyz, r2, v3.w, r1
mov r0.w, v0.w            ; 1: positions are declared with three floats
m4x4 oPos, r0, c0
dp3 r1.w, r1, r1
rsq r1.w, r1.w
mul r1.xyz, r1, r1.w
add r3.xyz, c4, -r0        ; the way to the eye
dp3 r3.w, r3, r3
rsq r3.w, r3.w
mul r3.xyz, r3, r3.w
mov a0.x, c5.x          ; light block 1
dp3 r7.x, r1, c[a0.x + 0]
add r8.xyz, r3, c[a0.x + 0]
dp3 r8.w, r8, r8
rsq r8.w, r8.w
mul r8.xyz, r8, r8.w
dp3 r7.y, r1, r8
mov r7.w, c[a0.x + 0].w
lit r7, r7
mov r4, c[a0.x + 1]
mul r5, r7.y, c[a0.x + 2]
mul r6, r7.z, c[a0.x + 3]
mov a0.x, c5.y          ; light block 2
dp3 r7.x, r1, c[a0.x + 0]
add r8.xyz, r3, c[a0.x + 0]
dp3 r8.w, r8, r8
rsq r8.w, r8.w
mul r8.xyz, r8, r8.w
dp3 r7.y, r1, r8
mov r7.w, c[a0.x + 0].w
lit r7, r7
add r4, r4, c[a0.x + 1]
mad r5, r7.y, c[a0.x + 2], r5
mad r6, r7.z, c[a0.x + 3], r6
mov a0.x, c5.z          ; light block 3
dp3 r7.x, r1, c[a0.x + 0]
add r8.xyz, r3, c[a0.x + 0]
dp3 r8.w, r8, r8
rsq r8.w, r8.w
mul r8.xyz, r8, r8.w
dp3 r7.y, r1, r8
mov r7.w, c[a0.x + 0].w
lit r7, r7
add r4, r4, c[a0.x + 1]
mad r5, r7.y, c[a0.x + 2], r5
mad r6, r7.z, c[a0.x + 3], r6
mov a0.x, c5.w          ; light block 4
dp3 r7.x, r1, c[a0.x + 0]
add r8.xyz, r3, c[a0.x + 0]
dp3 r8.w, r8, r8
rsq r8.w, r8.w
mul r8.xyz, r8, r8.w
dp3 r7.y, r1, r8
mov r7.w, c[a0.x + 0].w
lit r7, r7
add r4, r4, c[a0.x + 1]
mad r5, r7.y, c[a0.x + 2], r5
mad r6, r7.z, c[a0.x + 3], r6
add oD0.xyz, r4, r5
mov oD0.w, c4.w
mov oD1, r6
mov oT0, v2
