#!/usr/bin/env bash
# Installs the Debian packages Sortbay needs to build, test and run, skipping those already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libicu-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  trash-cli libglib2.0-bin xdg-utils
  libimgui-dev libstb-dev libglfw3-dev libgl-dev libfontconfig-dev libfreetype-dev fonts-dejavu-core
  # A small CJK font, found through fontconfig like any other (none is bundled): the tests of
  # names in scripts that the other fonts lack run with it instead of skipping.
  fonts-wqy-microhei
  xvfb xauth xdotool imagemagick x11-utils libgl1-mesa-dri
  libcurl4-openssl-dev libsodium-dev libarchive-dev minisign librsvg2-bin desktop-file-utils hyperfine
  # Access control lists: read by the checks of who may write the data folder and the installed
  # copy; the tests set them with setfacl.
  libacl1-dev acl
  # The tests of the updater, of runs and of undos cut them off at an exact system call.
  strace
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
