# The Debian package: made, checked by lintian, installed into the virtual
# machine's throw-away copy of this machine, started and purged.
if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test (NAME DebianPackage
              COMMAND "${PROJECT_SOURCE_DIR}/tests/package/package-test.sh" "${CMAKE_BINARY_DIR}" "${ZARVIK_PACKAGE_FILE}")
    set_tests_properties (DebianPackage PROPERTIES
        LABELS package
        TIMEOUT 1200
        RUN_SERIAL TRUE
        SKIP_REGULAR_EXPRESSION "zarvik-vm: no result:")
endif()

# The release gate of Firmware.cmake: configure-only runs of CMake in scratch
# folders under release-gate/, with images the generator makes there; a few
# seconds each. The gate is the same for every target, so a cross build
# leaves these to the build for this machine.
if (NOT CMAKE_CROSSCOMPILING)
    set (zarvik_gate_checks digests refuses accepts)
    set (zarvik_gate_names DigestsAreThoseOfTheGeneratedImages RefusesTheGeneratedTestFirmware AcceptsOtherValidImages)
    foreach (check name IN ZIP_LISTS zarvik_gate_checks zarvik_gate_names)
        add_test (NAME ReleaseGate.${name}
                  COMMAND "${PROJECT_SOURCE_DIR}/tests/cmake/release-gate.sh" ${check} "${PROJECT_SOURCE_DIR}"
                          "${CMAKE_BINARY_DIR}/release-gate/${check}" "$<TARGET_FILE:zarvik-firmware-gen>"
                          "$<TARGET_FILE:zarvik-firmware-check>" "${CMAKE_COMMAND}" "${CMAKE_GENERATOR}")
        set_tests_properties (ReleaseGate.${name} PROPERTIES LABELS release-gate TIMEOUT 120)
    endforeach()
endif()
