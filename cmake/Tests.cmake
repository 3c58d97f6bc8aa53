# The tests, by kind.

include (cmake/tests/HostTests.cmake)
include (cmake/tests/VirtualMachineTests.cmake)
include (cmake/tests/WineTests.cmake)
include (cmake/tests/PackageAndReleaseGateTests.cmake)
include (cmake/tests/LayerTests.cmake)
