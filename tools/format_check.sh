#!/bin/bash
# Checks that every C++ source of the checkout is formatted as .clang-format
# says, and names each one that is not (with clang-format's own lines for
# what it would change). Exit status 0 when all are, 1 otherwise.
#
#   tools/format_check.sh          check
#   tools/format_check.sh --count  also print how many lines of the tree
#                                  clang-format would change
#
# clang-format 14 is the version the style was measured with: another one
# formats some lines differently, so it is refused. CLANG_FORMAT names the
# program when it is not clang-format-14 or clang-format on the path.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
cd "$src"

cf="${CLANG_FORMAT:-}"
if [[ -z "$cf" ]]; then
  cf=clang-format
  command -v clang-format-14 >/dev/null && cf=clang-format-14
fi
if ! command -v "$cf" >/dev/null; then
  echo "format: $cf not found (install clang-format, version 14)" >&2
  exit 1
fi
if ! "$cf" --version | grep -q "version 14\."; then
  echo "format: $("$cf" --version) is not clang-format 14, the version the style is measured with" >&2
  exit 1
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi

if [[ "${1:-}" == "--count" ]]; then
  changed=0
  for f in "${files[@]}"; do
    n=$("$cf" --style=file "$f" | diff "$f" - | grep -c '^<' || true)
    changed=$((changed + n))
  done
  echo "format: clang-format would change $changed lines in ${#files[@]} files"
fi

status=0
"$cf" --style=file --dry-run --Werror "${files[@]}" || status=1
if ((status)); then
  echo "format: some sources differ from .clang-format; see the lines above" >&2
fi
exit $status
