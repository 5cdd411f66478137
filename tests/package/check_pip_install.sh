#!/usr/bin/env bash
# The Python package as pip builds it: in a virtual environment made with
# --system-site-packages (numpy, cv2 and Dask from Debian's packages),
# `pip install --no-build-isolation --no-index .` on a copy of the source
# tree builds the module with the project's CMake and installs the package,
# with nothing downloaded (--no-index); then, from another folder, the
# environment's interpreter imports the installed package and runs
# `python -m kestrel.batch --help`.
# Usage: check_pip_install.sh SOURCE_DIR PYTHON
set -euo pipefail
source=$1 python=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-pip.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/source" "$work/elsewhere"
# The checkout without its build folders (pip builds in the tree it is given).
tar -C "$source" --exclude='./build*' --exclude='./run' --exclude='./.git' -cf - . |
  tar -C "$work/source" -xf -
"$python" -m venv --system-site-packages "$work/env"
# ccache, where there is one, for the module's build.
if command -v ccache >/dev/null; then export CMAKE_ARGS=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
(cd "$work/source" && "$work/env/bin/pip" install --no-build-isolation --no-index \
   --disable-pip-version-check -q . >"$work/pip.log" 2>&1) || { cat "$work/pip.log" >&2; exit 1; }

cd "$work/elsewhere"
"$work/env/bin/python" - "$work/env" "$(head -n 1 "$source/VERSION")" <<'PYTHON'
import sys
from pathlib import Path

import kestrel

env, version = Path(sys.argv[1]), sys.argv[2]
assert Path(kestrel.__file__).resolve().is_relative_to(env.resolve()), kestrel.__file__
assert kestrel.__version__ == version, kestrel.__version__
assert kestrel.default_candidates(64) == [4, 8, 16, 32, 64]
print("python_pip_install:", kestrel.__file__, kestrel.__version__)
PYTHON
"$work/env/bin/python" -m kestrel.batch --help | grep -q "^usage: python3 -m kestrel.batch"
