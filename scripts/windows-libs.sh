#!/usr/bin/env bash
# Builds the static Windows libraries the Windows build links (libcurl with Schannel,
# libsodium, brotli, qrcodegen, GoogleTest) from Debian's source packages, with the
# MinGW-w64 cross compilers, and lays the header-only libraries (nlohmann-json, toml++,
# cpp-httplib) beside them. Prints the prefix's path on its last line.
#
# The sources come through a private APT configuration under the cache folder (its own
# deb-src list, package lists and caches): the system's own sources are left alone.
# A prefix is kept per set of source versions, compiler and this script, under
# .cache/windows-libs/<key>/prefix, so only the first build of a given set pays.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cache="${QUILLAN_WINDOWS_LIBS_CACHE:-$here/.cache/windows-libs}"
jobs="${QUILLAN_JOBS:-$(nproc)}"
HOST=x86_64-w64-mingw32
CC="$HOST-gcc-posix"
CXX="$HOST-g++-posix"
AR="$HOST-gcc-ar-posix"
RANLIB="$HOST-gcc-ranlib-posix"

# Debian source package names.
SOURCES=(curl libsodium brotli qr-code-generator googletest cpp-httplib)

# ---- private APT configuration --------------------------------------------------------
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$apt_dir/preferences.d"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
cat > "$apt_dir/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
LIST
APT_OPTS=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::Etc::preferencesparts=$apt_dir/preferences.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::archives=$apt_dir/cache/archives"
  -o "APT::Sandbox::User=root"
  -o "Debug::NoLocking=1"
)

# The source lists are read again when they are older than a day (or missing).
if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null | head -1)" ]; then
  apt-get "${APT_OPTS[@]}" -qq update
fi

all_versions() {
  apt-cache "${APT_OPTS[@]}" showsrc "$1" 2>/dev/null |
    awk '/^Package: /{p=$2} /^Version: /{if (p==pkg) print $2}' pkg="$1" | sort -Vru
}
src_version() { all_versions "$1" | head -1; }
versions=""
for s in "${SOURCES[@]}"; do
  v="$(src_version "$s")"
  [ -n "$v" ] || { echo "windows-libs: no source package $s in the private source list" >&2; exit 1; }
  versions+="$s $v"$'\n'
done
headers_versions="$(dpkg-query -W -f='${Package} ${Version}\n' nlohmann-json3-dev libtomlplusplus-dev)"
key="$( { printf '%s' "$versions$headers_versions"; "$CXX" --version | head -1; cat "$0"; } | sha256sum | cut -c1-16)"
prefix="$cache/$key/prefix"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

started=$SECONDS
work="$cache/$key/work"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
printf '%s%s\n' "$versions" "$headers_versions" > "$prefix/versions.txt"

# Downloads and unpacks one source package (with Debian's patches applied) into $work/<name>.
# Tries the archive's versions newest first: a mirror may lack the files of one of them. A
# package whose Debian part cannot be had but whose upstream tarball can is unpacked from the
# upstream tarball alone (and said so in versions.txt).
fetch() {
  local name="$1" version dsc orig
  local dl="$work/download-$name"
  mkdir -p "$dl"
  for version in $(all_versions "$name"); do
    rm -f "$dl"/*
    if (cd "$dl" && apt-get "${APT_OPTS[@]}" -qq source --download-only "$name=$version" >/dev/null 2>&1); then
      dsc="$dl/${name}_${version#*:}.dsc"
      dpkg-source --no-check -x "$dsc" "$work/$name" >/dev/null
      echo "$name $version" >> "$prefix/versions-used.txt"
      return 0
    fi
    orig="$(ls "$dl/${name}_"*.orig.tar.* 2>/dev/null | head -1 || true)"
    if [ -n "$orig" ]; then
      mkdir -p "$work/$name"
      tar -xf "$orig" -C "$work/$name" --strip-components=1
      echo "$name $version (upstream tarball only: the Debian part was not to be had)" >> "$prefix/versions-used.txt"
      return 0
    fi
  done
  echo "windows-libs: could not download the source of $name" >&2
  return 1
}

cmake_cross=(
  -G Ninja
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX"
  -DCMAKE_AR="$(command -v "$AR")" -DCMAKE_RANLIB="$(command -v "$RANLIB")"
  -DCMAKE_RC_COMPILER="$HOST-windres"
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_FIND_ROOT_PATH="/usr/$HOST"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
)

build_curl() {
  fetch curl
  # HTTP and HTTPS only, TLS through Schannel (Windows' own certificate store and TLS).
  cmake -S "$work/curl" -B "$work/curl/out" "${cmake_cross[@]}" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DENABLE_MANUAL=OFF -DCURL_DISABLE_PROGRESS_METER=ON -DENABLE_UNIX_SOCKETS=OFF >/dev/null
  cmake --build "$work/curl/out" -j "$jobs" --target libcurl >/dev/null
  cmake --install "$work/curl/out" >/dev/null
}

build_sodium() {
  fetch libsodium
  # Debian's source is upstream's git tree: the configure script is made first.
  (cd "$work/libsodium" && { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } &&
    ./configure -q --host=$HOST --prefix="$prefix" --disable-shared --enable-static \
      --disable-pie --disable-ssp CC="$CC" AR="$AR" RANLIB="$RANLIB" >/dev/null &&
    make -s -C src/libsodium -j "$jobs" >/dev/null 2>&1 &&
    make -s -C src/libsodium install >/dev/null)
}

build_brotli() {
  fetch brotli
  cmake -S "$work/brotli" -B "$work/brotli/out" "${cmake_cross[@]}" -DBROTLI_DISABLE_TESTS=ON >/dev/null
  cmake --build "$work/brotli/out" -j "$jobs" --target brotlicommon-static brotlidec-static brotlienc-static >/dev/null
  for l in common dec enc; do
    cp "$work/brotli/out/libbrotli$l-static.a" "$prefix/lib/libbrotli$l.a"
  done
  cp -r "$work/brotli/c/include/brotli" "$prefix/include/"
}

build_qrcodegen() {
  fetch qr-code-generator
  mkdir -p "$prefix/include/qrcodegen" "$work/qrcodegen-out"
  "$CXX" -std=c++17 -O2 -c "$work/qr-code-generator/cpp/qrcodegen.cpp" -o "$work/qrcodegen-out/qrcodegen.o"
  "$AR" rcs "$prefix/lib/libqrcodegencpp.a" "$work/qrcodegen-out/qrcodegen.o"
  cp "$work/qr-code-generator/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/"
}

build_googletest() {
  fetch googletest
  cmake -S "$work/googletest" -B "$work/googletest/out" "${cmake_cross[@]}" -DBUILD_GMOCK=OFF \
    -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work/googletest/out" -j "$jobs" >/dev/null
  cmake --install "$work/googletest/out" >/dev/null
}

headers() {
  # Header-only libraries: the same versions as this machine's build uses, architecture-free.
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/include/toml++ "$prefix/include/"
  # Debian's packaged httplib.h is split from a compiled library; upstream's single header
  # in the source package is the header-only form.
  fetch cpp-httplib
  cp "$work/cpp-httplib/httplib.h" "$prefix/include/"
}

log="$cache/$key/build.log"
echo "windows-libs: building into $prefix (log: $log)" >&2
pids=()
for step in build_curl build_sodium build_brotli build_qrcodegen build_googletest headers; do
  ( set -e; $step ) >"$log.$step" 2>&1 &
  pids+=("$!:$step")
done
failed=0
for entry in "${pids[@]}"; do
  if ! wait "${entry%%:*}"; then
    echo "windows-libs: ${entry#*:} failed:" >&2
    tail -30 "$log.${entry#*:}" >&2
    failed=1
  fi
done
cat "$log".* > "$log" 2>/dev/null || true
rm -f "$log".*
((failed == 0)) || exit 1
rm -rf "$work"
touch "$prefix/.complete"
echo "windows-libs: built in $((SECONDS - started)) s" >&2
echo "$prefix"
