#!/usr/bin/env python3
"""The expected tables of the key interpolation tests (src/b3d/cuts/cut_interp_test.cpp),
worked out in double precision from the spline formulas, apart from the engine's
16.16 code: the position spline of TcbSplineBetweenItsKeysFollowsTheFormulas and the
keys and values of the rotation spline's test. Run: python3 tools/keytables/derive.py"""
import math

F = 65536.0


def ease(s, a, b):
    if a + b == 0:
        return s
    if a + b > 1:
        a, b = a / (a + b), b / (a + b)
    e = 1 / (2 - a - b)
    if s < a:
        return e * s * s / a
    if s < 1 - b:
        return e * (2 * s - a)
    return 1 - e * (1 - s) ** 2 / b


def positions():
    t = [0, 100, 300, 450]
    x = [0, 5000, -2000, 7000]
    T = [0] * 4
    C = [0, 20000 / F, 0, 0]
    B = [0, 0, -15000 / F, 0]
    ease_in = [0, 0, 30000 / F, 0]
    ease_out = [0] * 4

    def value(k, tt):
        p1, p2 = x[k], x[k + 1]
        out = (1 - T[k]) * (1 - C[k]) * (1 - B[k]) * (p2 - p1)
        if k > 0:
            out = (out + (1 - T[k]) * (1 + C[k]) * (1 + B[k]) * (p1 - x[k - 1])) / 2
        inc = (1 - T[k + 1]) * (1 - C[k + 1]) * (1 + B[k + 1]) * (p2 - p1)
        if k + 2 < 4:
            inc = (inc + (1 - T[k + 1]) * (1 + C[k + 1]) * (1 - B[k + 1]) * (x[k + 2] - p2)) / 2
        s = ease((tt - t[k]) / (t[k + 1] - t[k]), ease_out[k], ease_in[k + 1])
        return ((s**3 - s**2) * inc + (s**3 - 2 * s * s + s) * out + (3 * s * s - 2 * s**3) * p2 +
                (2 * s**3 - 3 * s * s + 1) * p1)

    for k, tt in [(0, 25), (0, 50), (0, 75), (1, 150), (1, 200), (1, 250), (1, 280), (2, 330),
                  (2, 375), (2, 420)]:
        print("position", k, tt, round(value(k, tt)))


def qmul(a, b):
    w1, x1, y1, z1 = a
    w2, x2, y2, z2 = b
    return (w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2, w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2,
            w1 * y2 - x1 * z2 + y1 * w2 + z1 * x2, w1 * z2 + x1 * y2 - y1 * x2 + z1 * w2)


def slerp(a, b, t):
    d = sum(p * q for p, q in zip(a, b))
    if d > 0.9999999:
        return tuple(p + (q - p) * t for p, q in zip(a, b))
    th = math.acos(max(-1, min(1, d)))
    s = math.sin(th)
    return tuple((math.sin((1 - t) * th) * p + math.sin(t * th) * q) / s for p, q in zip(a, b))


def exp(u):
    th = math.sqrt(sum(v * v for v in u))
    if abs(math.sin(th)) < 0.001:
        return (math.cos(th),) + tuple(u)
    return (math.cos(th),) + tuple(v * math.sin(th) / th for v in u)


def rotations():
    # time, angle (1/65,536 turn), axis, tension, continuity, bias, ease in, ease out
    own = [(0, 6000, (0, 0, 1), (0, 0, 19661, 0, 19661)),
           (200, 8000, (1, 0, 0), (13107, -19661, 0, 0, 0)),
           (400, 12000, (0, 39322 / F, 52429 / F), (0, 16384, -16384, 32768, 0)),
           (700, 5000, (0, 1, 0), (0, 0, 0, 0, 0))]
    keys = []
    running = (1, 0, 0, 0)
    for t, angle, axis, tcb in own:
        h = angle * math.pi / 65536
        running = qmul(running, (math.cos(h),) + tuple(a * math.sin(h) for a in axis))
        keys.append(dict(t=t, angle=angle, axis=axis, tcb=[v / F for v in tcb], q=running))
        print("key", [round(v * F) for v in running])

    def log(k):
        h = (k["angle"] & 0xFFFF) * math.pi / 65536
        if h >= math.pi / 2:
            h -= math.pi
        return [h * a for a in k["axis"]]

    def value(k, t):
        a, b = keys[k], keys[k + 1]
        s = (t - a["t"]) / (b["t"] - a["t"])
        l2 = log(b)
        l1 = log(a) if k > 0 else l2
        l3 = log(keys[k + 2]) if k + 2 < len(keys) else l2
        ta, ca, ba = a["tcb"][:3]
        tb, cb, bb = b["tcb"][:3]
        adj = 1
        if k > 0:
            A = 2 * (a["t"] - keys[k - 1]["t"]) / (b["t"] - keys[k - 1]["t"])
            adj = (2 - A) + ca - (2 - A) * ca
        adj2 = 1
        if k + 2 < len(keys):
            A2 = 2 * (b["t"] - a["t"]) / (keys[k + 2]["t"] - a["t"])
            adj2 = A2 + cb - A2 * cb
        ka = (1 - ta) * (1 + ca) * (1 + ba) / 2 * adj
        kb = (1 - ta) * (1 - ca) * (1 - ba) / 2 * adj - 1
        ks = 1 - (1 - tb) * (1 - cb) * (1 + bb) / 2 * adj2
        kp = -(1 - tb) * (1 + cb) * (1 - bb) / 2 * adj2
        u = [(ka * p + kb * q) / 2 for p, q in zip(l1, l2)]
        u2 = [(ks * p + kp * q) / 2 for p, q in zip(l2, l3)]
        inner_a = qmul(a["q"], exp(u))
        inner_b = qmul(b["q"], exp(u2))
        se = ease(s, a["tcb"][4], b["tcb"][3])
        return slerp(slerp(a["q"], b["q"], se), slerp(inner_a, inner_b, se), 2 * se * (1 - se))

    for k, t in [(0, 50), (0, 100), (0, 150), (1, 250), (1, 300), (1, 350), (2, 475), (2, 550),
                 (2, 625)]:
        print("rotation", k, t, [round(v * F) for v in value(k, t)])


if __name__ == "__main__":
    positions()
    rotations()
