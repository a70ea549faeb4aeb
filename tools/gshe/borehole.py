"""Thermal resistances of grouted U-tube boreholes: the multipole method of
Bennet, Claesson and Hellstrom (1987) and Claesson and Hellstrom (2011) for
the resistance matrix, the local borehole resistance R_b and the internal
resistance R_a, and the effective borehole resistance R_b* over the depth.

Geometry in the borehole's cross-section: pipe centres as complex numbers
x + iy (m) about the borehole axis, the downward legs first and the upward
legs in the same order, so U-tube i is leg i down and leg i + n up. A double
U-tube in series runs U-tube 1 then U-tube 2. Resistances are per metre of
borehole (m K/W); q_n is the heat per metre that leg n gives the ground.

R_b* is the exact solution of the legs' energy balances along the depth
under a uniform borehole-wall temperature (the legs exchange heat with the
wall and with each other through the conductances K = R^-1), not a truncated
series: ((T_in + T_out)/2 - T_b) = R_b* Q/H.

Numpy only.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from math import comb

import numpy as np

DEFAULT_ORDER = 6  # multipole order J: within about 1e-4 relative of the converged R_b for usual layouts
CONFIGURATIONS = ("single-u", "double-u-parallel", "double-u-series")


class BoreholeError(ValueError):
    """A geometry the method does not cover."""


@dataclass(frozen=True)
class Section:
    """A borehole's cross-section with its legs."""
    r_b: float  # m, borehole radius
    pipes: tuple  # complex pipe centres, m (downward legs first)
    r_p: float  # m, outer radius of every pipe
    k_grout: float  # W/(m K)
    k_ground: float  # W/(m K)
    r_fp: float  # m K/W, fluid to outer pipe wall of each leg (film and pipe wall)

    def validate(self) -> None:
        zs = self.pipes
        for n, z in enumerate(zs):
            if abs(z) + self.r_p > self.r_b * (1 + 1e-12):
                raise BoreholeError(f"leg {n + 1} at ({z.real:g}, {z.imag:g}) m with outer radius {self.r_p:g} m "
                                    f"reaches beyond the borehole radius {self.r_b:g} m")
            for m in range(n):
                if abs(z - zs[m]) < 2 * self.r_p * (1 - 1e-12):
                    raise BoreholeError(f"legs {m + 1} and {n + 1} overlap: centres {abs(z - zs[m]):g} m apart, "
                                        f"less than a pipe diameter {2 * self.r_p:g} m")
        for name in ("r_b", "r_p", "k_grout", "k_ground"):
            if not getattr(self, name) > 0:
                raise BoreholeError(f"{name} = {getattr(self, name):g}: give a value above 0")
        if not self.r_fp >= 0:
            raise BoreholeError(f"r_fp = {self.r_fp:g}: give a value of at least 0")


def _image_series(rp_n: float, c_n: complex, z_m: complex, rp_m: float, r_b: float, order: int) -> np.ndarray:
    """Coefficients, in powers of s = (z - z_m)/rp_m, of u(z) = rp_n z/(r_b^2 - z conj(z_n)) about z_m."""
    a = r_b * r_b - z_m * c_n
    w = rp_m * c_n / a
    u = np.empty(order + 1, dtype=complex)
    for l in range(order + 1):
        u[l] = rp_n / a * (z_m * w ** l + (rp_m * w ** (l - 1) if l >= 1 else 0.0))
    return u


def _truncated_powers(u: np.ndarray, order: int) -> list[np.ndarray]:
    """u^1 .. u^order as truncated series of the same length."""
    powers, p = [], np.zeros_like(u)
    p[0] = 1.0
    for _ in range(order):
        p = np.convolve(p, u)[:len(u)]
        powers.append(p)
    return powers


def resistance_matrix(section: Section, order: int = DEFAULT_ORDER) -> np.ndarray:
    """R (N x N, m K/W): T_f,m - T_b = sum_n R_mn q_n, T_b the mean borehole-wall temperature."""
    section.validate()
    zs = np.array(section.pipes, dtype=complex)
    n_p, J, rp, rb = len(zs), order, section.r_p, section.r_b
    kb, sigma = section.k_grout, (section.k_grout - section.k_ground) / (section.k_grout + section.k_ground)
    beta = 2 * math.pi * kb * section.r_fp
    two_pi_kb = 2 * math.pi * kb
    # A, B: coefficients k = 0..J about z_m of the other legs' multipoles (in P) and of all
    # image multipoles (in conj P); S: those of the line sources and their images per unit q_n
    A = np.zeros((n_p, J + 1, n_p, J), dtype=complex)
    B = np.zeros((n_p, J + 1, n_p, J), dtype=complex)
    S = np.zeros((n_p, J + 1, n_p), dtype=complex)
    for m in range(n_p):
        for n in range(n_p):
            c_n = np.conj(zs[n])
            if J:
                for j, series in enumerate(_truncated_powers(_image_series(rp, c_n, zs[m], rp, rb, J), J), 1):
                    B[m, :, n, j - 1] = sigma * series
            img = rp * c_n / (rb * rb - zs[m] * c_n)
            for k in range(1, J + 1):
                S[m, k, n] += sigma / (two_pi_kb * k) * img ** k
            if n == m:
                continue
            d = zs[m] - zs[n]
            for k in range(1, J + 1):
                S[m, k, n] += 1 / (two_pi_kb * k) * (rp / (zs[n] - zs[m])) ** k
            for k in range(J + 1):
                for j in range(1, J + 1):
                    A[m, k, n, j - 1] = comb(j + k - 1, k) * (-1) ** k * rp ** (j + k) / d ** (j + k)
    R = np.zeros((n_p, n_p))
    for col in range(n_p):
        q = np.zeros(n_p)
        q[col] = 1.0
        P = _multipoles(A, B, S @ q, beta, J) if J else np.zeros((n_p, 0), dtype=complex)
        for m in range(n_p):
            t = section.r_fp * q[m] + q[m] / two_pi_kb * (math.log(rb / rp) + sigma * math.log(
                rb * rb / (rb * rb - abs(zs[m]) ** 2)))
            for n in range(n_p):
                if n != m:
                    t += q[n] / two_pi_kb * (math.log(rb / abs(zs[m] - zs[n])) + sigma * math.log(
                        rb * rb / abs(rb * rb - zs[m] * np.conj(zs[n]))))
            if J:
                t += (np.sum(A[m, 0] * P) + np.sum(B[m, 0] * np.conj(P))).real
            R[m, col] = t
    return R


def _multipoles(A, B, S, beta: float, J: int) -> np.ndarray:
    """The multipole strengths P (N x J) of one set of heat flows: on each pipe wall
    conj(P_mk) = -(1 - k beta)/(1 + k beta) F_mk, F the regular part's coefficients."""
    n_p = A.shape[0]
    size = n_p * J
    g = np.tile([(1 - k * beta) / (1 + k * beta) for k in range(1, J + 1)], n_p)
    a = A[:, 1:, :, :].reshape(size, size)
    b = B[:, 1:, :, :].reshape(size, size)
    s = S[:, 1:].reshape(size)
    # X = conj(P): (I + g B) X + g A conj(X) = -g S, solved in real and imaginary parts
    m1 = np.eye(size) + g[:, None] * b
    m2 = g[:, None] * a
    lhs = np.block([[m1.real + m2.real, -m1.imag + m2.imag], [m1.imag + m2.imag, m1.real - m2.real]])
    rhs = np.concatenate([(-g * s).real, (-g * s).imag])
    xy = np.linalg.solve(lhs, rhs)
    return np.conj(xy[:size] + 1j * xy[size:]).reshape(n_p, J)


def local_resistance(R: np.ndarray) -> float:
    """R_b, m K/W: every leg at one fluid temperature."""
    return 1.0 / float(np.sum(np.linalg.inv(R)))


def internal_resistance(R: np.ndarray) -> float:
    """R_a, m K/W: mean downward minus mean upward fluid temperature for heat flows of +1 in
    every downward leg and -1 in every upward one (per leg for a double U-tube)."""
    n = len(R) // 2
    s = np.array([1.0] * n + [-1.0] * n)
    t = R @ s
    return float(np.mean(t[:n]) - np.mean(t[n:]))


def _expm(a: np.ndarray) -> np.ndarray:
    """Matrix exponential by scaling and squaring of its Taylor series."""
    norm = np.max(np.sum(np.abs(a), axis=1))
    halvings = max(0, int(math.ceil(math.log2(norm / 0.25)))) if norm > 0.25 else 0
    x = a / 2 ** halvings
    term, out = np.eye(len(a)), np.eye(len(a))
    for k in range(1, 20):
        term = term @ x / k
        out = out + term
    for _ in range(halvings):
        out = out @ out
    return out


def effective_resistance(R: np.ndarray, configuration: str, depth: float, mass_flow: float, cp: float) -> float:
    """R_b*, m K/W, under a uniform borehole-wall temperature: the legs' energy balances
    s_i m_i cp dT_i/dz = -sum_j K_ij (T_j - T_b) solved exactly over the depth, the legs of
    each U-tube joined at the bottom. mass_flow is the borehole's, kg/s."""
    if configuration not in CONFIGURATIONS:
        raise BoreholeError(f"configuration '{configuration}': give one of {', '.join(CONFIGURATIONS)}")
    n_p = len(R)
    n = n_p // 2
    K = np.linalg.inv(R)
    per_leg = mass_flow / n if configuration == "double-u-parallel" else mass_flow
    sign = np.array([1.0] * n + [-1.0] * n)
    E = _expm(-(K / (sign * per_leg * cp)[:, None]) * depth)  # T(H) = E T(0), T_b = 0
    rows, rhs = [], []

    def fixed(leg: int, value: float) -> None:
        row = np.zeros(n_p)
        row[leg] = 1.0
        rows.append(row)
        rhs.append(value)

    def joined_at_bottom(down: int, up: int) -> None:
        rows.append(E[down] - E[up])
        rhs.append(0.0)

    t_in = 1.0
    if configuration == "double-u-series":
        fixed(0, t_in)
        joined_at_bottom(0, 2)
        row = np.zeros(n_p)
        row[1], row[2] = 1.0, -1.0  # U-tube 1's outlet feeds U-tube 2
        rows.append(row)
        rhs.append(0.0)
        joined_at_bottom(1, 3)
    else:
        for i in range(n):
            fixed(i, t_in)
            joined_at_bottom(i, i + n)
    t0 = np.linalg.solve(np.array(rows), np.array(rhs))
    t_out = t0[3] if configuration == "double-u-series" else float(np.mean(t0[n:]))
    q = mass_flow * cp * (t_in - t_out)
    return 0.5 * (t_in + t_out) * depth / q


def legs_in_parallel(configuration: str) -> int:
    """The number of U-tubes the borehole's flow divides among."""
    return 2 if configuration == "double-u-parallel" else 1


def symmetric_legs(configuration: str, shank_spacing: float) -> tuple:
    """Leg centres of a symmetric layout: a single U-tube's two legs at +-s/2 on one diameter;
    a double U-tube's four legs on a circle of diameter s, each U-tube's legs opposite
    (so the inlets are adjacent). s is the centre-to-centre distance of a U-tube's legs, m."""
    h = shank_spacing / 2
    if configuration == "single-u":
        return (complex(h, 0), complex(-h, 0))
    return (complex(h, 0), complex(0, h), complex(-h, 0), complex(0, -h))


# Film coefficient of a leg: the recognised correlations of pipe flow.
LAMINAR_NU = 3.66  # fully developed laminar flow, uniform wall temperature
LAMINAR_RE, GNIELINSKI_RE = 2300.0, 3000.0  # laminar up to the first, Gnielinski from the second, linear between


def gnielinski_nusselt(re: float, pr: float) -> float:
    """Nusselt number of a smooth pipe: laminar 3.66 up to Re 2300, Gnielinski with
    Petukhov's friction factor from 3000, linear in Re between."""
    def gnielinski(r: float) -> float:
        f = (0.79 * math.log(r) - 1.64) ** -2
        return (f / 8) * (r - 1000) * pr / (1 + 12.7 * math.sqrt(f / 8) * (pr ** (2 / 3) - 1))

    if re <= LAMINAR_RE:
        return LAMINAR_NU
    if re >= GNIELINSKI_RE:
        return gnielinski(re)
    w = (re - LAMINAR_RE) / (GNIELINSKI_RE - LAMINAR_RE)
    return LAMINAR_NU + w * (gnielinski(GNIELINSKI_RE) - LAMINAR_NU)


def pipe_wall_resistance(r_in: float, r_out: float, k_pipe: float) -> float:
    """m K/W, conduction through one pipe wall."""
    return math.log(r_out / r_in) / (2 * math.pi * k_pipe)
