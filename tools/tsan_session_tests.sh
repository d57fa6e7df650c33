#!/usr/bin/env bash
# Builds the session-thread tests with ThreadSanitizer (in build-tsan) and runs
# them: the session life cycle (DISCONNECT/CONNECT in every phase, lost
# streams, shut-down during a re-login), the live video pipeline and the
# session buttons, the window picture handed between threads, the wait
# objects, the windows' device requests beside the GUI thread (the main
# window's, the configuration sheet's pages' and the dialogs'), the settings
# several threads share (address, port, host name, selected channel, snapshot
# and record folders, alarm sound file, the last device's MAC, the device's
# MAC text, the linked devices and their R.E.T.R state), the command
# client's requests and stops, the connect worker beside another thread's
# request, the recorders (manual and alarm recording beside the frame
# hand-off, on slow and stalled disks), and the program's start and end.
# Any data race fails the run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="${TSAN_BUILD:-$ROOT/build-tsan}"
TESTS=(test_session_lifecycle test_video_pipeline test_session_buttons test_frame_presenter test_sync
       test_shared_session_state test_name_lookup_stop test_main_window_requests test_sheet_requests test_sheet_apply
       test_cgi_client test_firmware_upgrade test_recorders test_app_lifecycle)
cmake -S "$ROOT" -B "$DIR" -G Ninja -DHV_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The skin generator runs during the build; it is built with the same
# sanitizer, and what it reports (inside Qt's painting) is not under test here.
TSAN_OPTIONS="report_bugs=0" cmake --build "$DIR" -j "${JOBS:-$(nproc)}" --target "${TESTS[@]}" SimDevice skin program_data
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/tsan.supp ${TSAN_OPTIONS:-}"
for t in "${TESTS[@]}"; do
  echo "== $t"
  "$DIR/tests/$t"
done
