vs.1.1
mov oPos, v0
foo r0, c[a0.x + 3].xy
