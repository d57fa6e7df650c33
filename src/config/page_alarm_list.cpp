/*
 * Shows the alarm recordings held in the alarm database in a ReportList, with a read-only path
 * field below it and Play, Delete, Clear All and Refresh buttons. LoadList reloads the file
 * through g_SystemConfig, ListRows builds one Row per entry (index, path, whether the file opens),
 * and ShowPathOf puts a row's path into the field. Delete and Clear All first reload the file
 * through LoadFile, mark entries deleted by matching paths, save, reload and re-list through
 * ListLoaded. m_rows must stay parallel to the list's rows, because the row numbers the list
 * reports index it directly.
 */
#include "config/page_alarm_list.h"

#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "config/page_common.h"
#include "config/report_list.h"
#include "kernel/player_launch.h"
#include "kernel/recording/alarm_db.h"
#include "platform/messages.h"

namespace {
constexpr int kMsgNoItemToDelete = 4045;
constexpr int kMsgSelectBeforeDelete = 4086;
constexpr int kMsgPlayerFailed = 4108;
const char* const kReadFailed = "Read alarm database file is failed";
const char* const kWriteFailed = "Write alarm database file is failed";
const char* const kNotFound = " (File not found)";

// True only for a non-empty path naming a regular file that can be opened for reading; filesystem
// errors land in ec instead of throwing, so a bad path simply gives false.
bool FileOpens(const std::string& path)
{
    if (path.empty()) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream f(path, std::ios::binary);
    return bool(f);
}

// Each field is zero-padded, the year to four digits and the rest to two, so the texts line up in
// the column.
QString TimeText(const plat::SYSTEMTIME& t)
{
    return QString::asprintf("%.4d.%.2d.%.2d %.2d:%.2d:%.2d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond);
}

// Turns StartPlayer's result into an int so the static pointer keeps a plain signature;
// StartPlayerFor treats any negative value as failure.
int DefaultStartPlayer(const std::string& path) { return int(StartPlayer(PlayerForm::RecordFile, path)); }

}  // namespace

int (*AlarmDataPage::s_startPlayer)(const std::string& path) = DefaultStartPlayer;

// Builds the controls, wires them, then fills the list once.
void AlarmDataPage::OnInitDialog()
{
    m_pList = new ReportList(this);
    m_pList->setGeometry(10, 10, 380, 220);
    RegisterControl(IDC_ALARMLIST_LIST, m_pList);
    m_pPath = MakeEdit(this, 10, 238, 380);
    m_pPath->setReadOnly(true);
    RegisterControl(IDC_ALARMLIST_PATH, m_pPath);
    const struct {
        int id;
        const char* text;
        int x;
    } buttons[] = {{IDC_ALARMLIST_PLAY, "Play", 10},
                   {IDC_ALARMLIST_DELETE, "Delete", 100},
                   {IDC_ALARMLIST_CLEAR, "Clear All", 190},
                   {IDC_ALARMLIST_REFRESH, "Refresh", 280}};
    for (const auto& b : buttons) RegisterControl(b.id, MakeButton(this, b.text, b.x, 270, 80, 24));
    // Control(id) must return the QPushButton registered just above, since the cast is unchecked.
    auto on = [this](int id, auto handler) {
        connect(static_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this, handler);
    };
    on(IDC_ALARMLIST_PLAY, [this] { OnPlay(); });
    on(IDC_ALARMLIST_DELETE, [this] { OnDelete(); });
    on(IDC_ALARMLIST_CLEAR, [this] { OnClearAll(); });
    on(IDC_ALARMLIST_REFRESH, [this] { OnRefresh(); });
    connect(m_pList, &ReportList::rowClicked, this, [this](int) { OnClickRow(); });
    connect(m_pList, &ReportList::rowDoubleClicked, this, [this](int) { OnDoubleClickRow(); });
    m_iInitialised = 1;
    LoadList();
}

// Activating the page only clears m_iInitialised; the list is not reloaded here.
bool AlarmDataPage::OnSetActive()
{
    m_iInitialised = 0;
    return true;
}

QString AlarmDataPage::PathText() const { return m_pPath ? m_pPath->text() : QString(); }

bool AlarmDataPage::LoadList()
{
    // Columns are rebuilt on every call, so Refresh always starts from a clean header.
    m_pList->DeleteAllColumns();
    m_pList->AddColumn("NO.", 40);
    m_pList->AddColumn("IP Address", 90);
    m_pList->AddColumn("Time", 130);
    m_pList->AddColumn("Frame", 100);
    m_rows.clear();
    m_iLastRow = -1;
    m_pPath->clear();

    const std::string path = g_SystemConfig.AlarmDbPath();
    std::string start;
    bool exists = false;
    // Only one byte is probed. When the probe succeeds and no file is there, an empty list is
    // written and loaded, so the page shows no rows and the file exists from then on.
    if (SystemConfig::ReadFileStart(path, 1, start, exists) && !exists) {
        // A new, empty list.
        SystemConfig::WriteList(path, {});
        g_SystemConfig.AlarmDbLoad();
        return true;
    }
    // Both SetAside and Kept return false; the rows stay cleared either way.
    if (LoadFile(std::string()) != FileOutcome::Loaded) return false;
    const std::vector<AlarmDBItem> items = g_SystemConfig.Items();
    // Every loaded entry in order; ListRows numbers them from 1.
    std::vector<size_t> all(items.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    ListRows(all);
    // The first row is selected and its path shown, so Play works without a click.
    if (!m_rows.empty()) {
        m_pList->SelectRow(0);
        ShowPathOf(0);
    }
    return true;
}

AlarmDataPage::FileOutcome AlarmDataPage::LoadFile(const std::string& consequence)
{
    std::string why;
    // A successful load returns without any message.
    if (g_SystemConfig.AlarmDbLoad(&why)) return FileOutcome::Loaded;
    // Not a list the client can use: set it aside (never destroyed) so a new
    // list can start under the name; one that cannot be set aside (a folder
    // or a FIFO under the name, every ".bad" name taken) stays as it is.
    const std::string path = g_SystemConfig.AlarmDbPath();
    std::string text = std::string(kReadFailed) + ": the alarm list " + path + " could not be read (" + why + ").";
    if (!consequence.empty()) text += " " + consequence;
    std::string aside;
    FileOutcome outcome = FileOutcome::Kept;
    // The unusable file is renamed to the name reported in aside, and the reload that follows
    // starts the empty list.
    if (SystemConfig::SetAsideUnusable(path, &aside)) {
        text += " It was kept as " + aside + " and a new, empty list was started.";
        g_SystemConfig.AlarmDbLoad();
        outcome = FileOutcome::SetAside;
    } else {
        text += " It is kept as it is; move it away to start a new list.";
    }
    // The message is shown in both failure cases, with the consequence text placed before the note
    // on what became of the file.
    plat::MessageBoxText(text, plat::MessageKind::Error);
    return outcome;
}

void AlarmDataPage::ListLoaded(int selected)
{
    const std::vector<AlarmDBItem> left = g_SystemConfig.Items();
    std::vector<size_t> indexes;
    for (size_t i = 0; i < left.size(); ++i) indexes.push_back(i);
    ListRows(indexes);
    int next = selected;
    // The selection falls back to 0 when it is negative, past the end, or the last row. With 3
    // rows left, selected 1 stays 1 and shows the entry that followed the deleted one, while
    // selected 2 becomes 0.
    if (m_rows.empty() || next < 0 || next >= int(m_rows.size()) - 1) next = 0;
    if (!m_rows.empty()) {
        m_pList->SelectRow(next);
        ShowPathOf(next);
    } else {
        m_pPath->clear();
    }
    m_iLastRow = m_rows.empty() ? -1 : next;
}

bool AlarmDataPage::ListHeldRecords()
{
    // Called before OnInitDialog there are no controls yet, so nothing is done.
    if (!m_pList) return false;
    m_pList->DeleteAllRows();
    m_rows.clear();
    m_iLastRow = -1;
    m_pPath->clear();
    // Only the header is read: a file that is there must be a list.
    const std::string path = g_SystemConfig.AlarmDbPath();
    std::string header;
    bool exists = false;
    std::string why;
    if (!SystemConfig::ReadFileStart(path, 2, header, exists, &why)) {
        plat::MessageBoxText("File format is wrong: the alarm list " + path + " could not be read (" + why + ").");
        return false;
    }
    // An existing file needs at least two bytes whose little-endian value (first byte low) equals
    // kAlarmDbMagic; a missing file passes and the held entries are listed.
    if (exists && (header.size() != 2 || WORD(BYTE(header[0]) | (BYTE(header[1]) << 8)) != kAlarmDbMagic)) {
        plat::MessageBoxText("File format is wrong");
        return false;
    }
    std::vector<size_t> all(g_SystemConfig.Items().size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    // Numbered from 0, unlike LoadList; no row is selected, though row 0's path is shown.
    ListRows(all, 0);
    if (!m_rows.empty()) ShowPathOf(0);
    return true;
}

void AlarmDataPage::ListRows(const std::vector<size_t>& indexes, int firstNumber)
{
    m_pList->DeleteAllRows();
    m_rows.clear();
    const std::vector<AlarmDBItem> items = g_SystemConfig.Items();
    for (size_t index : indexes) {
        // Indexes beyond the held entries are skipped; the numbering still has no gaps, since it
        // counts rows actually added.
        if (index >= items.size()) continue;
        const AlarmDBItem& item = items[index];
        // The entry's index is kept so Delete can find it again after a reload; missing is worked
        // out once here and is not refreshed until the rows are rebuilt.
        Row row{index, false, std::string(item.szFilePath)};
        row.missing = !FileOpens(row.path);
        m_pList->InsertRow({QString::number(int(m_rows.size()) + firstNumber), QString::fromLatin1(item.strSourceIP),
                            TimeText(item.stAlarmTime), QString::number(item.dwFrameCount)});
        m_rows.push_back(std::move(row));
    }
}

void AlarmDataPage::ShowPathOf(int row)
{
    if (row < 0 || size_t(row) >= m_rows.size()) {
        m_pPath->clear();
        return;
    }
    const Row& r = m_rows[size_t(row)];
    // The " (File not found)" note becomes part of the field text, which Play then reads as the
    // path.
    m_pPath->setText(QString::fromStdString(r.path) + (r.missing ? kNotFound : ""));
}

void AlarmDataPage::OnClickRow()
{
    const int row = m_pList->SelectedRow();
    // The row is not checked against m_rows here; ShowPathOf clears the field for a row out of
    // range.
    if (m_rows.empty() || row < 0) return;
    ShowPathOf(row);
    m_iLastRow = row;
}

void AlarmDataPage::OnDoubleClickRow()
{
    const int row = m_pList->SelectedRow();
    if (m_rows.empty() || row < 0 || size_t(row) >= m_rows.size()) return;
    const Row& r = m_rows[size_t(row)];
    m_iLastRow = row;
    // A recording that does not open is skipped silently; the field gets the bare path with no
    // note.
    if (!FileOpens(r.path)) return;
    m_pPath->setText(QString::fromStdString(r.path));
    StartPlayerFor(r.path);
}

void AlarmDataPage::OnPlay()
{
    if (m_rows.empty()) return;
    // Plays whatever the field shows, which is the path of the last row shown rather than
    // necessarily the selected one.
    const std::string path = m_pPath->text().toStdString();
    if (FileOpens(path)) StartPlayerFor(path);
}

bool AlarmDataPage::StartPlayerFor(const std::string& path)
{
    // A null pointer counts as a failed start and gets the same message.
    if (s_startPlayer && s_startPlayer(path) >= 0) return true;
    plat::MessageBoxId(kMsgPlayerFailed);
    return false;
}

void AlarmDataPage::OnDelete()
{
    if (m_rows.empty()) {
        plat::MessageBoxId(kMsgNoItemToDelete);
        return;
    }
    const int selected = m_pList->SelectedRow();
    if (selected < 0 || size_t(selected) >= m_rows.size()) {
        plat::MessageBoxId(kMsgSelectBeforeDelete);
        return;
    }
    // The list in memory may have been released by an earlier save: work on
    // a fresh load, and delete the entry that the row shows.
    const Row gone = m_rows[size_t(selected)];
    switch (LoadFile("Nothing was deleted from it.")) {
    case FileOutcome::Loaded: break;
    case FileOutcome::SetAside: ListLoaded(0); return;  // the new, empty list
    case FileOutcome::Kept: return;                     // the rows stay as they were
    }
    const std::vector<AlarmDBItem> items = g_SystemConfig.Items();
    // The remembered index is tried first and must still carry the same path; otherwise the first
    // entry with that path is marked. When nothing matches, nothing is marked, yet the file is
    // still saved and re-listed.
    if (gone.item < items.size() && gone.path == items[gone.item].szFilePath) {
        g_SystemConfig.MarkItem(gone.item, kAlarmItemDeleted);
    } else {
        for (size_t i = 0; i < items.size(); ++i)
            if (gone.path == items[i].szFilePath) {
                g_SystemConfig.MarkItem(i, kAlarmItemDeleted);
                break;
            }
    }
    // A failed save is reported, but the reload still runs, so the rows show what the file
    // actually holds.
    if (!g_SystemConfig.AlarmDbSave()) plat::MessageBoxText(kWriteFailed);
    // Re-list what the file holds now, numbered from 1.
    g_SystemConfig.AlarmDbLoad();
    ListLoaded(selected);
}

void AlarmDataPage::OnClearAll()
{
    if (m_rows.empty()) return;
    // Exactly the entries shown go; one the recorder added meanwhile stays.
    switch (LoadFile("Nothing was cleared from it.")) {
    case FileOutcome::Loaded: break;
    case FileOutcome::SetAside: ListLoaded(0); return;  // the new, empty list
    case FileOutcome::Kept: return;                     // the rows stay as they were
    }
    const std::vector<AlarmDBItem> items = g_SystemConfig.Items();
    // Every loaded entry whose path matches any shown row is marked, so entries that share a path
    // are all marked; the inner break only stops the search for that one entry.
    for (size_t i = 0; i < items.size(); ++i)
        for (const Row& r : m_rows)
            if (r.path == items[i].szFilePath) {
                g_SystemConfig.MarkItem(i, kAlarmItemDeleted);
                break;
            }
    if (!g_SystemConfig.AlarmDbSave()) plat::MessageBoxText(kWriteFailed);
    // What the file holds now: nothing, or what could not be cleared.
    g_SystemConfig.AlarmDbLoad();
    ListLoaded(0);
}
