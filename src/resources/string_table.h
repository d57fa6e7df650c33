#pragma once
// The string table: the client's message texts by id (4001-4117).

namespace res {

// The text of `id`, or "" when the table has none.
const char* LoadString(int id);

constexpr int IDS_READ_DESKTOP_PATH_ERROR = 4056;
constexpr int IDS_SEND_COMMAND_TIMEOUT = 4064;
constexpr int IDS_USERNAME_OR_PASSWORD_NOT_CORRECT = 4081;
constexpr int IDS_CONNECT_VIDEO_SERVER_FIRST = 4085;
constexpr int IDS_OPEN_CTRL_FILE_FAILED = 4094;
constexpr int IDS_EXECUTE_PLAYER_FAILED = 4098;
constexpr int IDS_EXECUTE_PLAYER_FAILED2 = 4108;

}  // namespace res
