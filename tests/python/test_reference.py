"""The reference solutions of the validation against values known independently."""

from __future__ import annotations

import math

import numpy as np
import pytest

import run_support  # noqa: F401  (puts tools/ on the path)

from gshe import reference as ref  # noqa: E402
from gshe import validation as validate  # noqa: E402


@pytest.mark.parametrize("x, e1", [(0.01, 4.0379295765381135), (1.0, 0.21938393439552029),
                                   (5.0, 0.0011482955912753257), (10.0, 4.156968929685324e-06)])
def test_exponential_integral(x, e1):
    assert ref.exp1(x) == pytest.approx(e1, rel=1e-12)


@pytest.mark.parametrize("x, k0, k1", [(1.0, 0.42102443824070834, 0.60190723019723457),
                                       (0.1, 2.4270690247020166, 9.8538447808705749),
                                       (5.0, 0.0036910983340425942, 0.0040446134454521655)])
def test_modified_bessel_functions(x, k0, k1):
    assert ref.bessel_k(0, x)[0] == pytest.approx(k0, rel=1e-10)
    assert ref.bessel_k(1, x)[0] == pytest.approx(k1, rel=1e-10)


def test_inverse_laplace_gives_the_line_source():
    # the line source's transform is q K0(r sqrt(s / alpha)) / (2 pi k s)
    q, k, alpha, r = 50.0, 2.5, 1e-6, 0.063
    for t in (3600.0, 86400.0, 3.15e7):
        inverted = ref.invert_laplace(lambda s: q * ref.bessel_k(0, r * np.sqrt(s / alpha)) / (2 * math.pi * k * s), t)
        assert inverted == pytest.approx(ref.line_source(q, k, alpha, r, t), rel=1e-6)


def test_cylinder_source_approaches_the_line_source():
    q, k, alpha, rb = 50.0, 2.5, 1e-6, 0.063
    # at short times the surface warms as a plane wall would, with the first correction for its curvature:
    # 2 F / k (sqrt(alpha t / pi) - alpha t / (4 rb)), F = q / (2 pi rb) (Carslaw and Jaeger)
    t = 60.0
    flux = q / (2 * math.pi * rb)
    early = 2 * flux / k * (math.sqrt(alpha * t / math.pi) - alpha * t / (4 * rb))
    assert ref.cylinder_source(q, k, alpha, rb, t) == pytest.approx(early, rel=5e-3)
    late = [ref.cylinder_source(q, k, alpha, rb, t) - ref.line_source(q, k, alpha, rb, t) for t in (1e5, 1e6, 1e7)]
    assert late[0] > late[1] > late[2] > 0


def test_lumped_capacity_delays_the_cylinder_source():
    q, k, alpha, rb = 50.0, 2.5, 1e-6, 0.063
    t = 86400.0
    wall, node = ref.cylinder_with_capacity(q, k, alpha, rb, 0.0, 0.1, t)
    assert wall == pytest.approx(ref.cylinder_source(q, k, alpha, rb, t), rel=1e-6)
    assert node - wall == pytest.approx(q * 0.1, rel=1e-6)
    slow, _ = ref.cylinder_with_capacity(q, k, alpha, rb, 5e4, 0.1, t)
    assert slow < wall


def published_rows():
    """The rows of data/gfunctions/references.tsv between equal boreholes: g of
    one borehole and of rectangular fields, and h at the borehole wall."""
    lines = [line for line in (validate.ROOT / "data" / "gfunctions" / "references.tsv").read_text().splitlines()
             if line and not line.startswith("#")]
    head = lines[0].split("\t")
    for line in lines[1:]:
        row = dict(zip(head, line.split("\t")))
        if row["kind"] == "h" and "at d=r_b" not in row["field"]:
            continue  # a pair of unequal boreholes
        yield row


def test_finite_line_source_meets_the_published_values():
    """g of one borehole and of the 3 x 2 and 5 x 2 fields from an hour to the
    steady state, and the real part, the image and both at the wall, within
    the printed digits."""
    count = 0
    for row in published_rows():
        t, value = float(row["t_s"]), float(row["value"])
        if row["kind"] == "g":
            length, depth, rb = float(row["H_m"]), float(row["D_m"]), float(row["rb_m"])
            if row["field"].startswith("rect"):
                columns, rows = (int(v) for v in row["field"].split()[1].split("x"))
                x, y = ref.rectangular_field(columns, rows, float(row["field"].split("B=")[1]))
            else:
                x, y = [0.0], [0.0]
            got = ref.field_g_function(x, y, length, depth, rb, float(row["alpha_m2s"]), t)
        else:
            length = float(row["field"].split("H1=")[1].split()[0])
            depth = float(row["field"].split("D1=")[1].split()[0])
            rb = float(row["field"].split("r_b=")[1])
            parts = row["parts"]
            got = float(ref.finite_line_source(rb, length, depth, float(row["alpha_m2s"]), t,
                                               real=parts != "image", image=parts != "real")[0])
        assert got == pytest.approx(value, rel=1e-7, abs=1e-8), row["id"]
        count += 1
    assert count == 106  # all rows but the 30 between unequal boreholes


def test_ring_mean_of_a_neighbour():
    # a small ring far from the source: about the value at its centre; the line source's mean over a ring
    # around its own axis is its value at the radius
    fls = lambda d: ref.finite_line_source(d, 150.0, 4.0, 1e-6, 3.15e7)  # noqa: E731
    assert ref.ring_mean(fls, 0.01, 30.0) == pytest.approx(float(fls(30.0)[0]), rel=1e-4)
    assert ref.ring_mean(fls, 3.0, 0.0) == pytest.approx(float(fls(3.0)[0]), rel=1e-12)
    assert ref.ring_mean(fls, 3.0, 7.5) != pytest.approx(float(fls(7.5)[0]), rel=1e-3)


def test_cross_section_is_the_cylinder_source_of_a_lumped_borehole():
    """With the earth as its only ring, the cross-section's fluid is the lumped node of cylinder_with_capacity
    (capacity C behind the film R from the borehole wall), which the Laplace transform solves independently."""
    q, k, rho_c, rb, film = 30.0, 2.0, 2.0e6, 0.05, 0.1
    fluid_c = 4.186e6  # J/(m3 K)
    section = ref.CrossSection(rb, fluid_c, film, (ref.Annulus(8.0, k, rho_c, 300),))
    exact = {h: ref.cylinder_with_capacity(q, k, k / rho_c, rb, fluid_c * math.pi * rb ** 2, film, h * 3600.0)[1]
             for h in (3, 10, 30, 72)}
    short = ref.cross_section_response(section, q, 60.0, 72)
    hourly = ref.cross_section_response(section, q, 3600.0, 72)
    for h, value in exact.items():
        # short steps: within the first earth cell's half resistance (and the far field held at 8 m)
        assert short[h - 1] == pytest.approx(value, rel=2e-3), h
    # implicit hourly steps lag the rise: below it, and less so as it slows
    lag = [1 - hourly[h - 1] / value for h, value in exact.items()]
    assert all(x > 0 for x in lag) and lag == sorted(lag, reverse=True)


def test_cross_section_settles_to_its_rings_in_series():
    q, film = 30.0, 0.003
    rings = ((0.017, 0.4, 2.2e6, 20), (0.0517, 1.5, 2.5e6, 40), (0.5, 2.0, 2.0e6, 100))
    section = ref.CrossSection(0.0137, 4.2e6, film, tuple(ref.Annulus(*r) for r in rings))
    inner = [0.0137] + [r[0] for r in rings[:-1]]
    steady = q * (film + sum(math.log(r[0] / a) / (2 * math.pi * r[1]) for a, r in zip(inner, rings)))
    # ten steps of 500 h, each seven times the earth's r^2 / alpha (70 h): the steady state, whatever the capacities
    assert ref.cross_section_response(section, q, 500 * 3600.0, 5000)[-1] == pytest.approx(steady, rel=1e-9)


def test_laminar_fully_developed_nusselt_numbers():
    beta, nu = ref.laminar_decay(math.inf)
    assert nu == pytest.approx(3.6568, abs=2e-4)  # a wall held at one temperature
    assert beta == pytest.approx(2 * 3.6568, abs=4e-4)  # 2.7044^2: the Graetz problem's first eigenvalue
    _, nu = ref.laminar_decay(1e-5)
    assert nu == pytest.approx(48 / 11, abs=2e-4)  # an even heat flux
    # the film and the outer resistance in series give the decay: 1 / (pi Nu k) + R_outer = 2 / (pi beta k)
    for biot in (0.1, 1.0, 10.0):
        beta, nu = ref.laminar_decay(biot)
        k = 0.6
        r_outer = 1 / (2 * math.pi * k * biot)
        assert 1 / (math.pi * nu * k) + r_outer == pytest.approx(2 / (math.pi * beta * k), rel=1e-6)


def test_hourly_means_of_irregular_samples():
    t = np.array([0.0, 60.0, 1800.0, 3600.0, 5400.0, 7200.0])
    v = np.array([0.0, 1.0, 1.0, 1.0, 3.0, 3.0])
    means = validate.hourly_means(t, v, 2)
    assert means[0] == pytest.approx((0.5 * 60 + 3540) / 3600)
    assert means[1] == pytest.approx((2 * 1800 + 3 * 1800) / 3600)


def test_sandbox_data_are_the_copied_ones():
    # the file is a byte-for-byte copy; its provenance gives the checksum
    import hashlib

    digest = hashlib.sha256(validate.SANDBOX_FILE.read_bytes()).hexdigest()
    assert digest in (validate.SANDBOX_DIR / "PROVENANCE.md").read_text()
    t, t_in, t_out, q = validate.read_sandbox()
    assert len(t) == 2832 and t[-1] == 186360
    assert np.mean(q[t > 3600]) == pytest.approx(1056, rel=0.01)
