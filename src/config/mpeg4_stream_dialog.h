#pragma once
// The "MPEG4 Stream Setting" dialog; no window opens it.
#include <QDialog>
#include <map>

// Dialog 261 "MPEG4 Stream Setting": four numbers with range checks; nothing reads them.
class CMpeg4StreamDialog : public QDialog {
    Q_OBJECT
public:
    explicit CMpeg4StreamDialog(QWidget* parent = nullptr);
    // The data exchange: false (with the range message) when a value is outside its range.
    bool UpdateData();
    QWidget* Control(int id) const;
    unsigned m_uBitRate = 0, m_uGop = 0, m_uWidth = 0, m_uHeight = 0;

private:
    std::map<int, QWidget*> m_controls;
};
