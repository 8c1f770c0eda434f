# Shared set-up of scripts/test.sh and scripts/demo.sh: install missing Debian packages, configure, build.
# Sourced, not run.

TS_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$TS_ROOT/build}"
JOBS="${JOBS:-$(nproc)}"
# Let ccache share objects between clones of the repository (paths inside it are hashed relative to it).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$TS_ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

ts_packages() {
    sed -e 's/#.*//' -e 's/[[:space:]]\+$//' -e '/^[[:space:]]*$/d' "$TS_ROOT/scripts/packages.txt" | awk '{print $1}'
}

ts_install_packages() {
    local missing=()
    local pkg
    for pkg in $(ts_packages); do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing Debian packages: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The tests that prove number texts do not follow the process locale need a locale whose decimal separator is
# a comma; Debian's locales package ships the definitions, which must be compiled once.
ts_ensure_comma_locale() {
    if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
        return 0
    fi
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "Generating the locale de_DE.UTF-8"
    $sudo localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 || echo "warning: de_DE.UTF-8 could not be generated" >&2
}

# ts_configure <build dir> [extra cmake arguments...]
ts_configure() {
    local dir="$1"; shift
    cmake -S "$TS_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

ts_build() {
    cmake --build "$1" --parallel "$JOBS" "${@:2}"
}
