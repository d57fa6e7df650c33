namespace simdevice { int anchor = 0; }
