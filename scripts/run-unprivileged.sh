#!/usr/bin/env bash
# Runs the test program once more as the unprivileged user nobody, from a copy that user can
# read, with a home and a temporary folder of its own. Under root the tests that need a
# permission failure skip themselves; this run gives them one. Exits 77 (skipped) when not
# run as root, since the normal run has covered them then.
set -euo pipefail

tests=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "Not root: every test already ran unprivileged."
  exit 77
fi

user_id=65534
# Under /tmp whatever TMPDIR says, since root's own temporary folder may be closed to others.
work=$(mktemp -d /tmp/sortbay-unprivileged-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$tests" "$work/sortbay_tests"
chmod 755 "$work/sortbay_tests"
mkdir "$work/home" "$work/tmp"
chown "$user_id:$user_id" "$work/home" "$work/tmp"

cd "$work/home"
env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work/home" TMPDIR="$work/tmp" \
  setpriv --reuid="$user_id" --regid="$user_id" --clear-groups \
  "$work/sortbay_tests" --gtest_brief=1
