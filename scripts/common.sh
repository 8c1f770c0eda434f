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

# The names that installed packages provide besides their own: a nodejs from another archive bundles npm, provides
# "npm" and conflicts with Debian's, which apt then refuses to install beside it.
ts_provided_packages() {
    dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null | awk -F'|' '
        $1 ~ /^ii/ && $2 != "" {
            n = split($2, names, ",")
            for (i = 1; i <= n; i++) {
                name = names[i]
                sub(/^[[:space:]]+/, "", name)
                sub(/[[:space:]].*/, "", name)
                if (name != "") print name
            }
        }'
}

ts_install_packages() {
    local missing=()
    local pkg
    local provided
    provided="$(ts_provided_packages)"
    for pkg in $(ts_packages); do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" &&
            ! grep -qxF "$pkg" <<<"$provided"; then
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

# Test servers from npm, each at a pinned version, in <build dir>/test-servers (the tests look there): s3rver, the
# S3-compatible storage server the storage handler's tests run on 127.0.0.1 (it checks request signatures with
# its own keys). Installed once per build folder.
TS_S3RVER_VERSION=3.7.1
ts_install_test_servers() {
    local dir="$1/test-servers"
    if [ -x "$dir/node_modules/.bin/s3rver" ] &&
        grep -q "\"version\": \"$TS_S3RVER_VERSION\"" "$dir/node_modules/s3rver/package.json" 2>/dev/null; then
        return 0
    fi
    mkdir -p "$dir"
    echo "Installing npm test servers: s3rver@$TS_S3RVER_VERSION"
    npm install --no-audit --no-fund --silent --prefix "$dir" "s3rver@$TS_S3RVER_VERSION" >/dev/null ||
        echo "warning: s3rver could not be installed; the storage tests will fail" >&2
}

# ts_configure <build dir> [extra cmake arguments...]
ts_configure() {
    local dir="$1"; shift
    cmake -S "$TS_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

ts_build() {
    cmake --build "$1" --parallel "$JOBS" "${@:2}"
}
