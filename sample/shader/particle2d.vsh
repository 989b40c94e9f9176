; particle2d: screen-facing particles, the corners spread in camera space.
; Reads  v0 centre (world), v1 corner offset, v2 texture coordinates,
;        v3 colour; c0-c3 View transposed, c4-c7 Projection transposed.
; Writes oPos, oT0, oD0.
vs.1.1
m4x4 r0, v0, c0          ; the centre in camera space
add r0.xy, r0, v1        ; the corner beside it, facing the camera
m4x4 oPos, r0, c4
mov oT0, v2
mov oD0, v3
