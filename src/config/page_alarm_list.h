#pragma once
// AlarmDataPage ("Alarm List"): the local alarm recordings listed in
// "AlarmData.dat"; delete entries, clear the list, play a recording with the
// player program.
#include <QString>
#include <string>
#include <vector>

#include "config/property_page.h"
#include "kernel/types.h"

class ReportList;
class QLineEdit;

constexpr int IDC_ALARMLIST_LIST = 1364;
constexpr int IDC_ALARMLIST_PATH = 1040;
constexpr int IDC_ALARMLIST_PLAY = 1367;
constexpr int IDC_ALARMLIST_DELETE = 1068;
constexpr int IDC_ALARMLIST_CLEAR = 1365;
constexpr int IDC_ALARMLIST_REFRESH = 1311;

class AlarmDataPage : public CPropertyPage {
    Q_OBJECT
public:
    AlarmDataPage() : CPropertyPage("Alarm List", 301) {}
    void OnInitDialog() override;
    bool OnSetActive() override;

    // Loads the list from the file; false when the file was not a list (it is
    // then set aside, the user is told and the list stays empty).
    bool LoadList();
    // The second filler: lists the entries g_SystemConfig already holds
    // (numbered from 0) without loading the file; false, with "File format is
    // wrong", when the file's header is not a list's (nothing is listed then).
    bool ListHeldRecords();
    void OnClickRow();
    void OnDoubleClickRow();
    void OnPlay();
    void OnDelete();
    void OnClearAll();
    void OnRefresh() { LoadList(); }

    QString PathText() const;
    // The player start (replaceable by tests); returns the process id or -1.
    static int (*s_startPlayer)(const std::string& path);

    int m_iInitialised = 0;
    int m_iLastRow = -1;

private:
    struct Row {
        size_t item;   // index in the loaded list
        bool missing;  // the recording's file is not there
        std::string path;
    };
    enum class FileOutcome { Loaded, SetAside, Kept };
    // Loads the list file into g_SystemConfig. A file that is no list is set
    // aside (never destroyed) and a new, empty list is loaded (SetAside); one
    // that cannot be set aside stays as it is (Kept). Either way the user is
    // told why, what became of the file and, first, `consequence` (what the
    // action did not do).
    FileOutcome LoadFile(const std::string& consequence);
    // Lists the loaded entries numbered from 1 and selects `selected`, or row
    // 0 when it is the last row or beyond.
    void ListLoaded(int selected);
    void ListRows(const std::vector<size_t>& items, int firstNumber = 1);
    void ShowPathOf(int row);
    bool StartPlayerFor(const std::string& path);

    ReportList* m_pList = nullptr;
    QLineEdit* m_pPath = nullptr;
    std::vector<Row> m_rows;  // the rows shown, in list order
};
