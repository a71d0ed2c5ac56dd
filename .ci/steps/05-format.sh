#!/usr/bin/env bash
# Every C++ source is laid out as .clang-format says: clang-format (Debian's,
# 14) would change nothing. On failure the files to run it on are printed.
set -euo pipefail
cd "$(dirname "$0")/../.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
bad=()
for f in "${sources[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "format: clang-format would change ${#bad[@]} file(s); run: clang-format -i ${bad[*]}" >&2
  exit 1
fi
echo "format: ${#sources[@]} C++ sources as .clang-format lays them out"
