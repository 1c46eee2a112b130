# Sourced by scripts/mingw-libs and scripts/linux-libs: the pinned Debian
# source packages that they build, downloaded through apt with a source list
# of the project's own (scripts/debian-sources.in: Release files checked
# against Debian's archive keys, the files against their hashes), each .dsc
# checked against its pinned SHA-256 and unpacked by dpkg-source, which checks
# the tarballs against the .dsc and applies Debian's patches.
#
# The caller sets SOURCES ("package version sha256-of-dsc" entries), downloads
# (the folder that keeps the source packages between runs) and work (this
# run's scratch folder), and runs under set -euo pipefail.
debian_source_list=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/debian-sources.in

# The machine's mirror of a Debian suite, from apt's own configuration.
mirror_of() {
  local uri
  uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null | awk -v suite="$1" '$2 == suite { print $1; exit }')
  [ -n "$uri" ] || { echo "apt has no mirror for Debian's $1 suite" >&2; exit 1; }
  echo "$uri"
}

# xz-utils 5.6.0 and 5.6.1 carry a backdoor in their release tarballs: never
# built, whatever a pin says.
refuse_known_bad() {  # PACKAGE VERSION
  local upstream=${2#*:}  # no epoch,
  upstream=${upstream%-*}  # no Debian revision,
  upstream=${upstream%%[+~]*}  # no repack or pre-release suffix
  if [ "$1" = xz-utils ] && { [ "$upstream" = 5.6.0 ] || [ "$upstream" = 5.6.1 ]; }; then
    echo "xz-utils $2 is a release with a backdoor (5.6.0 and 5.6.1): refused" >&2
    exit 1
  fi
}

# Downloads the pinned source packages that $downloads lacks, through an apt
# configuration of its own (the source list above, index and cache folders in $work).
download_sources() {
  local apt=$work/apt wanted=() entry package version
  for entry in "${SOURCES[@]}"; do
    read -r package version _ <<< "$entry"
    refuse_known_bad "$package" "$version"
    [ -f "$downloads/${package}_${version#*:}.dsc" ] || wanted+=("$package=$version")
  done
  [ ${#wanted[@]} -gt 0 ] || return 0
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" "$downloads"
  sed -e "s|@DEBIAN@|$(mirror_of bookworm)|" -e "s|@DEBIAN_SECURITY@|$(mirror_of bookworm-security)|" \
    "$debian_source_list" > "$apt/sources/kadrix.sources"
  local apt_options=(-q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User="$(id -un)")
  echo "downloading ${wanted[*]}" >&2
  apt-get "${apt_options[@]}" update >&2
  (cd "$downloads" && apt-get "${apt_options[@]}" source --download-only --only-source "${wanted[@]}" >&2)
}

# Checks the pinned .dsc and unpacks the package into $work/src; prints the folder.
unpack() {  # PACKAGE VERSION SHA256
  local package=$1 version=$2 sha256=$3
  local dsc=$downloads/${package}_${version#*:}.dsc
  refuse_known_bad "$package" "$version"
  if ! echo "$sha256  $dsc" | sha256sum --check --quiet >&2; then
    rm -f "$dsc"
    echo "$dsc is not the pinned source package" >&2
    exit 1
  fi
  mkdir -p "$work/src"
  if ! dpkg-source -x "$dsc" "$work/src/$package" > "$work/unpack.log" 2>&1; then
    cat "$work/unpack.log" >&2
    exit 1
  fi
  echo "$work/src/$package"
}
