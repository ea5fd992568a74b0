#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build, the tests and the benchmarks need.
# Safe to rerun: only missing packages are installed. Extra package names
# given as arguments are installed too (scripts/fuzz.sh adds its compiler).
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libdeflate-dev libzstd-dev liblz4-dev liburing-dev nlohmann-json3-dev libfmt-dev libgtest-dev
  zlib1g-dev
  gzip zstd lz4 libdeflate-tools
  groff-base dpkg-dev binutils file
  python3-jsonschema
  e2fsprogs xfsprogs btrfs-progs exfatprogs exfat-fuse ntfs-3g fuse2fs fuse3 sshfs openssh-server openssh-client
  util-linux attr acl strace ninja-build
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
