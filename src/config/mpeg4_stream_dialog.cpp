/*
 * Builds a small form of four number edits, each starting at "0" and kept in a map by its id, plus
 * an OK button that accepts the dialog only when UpdateData passes. UpdateData checks the edits
 * against fixed ranges and copies each passing value into its member.
 */
#include "config/mpeg4_stream_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

#include "platform/messages.h"

CMpeg4StreamDialog::CMpeg4StreamDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("MPEG4 Stream Setting"));
    auto* grid = new QGridLayout(this);
    const struct {
        int id;
        const char* label;
    } kRows[] = {{1041, "Target Bit Rate :"}, {1266, "GOP :"}, {1267, "Image Width :"}, {1268, "Image Height :"}};
    int row = 0;
    for (const auto& r : kRows) {
        auto* edit = new QLineEdit(QStringLiteral("0"), this);
        grid->addWidget(new QLabel(QString::fromLatin1(r.label), this), row, 0);
        grid->addWidget(edit, row, 1);
        m_controls[r.id] = edit;
        ++row;
    }
    grid->addWidget(new QLabel(QStringLiteral("kbps"), this), 0, 2);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    grid->addWidget(ok, row, 1);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (UpdateData()) accept();
    });
}

QWidget* CMpeg4StreamDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

bool CMpeg4StreamDialog::UpdateData()
{
    const struct {
        int id;
        unsigned low, high;
        unsigned* member;
    } kFields[] = {{1041, 50, 2000, &m_uBitRate}, {1266, 1, 65535, &m_uGop}, {1267, 1, 720, &m_uWidth},
                   {1268, 1, 576, &m_uHeight}};
    // The fields are checked in table order and written as they pass, so a failing GOP leaves the
    // bit rate already updated. For example, "2500" in the bit-rate edit shows the 50-to-2000
    // message, focuses that edit and returns false, and "abc" fails the same way because the
    // conversion reports not ok.
    for (const auto& f : kFields) {
        bool ok = false;
        const qulonglong v = static_cast<QLineEdit*>(Control(f.id))->text().toULongLong(&ok);
        if (!ok || v < f.low || v > f.high) {
            plat::MessageBoxText("Please enter an integer between " + std::to_string(f.low) + " and " +
                                 std::to_string(f.high) + ".");
            Control(f.id)->setFocus();
            return false;
        }
        *f.member = unsigned(v);
    }
    return true;
}
