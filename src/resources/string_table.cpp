/*
 * Looks up the client's fixed message texts by numeric id, with a binary search over a static
 * table kept in ascending id order; an id the table lacks yields an empty string rather than null,
 * so callers can always use the result as text.
 */
#include "resources/string_table.h"

#include <algorithm>
#include <iterator>

namespace res {

namespace {
// One row of the table: the id callers pass to LoadString and the text returned for it.
struct Entry {
    int id;
    const char* text;
};
// The client's message texts, by id.
const Entry kStrings[] = {
    {4001, "Account memory is not enough"},
    {4002, "Add the account is failed"},
    {4003, "Add the ftp site is failed"},
    {4004, "Apply setting is failed"},
    {4005, "Apply setting is successfully"},
    {4006, "Bind the connection is failed,please close dialog and try again"},
    {4008, "Cann't detect server!!"},
    {4009, "Can't read or create a CtrlFile.ini!!"},
    {4011, "change image quality is failed !!"},
    {4012, "Change System Config is failed"},
    {4014, "Connect error"},
    {4018, "Create record file is failed.Check your directory is correct or not"},
    {4022, "Edit the account is failed"},
    {4023, "Edit the ftp site is failed"},
    {4024, "Error"},
    {4025, "Error Occured While Rendering the Movie"},
    {4029, "Get config Error!! Please Try again!!"},
    {4031, "Get the index item is failed"},
    {4034, "It couldn't connect to device"},
    {4035, "It couldn't got the item data"},
    {4036, "It couldn't modify the Network setting"},
    {4037, "It couldn't select any data"},
    {4040, "Login error !!"},
    {4042, "Max user setting should not be empty"},
    {4043, "Max user should be 1 ~ 5"},
    {4044, "Need select a item form list"},
    {4045, "No item could be deleted"},
    {4046, "No item could be edited"},
    {4047, "Open firmware file is failed"},
    {4048, "Overwrite flash right now.It will take 1 ~ 2 minutes."},
    {4049, "password is wrong"},
    {4050, "Please select an item"},
    {4051, "Please input server command!"},
    {4052, "Please select a setting"},
    {4053, "Port number can't be out of range 1 ~ 65535,try again"},
    {4054, "Port number is wrong"},
    {4056, "Read DeskTop Path Error!!"},
    {4057, "Read Firmware file is failed"},
    {4059, "Receive data error"},
    {4061, "Reset to default is failed"},
    {4062, "Reset to default is successfully.It will take several seconds to finish reset process"},
    {4064, "Send command timeout"},
    {4065, "Send command to device is failed !!"},
    {4066, "Send the change resolution command is failed"},
    {4067, "The apply network setting is not changed"},
    {4069, "This account is that you login right now.It couldn't be delete"},
    {4077, "Upgrade firmware error"},
    {4079, "User name & ip address cant be empty,try again"},
    {4080, "username is wrong"},
    {4081, "Username or password is not correct"},
    {4084, "Web Server don't support this command!"},
    {4085, "You should connect the video server first"},
    {4086, "You should select a account before press delete button"},
    {4087, "You should select a account before press edit button"},
    {4088, "You should select a email address before press delete button"},
    {4089, "You should select a email address before press edit button"},
    {4090, "You should type the port number"},
    {4093, "It couldn't find this device command protocol"},
    {4094, "Open device control file is failed"},
    {4095, "PTZ number is not valid."},
    {4096, "Load alarm audio file is failed"},
    {4098, "Execuate player program is failed"},
    {4101, "PPPOE and DDNS should be enable at the same time.\nPlease confirm your setting again."},
    {4102, "Server connection type is not static mode.You couldn't change networking setting here."},
    {4103, "Please set file path at first time!"},
    {4104, "The size of backup file is wrong"},
    {4105, "Download file path is invalid."},
    {4106, "Download file is failed!"},
    {4107, "DVR doesn't contain the record data."},
    {4108, "Execuate player is failed"},
    {4109, "HDD is not exist"},
    {4110, "NO LIST DATA"},
    {4111, "The directory is not contain any firmware file.Check your path again."},
    {4112, "Title is limited to 6 characters."},
    {4113, "Execuating player is failed!"},
    {4115, "Wait a monent and retry again."},
    {4116, "Snapshot is failed,please check snapshot path is valid."},
    {4117, "Clear server log ?"},
};
}  // namespace

const char* LoadString(int id)
{
    // lower_bound needs kStrings sorted by ascending id with no duplicates; a row added out of
    // order makes lookups near it miss. It returns the first row whose id is not below `id`: for
    // 4007, which has no row, it lands on 4008.
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, int v) { return e.id < v; });
    // Covers both kinds of miss: an id above 4117 runs past the end, and a gap such as 4007 stops
    // on a row with a different id; either way the caller gets "".
    if (it == std::end(kStrings) || it->id != id) return "";
    return it->text;
}

}  // namespace res
