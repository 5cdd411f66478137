#!/usr/bin/env bash
# The Python package as `cmake --install` puts it: installed into a
# temporary prefix, `import kestrel` works from another folder with that
# prefix's site folder on the path (as Debian's interpreter searches
# /usr/local/lib/python3.X/dist-packages), the package found is the
# installed one, of the VERSION file's version, it solves a pair, and
# `python3 -m kestrel.batch --help` runs.
# Usage: check_python_install.sh BUILD_DIR CMAKE PYTHON SITE_DIR VERSION_FILE
set -euo pipefail
build=$1 cmake=$2 python=$3 site=$4 version_file=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-python-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
mkdir "$work/elsewhere"
cd "$work/elsewhere"
export PYTHONPATH=$work/prefix/$site
"$python" - "$work/prefix/$site" "$(head -n 1 "$version_file")" <<'PYTHON'
import sys
from pathlib import Path

import numpy

import kestrel

site, version = Path(sys.argv[1]), sys.argv[2]
assert Path(kestrel.__file__).resolve().is_relative_to(site.resolve()), kestrel.__file__
assert kestrel.__version__ == version, kestrel.__version__
assert (Path(kestrel.__file__).parent / "_kestrel.pyi").exists()
rng = numpy.random.default_rng(7)
left = rng.integers(0, 256, (12, 20, 3), dtype=numpy.uint8)
result = kestrel.solve(left, numpy.roll(left, 2, axis=1), disparities=4, truncation=2)
assert result.disparity.shape == (12, 20), result.disparity.shape
print("python_installed_package:", kestrel.__file__, kestrel.__version__)
PYTHON
"$python" -m kestrel.batch --help | grep -q "^usage: python3 -m kestrel.batch"
