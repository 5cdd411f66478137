#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the package from
# outside the source tree: the consumer program (consumer/) built with CMake
# through find_package(KestrelStereo) and with g++ through pkg-config must
# both write, for a 48 x 40 crop of the Tsukuba pair, the depth image the
# installed kestrel_stereo writes, bit for bit.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR LIBDIR CMAKE CXX CROP_PAIR PAIR_DIR
set -euo pipefail
build=$1 source=$2 libdir=$3 cmake=$4 cxx=$5 crop_pair=$6 pair=$7

for image in imL.png imR.png; do
  if [ ! -f "$pair/$image" ]; then
    echo "missing test data: $pair/$image" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
case $libdir in /*) ;; *) libdir=$prefix/$libdir ;; esac

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
# The installed package refers to the installed tree only.
if grep -rlF -e "$source" -e "$build" "$libdir/cmake" "$libdir/pkgconfig"; then
  echo "the installed package files above refer to the source or build tree" >&2
  exit 1
fi

"$crop_pair" "$pair/imL.png" "$pair/imR.png" 160 120 48 40 "$work/left.png" "$work/right.png"
"$prefix/bin/kestrel_stereo" --left "$work/left.png" --right "$work/right.png" \
  --output "$work/program.pgm" --no-window >/dev/null

# CMake: the consumer's sources copied out of the source tree.
cp -r "$source/tests/package/consumer" "$work/consumer"
"$cmake" -S "$work/consumer" -B "$work/consumer-build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  >/dev/null
found=$(sed -n 's/^KestrelStereo_DIR:PATH=//p' "$work/consumer-build/CMakeCache.txt")
if [ "$found" != "$libdir/cmake/KestrelStereo" ]; then
  echo "find_package found KestrelStereo in '$found', not in the temporary prefix" >&2
  exit 1
fi
"$cmake" --build "$work/consumer-build" >/dev/null
"$work/consumer-build/depth_map" "$work/left.png" "$work/right.png" "$work/cmake.pgm"
cmp "$work/program.pgm" "$work/cmake.pgm"

# pkg-config: a plain compiler line. It records no run path, so a shared
# library build needs the loader pointed at the prefix.
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs kestrel-stereo)
# shellcheck disable=SC2086  # the flags are split into words on purpose
"$cxx" -o "$work/depth_map_pc" "$work/consumer/depth_map.cpp" $flags -lopencv_imgcodecs
LD_LIBRARY_PATH=$libdir "$work/depth_map_pc" "$work/left.png" "$work/right.png" "$work/pkg-config.pgm"
cmp "$work/program.pgm" "$work/pkg-config.pgm"
echo "package_consumer: both consumers match kestrel_stereo"
