// Keeps the GUI library non-empty while its subsystems grow.
namespace hv { int gui_library_anchor = 0; }
