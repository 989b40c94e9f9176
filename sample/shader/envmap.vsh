; envmap: environment-map pass, coordinates from the camera-space normal.
; Reads  v0 position, v1 normal; c0-c3 (World x View x Projection)
;        transposed; c4-c7 (object rotation x View) transposed; c8 scale and
;        c9 centre of the map coordinates; c10 depth bias (z, times w);
;        c11 (0, 1, 0, pass opacity).
; Writes oPos, oT0, oD0.
vs.1.1
m4x4 r0, v0, c0
mad oPos, c10, r0.w, r0  ; a little before the main pass
m3x3 r1.xyz, v1, c4      ; the normal in camera space
mul r1.xy, r1, c8
add oT0.xy, r1, c9
mov oD0, c11.yyyw
