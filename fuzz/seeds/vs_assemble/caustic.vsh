; caustic: caustic pass, the animated caustic texture laid over the body
; from above in world coordinates.
; Reads  v0 position, v1 normal; c0-c3 (World x View x Projection)
;        transposed; c4-c7 World transposed; c8 w: world units to texture
;        coordinates; c10 z: depth bias, times c8.w and w; c12 the way the
;        caustics come from (up); c13 their colour; c14 fog (0, 1, end,
;        1 / (end - start)); c15-c17 (World x View) transposed; c18 x: the
;        pass's opacity.
; Writes oPos, oT0, oD0 (the colour by how much the normal faces up), oFog.
vs.1.1
m4x4 r0, v0, c0
mul r1.z, c10.z, r0.w
mad r0.z, r1.z, c8.w, r0.z  ; a little before the main pass
mov oPos, r0
m4x4 r2, v0, c4             ; the world position
mul oT0.xy, r2.xzzz, c8.w
m3x3 r3.xyz, v1, c4         ; the world normal
dp3 r4.x, r3, c12
lit r4, r4
mul oD0.xyz, r4.y, c13
mov oD0.w, c18.x
dp4 r5.z, v0, c17           ; camera-space depth
add r5.z, c14.z, -r5.z
mul oFog.x, r5.z, c14.w
