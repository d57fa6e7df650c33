#pragma once
// The empty address list dialog (no window of the client opens it).
// Controls keep their numeric ids (Control(id)).
#include <QDialog>

#include <map>

class CAddressListDialog : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 341, IDC_LIST = 1470 };
    explicit CAddressListDialog(QWidget* parent = nullptr);
    QWidget* Control(int id) const;

private:
    std::map<int, QWidget*> m_controls;
};
