vs.1.1
def c90, 1.5, -0.25, 3.40282347e+38, 1e-20
nop
mov a0.x, v15.y
mov r0, c[a0.x + 3]
add r1.xw, -r0.yzwx, v1
sub r2, v2.x, c[a0.x].wzyx
mad r3.yz, r1, -v3.xxyy, c7
mul r4, r3, v8
rcp r5.x, r4.y
rsq r5.y, -r4
dp3 r6, r5, v6
dp4 r7.w, r6, c95
min r8, r7, v7
max r9, r8, v9
slt r10, r9, v10
sge r11, r10, v11
exp r0.z, v12.z
log r1.y, v13
lit r2, r1
dst r3, r2, r1
frc r4.xy, r3
m4x4 oPos, r4, c[a0.x + 10]
m4x3 oT0.xyz, v0, c20
m3x4 oT1, v1, r8
m3x3 oT7.xy, v2, v12
m3x2 oD0.xy, v3, c30
expp oD1, v4.w
logp oFog.x, -v5.z
mov oPts.x, v6
