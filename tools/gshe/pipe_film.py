"""The program's own film resistance: its fully developed pipe flow reproduced
across the fluid in one dimension.

The program has no film coefficient; the fluid exchanges heat with the tube by
conduction across its fluid control volumes, the molecular conductivity plus
the turbulent one of its eddy-diffusivity model, with the laminar or the
turbulent velocity profile carrying the heat along. This module builds the
same radial fluid grid (the core stretched by exponr_fluid, the near-wall layer
of y_plus wall units in 5 equal volumes), the same velocities and conductivities
and the same harmonic face conductances, and solves the steady fully developed
balance under a uniform wall heat flux: each fluid volume's conducted heat
equals the enthalpy its flow gains along the pipe. The film resistance is the
inner tube surface's temperature minus the mixing-cup temperature (the flow-
weighted mean that the program hands to the heat pump), per watt per metre.

Double precision throughout; the near-wall layer's thickness comes from the
tools' single-precision copy of the program's friction search.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from gshe.physics import near_wall_layer

LAMINAR_LIMIT = 2300.0  # Reynolds number up to which the program takes the laminar profile
LOG_PROFILE_LIMIT = 110000.0  # from which its turbulent profile is logarithmic
WALL_LAYER_VOLUMES = 5  # equal control volumes of the near-wall layer


@dataclass(frozen=True)
class PipeFlow:
    """What the program's fluid region is made of (the records of the same names)."""
    fluid_thickness: float  # m, inner radius of the tube
    u_fluid: float  # m/s, mean velocity
    den_fluid: float  # kg/m3
    mu_fluid: float  # Pa s
    cp_fluid: float  # J/(kg K)
    kcond_fluid: float  # W/(m K)
    n_cv_fluid: int  # control volumes across the fluid
    exponr_fluid: float  # fluid-core grid exponent
    y_plus: float  # wall units of the near-wall layer


@dataclass(frozen=True)
class Film:
    reynolds: float  # on the inner diameter
    laminar: bool  # the program's laminar profile
    resistance: float  # m K/W, inner tube surface minus mixing-cup temperature per W/m
    nusselt: float  # h 2 r / k of that resistance


def reynolds_number(p: PipeFlow) -> float:
    return p.den_fluid * p.u_fluid * 2 * p.fluid_thickness / p.mu_fluid


def _fluid_faces(p: PipeFlow, layer: float) -> np.ndarray:
    """Face radii rf(2..n_id) (0-based: face k is rf(k + 2)), m."""
    n_id = p.n_cv_fluid + 2
    r_id = p.fluid_thickness
    rf = np.zeros(n_id + 1)  # indices as the program's, 1-based; rf[0], rf[1] unused
    edge = r_id - layer
    core_last = n_id - WALL_LAYER_VOLUMES
    rf[2], rf[n_id], rf[core_last] = 0.0, r_id, edge
    for j in range(3, core_last + 1):
        rf[j] = edge * ((j - 2) / (core_last - 2)) ** p.exponr_fluid
    for j in range(core_last + 1, n_id):
        rf[j] = rf[j - 1] + layer / WALL_LAYER_VOLUMES
    return rf


def _turbulent(p: PipeFlow, r: np.ndarray, re: float) -> tuple[np.ndarray, np.ndarray]:
    """Velocities and turbulent conductivities of the fluid nodes r (axis first)."""
    r_id, U = p.fluid_thickness, p.u_fluid
    nu = p.mu_fluid / p.den_fluid
    lam = (1 / (0.79 * math.log(re) - 1.64)) ** 2
    u_star = math.sqrt(lam / 8) * U
    n = 1.8 * math.log10(re) - 1.7
    if re < LOG_PROFILE_LIMIT:
        u = U * (n + 1) * (2 * n + 1) / (2 * n * n) * ((r_id - r) / r_id) ** (1 / n)
    else:
        with np.errstate(divide="ignore"):
            u = U * (1 + 1.44 * math.sqrt(lam) + 2.15 * math.sqrt(lam) * np.log10(1 - r / r_id))
    y = (r_id - r) * u_star / nu
    with np.errstate(divide="ignore"):
        u_plus = np.where(y <= p.y_plus, y, np.where(y > 30, 2.5 * np.log(y) + 5.5, 5 * np.log(y) - 3.05))
    s = np.sinh(u_plus / 10.25) ** 4
    top = u_plus.max()
    e = np.where(y <= p.y_plus, nu * s,
                 (1 - np.sinh(u_plus * 4.17 / 10.25) / np.sinh(top * 4.20336 / 10.25)) * s * nu)
    pr = p.mu_fluid * p.cp_fluid / p.kcond_fluid
    with np.errstate(divide="ignore"):
        pr_t = 2 / ((e / nu) * pr) + 0.85
    k_t = np.where(e > 0, p.cp_fluid * e * p.den_fluid / pr_t, 0.0)
    return u, k_t


def film(p: PipeFlow) -> Film:
    """The program's film resistance and Nusselt number for this flow and fluid grid."""
    re = reynolds_number(p)
    _, _, layer = near_wall_layer(p.den_fluid, p.u_fluid, p.mu_fluid, p.y_plus, p.fluid_thickness)
    n_id = p.n_cv_fluid + 2
    rf = _fluid_faces(p, layer)
    r = np.zeros(n_id)  # nodes 1..n_id-1 (index 0 unused)
    r[1] = 0.0
    for j in range(2, n_id):
        r[j] = 0.5 * (rf[j] + rf[j + 1])
    nodes = r[1:n_id]  # fluid nodes j = 1..n_id-1
    laminar = re <= LAMINAR_LIMIT
    if laminar:
        u, k_t = 2 * p.u_fluid * (1 - (nodes / p.fluid_thickness) ** 2), np.zeros_like(nodes)
    else:
        u, k_t = _turbulent(p, nodes, re)
    k = p.kcond_fluid + k_t  # index 0 is node 1
    w = np.array([u[j - 1] * math.pi * (rf[j + 1] ** 2 - rf[j] ** 2) for j in range(2, n_id)])  # volumes 2..n_id-1
    W = w.sum()
    # a unit heat per metre enters through the wall; across face j it is the share of the
    # flow inside that face, and each face resists by its two half-distances in series
    t = np.zeros(len(w))
    for j in range(3, n_id):
        a, b = rf[j] - r[j - 1], r[j] - rf[j]
        resist = (a / k[j - 2] + b / k[j - 1]) / (2 * math.pi * rf[j])
        t[j - 2] = t[j - 3] + resist * w[:j - 2].sum() / W
    last = n_id - 1
    t_wall = t[-1] + (p.fluid_thickness - r[last]) / k[last - 1] / (2 * math.pi * p.fluid_thickness)
    resistance = t_wall - float(np.dot(w, t)) / W
    return Film(re, laminar, resistance, 1 / (math.pi * p.kcond_fluid * resistance))
