#!/usr/bin/env bash
# Formats one generated manual page the way man does and fails on any warning
# or on a template value left unfilled.
#   check-page.sh GROFF PAGE
set -euo pipefail
groff=$1
page=$2

if grep -n '@[A-Z_][A-Z0-9_]*@' "$page"; then
  echo "FAIL: $page holds a template value that was never filled in" >&2
  exit 1
fi
if [[ -z $groff || $groff == *NOTFOUND ]]; then
  echo "SKIP: groff is not installed, so $page cannot be formatted"
  exit 77
fi
warnings=$("$groff" -man -Tutf8 -ww -z "$page" 2>&1)
if [[ -n $warnings ]]; then
  printf 'FAIL: groff warns about %s:\n%s\n' "$page" "$warnings" >&2
  exit 1
fi
echo "ok: $page formats without warnings"
