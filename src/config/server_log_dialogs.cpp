/*
 * Fetches the server log on a worker thread into a shared buffer and shows its records in a
 * filterable table dialog. ServerLogFetcher::Start gives the worker a fresh buffer, a cancel token
 * and a guarded pointer to itself. Unless the fetch was stopped, the worker then queues the done
 * callback to the GUI thread. LogDialogBase builds the table and one check box per entry of the
 * layout's filter table; each click flips one bit of the event mask and lists the records again.
 * OpenServerLogDialog picks the DVR or server variant from the product ID and runs it modally on
 * the buffer's records and received count.
 */
#include "config/server_log_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "controls/busy_face.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "platform/messages.h"

// --- ServerLogFetcher

ServerLogFetcher::ServerLogFetcher(QObject* parent) : QObject(parent) {}

ServerLogFetcher::~ServerLogFetcher()
{
    *m_alive = false;
    // The worker holds only a QPointer to this fetcher, so once the fetcher is destroyed a queued
    // result finds it null and done is not called.
    Stop();
}

// A handle left from a finished fetch counts as not running, so Start can run a new fetch after
// it.
bool ServerLogFetcher::Running() const { return m_thread && !m_thread->HasEnded(); }

// The value is clamped to 0..kLogBufferRecords on the current buffer; Start copies it into each
// new buffer, so a value set before Start carries over.
void ServerLogFetcher::SetMaxCount(int count) { m_buffer->maxCount = std::clamp(count, 0, kLogBufferRecords); }

bool ServerLogFetcher::Start(std::shared_ptr<ProgressSink> progress, std::function<void(int)> done)
{
    // Only one fetch at a time: Start returns false while the previous thread has not ended.
    if (Running()) return false;
    // A fresh buffer each time: a thread given up earlier keeps its own.
    auto buffer = std::make_shared<ServerLogBuffer>();
    // The maximum carries over from the replaced buffer; from here Buffer() returns the new one,
    // which the worker fills.
    buffer->maxCount = m_buffer->maxCount;
    m_buffer = buffer;
    auto cancel = std::make_shared<CgiCancelToken>();
    m_cancel = cancel;
    // If the fetcher is deleted before the result arrives, self reads null in the queued call and
    // done is skipped.
    QPointer<ServerLogFetcher> self(this);
    m_thread = plat::CreateThread([buffer, progress, done, self, cancel]() -> uint32_t {
        ServerLogResult result;
        {
            // The scope ties this thread's CGI requests to the token, so Stop's Cancel reaches a
            // request in progress.
            CgiCancelScope scope(cancel);
            result = FetchServerLog(*buffer, progress.get());
        }
        // A stopped fetch reports nothing, whether FetchServerLog returned ServerLogStopped or the
        // stop event was set after it returned.
        if (result == ServerLogStopped || buffer->stop->IsSet()) return 0;
        // The callback is queued to the application object, not to the fetcher, and runs on the
        // GUI thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, done, result] {
                if (self && done) done(int(result));
            },
            Qt::QueuedConnection);
        return 0;
    });
    // False when the platform could not create the thread.
    return m_thread != nullptr;
}

void ServerLogFetcher::Stop(uint32_t boundMs)
{
    // Sets the current buffer's stop event so the worker skips its report, cancels its request,
    // then waits up to boundMs for the thread to end.
    if (m_buffer && m_buffer->stop) m_buffer->stop->Set();
    if (m_cancel) m_cancel->Cancel();
    plat::EndThreadBounded(m_thread, boundMs);
}

// --- Log dialogs

LogDialogBase::LogDialogBase(LogLayout layout, const std::uint8_t* records, int count, QWidget* parent)
    : QDialog(parent), m_layout(layout), plogList(records), m_nRecords(count),
      m_mask(layout == LogLayout::Dvr ? kDvrLogInitialMask : kServerLogInitialMask)
{
    setWindowTitle("Server Log");
    auto* layoutBox = new QVBoxLayout(this);
    m_list = new QTableWidget(this);
    // The table is registered under its control id, so Control(1435) finds it.
    m_list->setObjectName("1435");
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_controls[1435] = m_list;
    QStringList headers = {"NO.", "EVENT", "TIME"};
    if (layout == LogLayout::Dvr) headers << "CH";
    m_list->setColumnCount(headers.size());
    m_list->setHorizontalHeaderLabels(headers);
    // There are four widths for at most four columns; the server layout uses only the first three.
    const int widths[] = {40, 210, 150, 40};
    for (int c = 0; c < headers.size(); ++c) m_list->setColumnWidth(c, widths[c]);
    layoutBox->addWidget(m_list, 1);

    auto* boxes = new QGridLayout;
    // The boxes come from the layout's filter table, and n is that table's length.
    const LogFilterBox* table = layout == LogLayout::Dvr ? kDvrLogFilterBoxes : kServerLogFilterBoxes;
    const int n = layout == LogLayout::Dvr ? int(std::size(kDvrLogFilterBoxes)) : int(std::size(kServerLogFilterBoxes));
    int shown = 0;
    for (int i = 0; i < n; ++i) {
        auto* box = new QCheckBox(table[i].caption, this);
        box->setChecked(true);
        // A hidden box is still created, checked and flagged as checked; it only takes no grid
        // cell.
        box->setVisible(!table[i].hidden);
        m_boxFlags[table[i].id] = 1;
        m_controls[table[i].id] = box;
        const int id = table[i].id;
        connect(box, &QCheckBox::clicked, this, [this, id] { OnFilterBox(id); });
        if (!table[i].hidden) {
            // Visible boxes fill a grid four wide. For example, the fifth visible box (shown = 4)
            // goes to row 1, column 0.
            boxes->addWidget(box, shown / 4, shown % 4);
            ++shown;
        }
    }
    layoutBox->addLayout(boxes);
    resize(520, 420);
    // The table is filled once with the initial mask.
    ListRecords();
}

QWidget* LogDialogBase::Control(int id) const
{
    auto it = m_controls.find(id);
    // Null for an id no control was registered under.
    return it == m_controls.end() ? nullptr : it->second;
}

void LogDialogBase::OnFilterBox(int id)
{
    auto it = m_boxFlags.find(id);
    // An id without a flag is ignored.
    if (it == m_boxFlags.end()) return;
    it->second = it->second ? 0 : 1;
    const LogFilterBox* table = m_layout == LogLayout::Dvr ? kDvrLogFilterBoxes : kServerLogFilterBoxes;
    const int n =
        m_layout == LogLayout::Dvr ? int(std::size(kDvrLogFilterBoxes)) : int(std::size(kServerLogFilterBoxes));
    // Each table entry with this id follows the flag, so entries that share an id set or clear
    // their bits together.
    for (int i = 0; i < n; ++i)
        if (table[i].id == id) {
            if (it->second)
                m_mask |= table[i].bit;
            else
                m_mask &= ~table[i].bit;
        }
    // The box is set to the flag, which keeps the two in step when this is called other than by a
    // click.
    if (auto* box = qobject_cast<QCheckBox*>(Control(id))) box->setChecked(it->second != 0);
    ListRecords();
}

void LogDialogBase::ListRecords()
{
    // Rows come from ListLogRecords over the whole buffer with the record count and current mask.
    // setRowCount(0) first drops the old items.
    const auto rows = ListLogRecords(m_layout, plogList, kLogBufferBytes, m_nRecords, m_mask);
    m_list->setRowCount(0);
    m_list->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const auto& row = rows[std::size_t(r)];
        QStringList cells = {QString::fromStdString(row.number), QString::fromStdString(row.event),
                             QString::fromStdString(row.time)};
        // Only the DVR layout has the fourth, channel column.
        if (m_layout == LogLayout::Dvr) cells << QString::fromStdString(row.channel);
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignCenter);
            m_list->setItem(r, c, item);
        }
    }
}

CDvrLogDialog::CDvrLogDialog(const std::uint8_t* records, int count, QWidget* parent)
    : LogDialogBase(LogLayout::Dvr, records, count, parent)
{
    auto* ok = new QPushButton("OK", this);
    m_controls[1] = ok;
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // layout() is the QVBoxLayout the base constructor made, so OK goes below the table and the
    // boxes.
    static_cast<QVBoxLayout*>(layout())->addWidget(ok, 0, Qt::AlignRight);
}

CServerLogDialog::CServerLogDialog(const std::uint8_t* records, int count, QWidget* parent)
    : LogDialogBase(LogLayout::Server, records, count, parent)
{
    auto* row = new QHBoxLayout;
    auto* clear = new QPushButton("CLEAR SERVER LOG", this);
    auto* exitButton = new QPushButton("EXIT", this);
    m_controls[1068] = clear;
    m_controls[1069] = exitButton;
    row->addStretch(1);
    row->addWidget(clear);
    row->addWidget(exitButton);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    connect(clear, &QPushButton::clicked, this, [this] { OnClearServerLog(); });
    connect(exitButton, &QPushButton::clicked, this, &QDialog::accept);
}

void CServerLogDialog::OnClearServerLog()
{
    // A clear that is already out is not started again, and nothing is sent unless the user
    // answers Yes.
    if (m_requests.Busy()) return;
    if (plat::MessageBoxId(4117, plat::MB_YESNO) != plat::IDYES) return;
    // The clear button waits while the request is out.
    m_requests.SetBusyFace(BusyFace(this, {Control(1068)}));
    // The worker writes the result into a shared flag that the end callback reads. The dialog
    // accepts only when whole is true and the clear succeeded.
    auto cleared = std::make_shared<bool>(false);
    m_requests.Start([cleared] { *cleared = ClearServerLog(); },
                     [this, cleared](bool whole) {
                         if (whole && *cleared) accept();  // on failure the dialog stays, without a message
                     });
}

CServerLogListDialog::CServerLogListDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Server Log List");
    auto* box = new QVBoxLayout(this);
    auto* list = new QTableWidget(this);
    list->setObjectName("1093");
    box->addWidget(list);
    auto* row = new QHBoxLayout;
    for (const char* caption : {"System", "Network", "User", "Error"}) row->addWidget(new QCheckBox(caption, this));
    box->addLayout(row);
    auto* clearAll = new QPushButton("CLEAR ALL", this);
    auto* ok = new QPushButton("OK", this);
    box->addWidget(clearAll);
    box->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

int OpenServerLogDialog(QWidget* parent, const ServerLogBuffer& buffer)
{
    // The model comes from the product ID. A ZK10-family model gets the DVR layout; any other
    // model gets the server layout with its clear button.
    const std::string model = g_lpApp ? g_lpApp->str_ProductID.Get() : std::string();
    if (IsZK10Family(model)) {
        // Both dialogs take the record pointer and the received count as they are now. The dialog
        // keeps pointing into the buffer, so the buffer must outlive exec.
        CDvrLogDialog dlg(buffer.records.data(), buffer.received.load(), parent);
        return dlg.exec();
    }
    CServerLogDialog dlg(buffer.records.data(), buffer.received.load(), parent);
    return dlg.exec();
}
