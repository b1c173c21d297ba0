#!/usr/bin/env bash
# Signs a release package with minisign, writing PACKAGE.minisig beside it.
# Usage: scripts/sign-package.sh SECRET_KEY PACKAGE
# The secret key stays with the release manager; it is never kept in this repository.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "Usage: $0 SECRET_KEY PACKAGE" >&2
  exit 2
fi
secret_key=$1
package=$2
name=$(basename "$package")
if [[ ! "$name" =~ ^sortbay-[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]+)?-linux-[A-Za-z0-9_]+\.tar\.gz$ ]]; then
  echo "Not a Sortbay package name: $name" >&2
  exit 2
fi
# The trusted comment is the package's file name, and nothing else: the updater stores a
# package only when its signature names exactly the file it expects for that version.
minisign -S -s "$secret_key" -m "$package" -x "$package.minisig" -t "$name"
