; particle3d: particles whose corners the batch placed in the world.
; Reads  v0 position (world), v2 texture coordinates, v3 colour;
;        c0-c3 (View x Projection) transposed.
; Writes oPos, oT0, oD0.
vs.1.1
m4x4 oPos, v0, c0
mov oT0, v2
mov oD0, v3
