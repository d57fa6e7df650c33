#pragma once
// CAddressBookDialog ("IP Address Book"): the devices a user logs in to, kept
// in "IPRecord.dat" in the program folder. The file is read when the window
// is made and rewritten whole (temporary file and rename) when it is
// destroyed, whichever way it was closed; a file that cannot be read or is
// damaged closes the book at once and is never rewritten.
//
// Results of exec(): 100 when an entry was selected (UserNameText(),
// AddressText(), MajorPort() hold it); 1 from the CANCEL button; 2 from
// Escape; -1 when the file could not be opened, read, or was damaged, or
// when SELECT found no entries.
#include <QDialog>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "login/core/address_book.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollBar;

enum AddressBookControlId : int {
    IDC_BOOK_CANCEL = 1,
    IDC_BOOK_SELECT = 1029,
    IDC_BOOK_ADDRESS = 1042,
    IDC_BOOK_DELETE = 1117,
    IDC_BOOK_ADD = 1118,
    IDC_BOOK_EDIT = 1119,
    IDC_BOOK_USER_LIST = 1232,
    IDC_BOOK_IP_LIST = 1233,
    IDC_BOOK_SCROLL = 1234,
    IDC_BOOK_COMMENT_LIST = 1235,
    IDC_BOOK_USERNAME = 1238,
    IDC_BOOK_COMMENT = 1239,
    IDC_BOOK_PORT = 1240,
    IDC_BOOK_PORT_LIST = 1242,
    IDC_BOOK_ENTRY_OK = 1244,
};

constexpr int kAddressBookSelected = 100;

// Scroll codes of OnVScroll.
enum AddressBookScrollCode : int {
    SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8,
};

class CAddressBookDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAddressBookDialog(QWidget* parent = nullptr);
    ~CAddressBookDialog() override;  // rewrites the file

    // -1 without showing when the file could not be read.
    int exec() override;
    // False when the file could not be opened or read or was damaged.
    bool FileLoaded() const { return m_fFileOpen; }

    QWidget* Control(int id) const;
    QLineEdit* Edit(int id) const;
    QPushButton* Button(int id) const;
    QListWidget* List(int id) const;
    QScrollBar* ScrollBar() const;

    const std::vector<AddressBookEntry>& Entries() const { return m_entries; }
    int UserNumber() const { return m_iUserNumber; }
    int AddMode() const { return m_fAddMode; }
    bool RowVisible() const { return m_fRowVisible; }

    // The chosen entry after SELECT.
    QString UserNameText() const { return m_strUserName; }
    QString AddressText() const { return m_strAddress; }
    QString CommentText() const { return m_strComment; }
    QString PortText() const { return m_strPort; }
    int MajorPort() const { return m_iMajorPort; }

public slots:
    void OnAdd();
    void OnOKEntry();
    void OnDelete();
    void OnEditButton();
    void OnSelect();
    void OnCancel();
    void OnVScroll(int code, int position = 0);

    // Escape: ends with 2 (IDCANCEL); the file is still saved.
    void reject() override;

private:
    void buildControls();
    void load();
    void appendRow(const AddressBookEntry& e);
    void setRowText(int row, const AddressBookEntry& e);
    void selectRow(int row);
    void onListRowChanged(int row);
    void followCount();
    void showEntryRow(bool show);
    void showButtons(bool show);
    void setListsEnabled(bool on);
    AddressBookEntry readEntryRow() const;

    std::map<int, QWidget*> m_controls;
    std::vector<AddressBookEntry> m_entries;
    std::string m_path;
    bool m_fFileOpen = false;
    bool m_fSyncing = false;

    QString m_strComment, m_strUserName, m_strAddress, m_strPort;
    int m_iUserNumber = 0;
    int m_iSelected = -1;
    int m_iMajorPort = 0;
    bool m_fRowVisible = false;
    int m_fAddMode = 0;
};
