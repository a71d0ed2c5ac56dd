#!/usr/bin/env bash
# Builds the tool and its command-line tests with ThreadSanitizer and runs the
# batch-mode tests (many files on many threads, each with codecs of its own):
# any data race in the tool or the library fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset tsan && cmake --build --preset tsan && ctest --preset tsan
