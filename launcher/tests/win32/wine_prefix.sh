# Sourced by the Wine test scripts: quiet Wine, no Mono or Gecko, 64-bit. Uses WINEPREFIX
# when it is set (a prefix made for the Windows tests), else makes a prefix of its own under
# a folder named after $1; `own_prefix` names that folder ("" when the prefix was given), for
# the script's cleanup to end its wineserver and remove it (wine_prefix_cleanup).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix="$(mktemp -d "/tmp/quillan-$1-wine.XXXXXX")"
  export WINEPREFIX="$own_prefix/prefix"
  wineboot -i >"$own_prefix/wineboot.log" 2>&1
  wineserver -w
fi

wine_prefix_cleanup() {
  if [ -n "$own_prefix" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$own_prefix"
  fi
}
