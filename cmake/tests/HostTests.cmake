# The host suite: one GoogleTest binary whose main owns JUCE's runtime. In a
# cross build the same binary runs under Wine (label windows).

enable_testing()
include (GoogleTest)

# Debian ships GoogleTest built for Linux and as source: a cross build compiles the source.
if (CMAKE_CROSSCOMPILING)
    add_subdirectory (/usr/src/googletest/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
else()
    find_package (GTest REQUIRED)
endif()

file (GLOB_RECURSE zarvik_test_sources CONFIGURE_DEPENDS tests/*.cpp)

# Platform test code: one file per operating system in native/ folders.
list (FILTER zarvik_test_sources EXCLUDE REGEX "/native/[^/]+_[A-Za-z]+\\.cpp$")
file (GLOB_RECURSE zarvik_test_native_sources CONFIGURE_DEPENDS tests/*_${zarvik_platform}.cpp)
list (APPEND zarvik_test_sources ${zarvik_test_native_sources})

# What only Linux has: its MIDI stack, its processes and signals, its packaging.
if (NOT zarvik_platform STREQUAL "Linux")
    list (FILTER zarvik_test_sources EXCLUDE REGEX "/(midi|control)/Alsa[^/]*\\.cpp$|/app/PackagingTests\\.cpp$|/TestUtilitiesTests\\.cpp$")
endif()

add_executable (zarvik_tests ${zarvik_test_sources})
target_include_directories (zarvik_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries (zarvik_tests PRIVATE zarvik_app zarvik_simulator GTest::gtest)
# The build's image list, which a test checks against the unit's table.
string (REPLACE ";" "," zarvik_build_images "${ZARVIK_IMAGES}")
string (REPLACE ";" "," zarvik_build_image_processors "${ZARVIK_IMAGE_PROCESSORS}")
target_compile_definitions (zarvik_tests PRIVATE
    ZARVIK_APP_PATH="$<TARGET_FILE:ZarvikUpdater>"
    ZARVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZARVIK_BUILD_IMAGES="${zarvik_build_images}"
    ZARVIK_BUILD_IMAGE_PROCESSORS="${zarvik_build_image_processors}")
zarvik_strict_warnings (zarvik_tests)

# The Windows input's test reads the process's working set.
if (zarvik_platform STREQUAL "Windows")
    target_link_libraries (zarvik_tests PRIVATE psapi)
endif()

# Suites that open windows and take the keyboard focus, or type and click
# through the X server: they share one display, so they run one at a time.
set (zarvik_window_suites
    MainWindowComponentTest.*:UpdateClickTest.*:TestFirmwareWindow.*:MainWindowComponentConcurrency.*:RealInputTest.*
    :ApplicationTest.*:ApplicationQuitTest.*:ApplicationInstances.*:*ApplicationSignals.*)
string (REPLACE ";" "" zarvik_window_suites "${zarvik_window_suites}")

set (zarvik_test_properties TIMEOUT 300)

# The host suite, labelled host: what scripts/quick-test.sh runs.
if (NOT CMAKE_CROSSCOMPILING)
    list (APPEND zarvik_test_properties LABELS host)
endif()

# A Windows build's tests run under Wine (the toolchain's emulator), all with
# the label windows. Wine's debug channels stay quiet: its MIDI trace reads
# past the end of 1- and 2-byte buffers.
if (CMAKE_CROSSCOMPILING)
    list (APPEND zarvik_test_properties LABELS windows ENVIRONMENT WINEDEBUG=-all)

    # Left out under Wine: the artwork tool, which developers run on Linux (Wine
    # lacks its font), the tests that type through xdotool from inside the
    # process or raise POSIX signals, and the application tests that answer a
    # message box: the application asks for the system's own boxes, which on
    # Windows are not JUCE windows that the tests can find and press.
    set (zarvik_suites_left_out ":ArtworkTool.*")
    string (CONCAT zarvik_window_suites_left_out
            ":RealInputTest.*:ApplicationTest.TheSolvaneForm*:ApplicationTest.QuittingDuringAnUpdate*"
            ":ApplicationTest.AnUnpluggedUnit*:ApplicationTest.WithTestFirmwareAUnitWithout*:ApplicationTest.APackageOfAMultipleOf20*"
            ":ApplicationQuitTest.ConfirmingTheQuestion*")
endif()

# Discovery runs at test time, so a display (Xvfb) is only needed then.
gtest_discover_tests (zarvik_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_FILTER "-${zarvik_window_suites}${zarvik_suites_left_out}"
    PROPERTIES ${zarvik_test_properties})
gtest_discover_tests (zarvik_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_FILTER "${zarvik_window_suites}-${zarvik_window_suites_left_out}"
    PROPERTIES ${zarvik_test_properties} RESOURCE_LOCK display)

target_link_libraries (zarvik_tests PRIVATE zarvik_simulator)

# The picture tests run the artwork tool and compare what it paints with resources/.
add_dependencies (zarvik_tests zarvik-artwork)
target_compile_definitions (zarvik_tests PRIVATE ZARVIK_ARTWORK_TOOL="$<TARGET_FILE:zarvik-artwork>")
target_link_libraries (zarvik_tests PRIVATE zarvik_sim_report)

# The app tests run the application's classes, check the Windows icon the build
# makes and start the executable itself, and the window harness.
target_link_libraries (zarvik_tests PRIVATE zarvik_app)
target_compile_definitions (zarvik_tests PRIVATE
    ZARVIK_WINDOWS_ICON="${ZARVIK_WINDOWS_ICON}"
    ZARVIK_WINDOWS_RC="${ZARVIK_WINDOWS_RC}"
    ZARVIK_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies (zarvik_tests zarvik_windows_icon ZarvikUpdater zarvik-window-harness)
target_compile_definitions (zarvik_tests PRIVATE ZARVIK_HARNESS_PATH="$<TARGET_FILE:zarvik-window-harness>")
if (TARGET zarvik_desktop_icons)
    add_dependencies (zarvik_tests zarvik_desktop_icons)
endif()

# Tests that start zarvik-sim, the simulated unit on the sequencer, as a program.
if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_dependencies (zarvik_tests zarvik-sim)
    target_compile_definitions (zarvik_tests PRIVATE ZARVIK_SIM_PATH="$<TARGET_FILE:zarvik-sim>")
endif()
