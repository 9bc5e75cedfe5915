#!/bin/bash
# Builds the router release on Debian 12, as root (it installs what is missing with apt-get):
#
#   scripts/release.sh [aarch64] [x86_64] [ipk]      no argument: all three
#
#   build-release/aarch64/pelmora     fully static, stripped, for the router (64-bit ARM)
#   build-release/x86_64/pelmora      the same build for this machine (tests, measurements)
#   build-release/pelmora_VERSION-RELEASE_aarch64-3.10.ipk   the Entware package of the aarch64
#                                 one (scripts/pack-ipk.sh; VERSION and RELEASE from ./VERSION)
#
# libcurl is built for each from Debian's own source package of curl (fetched with apt-get
# source through a private list of the machine's Debian archives; nothing of the machine's own
# apt set-up changes), with HTTP and HTTPS only, OpenSSL, zlib and the threaded resolver. The
# other libraries are Debian's static archives: arm64 ones through multiarch. Everything lands
# in build-release/; curl's source is fetched once and kept there (delete build-release/src to
# take a newer one).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build-release
JOBS=2

say() { echo "[release] $*"; }
die() {
  echo "release: $*" >&2
  exit 1
}

targets=("$@")
((${#targets[@]})) || targets=(aarch64 x86_64 ipk)
for target in "${targets[@]}"; do
  case $target in aarch64 | x86_64 | ipk) ;; *) die "unknown target '$target' (aarch64, x86_64, ipk)" ;; esac
done
wants() {
  local target
  for target in "${targets[@]}"; do [[ $target == "$1" ]] && return 0; done
  return 1
}
# The package holds the aarch64 executable.
if wants ipk && ! wants aarch64; then targets+=(aarch64); fi

# ---------------------------------------------------------------------------------------------
# Packages (scripts/install-deps.sh installs what is missing)

install_packages() {
  local packages=(build-essential cmake pkg-config dpkg-dev patch binutils xz-utils
    libboost1.81-dev nlohmann-json3-dev libsodium-dev libssl-dev zlib1g-dev)
  if wants aarch64; then
    # qemu-user-static runs the configure checks of curl that must run a test program.
    packages+=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
      libsodium-dev:arm64 libssl-dev:arm64 zlib1g-dev:arm64)
  fi
  "$ROOT/scripts/install-deps.sh" "${packages[@]}" || die "installing the build's packages failed"
}

# ---------------------------------------------------------------------------------------------
# curl's source, from Debian

# The machine's Debian archives for bookworm as deb-src entries: its deb822 stanzas ...
debian_source_stanzas() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -r $file ]] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*deb/ && /(^|\n)Suites:[^\n]*bookworm/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
  done
}

# ... and its one-line entries.
debian_source_lines() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -r $file ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\(.*[[:space:]]bookworm[^[:space:]]*[[:space:]].*\)$/deb-src \1/p' "$file"
  done
}

CURL_SRC=
fetch_curl_source() {
  local src_dir=$OUT/src
  if [[ -f $src_dir/curl.ready ]]; then
    CURL_SRC=$src_dir/$(cat "$src_dir/curl.ready")
    [[ -f $CURL_SRC/CMakeLists.txt ]] && return 0
  fi
  [[ $EUID -eq 0 ]] || die "fetching curl's source needs root (apt-get)"
  local apt_dir=$OUT/apt
  rm -rf "$apt_dir" "$src_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d" "$src_dir/download"
  debian_source_stanzas >"$apt_dir/sources.list.d/debian-src.sources"
  debian_source_lines >"$apt_dir/sources.list.d/debian-src.list"
  [[ -s $apt_dir/sources.list.d/debian-src.sources || -s $apt_dir/sources.list.d/debian-src.list ]] ||
    die "no Debian bookworm archive in /etc/apt"
  local apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=root")
  say "fetching Debian's source package of curl"
  apt-get "${apt_options[@]}" -qq update
  # apt checks every file against the signed index of the archive.
  (cd "$src_dir/download" && apt-get "${apt_options[@]}" -qq source --download-only curl >/dev/null)
  local dsc
  dsc=$(ls "$src_dir"/download/curl_*.dsc)
  local version
  version=$(sed -n 's/^Version: //p' "$dsc")
  local dir=$src_dir/curl-$version
  # dpkg-source cannot check the signature of the .dsc without Debian's keyring package; apt
  # has checked every file against the archive's signed index already.
  dpkg-source --skip-patches -x "$dsc" "$dir" >"$src_dir/dpkg-source.log" 2>&1 ||
    die "unpacking curl's source failed, see build-release/src/dpkg-source.log"
  # Debian's patches up to the ones that turn the tree into its GnuTLS and NSS flavours: the
  # OpenSSL flavour is built without them, as Debian does.
  local line patch flavour_seen=
  while read -r line; do
    patch=${line%%[[:space:]]*}
    [[ -z $patch || $patch == \#* ]] && continue
    if [[ $patch == 90_gnutls.patch ]]; then
      flavour_seen=1
      break
    fi
    patch -d "$dir" -p1 -s --no-backup-if-mismatch <"$dir/debian/patches/$patch"
  done <"$dir/debian/patches/series"
  [[ -n $flavour_seen ]] || die "curl $version: the series has no 90_gnutls.patch; check its patches"
  echo "curl-$version" >"$src_dir/curl.ready"
  CURL_SRC=$dir
  say "curl $version from Debian, with its patches"
}

# ---------------------------------------------------------------------------------------------
# libcurl and the executable

# HTTP and HTTPS over OpenSSL, gzip through zlib, names resolved on a thread; no other protocol,
# no proxy (the service never uses one), no compiled-in certificate paths (the service names
# its bundle), no OpenSSL configuration file read at start. Hardened like our own code
# (cmake/static-release.cmake); Debian's archives of the other libraries are built so already.
CURL_OPTIONS=(
  -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF
  -DENABLE_MANUAL=OFF -DCURL_ENABLE_EXPORT_TARGET=OFF -DPICKY_COMPILER=OFF
  -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=ON -DENABLE_THREADED_RESOLVER=ON -DENABLE_ARES=OFF
  -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_GSSAPI=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
  -DCURL_DISABLE_PROXY=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_DOH=ON
  -DCURL_DISABLE_HTTP_AUTH=ON -DCURL_DISABLE_CRYPTO_AUTH=ON -DCURL_DISABLE_GETOPTIONS=ON
  -DCURL_DISABLE_PROGRESS_METER=ON -DENABLE_UNIX_SOCKETS=OFF
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON
  "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections -fstack-protector-strong -D_FORTIFY_SOURCE=2"
)

toolchain_args() {
  if [[ $1 == aarch64 ]]; then echo "-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/aarch64-linux-gnu.cmake"; fi
}

multiarch() {
  case $1 in aarch64) echo aarch64-linux-gnu ;; x86_64) echo x86_64-linux-gnu ;; esac
}

# libcurl.a, its headers and a pkg-config file in build-release/ARCH/curl.
build_curl() {
  local arch=$1 build=$OUT/$1/curl-build prefix=$OUT/$1/curl
  local stamp
  stamp="$(basename "$CURL_SRC") ${CURL_OPTIONS[*]} $(toolchain_args "$arch") $(md5sum "$ROOT/cmake/aarch64-linux-gnu.cmake")"
  if [[ -f $prefix/lib/libcurl.a && -f $prefix/stamp && $(cat "$prefix/stamp") == "$stamp" ]]; then
    return 0
  fi
  say "$arch: libcurl"
  rm -rf "$build" "$prefix"
  local pkg_libdir=/usr/lib/$(multiarch "$arch")/pkgconfig:/usr/share/pkgconfig
  # shellcheck disable=SC2046
  PKG_CONFIG_LIBDIR=$pkg_libdir cmake -S "$CURL_SRC" -B "$build" $(toolchain_args "$arch") \
    "${CURL_OPTIONS[@]}" >"$OUT/$arch/curl-configure.log" 2>&1 ||
    die "$arch: configuring curl failed, see build-release/$arch/curl-configure.log"
  grep -q '^-- Enabled protocols: HTTP HTTPS$' "$OUT/$arch/curl-configure.log" ||
    die "$arch: curl would not be HTTP and HTTPS only, see build-release/$arch/curl-configure.log"
  cmake --build "$build" -j "$JOBS" >"$OUT/$arch/curl-build.log" 2>&1 ||
    die "$arch: building curl failed, see build-release/$arch/curl-build.log"
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/curl"
  cp "$build/lib/libcurl.a" "$prefix/lib/"
  cp "$CURL_SRC"/include/curl/*.h "$prefix/include/curl/"
  local version
  version=$(sed -n 's/^#define LIBCURL_VERSION "\([^"]*\)".*/\1/p' "$CURL_SRC/include/curl/curlver.h")
  cat >"$prefix/lib/pkgconfig/libcurl.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libcurl
Description: libcurl for the router release: HTTP and HTTPS over OpenSSL, zlib, threaded resolver
Version: $version
Requires.private: libssl libcrypto zlib
Libs: -L\${libdir} -lcurl
Libs.private: -pthread
Cflags: -I\${includedir} -DCURL_STATICLIB
EOF
  echo "$stamp" >"$prefix/stamp"
}

# Debian's archives of the C libraries, without their unwind tables: no C++ exception ever
# passes through OpenSSL, libsodium or zlib (none of them calls back into our code), and their
# tables are 0.46 MB of the aarch64 executable (measured). Copies in build-release/ARCH/libs,
# with pkg-config files that name them.
prepare_libs() {
  local arch=$1 libs=$OUT/$1/libs
  local system=/usr/lib/$(multiarch "$arch")
  local objcopy=objcopy
  [[ $arch == aarch64 ]] && objcopy=aarch64-linux-gnu-objcopy
  rm -rf "$libs"
  mkdir -p "$libs/pkgconfig"
  local lib
  for lib in libcrypto libssl libsodium libz; do
    "$objcopy" --remove-section=.eh_frame "$system/$lib.a" "$libs/$lib.a"
  done
  for lib in libcrypto libssl libsodium zlib; do
    sed "s|^libdir=.*|libdir=$libs|" "$system/pkgconfig/$lib.pc" >"$libs/pkgconfig/$lib.pc"
  done
}

build_pelmora() {
  local arch=$1 build=$OUT/$1/build
  say "$arch: pelmora"
  prepare_libs "$arch"
  local pkg_libdir=$OUT/$arch/libs/pkgconfig:$OUT/$arch/curl/lib/pkgconfig:/usr/lib/$(multiarch "$arch")/pkgconfig:/usr/share/pkgconfig
  # shellcheck disable=SC2046
  PKG_CONFIG_LIBDIR=$pkg_libdir cmake -S "$ROOT" -B "$build" $(toolchain_args "$arch") \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DPELMORA_TESTS=OFF -DPKG_CONFIG_ARGN=--static \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_PROJECT_INCLUDE="$ROOT/cmake/static-release.cmake" >"$OUT/$arch/configure.log" 2>&1 ||
    die "$arch: configuring failed, see build-release/$arch/configure.log"
  # The static glibc's notes on getaddrinfo and dlopen are kept in the log (see the README).
  cmake --build "$build" -j "$JOBS" >"$OUT/$arch/build.log" 2>&1 ||
    die "$arch: build failed, see build-release/$arch/build.log"
  local strip=strip
  [[ $arch == aarch64 ]] && strip=aarch64-linux-gnu-strip
  "$strip" --strip-all -R .comment -o "$OUT/$arch/pelmora" "$build/pelmora"
  check_static "$arch" "$OUT/$arch/pelmora"
  say "$arch: build-release/$arch/pelmora, $(stat -c %s "$OUT/$arch/pelmora") bytes"
}

# A release executable needs no loader and no shared library on the router, and keeps its
# relocation tables read-only after start (RELRO).
check_static() {
  local arch=$1 file=$2 machine
  machine=$(readelf -h "$file" | sed -n 's/^ *Machine: *//p')
  case $arch in
    aarch64) [[ $machine == AArch64 ]] || die "$file is for '$machine'" ;;
    x86_64) [[ $machine == *X86-64* ]] || die "$file is for '$machine'" ;;
  esac
  if readelf -lW "$file" | grep -qE '^ *(INTERP|DYNAMIC) '; then die "$file is not fully static"; fi
  readelf -lW "$file" | grep -qE '^ *GNU_RELRO ' || die "$file has no RELRO segment"
}

# ---------------------------------------------------------------------------------------------
# The Entware package

build_ipk() {
  rm -f "$OUT"/pelmora_*.ipk
  local ipk
  ipk=$("$ROOT/scripts/pack-ipk.sh" "$OUT/aarch64/pelmora" "$OUT") || die "packing the .ipk failed"
  say "build-release/$(basename "$ipk"), $(stat -c %s "$ipk") bytes"
}

# ---------------------------------------------------------------------------------------------

install_packages
mkdir -p "$OUT"
if wants aarch64 || wants x86_64; then fetch_curl_source; fi
for arch in aarch64 x86_64; do
  wants "$arch" || continue
  mkdir -p "$OUT/$arch"
  build_curl "$arch"
  build_pelmora "$arch"
done
if wants ipk; then build_ipk; fi
