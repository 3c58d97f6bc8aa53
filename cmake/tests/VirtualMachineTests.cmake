# The tests on the kernel's MIDI stack (suites AlsaKernel*) skip on a machine
# without a sequencer; these tests run them inside a small virtual machine
# (tests/vm/zarvik-vm) whose kernel has the ALSA sequencer, virtual raw MIDI
# cards and a virtual USB bus. A guest that does not boot or a command that
# runs past its time gives no result: CTest shows such a test as skipped, not
# failed, and scripts/test.sh stops on it.
if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set (ZARVIK_VM "${PROJECT_SOURCE_DIR}/tests/vm/zarvik-vm")

    # zarvik_vm_test (NAME SECONDS LABELS COMMAND...): COMMAND in the virtual
    # machine, stopped after SECONDS; CTest allows for the boot on top. The
    # virtual machine loads the CPU: it runs alone, so it slows no timed test.
    function (zarvik_vm_test name seconds labels)
        add_test (NAME ${name} COMMAND "${ZARVIK_VM}" --virmidi 1 --quiet --timeout ${seconds} -- ${ARGN})
        math (EXPR ctest_seconds "${seconds} + 240")
        set_tests_properties (${name} PROPERTIES
            LABELS "${labels}"
            TIMEOUT ${ctest_seconds}
            RUN_SERIAL TRUE
            SKIP_REGULAR_EXPRESSION "zarvik-vm: no result:")
    endfunction()

    zarvik_vm_test (AlsaKernelTestsInVirtualMachine 500 alsa
                    "$<TARGET_FILE:zarvik_tests>" --gtest_filter=AlsaKernel*)

    # End to end: the real updater and zarvik-sim in the virtual machine, on
    # its own X display, driven with real X input events. Each scenario is
    # one script of tests/e2e; the full update takes two minutes or more,
    # as the load beside the emulated machine allows.
    foreach (scenario detection solvane-update unplug full-update update-check)
        zarvik_vm_test (EndToEnd.${scenario} 3600 "alsa;e2e"
                        "${PROJECT_SOURCE_DIR}/tests/e2e/${scenario}.sh"
                        "$<TARGET_FILE:ZarvikUpdater>" "$<TARGET_FILE:zarvik-sim>")
    endforeach()

    # A release build, as users get it, against a unit whose update mode
    # answers nothing: a second build of the updater alone, with a stand-in
    # release that the release gate takes (tests/cmake/stand-in-release.sh).
    # It is made once, before the scenario, on both cores.
    set (zarvik_stand_in "${CMAKE_BINARY_DIR}/stand-in-release")
    add_test (NAME StandInRelease.BuildsTheUpdaterWithImagesTheReleaseGateTakes
              COMMAND "${PROJECT_SOURCE_DIR}/tests/cmake/stand-in-release.sh" "${PROJECT_SOURCE_DIR}" "${zarvik_stand_in}"
                      "$<TARGET_FILE:zarvik-firmware-gen>" "${CMAKE_COMMAND}"
                      "${CMAKE_GENERATOR}" "${CMAKE_BUILD_TYPE}" "${CMAKE_C_COMPILER}" "${CMAKE_CXX_COMPILER}")
    set_tests_properties (StandInRelease.BuildsTheUpdaterWithImagesTheReleaseGateTakes PROPERTIES
        LABELS "alsa;e2e"
        TIMEOUT 1800
        RUN_SERIAL TRUE
        FIXTURES_SETUP zarvik_stand_in_release)
    zarvik_vm_test (EndToEnd.release-update 3600 "alsa;e2e"
                    "${PROJECT_SOURCE_DIR}/tests/e2e/release-update.sh"
                    "${zarvik_stand_in}/ZarvikUpdater_artefacts/$<CONFIG>/$<TARGET_FILE_NAME:ZarvikUpdater>"
                    "$<TARGET_FILE:zarvik-sim>" "${zarvik_stand_in}/release")
    set_tests_properties (EndToEnd.release-update PROPERTIES FIXTURES_REQUIRED zarvik_stand_in_release)

    # The fault matrix runs its cases one after another in one machine and
    # checks the README's table of them. At 35 to 45 minutes it is left out of
    # scripts/test.sh unless ZARVIK_FAULT_MATRIX=1 (label "matrix").
    zarvik_vm_test (EndToEnd.fault-matrix 3600 "alsa;e2e;matrix"
                    "${PROJECT_SOURCE_DIR}/tests/e2e/fault-matrix.sh"
                    "$<TARGET_FILE:ZarvikUpdater>" "$<TARGET_FILE:zarvik-sim>")

    # The ThreadSanitizer pass reruns what matches "Concurrency": there the
    # kernel's concurrency tests run in the virtual machine on their own.
    if (ZARVIK_SANITIZER STREQUAL "thread")
        zarvik_vm_test (AlsaKernelConcurrencyInVirtualMachine 500 alsa
                        env "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1"
                        "$<TARGET_FILE:zarvik_tests>" --gtest_filter=AlsaKernelConcurrency*)
    endif()
endif()
