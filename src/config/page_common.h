#pragma once
// Small helpers shared by the per-channel configuration pages and their row
// dialogs.
#include <QString>

class QLineEdit;
class QWidget;
class QComboBox;
class QPushButton;

// Rows of the per-channel lists: 16 on ZK10, 8 on ZK20, 4 on ZK30, else 0.
int ChannelRowCount();
// "%2d" of a row number.
QString RowNumberText(int number);
// A numeric edit of a byte value after a change: keeps the digits only; when
// digits remain, the value is read and clamped to 0..255 and written back.
// Returns the value, or -1 when the edit holds no digits.
int ClampByteEdit(QLineEdit* edit);
// The value an edit holds (digits only, clamped to 0..255); `fallback` when empty.
int ByteEditValue(const QLineEdit* edit, int fallback);

// Push button / combo box / edit at a position, with their control id.
QPushButton* MakeButton(QWidget* parent, const QString& text, int x, int y, int w, int h);
QComboBox* MakeCombo(QWidget* parent, int x, int y, int w);
QLineEdit* MakeEdit(QWidget* parent, int x, int y, int w);
void MakeLabel(QWidget* parent, const QString& text, int x, int y, int w, int h = 20);
