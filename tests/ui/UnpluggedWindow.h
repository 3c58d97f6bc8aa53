#pragma once

#include "app/MainWindow.h"
#include "tests/InProcessUnit.h"
#include "ui/MainWindowComponent.h"

/** The real window and its controller, on the in-process unit, unplugged.
    Built and destroyed in the program's order: the window goes before the
    component. Message thread only. */
struct UnpluggedWindow
{
    explicit UnpluggedWindow (FirmwarePackage::Kind kind = FirmwarePackage::Kind::release)
        : controller (&unit.manager, &unit.items, kind) {}

    InProcessUnit unit { false };
    Controller controller;
    MainWindowComponent component { &controller };
    MainWindow window { &component };
};
