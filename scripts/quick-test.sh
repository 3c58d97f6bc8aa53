#!/usr/bin/env bash
# For day-to-day work: builds the test suite and runs the host tests alone
# (label host), without the virtual machine, the sanitizer builds, the fuzzers
# or Windows. Arguments go to CTest, e.g. scripts/quick-test.sh -R Controller.
# scripts/test.sh remains the whole suite, which CI runs.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zarvik_install_missing "${ZARVIK_RUN_PACKAGES[@]}" "${ZARVIK_TEST_PACKAGES[@]}"
zarvik_timed "build" zarvik_build "$ZARVIK_BUILD" -- zarvik_tests
zarvik_timed "host tests" zarvik_with_display ctest --test-dir "$ZARVIK_BUILD" --output-on-failure -j "$(nproc)" -L host "$@"
