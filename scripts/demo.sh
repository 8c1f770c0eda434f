#!/usr/bin/env bash
# Installs what is missing, builds the engine and its host program, and converts an image stack into a
# project, then prints the project's geometry and renders a picture of it ("<name>.png" in the demo folder).
#   ./scripts/demo.sh          writes a sample 16-bit multi-page TIFF stack (about 335 MB) once, converts it
#   ./scripts/demo.sh PATH     converts your data: a reference file, or a folder of images
# Environment: BUILD_DIR, JOBS, DEMO_DIR (sample and projects; default $BUILD_DIR/demo).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ $# -gt 1 ]; then
    echo "usage: $0 [PATH]" >&2
    exit 2
fi

ts_install_packages
ts_configure "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ts_build "$BUILD_DIR" --target tessaly-host data_archive

host="$BUILD_DIR/examples/tessaly-host"
demo_dir="${DEMO_DIR:-$BUILD_DIR/demo}"
projects="$demo_dir/projects"
mkdir -p "$projects"

if [ $# -eq 1 ]; then
    input="$1"
    if [ ! -e "$input" ]; then
        echo "$input does not exist" >&2
        exit 1
    fi
else
    input="$demo_dir/sample-stack.tif"
    if [ ! -f "$input" ]; then
        "$host" sample "$input"
    fi
fi

# The project is named after the input, reduced to characters every file system keeps.
base="$(basename "${input%/}")"
name="$(printf '%s' "${base%.*}" | tr -c 'A-Za-z0-9_-' '_')"
[ -n "$name" ] || name="project"
# A project of the same name from an earlier demo run is replaced; nothing outside the demo folder is touched.
rm -rf -- "${projects:?}/$name"

"$host" convert "$input" "$projects" "$name"
echo
"$host" info "$projects/$name"
echo
# The picture needs a display; without one a virtual one stands in.
picture="$demo_dir/$name.png"
if [ -n "${DISPLAY:-}" ]; then
    "$host" render "$projects/$name" "$picture"
else
    xvfb-run -a -s "-screen 0 1280x1024x24" "$host" render "$projects/$name" "$picture"
fi
echo "The picture is $picture"
echo "The project is in $projects/$name/"
