#pragma once
// "CtrlFile.ini": the serial-command macros of the device types.

// Reads "CtrlFile.ini" from the program folder into AppGlobals; shows 4094
// "Open device control file is failed" and returns 0 when it cannot be read.
int LoadCtrlFile();
// Binds the loaded devices to the device types by name.
int BindCtrlFileDevices();
