#!/usr/bin/env bash
# Fails if the binary interface of librowpack.so differs from the committed
# baseline abi/librowpack.abi in any way abidiff reports.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash abi/check_abi.sh build/ci-abi
