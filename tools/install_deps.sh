#!/usr/bin/env bash
# Installs the Debian packages that a target needs and the machine lacks.
#
#   bash tools/install_deps.sh TARGET...     TARGET: build run plots validate test fuzz ci
#
# This is the one list of the project's system packages; the Makefile (make run,
# make test, make plots, make validate) and .ci/run call it before building.
#  - Everything present: prints nothing, exits 0 (one dpkg-query call).
#  - Something missing, run as root with apt-get: apt-get update once, then a
#    non-interactive install of just the missing packages, saying which and why.
#  - Something missing, another user: installs nothing, prints the exact sudo
#    command and exits 1.  Without apt-get or dpkg-query: names the packages, exits 1.
#  - GSHE_NO_INSTALL=1 (any value but empty or 0): does nothing, for machines
#    whose packages are managed otherwise.
set -u

me=install_deps

# group | what it is for | Debian packages
groups='build|the build (compiler, CMake, GoogleTest, Google Benchmark)|g++ make cmake libgtest-dev libbenchmark-dev
python|the Python tools and their figures|python3 python3-numpy python3-matplotlib
pytest|the tests of the Python tools|python3-pytest
sweeps|the sweep tests (GNU parallel, a throw-away Slurm)|parallel munge slurm-wlm slurm-client
fuzz|fuzzing the input reader (clang, libFuzzer runtime)|clang libclang-rt-14-dev cmake'

usage() {
  echo "usage: bash tools/install_deps.sh TARGET...   (TARGET: build run plots validate test fuzz ci)" >&2
  exit 2
}

[ $# -ge 1 ] || usage
case "${GSHE_NO_INSTALL:-0}" in
  "" | 0) ;;
  *) exit 0 ;;
esac

want_groups=" "
for target in "$@"; do
  case "$target" in
    build | run) add="build" ;;
    plots | validate) add="build python" ;;
    test) add="build python pytest sweeps" ;;
    fuzz) add="fuzz" ;;
    ci) add="build python pytest sweeps fuzz" ;;
    *) usage ;;
  esac
  for g in $add; do
    [[ "$want_groups" == *" $g "* ]] || want_groups+="$g "
  done
done

# The wanted packages in list order, each once, and the purpose of each.
declare -A purpose=()
wanted=()
while IFS='|' read -r g why pkgs; do
  [[ "$want_groups" == *" $g "* ]] || continue
  for p in $pkgs; do
    [ -n "${purpose[$p]:-}" ] && continue
    purpose[$p]=$why
    wanted+=("$p")
  done
done <<<"$groups"

# Installed means dpkg's status "... installed" (not "config-files", not "half-installed").
missing_packages() {
  declare -A have=()
  local name want flag status
  while read -r name want flag status; do
    [ "$status" = installed ] && have[$name]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null)
  missing=()
  for p in "${wanted[@]}"; do
    [ -n "${have[$p]:-}" ] || missing+=("$p")
  done
}

targets="$*"
skip_hint="set GSHE_NO_INSTALL=1 to skip this step on a machine whose packages are managed otherwise"

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "$me: no dpkg-query here, so the packages for '$targets' cannot be checked." >&2
  echo "$me: on Debian they are: ${wanted[*]}" >&2
  echo "$me: $skip_hint" >&2
  exit 1
fi

missing_packages
[ ${#missing[@]} -eq 0 ] && exit 0

# What is missing, by purpose: "a b for purpose; c for other purpose".
describe() {
  local text="" last="" p
  for p in "${missing[@]}"; do
    if [ "${purpose[$p]}" != "$last" ]; then
      [ -n "$last" ] && text+=" for $last; "
      last=${purpose[$p]}
    else
      text+=" "
    fi
    text+=$p
  done
  echo "$text for $last"
}

if ! command -v apt-get >/dev/null 2>&1; then
  echo "$me: target '$targets' needs Debian packages that are missing: ${missing[*]}; there is no apt-get to install them." >&2
  echo "$me: $skip_hint" >&2
  exit 1
fi

if [ "$(id -u)" != 0 ]; then
  echo "$me: target '$targets' needs Debian packages that are missing: $(describe). Install them with:" >&2
  echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  echo "$me: (or $skip_hint)" >&2
  exit 1
fi

echo "$me: installing with apt-get what target '$targets' lacks: $(describe)"
export DEBIAN_FRONTEND=noninteractive
lock=(-o DPkg::Lock::Timeout=300)
apt-get -qq "${lock[@]}" update || {
  echo "$me: apt-get update failed" >&2
  exit 1
}
apt-get -q -y "${lock[@]}" install --no-install-recommends "${missing[@]}" || {
  echo "$me: apt-get install failed for: ${missing[*]}" >&2
  exit 1
}
missing_packages
if [ ${#missing[@]} -gt 0 ]; then
  echo "$me: still not installed after apt-get: ${missing[*]}" >&2
  exit 1
fi
