#!/bin/sh
# Installs with apt-get every Debian 12 package that building, running and testing need,
# skipping what is already present. Run as root (only when something is missing). Given
# package names, it installs those instead (the same way), for scripts with needs of their
# own; a name with an architecture (libssl-dev:arm64) adds that architecture to dpkg first.
# The project's one installer: every script that needs a package asks it.
set -eu

if [ $# -gt 0 ]; then
    packages="$*"
else
packages="build-essential cmake pkg-config clang-format googletest libgtest-dev
libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libboost1.81-dev
ipset iptables iproute2 dnsmasq-base python3 util-linux procps curl openssl
bind9-dnsutils chromium busybox"

# Node.js and npm for the browser tests, only when the commands are missing: a Node.js
# package from elsewhere may bundle npm, and Debian's npm beside it would conflict.
if ! command -v node >/dev/null 2>&1; then
    packages="$packages nodejs"
fi
if ! command -v npm >/dev/null 2>&1; then
    packages="$packages npm"
fi
fi

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-deps.sh: missing packages:$missing; run as root to install them" >&2
        exit 1
    fi
    native=$(dpkg --print-architecture)
    for p in $missing; do
        case $p in
        *:*)
            arch=${p##*:}
            if [ "$arch" != "$native" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
                echo "dpkg --add-architecture $arch"
                dpkg --add-architecture "$arch"
            fi
            ;;
        esac
    done
    echo "Установка пакетов:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
fi
