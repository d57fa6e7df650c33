/*
 * Implements the Search List page and the dialog that shows its results. On first show the page
 * fills its type and maximum boxes from the application settings and asks for the recorder's disk
 * map beside the window's thread; showDisks fills the disk box when the map arrives. "Download HDD
 * List" runs the search for the chosen disk, type and maximum and opens CFullListDialog on the
 * records it got. That dialog lists the records through a four-way event filter and hands the
 * chosen recording over to the Network Backup page. The page's UpdateData copies only the values
 * the user changed into the members the sheet stores.
 */
#include "config/event_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "controls/busy_face.h"
#include "kernel/app_globals.h"
#include "kernel/device_identity.h"
#include "platform/messages.h"

CEventPage::CEventPage(QWidget* parent, std::shared_ptr<ProgressSink> progress)
    : CPropertyPage("Search List", 333), m_progress(std::move(progress))
{
    if (parent) setParent(parent);
    auto* grid = new QGridLayout(this);
    m_disk = new QComboBox(this);
    m_type = new QComboBox(this);
    for (const auto& t : kSearchListTypes) m_type->addItem(t.text);
    m_max = new QLineEdit(this);
    auto* download = new QPushButton("Download HDD List", this);
    m_controls = {{1195, m_disk}, {1196, m_type}, {1040, m_max}, {1068, download}};
    grid->addWidget(new QLabel("HDD :", this), 0, 0);
    grid->addWidget(m_disk, 0, 1);
    grid->addWidget(new QLabel("Type :", this), 1, 0);
    grid->addWidget(m_type, 1, 1);
    grid->addWidget(new QLabel("Max Number :", this), 2, 0);
    grid->addWidget(m_max, 2, 1);
    grid->addWidget(download, 3, 1);
    connect(download, &QPushButton::clicked, this, [this] { OnDownloadHddList(); });
    // A box change marks its value as changed and copies it at once. The m_updating guard keeps
    // changes made by LoadControls from counting as user edits.
    connect(m_disk, &QComboBox::activated, this, [this] {
        if (m_updating) return;
        m_bDiskChanged = 1;
        StoreControls();
    });
    connect(m_type, &QComboBox::activated, this, [this] {
        if (m_updating) return;
        m_bTypeChanged = 1;
        StoreControls();
    });
    connect(m_max, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_updating) return;
        m_bMaxChanged = 1;
        // Emptying the box marks the value changed but keeps the old number until StoreControls,
        // which reads "" as 0.
        if (text.isEmpty()) return;
        std::string digits = text.toStdString();
        FilterDigitText(digits, 1);
        // Only the first nine digits are parsed, so the value fits in unsigned long before it is
        // clamped; "1234567890" is read as 123456789 and then capped at kSearchListMaxNumber.
        const unsigned long v = digits.empty() ? 0 : std::strtoul(digits.substr(0, 9).c_str(), nullptr, 10);
        m_nMaxNumber = unsigned(std::min<unsigned long>(v, kSearchListMaxNumber));
        // Writes the clamped number back, so typing past the limit shows the limit in the box.
        LoadControls();
    });
}

QWidget* CEventPage::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CEventPage::LoadControls()
{
    m_updating = true;
    // An index outside the box's current items leaves the selection as it is, for example while
    // the disk box is still empty.
    if (m_nDiskIndex >= 0 && m_nDiskIndex < m_disk->count()) m_disk->setCurrentIndex(m_nDiskIndex);
    if (m_nListType >= 0 && m_nListType < m_type->count()) m_type->setCurrentIndex(m_nListType);
    m_max->setText(QString::number(m_nMaxNumber));
    m_updating = false;
}

bool CEventPage::UpdateData()
{
    StoreControls();
    // Leaves every stored value alone when none of the three boxes was touched.
    if (!(m_bDiskChanged || m_bTypeChanged || m_bMaxChanged)) return true;
    const int disk = SelectedDiskNumber();
    // A negative disk number means no disk is selected, so the stored disk is kept.
    if (m_bDiskChanged && disk >= 0) m_wSearchListHDD = WORD(disk);
    if (m_bTypeChanged && m_nListType >= 0) m_bSearchListType = BYTE(m_nListType);
    if (m_bMaxChanged) m_wSearchListMaxNumber = WORD(m_nMaxNumber);
    m_iSettingsChanged = 1;
    return true;
}

void CEventPage::StoreControls()
{
    // -1 stands for "no disk" while the list is empty.
    m_nDiskIndex = m_disk->count() ? m_disk->currentIndex() : -1;
    m_nListType = m_type->currentIndex();
    const unsigned long v = m_max->text().toULong();
    m_nMaxNumber = unsigned(std::min<unsigned long>(v, kSearchListMaxNumber));
}

void CEventPage::watchWindow()
{
    m_requests.WatchWindow(window());
    // The busy face covers only the download button while the disk map is out.
    m_requests.SetBusyFace(BusyFace(this, {Control(1068)}));
}

void CEventPage::OnInitDialog()
{
    if (g_lpApp) {
        m_nMaxNumber = std::min<unsigned>(g_lpApp->m_Setting.m_wSearchListMaxNumber, kSearchListMaxNumber);
        // A stored type of 5 or more falls back to the first type.
        m_nListType = g_lpApp->m_Setting.m_bSearchListType < 5 ? g_lpApp->m_Setting.m_bSearchListType : 0;
    }
    m_disk->setEnabled(false);  // until the disk map has come
    LoadControls();
    watchWindow();
    auto disks = std::make_shared<DvrHddReply>();
    auto fetched = std::make_shared<bool>(false);
    // The worker and the completion share the reply through shared pointers, since both outlive
    // this call. The completion runs on the window's side and gets `whole` false when the request
    // did not run to its end.
    m_requests.Start([disks, fetched] { *fetched = RequestDvrHdd(*disks); },
                     [this, disks, fetched](bool whole) {
                         // m_Disks is replaced only by a complete, successful reply; otherwise the
                         // disk box stays disabled.
                         if (whole && *fetched) m_Disks = *disks;
                         showDisks(whole && *fetched);
                     });
}

void CEventPage::showDisks(bool fetched)
{
    // Keeps type and maximum edits made while waiting, since LoadControls at the end writes the
    // members back.
    StoreControls();
    m_nMaxNumber = std::min<unsigned>(m_nMaxNumber, kSearchListMaxNumber);
    if (fetched) {
        m_DiskList = BuildDiskList(m_Disks);
        m_disk->clear();
        for (const auto& name : m_DiskList.names) m_disk->addItem(QString::fromStdString(name));
        // Selects the first disk by default, then prefers the disk saved in the settings.
        if (m_DiskList.Count() > 0) m_nDiskIndex = 0;
        if (m_DiskList.Count() == 0) {
            m_disk->setEnabled(false);
        } else {
            m_disk->setEnabled(true);
            if (g_lpApp) {
                const WORD saved = g_lpApp->m_Setting.m_wSearchListHDD;
                // The saved disk number must be below 256 to index diskToPosition. A position of
                // 255 is not used, so a saved disk that is not in the list keeps the first entry.
                // If saved is 3 and diskToPosition[3] is 1, the second entry is selected.
                if (saved < 256 && m_DiskList.diskToPosition[saved] != 255)
                    m_nDiskIndex = m_DiskList.diskToPosition[saved];
            }
        }
    } else {
        m_disk->setEnabled(false);
    }
    LoadControls();
}

int CEventPage::OnDownloadHddList()
{
    // The disk map or a list is on the way (the button is disabled meanwhile).
    if (m_requests.Busy()) return -1;
    // Returns -1 when refused and 0 once the search has started; the dialog's result lands in
    // m_nFullListResult.
    StoreControls();
    const int disk = SelectedDiskNumber();
    if (disk < 0) {
        plat::MessageBoxId(4109);
        return -1;
    }
    // Drops the previous results before the new search, so a failed search leaves nothing from the
    // last one.
    m_Records.clear();
    m_wCurExitListNumber = 0;
    // The list is that of the disk and type asked for now: the boxes wait
    // with the button, and what the list shows and hands over is taken from
    // the request, not from the boxes.
    m_requests.WatchWindow(window());
    m_requests.SetBusyFace(BusyFace(this, {Control(1068), m_disk, m_type}));
    auto records = std::make_shared<std::vector<SearchListRecord>>();
    auto listed = std::make_shared<bool>(false);
    // Copies type, disk, name and maximum now, so the completion uses the request's values even if
    // the page's members change.
    const int type = m_nListType;
    const int diskIndex = m_nDiskIndex;
    const std::string diskName = m_DiskList.names[std::size_t(diskIndex)];
    const unsigned maximum = m_nMaxNumber;
    auto progress = m_progress;
    const bool started = m_requests.Start(
        [disk, type, maximum, progress, records, listed] {
            *listed = RunSearchList(disk, type, maximum, progress.get(), *records);
        },
        [this, records, listed, disk, diskIndex, diskName, type](bool whole) {
            if (!whole) return;  // cancelled: nothing to tell
            // Records are kept even when the search failed, so whatever came back stays in
            // m_Records.
            m_Records = std::move(*records);
            if (!*listed) {
                plat::MessageBoxId(4065);
                return;
            }
            m_wCurExitListNumber = std::uint16_t(m_Records.size());
            if (m_Records.empty()) {
                plat::MessageBoxId(4110);
                return;
            }
            CFullListDialog dlg(&m_Records, SearchListTypeAt(type).title, diskIndex, type, this, disk, diskName);
            dlg.onShowNetworkBackup = onShowNetworkBackup;
            if (onFullList) onFullList(&dlg);
            // Runs modally inside the completion; an entry handed over from the dialog ends it
            // with 0.
            m_nFullListResult = dlg.exec();
        });
    return started ? 0 : -1;
}

CFullListDialog::CFullListDialog(const std::vector<SearchListRecord>* records, const QString& title,
                                 int diskListIndex, int listTypeIndex, QWidget* parent, int disk,
                                 std::string diskName)
    : QDialog(parent), m_records(records), m_diskListIndex(diskListIndex), m_listType(listTypeIndex),
      m_disk(disk), m_diskName(std::move(diskName)), m_filter(FullListFilter::ForListType(listTypeIndex))
{
    setWindowTitle(title);
    auto* box = new QVBoxLayout(this);
    m_list = new QTableWidget(this);
    m_list->setColumnCount(4);
    m_list->setHorizontalHeaderLabels({"NO.", "EVENT", "CHANNEL", "TIME"});
    const int widths[] = {40, 100, 120, 250};
    for (int c = 0; c < 4; ++c) m_list->setColumnWidth(c, widths[c]);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    box->addWidget(m_list, 1);
    m_controls[1458] = m_list;
    auto* row = new QHBoxLayout;
    const std::pair<int, const char*> boxes[] = {{1462, "ALARM"}, {1460, "MANUAL"}, {1463, "MOTION"}, {1456, "SYSTEM"}};
    // Types 0 and those outside 1..4 enable all four boxes; any other type enables only the box
    // its filter sets.
    const bool all = listTypeIndex <= 0 || listTypeIndex > 4;
    for (const auto& [id, caption] : boxes) {
        auto* check = new QCheckBox(caption, this);
        m_controls[id] = check;
        const bool own = (id == 1462 && m_filter.alarm) || (id == 1460 && m_filter.manual) ||
                         (id == 1463 && m_filter.motion) || (id == 1456 && m_filter.system);
        check->setChecked(own);
        check->setEnabled(all || own);
        // The structured binding is copied into `id` because such names cannot be captured
        // directly.
        connect(check, &QCheckBox::clicked, this, [this, id = id] { OnFilterBox(id); });
        row->addWidget(check);
    }
    auto* download = new QPushButton("Download", this);
    auto* exitButton = new QPushButton("Exit", this);
    m_controls[1068] = download;
    m_controls[1] = exitButton;
    row->addWidget(download);
    row->addWidget(exitButton);
    box->addLayout(row);
    connect(download, &QPushButton::clicked, this, [this] { OnDownload(true); });
    connect(exitButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this] { OnDownload(false); });
    resize(560, 400);
    // The first fill is unfiltered; later fills after a box click are filtered.
    fill(false);
}

CFullListDialog::CFullListDialog(QWidget* parent) : CFullListDialog(nullptr, QString(), -1, 0, parent)
{
    // With no records and a cleared filter, all four boxes start unchecked and enabled, since type
    // 0 enables them all.
    m_filter = FullListFilter();
    for (int id : {1462, 1460, 1463, 1456})
        if (auto* check = qobject_cast<QCheckBox*>(Control(id))) check->setChecked(false);
}

QWidget* CFullListDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CFullListDialog::fill(bool filtered)
{
    m_rows = m_records ? ListSearchRecords(*m_records, m_filter, filtered) : std::vector<FullListRow>();
    // Clearing the row count first drops the old items before the table is rebuilt.
    m_list->setRowCount(0);
    m_list->setRowCount(int(m_rows.size()));
    for (int r = 0; r < int(m_rows.size()); ++r) {
        const auto& row = m_rows[std::size_t(r)];
        const QString cells[] = {QString::fromStdString(row.number), QString::fromStdString(row.event),
                                 QString::fromStdString(row.channel), QString::fromStdString(row.time)};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Only the number column keeps the default alignment.
            if (c) item->setTextAlignment(Qt::AlignCenter);
            m_list->setItem(r, c, item);
        }
    }
}

void CFullListDialog::OnFilterBox(int id)
{
    bool* flag = id == 1462 ? &m_filter.alarm
                 : id == 1460 ? &m_filter.manual
                 : id == 1463 ? &m_filter.motion
                 : id == 1456 ? &m_filter.system
                              : nullptr;
    if (!flag) return;
    *flag = !*flag;
    fill(true);
    // The click has already toggled the box, so it is set again to match the flag the refill used.
    if (auto* check = qobject_cast<QCheckBox*>(Control(id))) check->setChecked(*flag);
}

void CFullListDialog::OnDownload(bool fromButton)
{
    const int row = m_list->currentRow();
    const bool selected = row >= 0 && row < int(m_rows.size()) && !m_list->selectedItems().isEmpty();
    if (!selected) {
        // A double-click with no selection does nothing; only the button tells the user.
        if (fromButton) plat::MessageBoxId(4050);
        return;
    }
    // The table row maps back to its record through recordIndex, because filtering drops rows.
    const int index = m_rows[std::size_t(row)].recordIndex;
    if (!m_records || index < 0 || index >= int(m_records->size())) return;
    HandOverRecording((*m_records)[std::size_t(index)], m_diskListIndex, m_disk, m_diskName);
    // WM_SHOWNETWORKBACKUP is posted: the sheet switches after this dialog ends.
    if (onShowNetworkBackup) QMetaObject::invokeMethod(qApp, onShowNetworkBackup, Qt::QueuedConnection);
    done(0);
}
