"""Reference solutions the validation compares the program with.

Analytic and semi-analytic results of heat conduction and pipe flow, with
numpy alone (no special-function library): the exponential integral, the
modified Bessel functions K0 and K1, a numerical inverse Laplace transform,
the infinite line and cylinder sources, the finite line source with its
mirror image above the ground surface, the laminar fully developed Nusselt
number with an outer resistance, the turbulent correlations of
Gnielinski and Dittus-Boelter, and a borehole's cross-section stepped in
time (the response of a borehole to a constant heat rate with its own heat
capacity). Units are SI; temperatures are rises in K.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np


EULER_GAMMA = 0.57721566490153286


def exp1(x: float) -> float:
    """The exponential integral E1(x) = integral from x to infinity of e^-u / u du, x > 0."""
    if x <= 0:
        raise ValueError("E1 needs x > 0")
    if x <= 1:
        # -gamma - ln x - sum (-x)^k / (k k!)
        total, term, k = 0.0, 1.0, 1
        while True:
            term *= -x / k
            add = term / k
            total += add
            if abs(add) < 1e-17 * abs(total) + 1e-300:
                break
            k += 1
        return -EULER_GAMMA - math.log(x) - total
    # continued fraction (modified Lentz) of e^x E1(x) = 1 / (x + 1 / (1 + 1 / (x + 2 / (1 + 2 / ...))))
    b = x + 1.0
    c = 1.0 / 1e-300
    d = 1.0 / b
    h = d
    for i in range(1, 10000):
        a = -float(i * i)
        b += 2.0
        d = 1.0 / (a * d + b)
        c = b + a / c
        delta = c * d
        h *= delta
        if abs(delta - 1.0) < 1e-16:
            break
    return h * math.exp(-x)


def bessel_k(order: int, x: np.ndarray | float) -> np.ndarray:
    """K_order(x), order 0 or 1, x > 0: the integral of exp(-x cosh t) cosh(order t)
    over t >= 0 by the trapezoidal rule, which converges geometrically for this
    integrand; t runs until x cosh t exceeds 745 (the integrand then underflows)."""
    x = np.atleast_1d(np.asarray(x, dtype=float))
    out = np.empty_like(x)
    for k, v in enumerate(x):
        top = math.acosh(max(745.0 / v, 1.0) + 1.0)
        t = np.linspace(0.0, top, 4001)
        f = np.exp(-v * np.cosh(t)) * np.cosh(order * t)
        out[k] = (t[1] - t[0]) * (f.sum() - 0.5 * (f[0] + f[-1]))
    return out


def _stehfest_weights(n: int) -> np.ndarray:
    half = n // 2
    v = np.zeros(n)
    for i in range(1, n + 1):
        total = 0.0
        for k in range((i + 1) // 2, min(i, half) + 1):
            total += (k ** half * math.factorial(2 * k)
                      / (math.factorial(half - k) * math.factorial(k) * math.factorial(k - 1)
                         * math.factorial(i - k) * math.factorial(2 * k - i)))
        v[i - 1] = (-1) ** (i + half) * total
    return v


_STEHFEST = _stehfest_weights(16)


def invert_laplace(transform, t: float) -> float:
    """f(t) from its Laplace transform by the Stehfest method with 16 terms
    (about six correct digits in double precision for the smooth, monotone
    responses of conduction)."""
    ln2 = math.log(2.0)
    s = np.arange(1, len(_STEHFEST) + 1) * ln2 / t
    return float(ln2 / t * np.dot(_STEHFEST, transform(s)))


def line_source(q: float, k: float, alpha: float, r: float, t: float) -> float:
    """Infinite line source: the rise at radius r after t s of q W/m in a medium
    of conductivity k and diffusivity alpha: q / (4 pi k) E1(r^2 / (4 alpha t))."""
    return q / (4 * math.pi * k) * exp1(r * r / (4 * alpha * t))


_erf = np.frompyfunc(math.erf, 1, 1)
_GAUSS_X, _GAUSS_W = np.polynomial.legendre.leggauss(16)


def _ierf(x: np.ndarray) -> np.ndarray:
    """x erf(x) - (1 - exp(-x^2)) / sqrt(pi), elementwise."""
    return x * _erf(x).astype(float) - (1 - np.exp(-x * x)) / math.sqrt(math.pi)


def finite_line_source(d, length: float, depth: float, alpha: float, t: float, real: bool = True,
                       image: bool = True) -> np.ndarray:
    """The finite line source (Claesson and Javed 2011): the rise, averaged over
    a borehole of `length` m whose top lies `depth` m below the ground surface,
    that a source of the same segment at horizontal distance d (m, a number or
    an array) causes t s after it began to give q' W/m, per q' / (2 pi k): the
    real source (real) and its mirror image above the surface held at the
    undisturbed temperature (image, negative), t = inf the steady state,

        h = 1 / (2 H) int_{1 / sqrt(4 alpha t)}^inf exp(-d^2 s^2) / s^2 Y(s) ds,

    Y(s) = 2 ierf(H s) (real) + 2 ierf((2 D + H) s) - ierf(2 D s) - ierf((2 D + 2 H) s) (image).
    Taken in u = ln s by 16-point Gauss-Legendre on panels of 0.1, from where
    the integrand has died out (s (2 D + 2 H) = 1e-8, or the time's limit) to
    where exp(-d^2 s^2) < 1e-18."""
    d = np.atleast_1d(np.asarray(d, dtype=float))
    H, D = float(length), float(depth)
    top = math.log(math.sqrt(41.5) / d.min())
    bottom = math.log(1e-8 / (2 * D + 2 * H))
    if math.isfinite(t):
        bottom = max(bottom, -0.5 * math.log(4 * alpha * t))
    panels = max(1, math.ceil((top - bottom) / 0.1))
    edges = np.linspace(bottom, top, panels + 1)
    half = 0.5 * np.diff(edges)
    u = (0.5 * (edges[:-1] + edges[1:])[:, None] + half[:, None] * _GAUSS_X[None, :]).ravel()
    w = (half[:, None] * _GAUSS_W[None, :]).ravel()
    s = np.exp(u)
    y = np.zeros_like(s)
    if real:
        y += 2 * _ierf(H * s)
    if image:
        y += 2 * _ierf((2 * D + H) * s) - _ierf(2 * D * s) - _ierf((2 * D + 2 * H) * s)
    # ds / s^2 = du / s
    integrand = np.exp(-np.outer(d * d, s * s)) * (y / s)[None, :]
    return integrand @ w / (2 * H)


def rectangular_field(columns: int, rows: int, spacing: float) -> tuple[np.ndarray, np.ndarray]:
    """x, y (m) of the boreholes of a field of columns x rows at one spacing."""
    x, y = np.meshgrid(spacing * np.arange(columns), spacing * np.arange(rows))
    return x.ravel(), y.ravel()


def field_neighbours(x, y) -> dict[float, float]:
    """The distances (m) between the boreholes of a field and how many ordered
    pairs lie at each per borehole: the neighbours of its mean borehole."""
    x, y = np.asarray(x, dtype=float), np.asarray(y, dtype=float)
    d = np.hypot(x[:, None] - x[None, :], y[:, None] - y[None, :])
    out: dict[float, float] = {}
    for v in d[~np.eye(len(x), dtype=bool)]:
        key = round(float(v), 9)
        out[key] = out.get(key, 0.0) + 1.0 / len(x)
    return out


def field_g_function(x, y, length: float, depth: float, rb: float, alpha: float, t: float) -> float:
    """The g-function of a field of equal boreholes under one uniform heat rate
    per metre: the mean over its boreholes of the finite line sources of all of
    them at one's wall (its own at r_b)."""
    nb = field_neighbours(x, y)
    d = np.array([rb] + list(nb))
    weight = np.array([1.0] + list(nb.values()))
    return float(finite_line_source(d, length, depth, alpha, t) @ weight)


def ring_mean(function, radius: float, distance: float, points: int = 64) -> np.ndarray:
    """The mean over a ring of `radius` around a point at `distance` from a
    source of function(d), a response of the horizontal distance alone (by the
    trapezoidal rule in the angle, which converges geometrically)."""
    angle = 2 * math.pi * np.arange(points) / points
    return float(np.mean(function(np.hypot(distance - radius * np.cos(angle), radius * np.sin(angle)))))


def _cylinder_impedance(k: float, alpha: float, rb: float, s: np.ndarray) -> np.ndarray:
    """Laplace transform of the wall temperature of a cylinder of radius rb per
    unit of transformed flux per length: K0(mu rb) / (2 pi k mu rb K1(mu rb))."""
    mu_rb = np.sqrt(s / alpha) * rb
    return bessel_k(0, mu_rb) / (2 * math.pi * k * mu_rb * bessel_k(1, mu_rb))


def cylinder_source(q: float, k: float, alpha: float, rb: float, t: float) -> float:
    """Infinite cylinder source (Carslaw and Jaeger): the rise of the surface of
    a cylinder of radius rb through which q W/m enter the medium from t = 0."""
    return invert_laplace(lambda s: q * _cylinder_impedance(k, alpha, rb, s) / s, t)


def cylinder_with_capacity(q: float, k: float, alpha: float, rb: float, capacity: float, resistance: float,
                           t: float) -> tuple[float, float]:
    """The cylinder source with the borehole inside it lumped into one node of
    heat capacity `capacity` (J/(m K)) behind the resistance `resistance`
    (m K/W) from the wall: the heat q W/m goes into that node. Returns the rises
    of the wall and of the node after t s. It puts all the borehole's capacity
    at the fluid, so its delay bounds the delay of the real, spread capacity."""
    def wall(s):
        z = _cylinder_impedance(k, alpha, rb, s)
        return q * z / (s * (1 + capacity * s * (resistance + z)))

    def node(s):
        z = _cylinder_impedance(k, alpha, rb, s)
        return q * (resistance + z) / (s * (1 + capacity * s * (resistance + z)))

    return invert_laplace(wall, t), invert_laplace(node, t)


@dataclass(frozen=True)
class Annulus:
    """A ring of one material around the borehole's axis."""

    outer: float  # m, outer radius (the inner one is the outer radius of the ring inside it, or the fluid's)
    conductivity: float  # W/(m K)
    heat_capacity: float  # J/(m3 K), volumetric
    cells: int  # finite volumes across it (uniform in r; the last ring of earth: uniform in ln r)


@dataclass(frozen=True)
class CrossSection:
    """A borehole seen across its axis: the fluid, a film, the rings around it out to a far field held at
    the undisturbed temperature (the last ring's outer radius)."""

    fluid_radius: float  # m
    fluid_heat_capacity: float  # J/(m3 K), volumetric
    film: float  # m K/W, from the fluid's mean temperature to the tube's inner face
    rings: tuple  # of Annulus, from the tube outwards; the last is the earth


def cross_section_response(section: CrossSection, heat_per_m: float, dt: float, hours: int) -> np.ndarray:
    """The rise of the fluid's temperature at the end of each hour 1..hours (K) when heat_per_m W/m enter the
    fluid from t = 0, the fluid at one temperature, the rings conducting radially alone: implicit (backward)
    Euler steps of dt s (a divisor or a whole multiple of an hour) on finite volumes whose neighbours meet
    through the exact resistance of a cylindrical shell, ln(r_2 / r_1) / (2 pi k), between their log-mean
    radii. An hour's value is that of the step ending there (steps longer than an hour: the one holding it)."""
    faces, conductivity, capacity = [section.fluid_radius], [], []
    for ring in section.rings:
        inner = faces[-1]
        if ring is section.rings[-1]:  # the earth: cells growing with the radius, as the heat spreads
            new = inner * np.exp(np.linspace(0.0, math.log(ring.outer / inner), ring.cells + 1))[1:]
        else:
            new = np.linspace(inner, ring.outer, ring.cells + 1)[1:]
        faces += list(new)
        conductivity += [ring.conductivity] * ring.cells
        capacity += [ring.heat_capacity] * ring.cells
    faces, k = np.array(faces), np.array(conductivity)
    node = np.sqrt(faces[1:] * faces[:-1])  # log-mean radius of each cell
    c = np.concatenate([[section.fluid_heat_capacity * math.pi * faces[0] ** 2],
                        np.array(capacity) * math.pi * (faces[1:] ** 2 - faces[:-1] ** 2)])  # J/(m K)
    between = (np.log(faces[1:-1] / node[:-1]) / (2 * math.pi * k[:-1])
               + np.log(node[1:] / faces[1:-1]) / (2 * math.pi * k[1:]))
    first = section.film + math.log(node[0] / faces[0]) / (2 * math.pi * k[0])
    last = math.log(faces[-1] / node[-1]) / (2 * math.pi * k[-1])  # the outermost cell to the far field
    g = 1.0 / np.concatenate([[first], between])  # W/(m K) between node i and i + 1 (node 0: the fluid)
    n = len(c)
    a = np.diag(c / dt)
    for i, gi in enumerate(g):
        a[i, i] += gi
        a[i + 1, i + 1] += gi
        a[i, i + 1] -= gi
        a[i + 1, i] -= gi
    a[-1, -1] += 1.0 / last
    step = np.linalg.inv(a)  # the same matrix every step
    source = np.zeros(n)
    source[0] = heat_per_m
    t = np.zeros(n)
    steps = int(round(hours * 3600.0 / dt))
    ends = np.arange(1, steps + 1) * dt / 3600.0  # h
    fluid = np.empty(steps)
    for s in range(steps):
        t = step @ (c / dt * t + source)
        fluid[s] = t[0]
    at = np.searchsorted(ends, np.arange(1, hours + 1) - 1e-9)  # the step ending at or holding each hour's end
    return fluid[at]


def gnielinski(re: float, pr: float) -> float:
    """Gnielinski's Nusselt number of fully developed turbulent pipe flow, with
    the friction factor of Petukhov, f = (0.79 ln Re - 1.64)^-2."""
    f = (0.79 * math.log(re) - 1.64) ** -2
    return (f / 8) * (re - 1000) * pr / (1 + 12.7 * math.sqrt(f / 8) * (pr ** (2 / 3) - 1))


def dittus_boelter(re: float, pr: float) -> float:
    """Dittus-Boelter, 0.023 Re^0.8 Pr^0.4 (the fluid being heated)."""
    return 0.023 * re ** 0.8 * pr ** 0.4


def laminar_decay(biot: float, cells: int = 2000) -> tuple[float, float]:
    """Fully developed laminar flow (parabolic profile) in a tube whose wall
    loses heat through an outer resistance to a fixed temperature, the Biot
    number biot = h_outer r_i / k_fluid (infinite: the wall held at that
    temperature). Returns (beta, Nu): the decay of the mixing-cup excess,
    d ln(theta) / dz = -beta k / (2 u_mean rho cp r_i^2), and the film's
    Nusselt number on the diameter (3.657 for a held wall, 4.364 as the outer
    resistance dominates). By shooting: the radial equation (1/eta)(eta
    phi')' = -beta (1 - eta^2) phi is integrated from the axis with RK4 and
    beta found where phi'(1) = -biot phi(1)."""
    h = 1.0 / cells

    def shoot(beta: float) -> tuple[float, float, float, float]:
        # y = (phi, eta phi'), started on the series phi = 1 - beta eta^2 / 4 near the axis
        eta = h
        phi = 1 - beta * eta * eta / 4
        flux = -beta * eta * eta / 2  # eta phi'
        bulk = 0.0  # integral of (1 - eta^2) phi eta
        weight = 0.0  # integral of (1 - eta^2) eta

        def f(e, p, q):
            return q / e, -beta * (1 - e * e) * p * e

        for _ in range(cells - 1):
            k1 = f(eta, phi, flux)
            k2 = f(eta + h / 2, phi + h / 2 * k1[0], flux + h / 2 * k1[1])
            k3 = f(eta + h / 2, phi + h / 2 * k2[0], flux + h / 2 * k2[1])
            k4 = f(eta + h, phi + h * k3[0], flux + h * k3[1])
            bulk += h * (1 - (eta + h / 2) ** 2) * (phi + h / 2 * k1[0]) * (eta + h / 2)
            weight += h * (1 - (eta + h / 2) ** 2) * (eta + h / 2)
            phi += h / 6 * (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0])
            flux += h / 6 * (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1])
            eta += h
        return phi, flux, bulk, weight

    def residual(beta: float) -> float:
        phi, flux, _, _ = shoot(beta)
        return flux + biot * phi if math.isfinite(biot) else phi

    # Positive at beta -> 0; the held wall's first eigenvalue, 7.3136 (Nu 3.657),
    # bounds the first root for every outer resistance.
    lo, hi = 1e-9, 7.4
    f_lo = residual(lo)
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        f_mid = residual(mid)
        if (f_mid < 0) == (f_lo < 0):
            lo, f_lo = mid, f_mid
        else:
            hi = mid
        if hi - lo < 1e-12 * hi:
            break
    beta = 0.5 * (lo + hi)
    phi, flux, bulk, weight = shoot(beta)
    bulk_phi = bulk / weight
    nu = 2 * (-flux) / (bulk_phi - phi)
    return beta, nu
