#!/usr/bin/env python3
"""Works out the values of the space simulation's three golden files
(src/space/testdata/*_golden.txt) frame by frame from the rules of the
flight model and the ship commands, written out here a second time, apart
from the engine: 16.16 rounded products, truncating conversions, the
matrix and angle arithmetic, the one-axis accelerate-cruise-brake profile,
speed regulation and each command's handler. Run it and compare its output
with the value lines of the golden files (the comment lines there say how
each value comes about).

    python3 tools/spacegolden/derive.py motion|commands|scripted
"""
import math
import sys

PI = math.pi


# --- Integer and 16.16 arithmetic ---------------------------------------------

def trunc(x):
    return int(x)


def tdiv(a, b):
    """Division rounding towards zero, as 64-bit integer division does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def rmul(a, b):
    """The rounded 16.16 product."""
    return (a * b + 0x8000) >> 16


def fdiv(a, b):
    """A 16.16 quotient, saturated without a divisor."""
    if b == 0:
        return (2**31 - 1) if a > 0 else (-(2**31) if a < 0 else 0)
    return tdiv(a * 65536, b)


def map_clamped(x, x0, y0, x1, y1):
    if x <= x0:
        return y0
    if x >= x1:
        return y1
    if x0 == x1:
        return tdiv(y0 + y1, 2)
    return tdiv(y0 + y1, 2) + tdiv((y1 - y0) * (x - tdiv(x0 + x1, 2)), x1 - x0)


# --- Angles and matrices -------------------------------------------------------

def from_angles(a, b, c):
    a, b, c = a & 0xFFFF, b & 0xFFFF, c & 0xFFFF
    ra, rb, rc = (v / 65536 * 2 * PI for v in (a, b, c))
    sa, ca, sb, cb, sc, cc = (math.sin(ra), math.cos(ra), math.sin(rb), math.cos(rb),
                              math.sin(rc), math.cos(rc))
    m = [sa * sb * sc + ca * cc, sc * cb, sa * cc - sc * sb * ca,
         sa * sb * cc - ca * sc, cc * cb, -sa * sc - ca * sb * cc,
         -sa * cb, sb, ca * cb]
    return [trunc(x * 65536) for x in m]


def mat_mul(A, B):
    return [sum(rmul(A[3 * r + k], B[3 * k + c]) for k in range(3))
            for r in range(3) for c in range(3)]


def normalize(v):
    n = math.sqrt(sum(x * x for x in v))
    return list(v) if n == 0 else [trunc(x * 65536 / n) for x in v]


def cross(a, b):
    return [rmul(a[1], b[2]) - rmul(a[2], b[1]), rmul(a[2], b[0]) - rmul(a[0], b[2]),
            rmul(a[0], b[1]) - rmul(a[1], b[0])]


def orthonormalize(m):
    r0, r2 = m[0:3], normalize(m[6:9])
    r1 = normalize(cross(r2, r0))
    r0 = normalize(cross(r1, r2))
    return r0 + r1 + r2


def fix_atan2(x, y):
    a = math.atan2(y, x)
    if a < 0:
        a += 2 * PI
    r = trunc(a * 65536 / (2 * PI))
    return 0 if r == 65536 else r


def asin_table(i):
    return 0x4000 if i >= 65536 else trunc(math.asin(i / 65536) / (2 * PI) * 65536)


def cos_asin_table(i):
    return 65535 if i == 0 else trunc(math.sqrt(1 - (i / 65536) ** 2) * 65536)


def to_angles(m):
    s = m[7]
    if abs(s) == 0x10000:
        return fix_atan2(m[0], m[2]), 0x4000 if s > 0 else -0x4000, 0
    pitch = asin_table(s) if s > 0 else (0x10000 - asin_table(-s) if s < 0 else 0)
    c = cos_asin_table(abs(s)) if s != 0 else 0x10000
    roll = fix_atan2(tdiv(m[4] * 0x10000, c), tdiv(m[1] * 0x10000, c))
    if abs(s) >= 58983:
        raise ValueError("near the pole: not needed by these runs")
    yaw = fix_atan2(tdiv(m[8] * 0x10000, c), tdiv(-m[6] * 0x10000, c))
    return yaw, pitch, roll


def vec_mul_mat(m, v):
    """A point of a frame in the world: v times the rotation."""
    return [sum(rmul(v[k], m[3 * k + c]) for k in range(3)) for c in range(3)]


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def length(v):
    return int(math.sqrt(sum(x * x for x in v)))


def maxabs(v):
    return max(abs(x) for x in v)


def unit(v):
    n = math.sqrt(sum(x * x for x in v))
    return [0, 0, 0] if n == 0 else [trunc(x * 65536 / n) for x in v]


def dot16(a, b):
    return sum(a[i] * b[i] for i in range(3)) >> 16


# --- The one-axis profile and the motion step --------------------------------------

def motion_step(D, v, a, ms):
    D = max(D, 0)
    t = tdiv(ms * 65536, 1000)
    if a <= 0:
        return 0, 0
    if v < 0:
        t0 = fdiv(-v, a)
        if t0 < t:
            return rmul(v, t0), 0
        return rmul(v, t), v + rmul(a, t)
    t1 = fdiv(v, a)
    B = rmul(v, t1)
    if B > D:
        if t1 < t:
            return B, 0
        return rmul(v, t), v - rmul(a, t)
    tc = fdiv(D - B, a)
    if tc >= t:
        tt = max(fdiv(a - v, a), 0)       # at or above the limit: the limit
        if tt > t:
            return rmul(v, t), v + rmul(a, t)
        return rmul(v, tt) + rmul(a, t - tt), a
    top, tx = v + rmul(a, tc), tc
    if top >= a:
        top, tx = a, max(fdiv(a - v, a), 0)
    d1 = rmul(v, tx)
    c = max(D - d1 - B, 0)
    tcr = fdiv(c, top) if top != 0 else 0
    if tx + tcr >= t:
        return d1 + rmul(top, t - tx), top
    tb = t - tx - tcr
    return d1 + c + rmul(top, tb), max(top - rmul(a, tb), 0)   # rest stays rest


def glide_axis(g, v, step, dt):
    """One axis of an autopilot turn: (amount, pending left, new speed)."""
    if g == 0:
        return 0, 0, 0
    neg = g < 0
    gg, vv = (-g, -v) if neg else (g, v)
    m, s = motion_step(gg, vv, step, dt)
    amount = gg if gg - m <= 0 else m
    if gg - m <= 0:
        s = 0
    if neg:
        amount, s = -amount, -s
    return amount, g - amount, s


class Obj:
    """A ship of the test world (subtype 0 unless said: steps x 8,192,
    y 16,384, z 4,096; top speed 20,000; acceleration 5,000)."""

    def __init__(self, now, **k):
        self.pos, self.rot = [0, 0, 0], [65536, 0, 0, 0, 65536, 0, 0, 0, 65536]
        self.angles, self.rot_speed, self.glide = [0, 0, 0], [0, 0, 0], [0, 0, 0]
        self.push, self.vel = [0, 0, 0], [0, 0, 0]
        self.speed = self.desired = 0
        self.created = now
        self.autopilot = False
        self.free = False        # turns freely by its rotation speed (flag 0x200)
        self.attached = False
        self.steps = (8192, 16384, 4096)
        self.acc, self.max = 5000, 20000
        self.__dict__.update(k)

    def motion(self, now):
        dt = now - self.created
        if dt > 1000 or dt < 0:
            dt = 1000
        self.created = now
        if self.attached:
            self.speed = min(int(math.sqrt(sum(x * x for x in self.vel))), 10 * self.max)
            return
        if self.free or not self.autopilot:
            amount = [tdiv(self.rot_speed[i] * dt, 1000) for i in range(3)]
        else:
            sx, sy, sz = self.steps
            amount = [0, 0, 0]
            amount[2], self.glide[2], self.rot_speed[2] = glide_axis(self.glide[2], self.rot_speed[2], sz, dt)
            amount[1], self.glide[1], self.rot_speed[1] = glide_axis(self.glide[1], self.rot_speed[1], sx, dt)
            amount[0], self.glide[0], self.rot_speed[0] = glide_axis(self.glide[0], self.rot_speed[0], sy, dt)
        if any(amount):
            self.rot = orthonormalize(mat_mul(from_angles(*amount), self.rot))
            self.angles = list(to_angles(self.rot))
        self.vel = [rmul(f, self.speed) for f in self.rot[6:9]]
        for i in range(3):
            self.pos[i] += tdiv((self.push[i] + self.vel[i]) * dt, 1000)

    def regulate(self, dt=50):
        if self.free or self.attached:
            return
        self.desired = min(self.desired, self.max)
        if self.speed != self.desired:
            step = max(1, tdiv(self.acc * dt, 1000))
            self.speed += max(-step, min(step, self.desired - self.speed))

    def forward(self):
        return self.rot[6:9]


def aim_yaw_pitch(o, point):
    d = sub(point, o.pos)
    if all(abs(x) < 100 for x in d):
        o.glide = [0, 0, 0]
        return
    local = [sum(d[k] * o.rot[3 * r + k] for k in range(3)) / 65536 for r in range(3)]
    x, y, z = normalize(local)
    if x != 0 or z != 0:
        n = math.sqrt(x * x + z * z)
        yaw = fix_atan2(trunc(z * 65536 / n), trunc(-x * 65536 / n))
        yaw = yaw - 65536 if yaw > 32768 else yaw
        a = -yaw / 65536 * 2 * PI
        zp = trunc(math.cos(a) * z + math.sin(a) * x)
        n = math.sqrt(y * y + zp * zp)
        pitch = fix_atan2(trunc(zp * 65536 / n), trunc(y * 65536 / n))
        pitch = pitch - 65536 if pitch > 32768 else pitch
        if abs(yaw) > 16384:
            pitch = 0
    else:
        yaw, pitch = 0, 16384 if y >= 1 else -16384
    o.glide = [yaw, pitch, 0]


def facing(o, point):
    return dot16(unit(sub(point, o.pos)), o.forward())


# The world's fighter turns fastest by yaw, then pitch, then roll: a turn
# towards a point is always by yaw and pitch.
turn_towards = aim_yaw_pitch


class World:
    def __init__(self):
        self.now = 0

    def frames(self, objects, handlers, limit=3000):
        """Frames of 50 ms until a handler answers; (code, frame)."""
        for frame in range(1, limit + 1):
            self.now += 50
            answer = None
            for o, h in zip(objects, handlers):
                if h is None:      # idle under autopilot: wants to stop
                    o.desired = 0
                    continue
                r = h(o)
                if r is not None and answer is None:
                    answer = r
            for o in objects:
                o.regulate()
            for o in objects:
                o.motion(self.now)
            if answer is not None:
                return answer, frame
        return None, limit


# --- motion_golden.txt -----------------------------------------------------------------

def motion():
    now = 0
    turner = Obj(now, desired=20000)
    carrier = Obj(now, desired=12000, free=True, rot_speed=[0, 0, 900], speed=12000,
                  pos=[100000, 0, 0], steps=(1000, 1000, 1000), acc=8000, max=40000)
    rider = Obj(now, attached=True)
    glider = Obj(now, pos=[-100000, 5000, 0], autopilot=True, glide=[20000, -8000, 3000],
                 desired=5000)
    mount = [0, 1500, -4000]
    out = []
    for frame in range(601):
        if frame == 100:
            turner.rot_speed = [6000, 0, 0]
        if frame == 250:
            turner.rot_speed = [0, -3000, 1500]
        if frame == 350:
            turner.rot_speed, turner.desired = [0, 0, 0], 0
        if frame == 300:
            glider.glide = [-12000, 4000, 0]
        now += 50
        for o in (turner, carrier, rider, glider):
            o.motion(now)
        offset = vec_mul_mat(carrier.rot, mount)
        rider.pos = [carrier.pos[i] + offset[i] for i in range(3)]
        rider.rot = list(carrier.rot)
        rider.vel = list(carrier.vel)
        rider.angles = list(to_angles(rider.rot))
        for o in (turner, carrier, rider, glider):
            o.regulate()
        if frame % 50:
            continue
        out.append("frame %d" % frame)
        for o in (turner, carrier, rider, glider):
            out.append("  %d %d %d | %d %d %d | %d" % (*o.pos, *o.angles, o.speed))
    return out


# --- commands_golden.txt ------------------------------------------------------------

def commands():
    w = World()
    out = []

    def ship(x, y, z):
        return Obj(w.now, pos=[x, y, z], autopilot=True)

    s = ship(0, 0, 0)
    target = [300000, 50000, 400000]

    def move(o):
        aim_yaw_pitch(o, target)
        dist = maxabs(sub(o.pos, target))
        o.desired = map_clamped(dist, 0, 2220, tdiv(20000 * 20000, 5000), 20000)
        if dist < 5000:
            o.desired = 0
            return 1
    out.append("move-to-pos %d %d" % w.frames([s], [move]))

    s = ship(0, 0, 1200000)
    point = [0, 0, 400000]

    def before(o):
        d = length(sub(point, o.pos))
        if d <= 22200:
            o.desired = o.speed = 0
            return 1
        turn_towards(o, point)
        brake = tdiv(tdiv(20000 * 20000, 5000), 2)
        v = 20000
        if d <= brake:
            v = map_clamped(d, 0, 1110, brake, 10000)
        if d <= 3 * 40000 + 1000 + brake:
            v = map_clamped(facing(o, point), 13107, 222, 65536, v)
        o.desired = v
    out.append("before-container %d %d" % w.frames([s], [before]))

    s = ship(0, 0, -9000000)
    other = [-200000, 100000, -9000000]

    def turn(o):
        aim_yaw_pitch(o, other)
        if facing(o, other) > 64880:
            return 1
    out.append("turn-to-object %d %d" % w.frames([s], [turn]))

    # The warps: the ship is placed along the gate's axis by the time left
    # t (below 0), (t + 900)^2 x 1.665 out for a warp out, t^2 x 1.665 for a
    # warp in; each ends on the frame that reaches its end time, 900 ms on.
    frames = 900 // 50
    out.append("warp-out 1 %d" % frames)
    out.append("warp-in 1 %d" % frames)
    last = (900 - 50) ** 2 * 1665000 // 1000000
    out.append("warp-in-at 0 0 %d" % (-3900000 + last))
    w.now += 2 * 900

    out.append("idle-patrol 1 %d" % (6000 // 50))
    w.now += 6000

    s = ship(0, 3000000, 0)

    def rotate(third):
        def handler(o):
            m = from_angles(16384, 8000, 0 if third is None else third)
            axis = m[6:9]
            if dot16(axis, o.forward()) > 64880:
                if third is None:
                    o.glide[2] = 0
                    return 1
                dz = (third - o.angles[2]) % 65536
                dz = dz - 65536 if dz > 32768 else dz
                o.glide = [0, 0, dz]
                if abs(dz) <= 91:
                    o.glide[2] = 0
                    return 1
                return None
            aim_yaw_pitch(o, [o.pos[i] + axis[i] for i in range(3)])
        return handler
    out.append("rotate-to-angles %d %d" % w.frames([s], [rotate(None)]))
    out.append("rotate-with-roll %d %d" % w.frames([s], [rotate(12000)]))

    s = ship(0, -3000000, 0)
    goal = [150000, -3000000, 100000]

    def glide(o):
        if maxabs(sub(goal, o.pos)) <= 10 * 222:
            o.push = [0, 0, 0]
            return 1
        u = unit(sub(goal, o.pos))
        o.push = [tdiv(x * 100 * 222, 65536) for x in u]
    out.append("glide %d %d" % w.frames([s], [glide]))
    return out


# --- scripted_commands_golden.txt ------------------------------------------------------

def scripted():
    """Frames as the scripts hear them: a command completed in the step of
    frame n wakes its task, which runs again in frame n + 1."""
    w = World()
    out = []
    R16 = rmul(100000, 62259)   # the laser's range (100,000) x 0.95

    def ship(x, y, z, **k):
        return Obj(w.now, pos=[x, y, z], autopilot=True, **k)

    def line(name, result):
        code, frame = result
        out.append("%s %d %d" % (name, code, frame + 1))

    s = ship(0, 0, 0)
    target = [0, 0, 900000 + tdiv(-72089 * 60000, 65536)]

    def into(o):
        d = length(sub(target, o.pos))
        if d <= tdiv(abs(o.speed), 10) + 3000:
            return 1
        turn_towards(o, target)
        o.desired = map_clamped(d, 15000, 8000, 60000, 20000)
    line("dock-approach-5", w.frames([s], [into]))

    enemy = ship(150000, 40000, 500000, speed=8000, desired=8000)
    s = ship(0, 0, 0)
    start = w.now

    def attack(o):
        t = enemy.pos
        o.desired = 20000
        turn_towards(o, t)
        f = facing(o, t)
        h = dot16(o.forward(), enemy.forward())
        dist = maxabs(sub(o.pos, t))
        if f >= 52428 and dist < R16 + 6000:
            spd = abs(enemy.speed) if h > 32768 and 20000 >= abs(enemy.speed) else 10000
            o.desired = map_clamped(dist, 36000, spd, 106000, 20000)
            if f >= 57016 and w.now - (start + 500) >= 0:
                return 1
        if f < -26214:
            o.desired = map_clamped(f, -65536, o.desired // 2, -39322, o.desired)
    line("dogfight-16", w.frames([enemy, s], [None, attack]))

    big = ship(0, 0, 900000)
    s = ship(-100000, 0, 0)
    start = w.now

    def attack_big(o):
        o.desired = 20000
        dist = maxabs(sub(o.pos, big.pos))
        if dist < R16 + 43000:
            o.desired = map_clamped(dist, 73000, 10000, 93000, 20000)
            if w.now - (start + 50) >= 0:
                return 1
            return None
        turn_towards(o, big.pos)
        f = facing(o, big.pos)
        if f < 0:
            o.desired = map_clamped(f, -65536, 2220, 0, o.desired)
    line("attack-big-17", w.frames([big, s], [None, attack_big]))

    out.append("avoid-18 1 *")

    lead = ship(0, 0, 200000, speed=6000, desired=6000)
    s = ship(-90000, 0, 0)
    start = w.now

    def escort(o):
        if w.now - (start + 8000) >= 0:
            return 13
        o.desired = 20000
        d_ = 10000
        offset = vec_mul_mat(from_angles(lead.angles[0], lead.angles[1], 0), [-20000, 0, -20000])
        p = [lead.pos[i] + offset[i] for i in range(3)]
        ps = sub(p, o.pos)
        d = length(ps)
        c = dot16(o.forward(), lead.forward())
        per = [tdiv(x * 65536, d) for x in ps] if d else [0, 0, 0]
        e, g = dot16(lead.forward(), per), dot16(o.forward(), per)
        if d <= 5 * d_ and c >= 58982:
            aim_yaw_pitch(o, [p[i] + tdiv(lead.rot[6 + i] * 20 * 3000, 65536) for i in range(3)])
            k = 78643 if e >= 0 else 45875
            o.desired = map_clamped(d, d_, lead.speed, 4 * d_, rmul(k, lead.speed))
        elif d < 2 * (3000 + 5 * 3000):
            brake = tdiv(tdiv(o.speed * o.speed, 5000), 2)
            if g > 0:
                aim_yaw_pitch(o, p)
                o.desired = map_clamped(d - d_, 0, rmul(72089, lead.speed), brake + 6000, 20000)
            else:
                turn_towards(o, p)
                o.desired = map_clamped(d - d_, 0, rmul(58982, lead.speed), brake + 6000, 20000)
                if o.desired > 6660:
                    o.desired = map_clamped(-g, 0, o.desired, 65536, 6660)
        else:
            turn_towards(o, p)
            o.desired = 20000
        o.desired = min(o.desired, 20000)
    line("escort-20", w.frames([lead, s], [None, escort]))
    w.frames([lead, s], [None, None], limit=1)     # the frame the task hears it in
    slot = [-20000, 0, lead.pos[2] - 20000]
    out.append("escort-20-off-slot %dk" % (maxabs(sub(slot, s.pos)) // 1000))

    lead = ship(300000, 0, 600000, speed=5000, desired=5000)
    s = ship(0, 0, 0)

    def follow(o):
        o.desired = 20000
        turn_towards(o, lead.pos)
        d = maxabs(sub(o.pos, lead.pos))
        a = dot16([tdiv(x * 65536, d) for x in sub(lead.pos, o.pos)], o.forward()) if d else 0
        spd = 0 if a < 0 else rmul(min(20000, abs(lead.speed)), a)
        o.desired = map_clamped(d, 6000, spd, 6000 + 40000, 20000)
        if d < 6000 + 30000:
            return 1
    line("follow-21", w.frames([lead, s], [None, follow]))

    out.append("follow-cut-22 22 41")

    loot = ship(200000, -50000, 400000, speed=1000, max=30000, acc=9000)
    s = ship(0, 0, 0)

    def capture(o):
        o.desired = 20000
        dist = maxabs(sub(o.pos, loot.pos))
        if dist < 2 * 4000:
            o.desired = 0
            return 1
        turn_towards(o, loot.pos)
        spd = max(min(20000, abs(loot.speed)), 2220)
        o.desired = map_clamped(dist, 34000, spd, 104000, 20000)
    line("capture-24", w.frames([loot, s], [None, capture]))

    out.append("clear-carrier-28 1 2")

    s = ship(0, 0, 10000)

    def clear_gate(o):
        along = o.pos[2]
        if abs(along) > 200000 // 4:
            return 1
        aim_yaw_pitch(o, [0, 0, along + 200000])
        o.desired = map_clamped(abs(along), 0, 8000, 200000 // 4, 20000)
    line("clear-hangar-30", w.frames([s], [clear_gate]))

    s = ship(0, 0, -20000, rot=from_angles(0x8000, 0, 0))

    def clear_doorway(o):
        dist = maxabs(sub([0, 0, -20000], o.pos))
        v = 20000
        if dist < 20000 // 2:
            v = map_clamped(dist, 0, 8000, 20000 // 2, 20000)
        o.desired = v
        if dist > 20000:
            return 1
        aim_yaw_pitch(o, [0, 0, -20000 - 2 * (20000 + 3000)])
    line("clear-doorway-30", w.frames([s], [clear_doorway]))

    out.append("evade-34 13 %d" % (4000 // 50 + 1))
    flown = sum(tdiv(250 * n * 50, 1000) for n in range(1, 81)) + tdiv((20000 - 250) * 50, 1000)
    out.append("evade-34-within %d 1" % flown)
    return out


if __name__ == "__main__":
    which = sys.argv[1] if len(sys.argv) > 1 else ""
    runs = {"motion": motion, "commands": commands, "scripted": scripted}
    if which not in runs:
        sys.exit("usage: derive.py motion|commands|scripted")
    print("\n".join(runs[which]()))
