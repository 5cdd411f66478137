#!/usr/bin/env bash
# Installs what building, testing and benchmarking need on a fresh Debian
# machine. Quiet and idempotent: nothing is fetched when all is present.
set -euo pipefail

packages=(
  cmake g++ make
  libgtest-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-highgui-dev
  libopencv-calib3d-dev   # benchmark comparison with semi-global matching
  xvfb xdotool            # window test
  valgrind time           # memory checks and peak-memory figures
  pkgconf                 # package test: the pkg-config file
  # The Python module and its tests, for Debian's /usr/bin/python3
  pybind11-dev python3-dev python3-numpy python3-pytest python3-opencv
  python3-distributed     # the batch runner (Dask; dask-scheduler, dask-worker)
  python3-psutil          # the batch tests: the sockets a local cluster listens on
  chromium chromium-driver python3-selenium  # the data-set report opened in a headless browser
  # pip install of the package into a virtual environment (pyproject.toml)
  python3-venv python3-pip python3-setuptools python3-wheel
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
echo "setup: installing ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
       --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: installing packages failed" >&2
  exit 1
fi
