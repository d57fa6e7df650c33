#pragma once
// The File Path page: the client's own record folder, snapshot folder (both
// chosen with the folder picker CDlgGetPath) and alarm sound file. The paths
// are only ever used as folders and a sound file; the sheet stores them in
// the settings at APPLY.
#include <functional>
#include <string>

#include "config/property_page.h"

enum RecordPageIds : int {
    IDC_PATH_RECORD = 1040,
    IDC_PATH_SNAPSHOT = 1041,
    IDC_PATH_SOUND = 1042,
    IDC_PATH_RECORD_MODIFY = 1314,
    IDC_PATH_SNAPSHOT_MODIFY = 1315,
    IDC_PATH_SOUND_MODIFY = 1316,
    IDC_PATH_SOUND_LABEL = 20031,
};

// A path as the settings may hold it: control characters (line breaks
// included) are dropped, so a path can never add a line to "Setting.ini".
std::string CleanPathText(const std::string& path);

class RecordPage : public CPropertyPage {
    Q_OBJECT
public:
    RecordPage();
    void OnInitDialog() override;
    bool UpdateData() override;

    void OnModifyRecord();
    void OnModifySnapshot();
    void OnModifySound();

    // The folder picker (CDlgGetPath, opened on `folder`); true on OK with
    // the chosen folder in `folder`. Tests replace it.
    std::function<bool(std::string& folder)> m_pickFolder;
    // The sound-file chooser (empty: none chosen). Tests replace it.
    std::function<std::string(const std::string& current)> m_pickSoundFile;

    // Filled by the main window before the sheet is created.
    std::string m_strRecordPath, m_strSnapshotPath, m_strTriggerWavPath;

private:
    void ReadPaths();
};
