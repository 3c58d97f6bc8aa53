# The Windows build under Wine: the real executable opens its window on the
# display, and the installer installs and uninstalls it silently. Where the
# system lists no display, the executable says why and ends; that test makes
# a prefix of its own, and opens no window.
if (CMAKE_CROSSCOMPILING)
    add_test (NAME WindowsUpdater.OpensItsWindowUnderWine
              COMMAND "${PROJECT_SOURCE_DIR}/tests/windows/window.sh" "$<TARGET_FILE:ZarvikUpdater>"
                      "${CMAKE_BINARY_DIR}/screenshots/window-under-wine.png")
    add_test (NAME WindowsInstaller.InstallsAndUninstallsSilently
              COMMAND "${PROJECT_SOURCE_DIR}/tests/windows/installer.sh" "${ZARVIK_INSTALLER}" "$<TARGET_FILE:ZarvikUpdater>")
    set_tests_properties (WindowsUpdater.OpensItsWindowUnderWine WindowsInstaller.InstallsAndUninstallsSilently
                          PROPERTIES LABELS windows TIMEOUT 300 RESOURCE_LOCK display ENVIRONMENT WINEDEBUG=-all)
    add_test (NAME WindowsUpdater.WithoutADisplaySaysWhyLogsItAndFails
              COMMAND "${PROJECT_SOURCE_DIR}/tests/windows/no-display.sh" "$<TARGET_FILE:ZarvikUpdater>")
    set_tests_properties (WindowsUpdater.WithoutADisplaySaysWhyLogsItAndFails
                          PROPERTIES LABELS windows TIMEOUT 300 ENVIRONMENT WINEDEBUG=-all)

    # The Wine prefix of the tests, in /tmp: tests/e2e/wine-solvane-update.sh
    # uses it in the virtual machine, which sees /tmp copy-on-write.
    string (MD5 zarvik_build_hash "${CMAKE_BINARY_DIR}")
    string (SUBSTRING "${zarvik_build_hash}" 0 10 zarvik_build_hash)
    set (ZARVIK_WINE_PREFIX "/tmp/zarvik-wine-${zarvik_build_hash}" CACHE PATH "The Wine prefix (WINEPREFIX) of the tests")

    # End to end through Wine's MIDI: in the virtual machine the executable
    # under Wine updates zarvik-sim (the host build's) in the Solvane form.
    # The machine loads the CPU, so it runs alone.
    if (TARGET zarvik-sim)
        add_test (NAME WindowsEndToEnd.wine-solvane-update
                  COMMAND "${PROJECT_SOURCE_DIR}/tests/vm/zarvik-vm" --quiet --timeout 1200 --
                          "${PROJECT_SOURCE_DIR}/tests/e2e/wine-solvane-update.sh" "$<TARGET_FILE:ZarvikUpdater>"
                          "$<TARGET_FILE:zarvik-sim>" "${ZARVIK_WINE_PREFIX}")
        set_tests_properties (WindowsEndToEnd.wine-solvane-update PROPERTIES
            LABELS "windows;e2e"
            TIMEOUT 1440
            RUN_SERIAL TRUE
            SKIP_REGULAR_EXPRESSION "zarvik-vm: no result:")
    endif()
endif()
