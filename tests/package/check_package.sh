#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the package from
# outside the source tree: the consumer program (consumer/) built with CMake
# through find_package(KestrelStereo 0.3), against the shared library
# (KestrelStereo::stereo) and against the static one
# (KestrelStereo::stereo_static), and with g++ through pkg-config must each
# write, for a 48 x 40 crop of the Tsukuba pair, the depth image the
# installed kestrel_stereo writes, bit for bit; the package's version is the
# VERSION file's everywhere.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR LIBDIR CMAKE CXX CROP_PAIR PAIR_DIR
set -euo pipefail
build=$1 source=$2 libdir=$3 cmake=$4 cxx=$5 crop_pair=$6 pair=$7
version=$(head -n 1 "$source/VERSION")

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

# Both kinds of the library are installed, the shared one under its version.
for file in libkestrel_stereo.a libkestrel_stereo.so "libkestrel_stereo.so.$version"; do
  [ -e "$libdir/$file" ] || { echo "not installed: $libdir/$file" >&2; exit 1; }
done
"$prefix/bin/kestrel_stereo" --version | grep -qx "kestrel_stereo $version"

# Whether an executable loads the shared library.
needs_library() { readelf -d "$1" | grep -q 'NEEDED.*libkestrel_stereo\.so'; }

# CMake: the consumer's sources copied out of the source tree, built against
# KestrelStereo::stereo (shared) and, in a copy that names it,
# KestrelStereo::stereo_static.
cp -r "$source/tests/package/consumer" "$work/consumer"
cp -r "$work/consumer" "$work/consumer-static"
sed -i 's/KestrelStereo::stereo /KestrelStereo::stereo_static /' "$work/consumer-static/CMakeLists.txt"
for kind in shared static; do
  sources=$work/consumer$([ $kind = static ] && echo -static || true)
  "$cmake" -S "$sources" -B "$work/build-$kind" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
  found=$(sed -n 's/^KestrelStereo_DIR:PATH=//p' "$work/build-$kind/CMakeCache.txt")
  if [ "$found" != "$libdir/cmake/KestrelStereo" ]; then
    echo "find_package found KestrelStereo in '$found', not in the temporary prefix" >&2
    exit 1
  fi
  "$cmake" --build "$work/build-$kind" >/dev/null
  if [ $kind = shared ] && ! needs_library "$work/build-$kind/depth_map"; then
    echo "the consumer of KestrelStereo::stereo does not load the shared library" >&2
    exit 1
  elif [ $kind = static ] && needs_library "$work/build-$kind/depth_map"; then
    echo "the consumer of KestrelStereo::stereo_static loads the shared library" >&2
    exit 1
  fi
  "$work/build-$kind/depth_map" "$work/left.png" "$work/right.png" "$work/cmake-$kind.pgm"
  cmp "$work/program.pgm" "$work/cmake-$kind.pgm"
done

# A version the package does not offer is not found.
mkdir "$work/newer"
printf 'cmake_minimum_required(VERSION 3.18)\nproject(Newer LANGUAGES CXX)\nfind_package(KestrelStereo 0.4 CONFIG REQUIRED)\n' \
  >"$work/newer/CMakeLists.txt"
if "$cmake" -S "$work/newer" -B "$work/newer-build" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null 2>&1; then
  echo "find_package(KestrelStereo 0.4) accepted version $version" >&2
  exit 1
fi

# pkg-config: a plain compiler line. It records no run path, so a shared
# library build needs the loader pointed at the prefix.
[ "$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion kestrel-stereo)" = "$version" ]
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs kestrel-stereo)
# shellcheck disable=SC2086  # the flags are split into words on purpose
"$cxx" -o "$work/depth_map_pc" "$work/consumer/depth_map.cpp" $flags -lopencv_imgcodecs
LD_LIBRARY_PATH=$libdir "$work/depth_map_pc" "$work/left.png" "$work/right.png" "$work/pkg-config.pgm"
cmp "$work/program.pgm" "$work/pkg-config.pgm"
echo "package_consumer: the consumers (shared, static, pkg-config) match kestrel_stereo $version"
